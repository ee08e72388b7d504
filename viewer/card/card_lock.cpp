#include "card_lock.h"

#include "card_hold.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace card {

namespace {

constexpr const char* kPrefix = "trevik-card-lock/";

// FNV-1a: the same name from every build, whatever the path's length.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string kept_error(const std::string& why) {
    return "the card could not be kept for this program: " + why;
}

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// The real user of a process, from its status (readable by every user).
std::optional<uid_t> process_uid(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long uid = 0;
            if (fields >> uid)
                return static_cast<uid_t>(uid);
        }
    }
    return std::nullopt;
}

// Who keeps the card, in words, where it is another user than this process's: "process N of user
// NAME" (the process where it can be told); "" when it is this user or cannot be told.
std::string holder_text(pid_t pid, std::optional<uid_t> uid) {
    if (!uid && pid > 0)
        uid = process_uid(pid);
    if (!uid || *uid == ::getuid())
        return {};
    return (pid > 0 ? "process " + std::to_string(pid) + " of " : std::string()) + "user " + user_name(*uid);
}

// The process holding the flock on the file (device, inode), from /proc/locks; 0 when none is
// listed (one of another pid namespace shows none).
pid_t flock_holder(dev_t device, ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%ju", ::major(device), ::minor(device),
                  static_cast<std::uintmax_t>(inode));
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; a waiter's line has "->" after the number.
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, file;
        fields >> number >> kind;
        if (kind == "->")
            continue;
        fields >> advisory >> mode >> pid >> file;
        if (kind == "FLOCK" && file == wanted)
            return static_cast<pid_t>(std::atol(pid.c_str()));
    }
    return 0;
}

// The process with a descriptor of socket inode, where this user may look (its own, or every one
// for root); 0 otherwise.
pid_t socket_holder(std::uint32_t inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (pid <= 0)
            continue;
        const std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
        DIR* folder = ::opendir(fds.c_str());
        if (!folder)
            continue;
        while (const dirent* f = ::readdir(folder)) {
            char target[64];
            const ssize_t n = ::readlinkat(::dirfd(folder), f->d_name, target, sizeof target);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == wanted) {
                found = pid;
                break;
            }
        }
        ::closedir(folder);
        if (found)
            break;
    }
    ::closedir(proc);
    return found;
}

// The user owning the abstract socket bound to name in this network namespace, and its inode, as
// the kernel's socket diagnostics tell every user; nullopt when it cannot be told.
std::optional<uid_t> abstract_socket_owner(const std::string& name, std::uint32_t* inode) {
    plat::UniqueFd diag(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    if (::send(diag.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask))
        return std::nullopt;
    const std::string wanted = std::string(1, '\0') + name;
    std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t got = ::recv(diag.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return std::nullopt;
        int left = static_cast<int>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *message));
            std::optional<uid_t> uid;
            bool named = false;
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(message + 1));
                 RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
                const auto* data = static_cast<const char*>(RTA_DATA(a));
                const std::size_t length = RTA_PAYLOAD(a);
                if (a->rta_type == UNIX_DIAG_NAME)
                    named = std::string(data, length) == wanted;
                else if (a->rta_type == UNIX_DIAG_UID && length >= sizeof(std::uint32_t)) {
                    std::uint32_t value = 0;
                    std::memcpy(&value, data, sizeof value);
                    uid = value;
                }
            }
            if (named && uid) {
                *inode = message->udiag_ino;
                return uid;
            }
        }
    }
}

// Why the name st describes in the lock folder is no lock file this program can use, with its owner.
std::string unusable_text(const std::filesystem::path& path, const struct stat& st) {
    const char* what = S_ISLNK(st.st_mode)   ? "a link"
                       : !S_ISREG(st.st_mode) ? "no plain file"
                                              : "a file this user cannot read";
    return "the card's lock file " + path.string() + " is " + what + ", made by user " + user_name(st.st_uid) +
           ", not a file this program can lock: it keeps the card from every format and check until "
           "its owner or an administrator removes it";
}

