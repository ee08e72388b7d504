/*
 * Writes uncompressed bottom-up BMP pictures. bmp_headers fills the 54 header bytes little-endian,
 * and write_bmp_file copies each caller row into a zero-padded buffer of the stored row size. The
 * file goes through plat::NewFile and is committed only after every write succeeds. create_folders
 * makes the folders above a path, each with mode 0700.
 */
#include "player/capture_file.h"

#include "platform/fd/fd_io.h"
#include "platform/ini/atomic_file.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace nivora {

namespace {

// BMP fields are little-endian: the low byte comes first.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

bool valid_bits(std::int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

} // namespace

std::uint64_t bmp_row_bytes(std::int32_t width, std::int32_t bits_per_pixel) {
    if (width <= 0 || bits_per_pixel <= 0)
        return 0;
    // Width 3 at 24 bits gives 72 bits; (72 + 31) / 32 * 4 = 12 bytes, of which 9 are pixels and 3
    // are padding.
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits_per_pixel) + 31) / 32 * 4;
}

std::uint64_t bmp_image_size(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel) {
    if (height <= 0)
        return 0;
    return bmp_row_bytes(width, bits_per_pixel) * static_cast<std::uint64_t>(height);
}

bool bmp_headers(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel,
                 std::array<std::uint8_t, kBmpHeaderBytes>& out) {
    if (width <= 0 || height <= 0 || !valid_bits(bits_per_pixel))
        return false;
    const std::uint64_t image = bmp_image_size(width, height, bits_per_pixel);
    // The file-size field is 32 bits, so the headers plus the image must stay within UINT32_MAX.
    if (image + kBmpHeaderBytes > std::numeric_limits<std::uint32_t>::max())
        return false;
    out.fill(0);
    std::uint8_t* f = out.data();
    f[0] = 'B';
    f[1] = 'M';
    put32(f + 2, static_cast<std::uint32_t>(kBmpHeaderBytes + image));
    // Pixel data starts right after the 54 header bytes, because no palette is written.
    put32(f + 10, kBmpHeaderBytes); // reserved words stay zero
    std::uint8_t* i = f + 14;
    put32(i, 40);
    put32(i + 4, static_cast<std::uint32_t>(width));
    put32(i + 8, static_cast<std::uint32_t>(height)); // positive: bottom-up
    put16(i + 12, 1);
    put16(i + 14, static_cast<std::uint32_t>(bits_per_pixel));
    put32(i + 16, 0); // BI_RGB
    put32(i + 20, static_cast<std::uint32_t>(image));
    return true;
}

bool write_bmp_file(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
                    std::int32_t bits_per_pixel, const std::uint8_t* rows, std::size_t stride) {
    std::array<std::uint8_t, kBmpHeaderBytes> headers{};
    if (rows == nullptr || path.empty() || !bmp_headers(width, height, bits_per_pixel, headers))
        return false;
    // Width 3 at 24 bits uses 9 bytes per row, so a stride below 9 is refused.
    const std::uint64_t used = (static_cast<std::uint64_t>(width) * bits_per_pixel + 7) / 8;
    if (stride < used)
        return false;
    const std::size_t row_bytes = static_cast<std::size_t>(bmp_row_bytes(width, bits_per_pixel));
    // The capture folder may be shared: the picture goes into a file of its own, never through a
    // name another user could have laid out beforehand.
    plat::NewFile file;
    if (!file.open(path))
        return false;
    bool ok = plat::write_all(
        file.fd(), std::string_view(reinterpret_cast<const char*>(headers.data()), headers.size()));
    // The buffer is zeroed once. copy_n overwrites only the first `used` bytes, so the padding
    // bytes stay zero in every row.
    std::vector<std::uint8_t> row(row_bytes, 0);
    for (std::int32_t y = 0; ok && y < height; ++y) {
        std::copy_n(rows + static_cast<std::size_t>(y) * stride, used, row.begin());
        ok = plat::write_all(file.fd(),
                             std::string_view(reinterpret_cast<const char*>(row.data()), row.size()));
    }
    // commit runs only when every write succeeded. Otherwise nothing is committed at the path.
    return ok && file.commit();
}

void create_folders(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // Starting at 1 skips a leading root slash. A slash after ':' or after another slash is
    // skipped too, so "a//b/" makes "a" and "a//b" once each, and a last part with no slash after
    // it is never made.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '/' || text[i - 1] == ':' || text[i - 1] == '/')
            continue;
        // A level made here is the user's alone; one that exists keeps its mode.
        ::mkdir(text.substr(0, i).c_str(), 0700);
    }
}

} // namespace nivora
