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
// user's that no live writer holds.
void remove_if_abandoned(int dir_fd, const char* name) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int raw = ::openat(dir_fd, name, O_RDONLY | flags);
    if (raw < 0 && errno == EACCES)
        raw = ::openat(dir_fd, name, O_WRONLY | flags); // a target kept write-only gives its mode
    if (raw < 0)
        return;
    const UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return;
    // Where nothing can be locked, nothing tells a live writer's temporary from a dead one's.
    if (lock_if_still_named(dir_fd, name, fd.get()) == Hold::Locked)
        ::unlinkat(dir_fd, name, 0);
}

// The folder's leftover temporaries of this target, from writers killed while they wrote.
void remove_abandoned_temporaries(int folder_fd, std::string_view target) {
    UniqueFd list(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!list)
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(list.get()), ::closedir);
    if (!listing)
        return;
    list.release(); // the listing owns it now
    const int dir_fd = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (is_temporary_name(name, target))
            remove_if_abandoned(dir_fd, entry->d_name);
    }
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
    std::filesystem::path path;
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

// Writes the bytes to a fresh temporary file beside the target; its path is empty on failure.
// Without a mode the file gets 0644 less the process's umask (as applied by the kernel): never
// writable by the group or others, whatever the umask, so a file the program keeps beside itself
// leaves its folder the user's own; with a mode it is set on the open file before anything else
// sees it.
Temporary write_temporary(const std::filesystem::path& target, std::string_view bytes,
                          std::optional<mode_t> mode) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    // O_PATH: a folder this user may write into but not list still takes the file.
    const UniqueFd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd)
        return {};
    remove_abandoned_temporaries(dir_fd.get(), target.filename().native());
    FreshTemporary fresh = create_temporary(dir_fd.get(), target.filename().string(), mode ? 0600 : 0644);
    if (!fresh.fd)
        return {};
    UniqueFd fd = std::move(fresh.fd);
    Temporary tmp{dir / fresh.name, UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0))};
    // Some file systems report a failed write only when the file is closed.
    const bool ok = tmp.lock && (!mode || keep_mode(fd.get(), *mode)) && write_all(fd.get(), bytes) &&
                    ::fsync(fd.get()) == 0 && fd.close_checked();
    if (!ok) {
        keeping_errno([&] { ::unlink(tmp.path.c_str()); });
        return {};
    }
    return tmp;
}

} // namespace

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

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    struct stat st {};
    std::optional<mode_t> mode;
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    Temporary tmp = write_temporary(path, bytes, mode);
    if (tmp.path.empty())
        return false;
    if (::rename(tmp.path.c_str(), path.c_str()) != 0) {
        keeping_errno([&] { ::unlink(tmp.path.c_str()); });
        return false;
    }
    return true;
}

bool create_file_exclusively(const std::filesystem::path& path, std::string_view bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT)
        return false;
    Temporary tmp = write_temporary(path, bytes, std::nullopt);
    if (tmp.path.empty())
        return false;
    // RENAME_NOREPLACE refuses to replace a file that appeared meanwhile; link() does the same
    // on file systems that lack it.
    bool ok = ::renameat2(AT_FDCWD, tmp.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    if (!ok && (errno == EINVAL || errno == ENOSYS)) {
        ok = ::link(tmp.path.c_str(), path.c_str()) == 0;
        keeping_errno([&] { ::unlink(tmp.path.c_str()); });
    } else if (!ok) {
        keeping_errno([&] { ::unlink(tmp.path.c_str()); });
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
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    // The folder as the user named it, held from here on: the file is made, and renamed, in this
    // folder even when its name is moved meanwhile.
    UniqueFd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd)
        return false;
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
    if (!fd_) {
        errno = EBADF;
        return false;
    }
    // The lock stays on a second descriptor until the rename, so no sweep takes the finished file;
    // the rename moves only what is still this writer's temporary (another member of a shared
    // folder may rename or replace any of its entries), and the name must then lead to it.
    UniqueFd lock(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    struct stat mine {};
    struct stat named {};
    bool ok = lock && ::fstat(lock.get(), &mine) == 0 && ::fsync(fd_.get()) == 0 && fd_.close_checked();
    if (ok && !(::fstatat(dir_.get(), temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                same_file(mine, named))) {
        errno = ESTALE;
        ok = false;
    }
    if (ok && ::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) == 0) {
        temporary_.clear();
        if (!(::fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              same_file(mine, named))) {
            errno = ESTALE;
            ok = false;
        }
    } else {
        ok = false;
    }
    keeping_errno([&] { discard(); });
    return ok;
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
