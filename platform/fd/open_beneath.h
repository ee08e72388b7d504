// Files opened below a folder on that folder's own file system only: never through a link, never
// onto another file system or another mount bound over an entry (a folder of the same file system
// bound there counts as another). What a removable card holds is read and written this way, so that
// an entry that leads out of the card is refused instead of followed.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Opens path (names separated by "/", no "." or "..") below the folder open as folder, with flags
// (O_NOFOLLOW is added). with_openat2 false takes the way of kernels without openat2: one step at a
// time, each compared with the folder's device and mount. -1 with errno on failure: ELOOP when an
// entry is a link, EXDEV when an entry is another file system or mount, else the open's own error;
// entry (when given) gets the part of path that was refused or failed ("setup" or "setup/setup.ini").
int open_beneath(int folder, std::string_view path, int flags, bool with_openat2 = true,
                 std::string* entry = nullptr);

} // namespace plat
