// Whole reads and writes on open descriptors: a short write or an interrupted call never passes
// for the whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace plat {

// All bytes of an open file from its start, handed to take in blocks, read by position so that
// nobody's file offset matters. False on a failed read (errno tells why) or when take answers false.
bool read_from_start(int fd, const std::function<bool(const char*, std::size_t)>& take);

// All of bytes written at the descriptor's offset. False when a write fails, with errno telling
// why; a write that takes nothing counts as ENOSPC, so errno is never left over from an earlier call.
bool write_all(int fd, std::string_view bytes);

} // namespace plat
