#include "platform/folders/held_folder.h"

#include "platform/fd/fd_io.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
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

std::string owner_fault(const struct stat& st, uid_t user) {
    if (st.st_uid != user && st.st_uid != 0)
        return "belongs to another user";
    return "may be changed by other users";
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool owned_and_closed(uid_t owner, mode_t mode, uid_t user) {
    return (owner == user || owner == 0) && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

HeldFolder HeldFolder::open(const std::filesystem::path& folder, std::string* error) {
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        fail(error, folder.string() + (e == ENOTDIR || e == ELOOP ? std::string(" is not a folder")
                                                                  : ": " + std::string(std::strerror(e))));
        return {};
    }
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
    if (!fd_) {
        fail(why, shown(path_, name) + ": no folder is held");
        return {};
    }
    if (!plain_name(name)) {
        fail(why, shown(path_, name) + " is not a name in the folder");
        return {};
    }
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
    if (!owned_and_closed(st.st_uid, st.st_mode, ::geteuid())) {
        fail(why, shown(path_, name) + " " + owner_fault(st, ::geteuid()));
        return {};
    }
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
    if (!fd_) {
        fail(why, shown(path_, name) + ": no folder is held");
        return {};
    }
    if (!plain_name(name)) {
        fail(why, shown(path_, name) + " is not a name in the folder");
        return {};
    }
    const std::string folder(name);
    UniqueFd fd(::openat(fd_.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        fail(why, shown(path_, name) + (e == ENOTDIR || e == ELOOP ? std::string(" is not a folder")
                                                                   : ": " + std::string(std::strerror(e))));
        return {};
    }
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
    if (!fd_)
        return fail(why, path_.string() + ": no folder is held");
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return fail(why, path_.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail(why, path_.string() + " is not a folder");
    if (!owned_and_closed(st.st_uid, st.st_mode, ::geteuid()))
        return fail(why, path_.string() + " " + owner_fault(st, ::geteuid()));
    return true;
}

} // namespace plat
