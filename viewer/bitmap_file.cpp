/*
 * Encodes a pixel view into the bytes of a bitmap file in memory and writes them through the
 * atomic file writer. An inconsistent view yields no bytes and so no file.
 */
#include "viewer/bitmap_file.h"

#include "platform/ini/atomic_file.h"

namespace {

// Low byte first, the order in which the file format stores its fields.
void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

} // namespace

std::string encode_core_bitmap(const BitmapView& b) {
    if (b.width <= 0 || b.height <= 0 || b.width > 0xFFFF || b.height > 0xFFFF || b.bytes_per_pixel < 3 ||
        !b.bits || b.stride < b.width * b.bytes_per_pixel)
        return {};
    // Each row holds three bytes per pixel, rounded up to a multiple of four: width 5 gives 15
    // bytes, stored as 16.
    const std::size_t row = (static_cast<std::size_t>(b.width) * 3 + 3) & ~std::size_t{3};
    // 26 is the 14-byte file header plus the 12-byte core header.
    const std::size_t size = 26 + row * static_cast<std::size_t>(b.height);
    if (size > 0xFFFFFFFFu)
        return {};
    std::string out;
    out.reserve(size);
    out += "BM";
    put32(out, static_cast<std::uint32_t>(size));
    put16(out, 0);
    put16(out, 0);
    put32(out, 26);
    put32(out, 12);
    put16(out, static_cast<std::uint32_t>(b.width));
    put16(out, static_cast<std::uint32_t>(b.height));
    put16(out, 1);
    put16(out, 24);
    for (int r = 0; r < b.height; ++r) {
        // Output row 0 is the view's last row, because the file stores rows bottom first. Only the
        // first three bytes of each pixel are copied.
        const std::uint8_t* src = b.bits + static_cast<std::size_t>(b.height - 1 - r) * b.stride;
        for (int x = 0; x < b.width; ++x, src += b.bytes_per_pixel)
            out.append(reinterpret_cast<const char*>(src), 3);
        out.append(row - static_cast<std::size_t>(b.width) * 3, '\0');
    }
    return out;
}

bool write_bitmap_file(const BitmapView& bitmap, const std::filesystem::path& path) {
    std::string bytes = encode_core_bitmap(bitmap);
    return !bytes.empty() && plat::write_file_atomically(path, bytes);
}
