#include "platform/fd/fd_io.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace plat {

bool read_from_start(int fd, const std::function<bool(const char*, std::size_t)>& take) {
    std::vector<char> buf(64 * 1024);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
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

} // namespace plat
