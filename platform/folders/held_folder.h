#pragma once
// A folder held open by its descriptor, and the files of it opened through that descriptor and
// judged at the moment they are opened. A folder's path can be made to name another folder while
// the program runs (renamed, replaced, a link put in its place); what is held stays the folder
// that was decided on, and a file read from it is used only when no other user could have written
// or replaced it.

#include "platform/fd/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace plat {

// Whether an entry's mode, as fstat gives it, lets this user and root alone change it: owned by one
// of them, without other write, and without group write unless the group is the user's private
// group (group_is_users_own: what a user makes under umask 002 stays the user's own). The type, and
// the users and groups an access list names (access_list_fault), are the caller's to judge.
bool owned_and_closed(uid_t owner, gid_t group, mode_t mode, uid_t user);

// Whether a group is the user's private group: the user's primary group or one the user is listed
// in, that lists no other member and is no other listed account's primary group. The system's
// group 0 never is. Read from the group and account databases once a run for each group and user:
// an account the database does not list (a directory service that does not enumerate) is not seen.
bool group_is_users_own(gid_t group, uid_t user);

class HeldFolder {
public:
    HeldFolder() = default; // holds nothing

    // Opens the folder (its last component not followed when it is a link, with or without a
    // trailing separator) and keeps it. An empty holder when it cannot be opened, with the reason in
    // error.
    static HeldFolder open(const std::filesystem::path& folder, std::string* error = nullptr);
    // The process's current folder, held as it is now.
    static HeldFolder current(std::string* error = nullptr);

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    // The path it was opened by, for messages; it may name another folder by now.
    const std::filesystem::path& path() const { return path_; }

    // A plain file directly in this folder, opened read-only through the held descriptor without
    // following a link and without blocking (a FIFO never stalls), and judged now: a regular file,
    // owned by this user or root, no group or other write (but the user's private group's) by its
    // mode or its access list, at most
    // max_size bytes, in a folder where no other user can replace it (keeps_its_files). An empty
    // holder otherwise, with the reason (naming the file) in why. size gets the file's length.
    UniqueFd open_file(std::string_view name, std::uint64_t max_size, std::string* why = nullptr,
                       std::uint64_t* size = nullptr) const;
    // The whole file as open_file judges it.
    std::optional<std::string> read_file(std::string_view name, std::uint64_t max_size,
                                         std::string* why = nullptr) const;
    // A folder directly in this one, held the same way and judged now: a real folder (not a link),
    // closed to others as closed_to_others says.
    HeldFolder open_folder(std::string_view name, std::string* why = nullptr) const;

    // The name of the entry that matches name without regard to ASCII case (the exact name first);
    // nullopt when there is none.
    std::optional<std::string> find_name_no_case(std::string_view name) const;

    // Whether the folder itself is now owned by this user or root and closed to others' writes
    // (the user's private group aside), by its mode and its access list, and its default access list
    // gives no other user write in the files made in it.
    bool closed_to_others(std::string* why = nullptr) const;
    // Whether no other user can now remove or rename the files of this user or root in it: the
    // folder is closed to others, or it is owned by this user or root and sticky.
    bool keeps_its_files(std::string* why = nullptr) const;

private:
    HeldFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::filesystem::path path_;
};

} // namespace plat
