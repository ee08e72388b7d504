// Window-message numbers and notification codes of the skinned controls. The numbers stay those
// of the recorder software so that logs and peers agree; Qt signals carry them with the same
// wParam and lParam meaning.
#pragma once

namespace skin {

// Posted by a radio-kind CxSkinButton to the other members of its group (wParam, lParam 0).
inline constexpr unsigned WM_SKIN_RADIO_UNCHECK = 0x500;
// Posted by CBitmapSlider to its parent: wParam the control id, lParam the position.
inline constexpr unsigned WM_SLIDER_MOVING = 0x28D1;
inline constexpr unsigned WM_SLIDER_MOVED = 0x28D2;
// Horizontal-scroll message a CBitSlider sends to its parent (also when vertical).
inline constexpr unsigned WM_HSCROLL = 0x114;

// Track-bar notification codes (low word of WM_HSCROLL's wParam).
inline constexpr int TB_LINEUP = 0;
inline constexpr int TB_LINEDOWN = 1;
inline constexpr int TB_PAGEUP = 2;
inline constexpr int TB_PAGEDOWN = 3;
inline constexpr int TB_THUMBTRACK = 5;
inline constexpr int TB_TOP = 6;
inline constexpr int TB_BOTTOM = 7;
inline constexpr int TB_ENDTRACK = 8;

// Check states (BM_SETCHECK / BM_GETCHECK).
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

} // namespace skin
