/*
 * Whole reads and writes at an offset. A platform transfer that falls short becomes false, and the
 * reason goes into error only when the caller passed one.
 */
#include "volume_io.h"

#include "platform/fd/fd_io.h"

#include <cerrno>
#include <cstring>

namespace card {

namespace {

void fail(std::string* error, const char* why) {
    if (error)
        *error = why;
}

} // namespace

bool read_at(int fd, std::uint64_t offset, void* data, std::size_t size, std::string* error) {
    if (plat::read_at(fd, offset, data, size) == size)
        return true;
    // An errno of zero is read as the volume ending before size bytes.
    fail(error, errno == 0 ? "the volume ends early" : std::strerror(errno));
    return false;
}

bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size, std::string* error) {
    if (plat::write_at(fd, offset, data, size))
        return true;
    fail(error, std::strerror(errno));
    return false;
}

} // namespace card
