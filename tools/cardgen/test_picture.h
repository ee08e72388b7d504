// A moving test picture drawn straight into 8-bit YUV 4:2:0 planes: a scrolling gradient tinted
// per channel, a bouncing box, the channel's name and a running clock.
#pragma once

#include "card_time.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cardgen {

struct YuvPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, cb, cr; // tightly packed; chroma planes are width/2 x height/2

    YuvPicture(int w, int h);
};

// Names shown on the channels' pictures.
std::string channel_name(int channel);

// Draws the picture of frame `index` of a channel at `time` + `millisecond`.
void draw_test_picture(YuvPicture& picture, int channel, const CardTime& time, int millisecond, int index);

// Draws text in a 5 x 7 dot font, each dot `scale` pixels, luma only; characters outside the font
// are drawn as blanks.
void draw_text(YuvPicture& picture, int x, int y, int scale, std::string_view text, std::uint8_t luma);

} // namespace cardgen
