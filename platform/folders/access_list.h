#pragma once
// Who besides its owner may write a file or folder, as its POSIX access list says. Under an access
// list the mode's group bits are only its mask, the widest right of every user and group it names,
// so the mode alone does not tell who they are.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace plat {

// Whose write through a group is harmless to the user (the user's private group, say).
using OwnGroup = std::function<bool(gid_t)>;

// Why the access list of an entry lets a user other than `user` and root write it, through an entry
// naming that user or a group that is not own_group's: "its access list lets user 1001 write", or
// that it could not be read. For a folder (with_default) the same of its default list, which every
// file made in it inherits. nullopt when it lets nobody else. The owner, the owning group and other
// users are the mode's to judge; a file system without access lists leaves the mode the whole
// answer. st is the entry's status.
//
// The entry is open at fd (O_PATH too: then it is read through /proc/self/fd).
std::optional<std::string> access_list_fault(int fd, const struct stat& st, uid_t user,
                                             const OwnGroup& own_group, bool with_default);
// The entry named by path, a link followed.
std::optional<std::string> access_list_fault(const std::filesystem::path& path, const struct stat& st,
                                             uid_t user, const OwnGroup& own_group, bool with_default);

// Removes the folder's default access list, so that what is made in it is for its owner's mode
// alone. False, with the reason in error, when it cannot be removed; true where there is none or the
// file system keeps none.
bool drop_default_access_list(const std::filesystem::path& folder, std::string* error = nullptr);

} // namespace plat
