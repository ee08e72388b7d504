// Whole reads and writes on open files, for the downloads and the installer: a short write or an
// interrupted call never passes for the whole.
#pragma once

#include <cstddef>
#include <functional>

// All bytes of an open file from its start, handed to take in blocks, read by position so that
// nobody's file offset matters. False on a failed read or when take answers false.
bool read_from_start(int fd, const std::function<bool(const char*, std::size_t)>& take);

// All of size bytes written at the descriptor's offset; false when a write fails or writes nothing.
bool write_all(int fd, const char* data, std::size_t size);
