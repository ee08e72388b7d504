#include "platform/folders/held_folder.h"

#include "platform/fd/fd_io.h"
#include "platform/folders/access_list.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

std::string shown(const std::filesystem::path& folder, std::string_view name) {
    return (folder / std::string(name)).string();
}

bool fail(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
    return false;
}

// One component: a name with a separator or a step up would leave the held folder.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Why an entry (open at fd, st its status) may be changed by a user other than this one and root:
// its owner, its mode, or its access list (for a folder also what it gives the files made in it).
std::optional<std::string> write_fault(int fd, const struct stat& st, uid_t user) {
    if (st.st_uid != user && st.st_uid != 0)
        return "belongs to another user";
    if (!owned_and_closed(st.st_uid, st.st_gid, st.st_mode, user))
        return "may be changed by other users";
    const auto own_group = [user](gid_t group) { return group_is_users_own(group, user); };
    if (auto why = access_list_fault(fd, st, user, own_group, S_ISDIR(st.st_mode)))
        return "may be changed by other users (" + *why + ")";
    return std::nullopt;
}

// The held folder's status, once it is judged a folder held; false with the reason.
bool folder_status(const UniqueFd& fd, const std::filesystem::path& path, struct stat* st, std::string* why) {
    if (!fd)
        return fail(why, path.string() + ": no folder is held");
    if (::fstat(fd.get(), st) != 0)
        return fail(why, path.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st->st_mode))
        return fail(why, path.string() + " is not a folder");
    return true;
}

// A name the held folder may open: a folder is held, and the name is one of its entries.
bool name_in_folder(const UniqueFd& fd, const std::filesystem::path& path, std::string_view name,
                    std::string* why) {
    if (!fd)
        return fail(why, shown(path, name) + ": no folder is held");
    if (!plain_name(name))
        return fail(why, shown(path, name) + " is not a name in the folder");
    return true;
}

// The folder name names below at (AT_FDCWD: where the process is) held, without following a link;
// shown_as names it in the reason when it cannot be.
UniqueFd hold_folder(int at, const char* name, const std::string& shown_as, std::string* why) {
    UniqueFd fd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        fail(why, shown_as + (e == ENOTDIR || e == ELOOP ? std::string(" is not a folder")
                                                         : ": " + std::string(std::strerror(e))));
    }
    return fd;
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool owned_and_closed(uid_t owner, gid_t group, mode_t mode, uid_t user) {
    if (owner != user && owner != 0)
        return false;
    if ((mode & S_IWOTH) != 0)
        return false;
    return (mode & S_IWGRP) == 0 || group_is_users_own(group, user);
}

namespace {

bool decide_group_is_users_own(gid_t group, uid_t user) {
    // Group 0 is the system's own, given to services and administrators alike.
    if (group == 0)
        return false;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd account {};
    struct passwd* found_account = nullptr;
    while (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found_account) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found_account == nullptr)
        return false;
    const std::string user_name = account.pw_name;
    bool users = account.pw_gid == group;

    size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> group_buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct group entry {};
    struct group* found_group = nullptr;
    while (::getgrgid_r(group, &entry, group_buffer.data(), group_buffer.size(), &found_group) == ERANGE)
        group_buffer.resize(group_buffer.size() * 2);
    if (found_group == nullptr)
        return false;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (user_name != *member)
            return false;
        users = true;
    }
    if (!users)
        return false;
    // No other account listed may have it as its primary group.
    ::setpwent();
    bool others = false;
    while (const struct passwd* other = ::getpwent())
        if (other->pw_gid == group && other->pw_uid != user) {
            others = true;
            break;
        }
    ::endpwent();
    return !others;
}

} // namespace

bool group_is_users_own(gid_t group, uid_t user) {
    // Decided once a run: the answer walks the whole account database, and every judged read asks.
    // The lock also keeps to one walk at a time, as the database's position is the process's.
    static std::mutex guard;
    static std::map<std::pair<gid_t, uid_t>, bool> decided;
    const std::lock_guard<std::mutex> lock(guard);
    const auto key = std::make_pair(group, user);
    if (const auto known = decided.find(key); known != decided.end())
        return known->second;
    const bool own = decide_group_is_users_own(group, user);
    decided.emplace(key, own);
    return own;
}

