/*
 * Computes how a snapshot is scaled and placed on a printed page, and converts its pixel buffers
 * for printing. The placement builds on the scale factor. The buffer routines check the sizes
 * against the given byte counts before copying and report a failure otherwise.
 */
#include "print_picture.h"

#include <algorithm>
#include <cstring>

namespace trevik {

float print_scale_factor(int page_width, int page_height, int picture_width, int orientation) {
    if (picture_width <= 0)
        return 0.0f;
    int side = 0;
    // The side depends on orientation: a 1000 x 800 page with a 500-pixel picture gives 1.6 in
    // portrait and 2.0 in landscape.
    if (orientation == kOrientationPortrait)
        side = std::min(page_width, page_height);
    else if (orientation == kOrientationLandscape)
        side = std::max(page_width, page_height);
    else
        return 0.0f;
    return static_cast<float>(side) / static_cast<float>(picture_width);
}

PrintPlacement print_placement(int page_width, int page_height, int picture_width, int picture_height,
                               int orientation) {
    const float factor = print_scale_factor(page_width, page_height, picture_width, orientation);
    PrintPlacement p;
    // The product is taken in double precision: 1920 x 2.5833333f is 4959.9998, printed as 4959.
    p.width = static_cast<int>(static_cast<double>(picture_width) * factor);
    // A negative picture height is treated as 0.
    p.height = static_cast<int>(static_cast<double>(std::max(picture_height, 0)) * factor);
    // The picture is centred across the page: page 1000 with width 960 gives x = 20. A wider
    // picture gives a negative x.
    p.x = (page_width - p.width) / 2;
    p.y = 0;
    return p;
}

bool upright_rows(const std::uint8_t* bottom_up, std::size_t source_bytes, int width, int height,
                  int bits_per_pixel, std::uint8_t* upright, std::size_t upright_bytes) {
    if (bottom_up == nullptr || upright == nullptr || width <= 0 || height <= 0 || bits_per_pixel <= 0)
        return false;
    // Rows are taken as tightly packed with no padding; width 3 at 4 bits per pixel truncates to 1
    // byte.
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(bits_per_pixel) / 8;
    const std::size_t total = row * static_cast<std::size_t>(height);
    if (row == 0 || total > source_bytes || total > upright_bytes)
        return false;
    for (int r = 0; r < height; ++r)
        std::memcpy(upright + static_cast<std::size_t>(height - 1 - r) * row,
                    bottom_up + static_cast<std::size_t>(r) * row, row);
    return true;
}

std::vector<std::uint8_t> print_work_buffer(const std::uint8_t* snapshot, std::size_t source_bytes, int width,
                                            int height) {
    if (snapshot == nullptr || width <= 0 || height <= 0)
        return {};
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The source must hold 4 bytes for every pixel.
    if (pixels * 4 > source_bytes)
        return {};
    std::vector<std::uint8_t> work(
        (static_cast<std::size_t>(height) + 8) * static_cast<std::size_t>(width) * 4, 0xFF);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* s = snapshot + i * 4;
        std::uint8_t* d = work.data() + i * 3;
        // Source bytes 2, 1 and 0 become destination bytes 0, 1 and 2, reversing their order.
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    }
    return work;
}

} // namespace trevik
