// The split-screen layouts: which cell of which grid each layout position covers.
#pragma once

#include <cstdint>

namespace nivora {

struct TileRectangle {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    // The rectangle moved in by d pixels on every side.
    TileRectangle shrunk(std::int32_t d) const { return {left + d, top + d, right - d, bottom - d}; }
    bool operator==(const TileRectangle&) const = default;
};

// True for the eighteen layouts: 1, 4, 8, 9, 10, 11, 13, 16, 20, 21, 25, 28, 29, 32, 36, 37, 49, 64.
// A layout's number is also its count of positions.
bool is_split_mode(std::int32_t mode);
// Cells per side of the layout's grid; 0 for an unknown mode.
int split_grid_size(std::int32_t mode);

// The rectangle of a layout position in an area of width x height. The area is cut into a grid of
// n x n cells of width / n by height / n pixels (so the last pixels of a row or column may belong
// to no position). The position is taken modulo the mode; an unknown mode gives an empty rectangle.
TileRectangle TileRect(std::int32_t position, std::int32_t mode, std::int32_t width, std::int32_t height);

} // namespace nivora
