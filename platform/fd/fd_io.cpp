/*
 * Loops read, write, pread and pwrite until the whole request is done, retrying on EINTR, and
 * turns a write that takes nothing into ENOSPC so that errno always tells the cause.
 * open_regular_file opens without blocking and checks with fstat that it got a regular file before
 * handing back the descriptor.
 */
#include "platform/fd/fd_io.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

bool read_from_start(int fd, const std::function<bool(const char*, std::size_t)>& take) {
    // Each block goes to take once, and the buffer is reused for the next read, so take must copy
    // whatever it keeps.
    std::vector<char> buf(64 * 1024);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        // An interrupted read is retried at the same position.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!take(buf.data(), static_cast<std::size_t>(n)))
            return false;
        at += n;
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
    char* p = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno 0 marks the file's end, so a caller can tell a short read at the end from a
            // failed one.
            if (n == 0)
                errno = 0;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        // The offset moves with each partial write, so the next pwrite goes on where the last one
        // stopped.
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

UniqueFd open_regular_file(const std::filesystem::path& path, std::uint64_t* size) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = S_ISREG(st.st_mode) ? errno : EINVAL;
        // Closing may change errno, so the reason is saved first and restored after.
        fd.reset();
        errno = why;
        return fd;
    }
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

} // namespace plat
