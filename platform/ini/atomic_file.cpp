#include "platform/ini/atomic_file.h"

#include "platform/fd/fd_io.h"
#include "platform/fd/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string_view>

namespace plat {
namespace {

// A temporary is named "." + the target's name + "." + this many lower-case hex digits.
constexpr std::size_t kTagDigits = 12;

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Calls the cleanup and gives errno back as the failing step left it, for the caller's message.
template <class Cleanup> void keeping_errno(Cleanup cleanup) {
    const int saved = errno;
    cleanup();
    errno = saved;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A writer holds an exclusive flock on its temporary from just after creating it until it has
// renamed it, and a sweep removes a temporary only while it holds that lock itself: a live
// writer's temporary is never taken. A writer that finds its new temporary locked or already
// unlinked (a sweep came between its open and its lock) leaves it and starts another.
enum class Hold { Locked, Busy, Gone, NoLocks };

Hold lock_if_still_named(int dir_fd, const char* name, int fd) {
    Hold hold = Hold::Locked;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Hold::Busy;
        hold = Hold::NoLocks; // a file system without locks (a network share without its lock service)
    }
    struct stat held {};
    struct stat named {};
    const bool named_so = ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
                          ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
    return named_so ? hold : Hold::Gone;
}

// Removes one temporary left by a writer that died before its rename: a regular file of this
// user's that no live writer holds. True when it was removed.
bool remove_if_abandoned(int dir_fd, const char* name) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int raw = ::openat(dir_fd, name, O_RDONLY | flags);
    if (raw < 0 && errno == EACCES)
        raw = ::openat(dir_fd, name, O_WRONLY | flags); // a target kept write-only gives its mode
    if (raw < 0)
        return false;
    const UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Where nothing can be locked, nothing tells a live writer's temporary from a dead one's.
    return lock_if_still_named(dir_fd, name, fd.get()) == Hold::Locked && ::unlinkat(dir_fd, name, 0) == 0;
}

// The folder's leftover temporaries whose names the filter takes, from writers killed while they
// wrote; the count.
template <class Takes> int remove_abandoned(int folder_fd, Takes takes) {
    UniqueFd list(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!list)
        return 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(list.get()), ::closedir);
    if (!listing)
        return 0;
    list.release(); // the listing owns it now
    const int dir_fd = ::dirfd(listing.get());
    int removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (takes(std::string_view(entry->d_name)) && remove_if_abandoned(dir_fd, entry->d_name))
            ++removed;
    }
    return removed;
}

void remove_abandoned_temporaries(int folder_fd, std::string_view target) {
    remove_abandoned(folder_fd, [target](std::string_view name) { return is_temporary_name(name, target); });
}

// A temporary just made for a target, open for writing and locked by this writer.
struct FreshTemporary {
    std::string name;
    UniqueFd fd;
};

// Makes a new temporary for the target's name in the folder: an unpredictable name, created
// exclusively and never through a link, so nothing that stood in the folder before is written.
// Its descriptor is empty on failure (errno tells why).
FreshTemporary create_temporary(int dir_fd, const std::string& target_name, mode_t create_mode) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, ".%08x%04x", rd(), rd() & 0xFFFF);
        std::string name = "." + target_name + tag;
        const int raw =
            ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (raw < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        UniqueFd fd(raw);
        const Hold hold = lock_if_still_named(dir_fd, name.c_str(), fd.get());
        if (hold == Hold::Busy || hold == Hold::Gone)
            continue; // a sweep has it: it removes the file
        return {std::move(name), std::move(fd)};
    }
    errno = EEXIST;
    return {};
}

struct Temporary {
    std::string name; // in the folder; empty when the temporary could not be written
    // A second descriptor of the written file: it keeps the writer's lock after the first one is
    // closed (and checked), until the temporary is renamed or removed.
    UniqueFd lock;
};

// Gives the temporary the mode of the file it replaces. A file system that keeps no modes (FAT
// through FUSE answers ENOSYS, the kernel's FAT EPERM for bits it cannot hold) keeps the file all
// the same: refusing there would make every save onto such a card fail.
bool keep_mode(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode)
        return true;
    if (::fchmod(fd, mode) == 0)
        return true;
    return errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM;
}