// Takes the card's lock file in the folder: held, or refused into lock (a lock file another
// process holds, or a name there that is no lock file); no file and no refusal where the system
// has no lock folder of its own.
CardLockFile lock_file(const std::filesystem::path& device, CardLock& lock) {
    const std::filesystem::path folder_path = card_lock_folder();
    plat::UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat fst {};
    // Only root's folder that every user may make a file in and nobody may remove or replace
    // another user's file in (sticky).
    if (!folder || ::fstat(folder.get(), &fst) != 0 || fst.st_uid != 0 || !(fst.st_mode & S_ISVTX) ||
        !(fst.st_mode & S_IWOTH))
        return {};
    const std::string name = card_lock_file_name(device);
    const std::filesystem::path path = folder_path / name;
    constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Another viewer may remove the file it made between this one's opening and locking: the lock is
    // on the file the folder names once it is taken, else it is taken again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        bool made = false;
        plat::UniqueFd fd(::openat(folder.get(), name.c_str(), kOpen));
        if (!fd && errno == ENOENT) {
            fd = plat::UniqueFd(::openat(folder.get(), name.c_str(), kOpen | O_CREAT | O_EXCL, 0644));
            made = static_cast<bool>(fd);
            if (!fd && errno == EEXIST)
                continue;
            // Readable by every user whatever this process's umask.
            if (made && ::fchmod(fd.get(), 0644) != 0) {
                ::unlinkat(folder.get(), name.c_str(), 0);
                lock.error = kept_error(path.string() + ": " + std::strerror(errno));
                return {};
            }
        }
        struct stat st {};
        if (!fd) {
            const int err = errno;
            const bool seen = ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            lock.in_use = seen && (err == ELOOP || err == EACCES || err == EPERM);
            lock.error = lock.in_use ? unusable_text(path, st) : kept_error(path.string() + ": " + std::strerror(err));
            return {};
        }
        if (::fstat(fd.get(), &st) != 0) {
            lock.error = kept_error(path.string() + ": " + std::strerror(errno));
            return {};
        }
        if (!S_ISREG(st.st_mode)) {
            lock.in_use = true;
            lock.error = unusable_text(path, st);
            return {};
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                lock.error = kept_error(path.string() + ": " + std::strerror(errno));
                return {};
            }
            lock.in_use = true;
            lock.error = card_in_use_reason(holder_text(flock_holder(st.st_dev, st.st_ino), std::nullopt));
            return {};
        }
        struct stat now {};
        if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino)
            return CardLockFile(std::move(folder), std::move(fd), name, made || st.st_uid == ::geteuid());
    }
    lock.error = kept_error(path.string() + " kept changing");
    return {};
}

} // namespace

std::string card_lock_name(const std::filesystem::path& device) {
    char name[96];
    struct stat st {};
    const bool known = ::stat(device.c_str(), &st) == 0;
    if (known && S_ISBLK(st.st_mode)) {
        std::snprintf(name, sizeof name, "%sblock/%u:%u", kPrefix, ::major(st.st_rdev), ::minor(st.st_rdev));
    } else if (known) {
        std::snprintf(name, sizeof name, "%sfile/%ju:%ju", kPrefix, static_cast<std::uintmax_t>(st.st_dev),
                      static_cast<std::uintmax_t>(st.st_ino));
    } else {
        std::snprintf(name, sizeof name, "%spath/%016jx", kPrefix,
                      static_cast<std::uintmax_t>(fnv1a(device.lexically_normal().string())));
    }
    return name;
}

std::filesystem::path card_lock_folder() {
    return "/run/lock";
}

std::string card_lock_file_name(const std::filesystem::path& device) {
    // "trevik-card-block-MAJOR-MINOR.lock", and so on: the socket's name in a file's.
    std::string name = card_lock_name(device).substr(std::strlen(kPrefix));
    for (char& c : name)
        if (c == '/' || c == ':')
            c = '-';
    return "trevik-card-" + name + ".lock";
}

CardLockFile::CardLockFile(plat::UniqueFd folder, plat::UniqueFd file, std::string name, bool made)
    : folder_(std::move(folder)), file_(std::move(file)), name_(std::move(name)), made_(made) {}

CardLockFile::~CardLockFile() {
    let_go();
}

CardLockFile& CardLockFile::operator=(CardLockFile&& other) noexcept {
    if (this != &other) {
        let_go();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        name_ = std::move(other.name_);
        made_ = other.made_;
    }
    return *this;
}

void CardLockFile::let_go() {
    // Removed while still locked, and only while the folder names this very file: a viewer that opened
    // it meanwhile finds it gone once it has the lock, and takes a new one.
    if (file_ && made_) {
        struct stat mine {};
        struct stat named {};
        if (::fstat(file_.get(), &mine) == 0 &&
            ::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            ::unlinkat(folder_.get(), name_.c_str(), 0);
    }
    file_.reset();
    folder_.reset();
}

CardLock lock_card(const std::filesystem::path& device) {
    CardLock lock;
    // The file first: a viewer holding the card holds both, and the file's holder is told with its
    // process to every user (/proc/locks), the socket's only to root.
    CardLockFile file = lock_file(device, lock);
    if (!file.held() && !lock.error.empty())
        return lock;
    const std::string name = card_lock_name(device);
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        lock.error = kept_error(std::strerror(errno));
        return lock;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract namespace: a leading NUL, then the name (not NUL-terminated).
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        lock.in_use = errno == EADDRINUSE;
        if (!lock.in_use) {
            lock.error = kept_error(std::strerror(errno));
            return lock;
        }
        std::uint32_t inode = 0;
        const std::optional<uid_t> owner = abstract_socket_owner(name, &inode);
        lock.error = card_in_use_reason(holder_text(owner ? socket_holder(inode) : 0, owner));
        return lock;
    }
    lock.file = std::move(file);
    lock.socket = std::move(fd);
    return lock;
}

} // namespace card