HeldFolder HeldFolder::open(const std::filesystem::path& folder, std::string* error) {
    // A trailing separator (or "/.") makes the system follow a link in the last component whatever
    // O_NOFOLLOW says: the folder is opened by its name alone.
    std::string name = folder.string();
    while (name.size() > 1 && (name.ends_with('/') || (name.ends_with("/.") && name.size() > 2)))
        name.pop_back();
    UniqueFd fd = hold_folder(AT_FDCWD, name.c_str(), folder.string(), error);
    if (!fd)
        return {};
    return HeldFolder(std::move(fd), folder);
}

HeldFolder HeldFolder::current(std::string* error) {
    UniqueFd fd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        fail(error, std::string("the current folder: ") + std::strerror(errno));
        return {};
    }
    std::error_code ec;
    std::filesystem::path path = std::filesystem::current_path(ec);
    return HeldFolder(std::move(fd), ec ? std::filesystem::path(".") : path);
}

UniqueFd HeldFolder::open_file(std::string_view name, std::uint64_t max_size, std::string* why,
                               std::uint64_t* size) const {
    if (!name_in_folder(fd_, path_, name, why))
        return {};
    const std::string file(name);
    UniqueFd fd(::openat(fd_.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        fail(why, shown(path_, name) +
                      (e == ELOOP ? std::string(" is a link") : ": " + std::string(std::strerror(e))));
        errno = e;
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        fail(why, shown(path_, name) + ": " + std::strerror(errno));
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        fail(why, shown(path_, name) + " is not a plain file");
        return {};
    }
    if (const auto fault = write_fault(fd.get(), st, ::geteuid())) {
        fail(why, shown(path_, name) + " " + *fault);
        return {};
    }
    // Judged after the file: a file of its own in a folder others may write could be replaced by
    // theirs the moment after.
    if (!keeps_its_files(why))
        return {};
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
        fail(why, shown(path_, name) + " is larger than " + std::to_string(max_size) + " bytes");
        return {};
    }
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

std::optional<std::string> HeldFolder::read_file(std::string_view name, std::uint64_t max_size,
                                                 std::string* why) const {
    std::uint64_t size = 0;
    UniqueFd fd = open_file(name, max_size, why, &size);
    if (!fd)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    // The judged size bounds the read too: a file that grows after the judgement is not taken.
    bool too_long = false;
    const bool read = read_from_start(fd.get(), [&](const char* data, std::size_t n) {
        if (bytes.size() + n > max_size) {
            too_long = true;
            return false;
        }
        bytes.append(data, n);
        return true;
    });
    if (too_long) {
        fail(why, shown(path_, name) + " is larger than " + std::to_string(max_size) + " bytes");
        return std::nullopt;
    }
    if (!read) {
        fail(why, shown(path_, name) + ": " + std::strerror(errno));
        return std::nullopt;
    }
    return bytes;
}

HeldFolder HeldFolder::open_folder(std::string_view name, std::string* why) const {
    if (!name_in_folder(fd_, path_, name, why))
        return {};
    const std::string folder(name);
    UniqueFd fd = hold_folder(fd_.get(), folder.c_str(), shown(path_, name), why);
    if (!fd)
        return {};
    HeldFolder held(std::move(fd), path_ / folder);
    if (!held.closed_to_others(why))
        return {};
    return held;
}

std::optional<std::string> HeldFolder::find_name_no_case(std::string_view name) const {
    if (!fd_ || !plain_name(name))
        return std::nullopt;
    UniqueFd listing(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
    if (dir == nullptr)
        return std::nullopt;
    listing.release(); // closedir closes it
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::optional<std::string> found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (entry == name)
            return std::string(entry);
        if (!found && entry.size() == name.size() &&
            std::equal(entry.begin(), entry.end(), name.begin(),
                       [](char a, char b) { return lower_ascii(a) == lower_ascii(b); }))
            found = std::string(entry);
    }
    return found;
}

bool HeldFolder::closed_to_others(std::string* why) const {
    struct stat st {};
    if (!folder_status(fd_, path_, &st, why))
        return false;
    if (const auto fault = write_fault(fd_.get(), st, ::geteuid()))
        return fail(why, path_.string() + " " + *fault);
    return true;
}

bool HeldFolder::keeps_its_files(std::string* why) const {
    struct stat st {};
    if (!folder_status(fd_, path_, &st, why))
        return false;
    const uid_t user = ::geteuid();
    const auto fault = write_fault(fd_.get(), st, user);
    if (!fault)
        return true;
    // Sticky: only a file's owner, the folder's owner and root may remove or rename it.
    if ((st.st_uid == user || st.st_uid == 0) && (st.st_mode & S_ISVTX) != 0)
        return true;
    return fail(why, path_.string() + " " + *fault + ", who could replace its files");
}

} // namespace plat
