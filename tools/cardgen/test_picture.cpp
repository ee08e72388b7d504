/*
 * Draws the moving test picture straight into a YuvPicture's three planes. draw_test_picture fills
 * a luma gradient and a per-channel chroma tint, then draws a bouncing box through fill_rect, then
 * a dark label box holding the channel name and a clock written by draw_text. draw_text looks up
 * each character with glyph_of and sets luma only, so text keeps the chroma already beneath it.
 * The picture depends only on the channel, time, millisecond and frame index, so the same
 * arguments draw the same picture.
 */
#include "test_picture.h"

#include "card_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace cardgen {

namespace {

struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows; // five bits a row, most significant on the left
};

// glyph_of searches this table in order, so the order of entries does not matter; only capitals,
// digits and a few punctuation marks are present.
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},
};

// Folds lowercase to uppercase because the font holds capitals only; any other character not in
// the table gives nullptr.
const Glyph* glyph_of(char c) {
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    for (const Glyph& g : kFont) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

// Clips the rectangle to the picture, then halves its corners with truncation for the chroma
// planes. For example, x0 = 3 and w = 4 cover luma columns 3..6 but chroma columns 1..2, so odd
// corners or sizes misalign the two; the callers here round them to even.
void fill_rect(YuvPicture& p, int x0, int y0, int w, int h, std::uint8_t y, std::uint8_t cb,
               std::uint8_t cr) {
    const int x1 = std::min(p.width, x0 + w);
    const int y1 = std::min(p.height, y0 + h);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    for (int yy = y0; yy < y1; ++yy) {
        std::fill(p.y.begin() + yy * p.width + x0, p.y.begin() + yy * p.width + x1, y);
    }
    const int cw = p.width / 2;
    for (int yy = y0 / 2; yy < y1 / 2; ++yy) {
        std::fill(p.cb.begin() + yy * cw + x0 / 2, p.cb.begin() + yy * cw + x1 / 2, cb);
        std::fill(p.cr.begin() + yy * cw + x0 / 2, p.cr.begin() + yy * cw + x1 / 2, cr);
    }
}

// Truncates toward zero, then clamps into the 16..235 video range.
std::uint8_t to8(double v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v), 16, 235));
}

} // namespace

// Chroma sizes are rounded down, so an odd width or height leaves the last luma column or row
// without a chroma sample of its own.
YuvPicture::YuvPicture(int w, int h)
    : width(w), height(h), y(static_cast<std::size_t>(w) * h), cb(static_cast<std::size_t>(w / 2) * (h / 2)),
      cr(static_cast<std::size_t>(w / 2) * (h / 2)) {}

// channel & 3 maps any index onto the four names, so channel 4 shows as CH1 FRONT.
std::string channel_name(int channel) {
    static constexpr const char* kNames[] = {"CH1 FRONT", "CH2 REAR", "CH3 LEFT", "CH4 RIGHT"};
    return kNames[channel & 3];
}

// Each character takes a cell six dots wide: five dots of glyph and one of space, each dot a scale
// x scale square. Pixels outside the picture are skipped one at a time, so text may start
// off-screen or run past an edge.
void draw_text(YuvPicture& p, int x, int y, int scale, std::string_view text, std::uint8_t luma) {
    for (const char c : text) {
        if (const Glyph* g = glyph_of(c)) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // Column 0 is bit 0x10, so the tested bit moves right as col grows.
                    if (g->rows[row] & (0x10 >> col)) {
                        const int px = x + col * scale;
                        const int py = y + row * scale;
                        for (int dy = 0; dy < scale; ++dy) {
                            const int yy = py + dy;
                            if (yy < 0 || yy >= p.height) {
                                continue;
                            }
                            for (int dx = 0; dx < scale; ++dx) {
                                const int xx = px + dx;
                                if (xx >= 0 && xx < p.width) {
                                    p.y[static_cast<std::size_t>(yy) * p.width + xx] = luma;
                                }
                            }
                        }
                    }
                }
            }
        }
        // Advances for characters missing from the font too, leaving a blank cell.
        x += 6 * scale;
    }
}

