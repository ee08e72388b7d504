/*
 * Maps a layout position to its pixel rectangle. split_grid_size gives the side n of the square
 * grid a mode is drawn on, layout_cell places the position on a cell of that grid with a row,
 * column and span, and TileRect scales that cell by width / n and height / n. Regular grids are
 * filled row by row; the other modes list their large tiles first and line the small ones along
 * the right and bottom edges or around a ring. The position is reduced modulo the mode first, so
 * layout_cell only ever sees 0 .. mode - 1.
 */
#include "player/tile_rect.h"

#include <array>

namespace nivora {

namespace {

// A square block of span x span grid cells whose top-left cell sits at row, column.
struct Cell {
    int row = 0;
    int column = 0;
    int span = 1;
};

// The 28 cells around the edge of an 8 x 8 grid: the top row, then rows 1..6 left and right,
// then the bottom row.
Cell ring8(int r) {
    // r 0..7 is the top row; r 8..19 alternates between column 0 and column 7 down rows 1..6, so r
    // = 9 gives row 1, column 7; r 20..27 is the bottom row, columns 0..7.
    if (r < 8)
        return {0, r, 1};
    if (r < 20)
        return {1 + (r - 8) / 2, ((r - 8) % 2) * 7, 1};
    return {7, r - 20, 1};
}

// p must lie in 0 .. mode - 1, since the table modes index arrays of exactly mode cells; n is read
// only by the regular grids.
Cell layout_cell(int p, int mode, int n) {
    switch (mode) {
    // A 3 x 3 tile at the top left of a 4 x 4 grid, three single cells down column 3, then four
    // along row 3: p = 5 gives row 3, column 1.
    case 8:
        if (p == 0)
            return {0, 0, 3};
        if (p < 4)
            return {p - 1, 3, 1};
        return {3, p - 4, 1};
    case 10:
        // Two rows of four single cells, then two 2 x 2 tiles on rows 2 and 3 at columns 0 and 2.
        if (p < 8)
            return {p / 4, p % 4, 1};
        return {2, (p - 8) * 2, 2};
    case 11: {
        // Four 3 x 3 tiles fill the top-left 6 x 6 of the 8 x 8 grid; seven 2 x 2 tiles line
        // column 6 and row 6.
        static constexpr std::array<Cell, 11> cells{{{0, 0, 3},
                                                     {0, 3, 3},
                                                     {3, 0, 3},
                                                     {3, 3, 3},
                                                     {0, 6, 2},
                                                     {2, 6, 2},
                                                     {4, 6, 2},
                                                     {6, 0, 2},
                                                     {6, 2, 2},
                                                     {6, 4, 2},
                                                     {6, 6, 2}}};
        return cells[static_cast<std::size_t>(p)];
    }
    case 13: {
        // A 2 x 2 centre tile comes first, then the twelve single cells around it, row by row.
        static constexpr std::array<Cell, 13> cells{{{1, 1, 2},
                                                     {0, 0, 1},
                                                     {0, 1, 1},
                                                     {0, 2, 1},
                                                     {0, 3, 1},
                                                     {1, 0, 1},
                                                     {1, 3, 1},
                                                     {2, 0, 1},
                                                     {2, 3, 1},
                                                     {3, 0, 1},
                                                     {3, 1, 1},
                                                     {3, 2, 1},
                                                     {3, 3, 1}}};
        return cells[static_cast<std::size_t>(p)];
    }
    case 20:
        // A 9 x 9 tile, nine single cells down column 9, then ten along row 9 (p 10..19 give
        // columns 0..9).
        if (p == 0)
            return {0, 0, 9};
        if (p < 10)
            return {p - 1, 9, 1};
        return {9, p - 10, 1};
    case 21:
        // A 4 x 4 tile; p 1..8 fill columns 4 and 5 of rows 0..3 two per row; p 9..20 fill rows 4
        // and 5 six per row, so p = 15 gives row 5, column 0.
        if (p == 0)
            return {0, 0, 4};
        if (p < 9)
            return {(p - 1) / 2, 4 + (p - 1) % 2, 1};
        return {4 + (p - 9) / 6, (p - 9) % 6, 1};
    case 28:
        // Nine 3 x 3 tiles fill a 9 x 9 block, p 9..17 run down column 9 and p 18..27 along row 9.
        if (p < 9)
            return {(p / 3) * 3, (p % 3) * 3, 3};
        if (p < 18)
            return {p - 9, 9, 1};
        return {9, p - 18, 1};
    case 29:
        // A 6 x 6 centre tile, then the 28 edge cells of the 8 x 8 grid.
        if (p == 0)
            return {1, 1, 6};
        return ring8(p - 1);
    case 32:
        // Four 3 x 3 tiles at rows and columns 1 and 4, then the ring.
        if (p < 4)
            return {1 + (p / 2) * 3, 1 + (p % 2) * 3, 3};
        return ring8(p - 4);
    case 37:
        // Nine 2 x 2 tiles starting at row and column 1 in steps of 2, then the ring.
        if (p < 9)
            return {1 + (p / 3) * 2, 1 + (p % 3) * 2, 2};
        return ring8(p - 9);
    default: // the regular grids
        // Modes 1, 4, 9, 16, 25, 36, 49 and 64, where n * n equals the mode.
        return {p / n, p % n, 1};
    }
}

} // namespace

int split_grid_size(std::int32_t mode) {
    switch (mode) {
    case 1:
        return 1;
    case 4:
        return 2;
    case 8:
    case 10:
    case 13:
        return 4;
    case 9:
        return 3;
    case 16:
        return 4;
    case 25:
        return 5;
    case 21:
    case 36:
        return 6;
    case 49:
        return 7;
    case 11:
    case 29:
    case 32:
    case 37:
    case 64:
        return 8;
    case 20:
    case 28:
        return 10;
    default:
        return 0;
    }
}

bool is_split_mode(std::int32_t mode) {
    return split_grid_size(mode) != 0;
}

TileRectangle TileRect(std::int32_t position, std::int32_t mode, std::int32_t width, std::int32_t height) {
    const int n = split_grid_size(mode);
    // Leaving here also keeps an unknown mode, 0 included, out of the modulo below.
    if (n == 0)
        return {};
    // The remainder keeps the sign of the position, so -1 in mode 9 gives -1 and becomes 8.
    int p = position % mode;
    if (p < 0)
        p += mode;
    const Cell c = layout_cell(p, mode, n);
    const std::int32_t cw = width / n;
    const std::int32_t ch = height / n;
    // Mode 8, position 0 in 640 x 480: n = 4, cells of 160 x 120, span 3, giving 0, 0, 480, 360.
    return {c.column * cw, c.row * ch, (c.column + c.span) * cw, (c.row + c.span) * ch};
}

} // namespace nivora
