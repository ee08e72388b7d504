#include "platform/fd/open_beneath.h"

#include "platform/fd/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

// Whether two open files sit on one mount: a folder of the same file system bound over another has
// the same device number, but its own mount. True where the kernel does not tell mounts apart.
bool same_mount(int a, int b) {
    struct statx sa {
    }, sb{};
    if (::statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &sa) != 0 ||
        ::statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &sb) != 0 || !(sa.stx_mask & STATX_MNT_ID) ||
        !(sb.stx_mask & STATX_MNT_ID))
        return true;
    return sa.stx_mnt_id == sb.stx_mnt_id;
}

std::vector<std::string> names_of(std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        names.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

int failed(int error, std::string_view entry, std::string* where) {
    if (where)
        *where = std::string(entry);
    errno = error;
    return -1;
}

// One step at a time: no link followed, and each step on the folder's own file system and mount.
int open_step_by_step(int folder, std::string_view path, int flags, std::string* where) {
    struct stat base {};
    if (::fstat(folder, &base) != 0)
        return failed(errno, "", where);
    const std::vector<std::string> names = names_of(path);
    UniqueFd parent;
    std::size_t end = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        end += names[i].size() + (i > 0 ? 1 : 0);
        const std::string_view entry = path.substr(0, end);
        const bool last = i + 1 == names.size();
        const int at = parent ? parent.get() : folder;
        const int step_flags =
            last ? flags | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd fd(::openat(at, names[i].c_str(), step_flags));
        if (!fd) {
            const int error = errno;
            // O_DIRECTORY with O_NOFOLLOW on a link: ENOTDIR on some kernels, ELOOP on others.
            struct stat st {};
            if (::fstatat(at, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return failed(ELOOP, entry, where);
            return failed(error, entry, where);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return failed(errno, entry, where);
        if (st.st_dev != base.st_dev || !same_mount(folder, fd.get()))
            return failed(EXDEV, entry, where);
        if (last)
            return fd.release();
        parent = std::move(fd);
    }
    return failed(ENOENT, path, where);
}

} // namespace

int open_beneath(int folder, std::string_view path, int flags, bool with_openat2, std::string* entry) {
    if (path.empty() || path.front() == '/' || path.back() == '/')
        return failed(EINVAL, path, entry);
    for (const std::string& name : names_of(path))
        if (name.empty() || name == "." || name == "..")
            return failed(EINVAL, path, entry);
    if (with_openat2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const std::string whole(path);
        const long fd = ::syscall(SYS_openat2, folder, whole.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        const int error = errno;
        if (error != ENOSYS && error != EPERM && error != E2BIG && error != EINVAL) {
            // Which entry it is, for the caller's message: the step-by-step way tells (and sees a
            // link that O_DIRECTORY reports as ENOTDIR for what it is).
            std::string step_entry;
            UniqueFd step(open_step_by_step(folder, path, flags, &step_entry));
            if (!step && (errno == ELOOP || errno == EXDEV))
                return failed(errno, step_entry, entry);
            return failed(error, step ? std::string(path) : step_entry, entry);
        }
    }
    return open_step_by_step(folder, path, flags, entry);
}

} // namespace plat