// Writes the bytes to a fresh temporary file in the folder open as dir_fd, beside the target; its
// name is empty on failure. Without a mode the file gets 0644 less the process's umask (as applied by
// the kernel): never writable by the group or others, whatever the umask, so a file the program keeps
// beside itself leaves its folder the user's own; with a mode it is set on the open file before
// anything else sees it.
Temporary write_temporary(int dir_fd, std::string_view target, std::string_view bytes,
                          std::optional<mode_t> mode) {
    remove_abandoned_temporaries(dir_fd, target);
    FreshTemporary fresh = create_temporary(dir_fd, std::string(target), mode ? 0600 : 0644);
    if (!fresh.fd)
        return {};
    UniqueFd fd = std::move(fresh.fd);
    Temporary tmp{fresh.name, UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0))};
    // Some file systems report a failed write only when the file is closed.
    const bool ok = tmp.lock && (!mode || keep_mode(fd.get(), *mode)) && write_all(fd.get(), bytes) &&
                    ::fsync(fd.get()) == 0 && fd.close_checked();
    if (!ok) {
        keeping_errno([&] { ::unlinkat(dir_fd, tmp.name.c_str(), 0); });
        return {};
    }
    return tmp;
}

// The folder of a path, held for writes beside it. O_PATH: a folder this user may write into but
// not list still takes the file.
UniqueFd open_parent(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    return UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

bool sync_folder(int dir_fd) {
    const UniqueFd dir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return errno == EACCES || errno == EPERM;
    return ::fsync(dir.get()) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
}

bool is_temporary_name(std::string_view name, std::string_view target) {
    if (target.empty() || name.size() != target.size() + 2 + kTagDigits || name.front() != '.' ||
        name.substr(1, target.size()) != target || name[target.size() + 1] != '.')
        return false;
    for (const char c : name.substr(target.size() + 2)) {
        if (!is_lower_hex(c))
            return false;
    }
    return true;
}

bool is_temporary_name(std::string_view name) {
    const std::size_t tail = 1 + kTagDigits;
    return name.size() > 1 + tail && is_temporary_name(name, name.substr(1, name.size() - 1 - tail));
}

int remove_abandoned_temporaries(int dir_fd) {
    return remove_abandoned(dir_fd, [](std::string_view name) { return is_temporary_name(name); });
}

namespace {

bool plain_target_name(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool replace_at(int dir_fd, const std::string& target, std::string_view bytes, std::optional<mode_t> mode) {
    Temporary tmp = write_temporary(dir_fd, target, bytes, mode);
    if (tmp.name.empty())
        return false;
    if (::renameat(dir_fd, tmp.name.c_str(), dir_fd, target.c_str()) != 0) {
        keeping_errno([&] { ::unlinkat(dir_fd, tmp.name.c_str(), 0); });
        return false;
    }
    return sync_folder(dir_fd);
}

} // namespace

bool write_file_atomically_at(int dir_fd, std::string_view name, std::string_view bytes) {
    if (!plain_target_name(name))
        return false;
    const std::string target(name);
    // The mode of the file replaced, never of what a link there points at: a link planted in the
    // file's place must not hand its target's permissions to the new file.
    struct stat st {};
    std::optional<mode_t> mode;
    if (::fstatat(dir_fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    return replace_at(dir_fd, target, bytes, mode);
}

bool write_file_atomically_at(int dir_fd, std::string_view name, std::string_view bytes, mode_t mode) {
    if (!plain_target_name(name))
        return false;
    return replace_at(dir_fd, std::string(name), bytes, mode & 07777);
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const UniqueFd dir_fd = open_parent(path);
    if (!dir_fd)
        return false;
    return write_file_atomically_at(dir_fd.get(), path.filename().native(), bytes);
}

bool create_file_exclusively(const std::filesystem::path& path, std::string_view bytes) {
    const UniqueFd dir_fd = open_parent(path);
    if (!dir_fd)
        return false;
    return create_file_exclusively_at(dir_fd.get(), path.filename().native(), bytes);
}

bool create_file_exclusively_at(int dir_fd, std::string_view name, std::string_view bytes) {
    if (!plain_target_name(name))
        return false;
    const std::string target(name);
    struct stat st {};
    if (::fstatat(dir_fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT)
        return false;
    Temporary tmp = write_temporary(dir_fd, target, bytes, std::nullopt);
    if (tmp.name.empty())
        return false;
    // RENAME_NOREPLACE refuses to replace a file that appeared meanwhile; link() does the same
    // on file systems that lack it.
    bool ok = ::renameat2(dir_fd, tmp.name.c_str(), dir_fd, target.c_str(), RENAME_NOREPLACE) == 0;
    if (!ok && (errno == EINVAL || errno == ENOSYS)) {
        ok = ::linkat(dir_fd, tmp.name.c_str(), dir_fd, target.c_str(), 0) == 0;
        keeping_errno([&] { ::unlinkat(dir_fd, tmp.name.c_str(), 0); });
    } else if (!ok) {
        keeping_errno([&] { ::unlinkat(dir_fd, tmp.name.c_str(), 0); });
    }
    return ok;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // Regular files only: a FIFO or device in place of an INI file would otherwise stall the open
    // or never end.
    const UniqueFd fd = open_regular_file(path);
    if (!fd)
        return std::nullopt;
    std::string bytes;
    if (!read_from_start(fd.get(), [&](const char* data, std::size_t size) {
            bytes.append(data, size);
            return true;
        }))
        return std::nullopt;
    return bytes;
}

bool NewFile::open(const std::filesystem::path& path) {
    discard();
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    // The folder as the user named it, held from here on: the file is made, and renamed, in this
    // folder even when its name is moved meanwhile.
    UniqueFd dir_fd = open_parent(path);
    return dir_fd && open_in(std::move(dir_fd), name);
}

bool NewFile::open_at(int dir_fd, std::string_view name) {
    discard();
    if (!plain_target_name(name))
        return false;
    UniqueFd held(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    return held && open_in(std::move(held), std::string(name));
}

bool NewFile::open_in(UniqueFd dir_fd, const std::string& name) {
    remove_abandoned_temporaries(dir_fd.get(), name);
    FreshTemporary fresh = create_temporary(dir_fd.get(), name, 0644);
    if (!fresh.fd)
        return false;
    dir_ = std::move(dir_fd);
    fd_ = std::move(fresh.fd);
    temporary_ = std::move(fresh.name);
    name_ = name;
    return true;
}

bool NewFile::commit() {
    return commit(std::function<bool()>()) == Committed::Done;
}

NewFile::Committed NewFile::commit(const std::function<bool()>& go_on) {
    if (!fd_) {
        errno = EBADF;
        return Committed::Failed;
    }
    const auto stopped = [&] {
        if (!go_on || go_on())
            return false;
        discard();
        return true;
    };
    if (stopped())
        return Committed::Stopped;
    // The lock stays on a second descriptor until the rename, so no sweep takes the finished file;
    // the rename moves only what is still this writer's temporary (another member of a shared
    // folder may rename or replace any of its entries), and the name must then lead to it.
    UniqueFd lock(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    struct stat mine {};
    struct stat named {};
    bool ok = lock && ::fstat(lock.get(), &mine) == 0 && ::fsync(fd_.get()) == 0 && fd_.close_checked();
    // The last moment a stop leaves the name as it was.
    if (stopped())
        return Committed::Stopped;
    if (ok && !(::fstatat(dir_.get(), temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                same_file(mine, named))) {
        errno = ESTALE;
        ok = false;
    }
    Committed result = Committed::Failed;
    if (ok && ::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) == 0) {
        temporary_.clear();
        if (!(::fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              same_file(mine, named))) {
            errno = ESTALE;
        } else {
            // The rename reaches the disk before the file counts as written, as with every other
            // write.
            result = sync_folder(dir_.get()) ? Committed::Done : Committed::FolderNotFlushed;
        }
    }
    keeping_errno([&] { discard(); });
    return result;
}

void NewFile::discard() {
    fd_.reset();
    if (!temporary_.empty() && dir_)
        ::unlinkat(dir_.get(), temporary_.c_str(), 0);
    temporary_.clear();
    name_.clear();
    dir_.reset();
}

bool write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    NewFile file;
    return file.open(path) && write_all(file.fd(), bytes) && file.commit();
}

} // namespace plat
