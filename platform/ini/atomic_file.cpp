#include "platform/ini/atomic_file.h"

#include "platform/fd/fd_io.h"
#include "platform/fd/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace plat {
namespace {

// Writes the bytes to a fresh temporary file beside the target; returns its path or an empty path.
// Without a mode the file gets 0644 less the process's umask (as applied by the kernel): never
// writable by the group or others, whatever the umask, so a file the program keeps beside itself
// leaves its folder the user's own; with a mode it is set on the open file before anything else
// sees it.
std::filesystem::path write_temporary(const std::filesystem::path& target, std::string_view bytes,
                                      std::optional<mode_t> mode) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, ".%08x%04x", rd(), rd() & 0xFFFF);
        std::filesystem::path tmp = dir / ("." + target.filename().string() + tag);
        int raw =
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0644);
        if (raw < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        UniqueFd fd(raw);
        bool ok =
            (!mode || ::fchmod(fd.get(), *mode) == 0) && write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
        ok = fd.close_checked() && ok;
        if (!ok) {
            ::unlink(tmp.c_str());
            return {};
        }
        return tmp;
    }
    return {};
}

} // namespace

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    struct stat st {};
    std::optional<mode_t> mode;
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    std::filesystem::path tmp = write_temporary(path, bytes, mode);
    if (tmp.empty())
        return false;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool create_file_exclusively(const std::filesystem::path& path, std::string_view bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    std::filesystem::path tmp = write_temporary(path, bytes, std::nullopt);
    if (tmp.empty())
        return false;
    // RENAME_NOREPLACE refuses to replace a file that appeared meanwhile; link() does the same
    // on file systems that lack it.
    bool ok = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    if (!ok && (errno == EINVAL || errno == ENOSYS)) {
        ok = ::link(tmp.c_str(), path.c_str()) == 0;
        ::unlink(tmp.c_str());
    } else if (!ok) {
        ::unlink(tmp.c_str());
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

} // namespace plat
