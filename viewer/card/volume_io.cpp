#include "volume_io.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace card {

namespace {

// Reads (write false) or writes all of size bytes at offset.
bool transfer(int fd, std::uint64_t offset, char* p, std::size_t size, bool write, std::string* error) {
    while (size > 0) {
        const ssize_t n = write ? ::pwrite(fd, p, size, static_cast<off_t>(offset))
                                : ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (error)
                *error =
                    n == 0 ? (write ? std::strerror(EIO) : "the volume ends early") : std::strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

bool read_at(int fd, std::uint64_t offset, void* data, std::size_t size, std::string* error) {
    return transfer(fd, offset, static_cast<char*>(data), size, false, error);
}

bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size, std::string* error) {
    return transfer(fd, offset, const_cast<char*>(static_cast<const char*>(data)), size, true, error);
}

} // namespace card
