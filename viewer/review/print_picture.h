// The arithmetic of the picture print: the page scale, the printed rectangle, and the two buffer
// conversions of a snapshot (bottom-up rows as the player control delivers them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trevik {

// Bytes of each snapshot buffer: 1920 x 1088 at 4 bytes per pixel.
inline constexpr std::size_t kSnapshotBufferBytes = 1920 * 1088 * 4;

// Page orientation values of a printer's device mode.
inline constexpr int kOrientationPortrait = 1;
inline constexpr int kOrientationLandscape = 2;

// The scale from picture pixels to page pixels, in single precision: the page's shorter side over
// the picture width in portrait, its longer side in landscape, 0 for another orientation or a
// picture without width.
float print_scale_factor(int page_width, int page_height, int picture_width, int orientation);

struct PrintPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the picture goes on the page: its size times the factor (truncated), centred across the
// page at the top.
PrintPlacement print_placement(int page_width, int page_height, int picture_width, int picture_height,
                               int orientation);

// The rows of a bottom-up buffer in top-down order: source row r becomes row height - 1 - r, each
// width x bits_per_pixel / 8 bytes. False (and upright untouched) when the sizes do not fit.
bool upright_rows(const std::uint8_t* bottom_up, std::size_t source_bytes, int width, int height,
                  int bits_per_pixel, std::uint8_t* upright, std::size_t upright_bytes);

// The print work buffer: (height + 8) x width x 4 bytes filled with 0xFF, then every 4-byte source
// pixel written as three bytes (its bytes 2, 1 and 0: red, green, blue), pixel after pixel, rows
// still bottom-up. Empty when the sizes do not fit the source.
std::vector<std::uint8_t> print_work_buffer(const std::uint8_t* snapshot, std::size_t source_bytes, int width,
                                            int height);

} // namespace trevik
