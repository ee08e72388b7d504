// Whole reads and writes on open descriptors: a short write or an interrupted call never passes
// for the whole.
#pragma once

#include "platform/fd/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace plat {

// All bytes of an open file from its start, handed to take in blocks, read by position so that
// nobody's file offset matters. False on a failed read (errno tells why) or when take answers false.
bool read_from_start(int fd, const std::function<bool(const char*, std::size_t)>& take);

// All of bytes written at the descriptor's offset. False when a write fails, with errno telling
// why; a write that takes nothing counts as ENOSPC, so errno is never left over from an earlier call.
bool write_all(int fd, std::string_view bytes);

// Up to size bytes read at offset, however many calls it takes; fewer only at the file's end
// (errno 0) or on a failed read (errno tells why).
std::size_t read_at(int fd, std::uint64_t offset, void* out, std::size_t size);

// All of size bytes written at offset; false as write_all fails (a write that takes nothing is
// ENOSPC).
bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size);

// A regular file opened read-only, or an empty holder (errno tells why; anything but a regular
// file is EINVAL). The open does not block, so that a FIFO put in a file's place
// cannot stall the caller. size, when given, gets the file's length.
UniqueFd open_regular_file(const std::filesystem::path& path, std::uint64_t* size = nullptr);

} // namespace plat
