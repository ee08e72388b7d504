// The capture file: an uncompressed bottom-up BMP (14-byte file header, 40-byte information
// header, pixel rows), and the folders above it, made before it is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace nivora {

inline constexpr std::size_t kBmpHeaderBytes = 54;

// Bytes of one stored row: rows are padded to a multiple of four bytes.
std::uint64_t bmp_row_bytes(std::int32_t width, std::int32_t bits_per_pixel);
// Bytes of all rows, padding included.
std::uint64_t bmp_image_size(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel);

// The file and information headers of an uncompressed (BI_RGB) bottom-up picture. False when the
// size is not positive or the file would not fit the 32-bit size fields.
bool bmp_headers(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel,
                 std::array<std::uint8_t, kBmpHeaderBytes>& out);

// Writes the picture to path, created or replaced. rows holds height rows in file order (the
// picture's bottom row first), each `stride` bytes apart, of which the first width x bits / 8 are
// used. The file is made new: it is written to a fresh temporary beside the target and renamed
// over it, so whatever stood at the name (a link another user put into a shared folder) is replaced
// and never written through, and a failed write leaves no partial file and keeps an older one.
// False when nothing was written.
bool write_bmp_file(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
                    std::int32_t bits_per_pixel, const std::uint8_t* rows, std::size_t stride);

// Creates every folder of path up to its last separator ("a/b/c/" makes a, a/b and a/b/c; a file
// path makes the folders above the file), each for this user alone (0700). Folders that exist or
// cannot be made are passed over; the write that follows reports the failure.
void create_folders(const std::filesystem::path& path);

} // namespace nivora
