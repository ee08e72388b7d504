#pragma once
// Whole reads and writes at an offset of a card's device or image, and the little-endian fields
// of its FAT structures.
#include <cstddef>
#include <cstdint>
#include <string>

namespace card {

// All of size bytes at offset, or false with the reason in error (when given).
bool read_at(int fd, std::uint64_t offset, void* data, std::size_t size, std::string* error = nullptr);
bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size, std::string* error = nullptr);

inline unsigned le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
inline std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace card