void draw_test_picture(YuvPicture& p, int channel, const CardTime& time, int millisecond, int index) {
    // Time comes from the index at 30 pictures a second, whatever rate the caller encodes at.
    const double t = static_cast<double>(index) / 30.0;
    const YuvColour tint = channel_colour(channel);
    // Scrolling diagonal gradient: luma is a row term (80..140) plus a column term (-45..45), which
    // stays within 16..235 without clamping and lets the compiler vectorise the fill.
    std::vector<std::uint8_t> column(static_cast<std::size_t>(p.width));
    // Three sine periods across the width, drifting 0.4 periods a second; the values run from 0 to
    // 90.
    for (int x = 0; x < p.width; ++x) {
        column[x] = static_cast<std::uint8_t>(
            45 + std::lround(45.0 * std::sin(2.0 * std::numbers::pi * (3.0 * x / p.width - 0.4 * t))));
    }
    // Two periods down the height, drifting 0.1 a second. The row base runs from 35 to 95, so base
    // plus column is at most 185 and the byte sum cannot wrap.
    for (int y = 0; y < p.height; ++y) {
        const auto base = static_cast<std::uint8_t>(
            65 + std::lround(30.0 * std::sin(2.0 * std::numbers::pi * (2.0 * y / p.height + 0.1 * t))));
        std::uint8_t* line = p.y.data() + static_cast<std::size_t>(y) * p.width;
        const std::uint8_t* col = column.data();
        for (int x = 0; x < p.width; ++x) {
            line[x] = static_cast<std::uint8_t>(base + col[x]);
        }
    }
    const int cw = p.width / 2;
    std::vector<std::uint8_t> cb_row(static_cast<std::size_t>(cw));
    std::vector<std::uint8_t> cr_row(static_cast<std::size_t>(cw));
    // f rises from 0.6 at the left edge to just under 1.0 at the right, scaling the tint's
    // distance from neutral 128. For example, tint.cb 168 gives 128 + 40 * 0.6 = 152 at the left.
    for (int x = 0; x < cw; ++x) {
        const double f = 0.6 + 0.4 * x / cw;
        cb_row[x] = to8(128 + (tint.cb - 128) * f);
        cr_row[x] = to8(128 + (tint.cr - 128) * f);
    }
    for (int y = 0; y < p.height / 2; ++y) {
        std::copy(cb_row.begin(), cb_row.end(), p.cb.begin() + static_cast<std::ptrdiff_t>(y) * cw);
        std::copy(cr_row.begin(), cr_row.end(), p.cr.begin() + static_cast<std::ptrdiff_t>(y) * cw);
    }
    // A box bouncing between the edges.
    const int box = std::max(16, p.height / 5) & ~1;
    const int span_x = std::max(1, p.width - box);
    const int span_y = std::max(1, p.height - box);
    // fabs(fmod(d, 2 * span) - span) is a triangle wave running from span down to 0 and back. For
    // example, with span_x 100 at t = 1: fmod(220, 200) = 20, and |20 - 100| = 80.
    const int bx = static_cast<int>(std::fabs(std::fmod(t * 220.0, 2.0 * span_x) - span_x));
    // The extra half span starts the box midway down rather than at an edge.
    const int by = static_cast<int>(std::fabs(std::fmod(t * 130.0 + span_y / 2.0, 2.0 * span_y) - span_y));
    fill_rect(p, bx & ~1, by & ~1, box, box, 200, tint.cb, tint.cr);

    // Name and running clock on a dark box at the top right: the player writes each tile's name at
    // its top left and the snapshot's time stamp along the bottom, and both must stay readable. The
    // clock has the name's dot size, so that it can still be read in a quarter tile.
    const int scale = std::max(1, p.height / 180);
    const std::string name = channel_name(channel);
    // The clock text is 30 characters when every field fits its width; snprintf truncates anything
    // longer than the buffer.
    char clock[80];
    std::snprintf(clock, sizeof clock, "%04d-%02d-%02d %02d:%02d:%02d.%03d  %05d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, millisecond, index);
    const std::string_view clock_text(clock);
    // n characters span 6 * n dots less the final cell's one-dot gap. For example, the 9-character
    // CH1 FRONT at scale 6 is 9 * 36 - 6 = 318 pixels.
    auto text_width = [](std::size_t chars, int dot) { return static_cast<int>(chars) * 6 * dot - dot; };
    const int name_width = text_width(name.size(), scale);
    const int clock_width = text_width(clock_text.size(), scale);
    // Adds two dots of margin on each side, then +1 and & ~1 round up to even.
    const int box_width = (std::max(name_width, clock_width) + 4 * scale + 1) & ~1;
    const int box_height = (20 * scale + 1) & ~1;
    // The box is right-aligned, with its left edge rounded down to even; chroma 128 keeps it grey.
    fill_rect(p, (p.width - box_width) & ~1, 0, box_width, box_height, 24, 128, 128);
    // The name fills dots 2..9 and the clock 11..18, both right-aligned two dots in from the edge,
    // inside the 20-dot box.
    draw_text(p, p.width - 2 * scale - name_width, 2 * scale, scale, name, 235);
    draw_text(p, p.width - 2 * scale - clock_width, 11 * scale, scale, clock_text, 235);
}

} // namespace cardgen
