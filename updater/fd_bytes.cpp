/*
 * Reads an open file from offset zero in 64 KiB blocks and writes a buffer whole, retrying calls
 * cut short by a signal. read_from_start tracks its own position, so the descriptor's offset is
 * never moved.
 */
#include "updater/fd_bytes.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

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

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin without progress.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
