// Private window messages of the card manager. Qt delivers them as queued calls of the handler
// named beside each; the numbers stay for logs and for peers that name them.
#pragma once

namespace card {

inline constexpr int WM_DISKMGR_CLOSE = 0x4DC;  // CDlgDiskMgr::OnCloseRequest
inline constexpr int WM_DRIVES_CHANGED = 0x4DF; // CPagePlayList::OnDrivesChanged

} // namespace card
