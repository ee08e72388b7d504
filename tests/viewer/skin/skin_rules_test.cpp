// Pure rules of the skinned controls.
#include "skin_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace skin {
namespace {

// Styles 0x0, 0x1 and 0x2 give Push; 0x3, 0xB and 0x3 with high bits set give Check; 0x9 with or
// without high bits gives Radio. In these cases the bits above the low byte do not change the
// result.
TEST(ButtonKind, FromStyle) {
    const struct {
        std::uint32_t style;
        ButtonKind kind;
    } cases[] = {
        {0x0, ButtonKind::Push},         {0x1, ButtonKind::Push},  // BS_DEFPUSHBUTTON
        {0x3, ButtonKind::Check},        {0x9, ButtonKind::Radio}, // auto check box, auto radio
        {0x50010003, ButtonKind::Check}, {0x50010009, ButtonKind::Radio},
        {0xB, ButtonKind::Check}, // owner-draw has both low bits set
        {0x2, ButtonKind::Push},  // BS_CHECKBOX without auto
        {0x10003, ButtonKind::Check},
    };
    // The style is printed in hex so a failing case can be matched to the table.
    for (const auto& c : cases) {
        EXPECT_EQ(button_kind_from_style(c.style), c.kind) << std::hex << c.style;
    }
}

// A push button always reads 0. A check box turns any non-zero value, such as 5, into 1. A radio
// keeps 0 and 1 as given.
TEST(ButtonKind, PushNeverChecked) {
    EXPECT_EQ(button_check_after_set(ButtonKind::Push, 1), 0);
    EXPECT_EQ(button_check_after_set(ButtonKind::Check, 5), 1);
    EXPECT_EQ(button_check_after_set(ButtonKind::Radio, 1), 1);
    EXPECT_EQ(button_check_after_set(ButtonKind::Radio, 0), 0);
}

// The cases fix the priorities. Checked beats selected. With no checked picture, a checked button
// shows Pressed. Over beats focus, and disabled beats selected. A missing focus or disabled
// picture falls back to Normal, but a missing pressed picture gives no picture at all, as does an
// empty set.
TEST(ButtonBitmap, ChoiceByState) {
    SkinSlots all{true, true, true, true, true, true};
    SkinSlots skin{true, true, false, true, false, true}; // what SetSkin fills
    SkinSlots no_checked{true, true, false, true, false, false};
    SkinSlots none{};
    SkinSlots normal_only{true, false, false, false, false, false};
    using S = SkinSlot;
    const struct {
        SkinSlots slots;
        ButtonDrawState st;
        std::optional<SkinSlot> want;
    } cases[] = {
        {skin, {}, S::Normal},
        {skin, {.mouse_over = true}, S::Over},
        {skin, {.selected = true}, S::Pressed},
        {skin, {.checked = true}, S::Checked},
        {skin, {.selected = true, .checked = true}, S::Checked},
        {no_checked, {.checked = true}, S::Pressed},
        {normal_only, {.selected = true}, std::nullopt},
        {normal_only, {.checked = true}, std::nullopt},
        {none, {}, std::nullopt},
        {none, {.mouse_over = true}, std::nullopt},
        {all, {.focus = true}, S::Focus},
        {skin, {.focus = true}, S::Normal},
        {all, {.focus = true, .mouse_over = true}, S::Over},
        {all, {.disabled = true, .selected = true}, S::Disabled},
        {skin, {.disabled = true}, S::Normal},
        {none, {.disabled = true}, std::nullopt},
    };
    // The case index is printed because the table rows carry no name.
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(choose_button_bitmap(c.slots, c.st), c.want) << "case " << i;
        ++i;
    }
}

// COLORREF keeps red in its lowest byte, so the conversion reverses the byte order both ways. For
// example, 0x0000FF is red 255 and Rgb{1, 2, 3} becomes 0x030201. The grey 0x393939 reads the same
// either way.
TEST(Colors, ColorrefByteOrder) {
    EXPECT_EQ(colorref_to_rgb(0x0000FF), (Rgb{255, 0, 0}));
    EXPECT_EQ(colorref_to_rgb(0xF9F7F0), (Rgb{0xF0, 0xF7, 0xF9}));
    EXPECT_EQ(colorref_to_rgb(0xEFE8E5), (Rgb{0xE5, 0xE8, 0xEF}));
    EXPECT_EQ(rgb_to_colorref(Rgb{0x39, 0x39, 0x39}), 0x393939u);
    EXPECT_EQ(rgb_to_colorref(Rgb{1, 2, 3}), 0x030201u);
}

// Rows alternate between the two list colours starting with the even one: row 0 is 0xF9F7F0, row 1
// is 0xEFE8E5, and so on.
TEST(ColoredList, RowColours) {
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(list_row_colorref(row, kListEvenRowColor, kListOddRowColor),
                  row % 2 == 0 ? 0xF9F7F0u : 0xEFE8E5u);
    }
}

// A band runs from the top of one existing row to the top of the next, so five rows give four
// bands. Band 0 spans 24 to 44 and band 3 spans 84 to 104. The last row has no following top and
// gets no band, and a list with no rows gives an empty result.
TEST(ColoredList, BackgroundBandsOnlyBetweenExistingItems) {
    // Five rows of 20 pixels from y = 24; ten rows fit on a page.
    auto top = [](int i) -> std::optional<int> {
        if (i < 0 || i >= 5) {
            return std::nullopt;
        }
        return 24 + 20 * i;
    };
    const auto bands = list_background_bands(10, top, kListEvenRowColor, kListOddRowColor);
    ASSERT_EQ(bands.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bands[i].top, 24 + 20 * i);
        EXPECT_EQ(bands[i].bottom, 44 + 20 * i);
        EXPECT_EQ(bands[i].colorref, i % 2 == 0 ? kListEvenRowColor : kListOddRowColor);
    }
    EXPECT_TRUE(list_background_bands(
                    10, [](int) { return std::optional<int>(); }, 1, 2)
                    .empty());
}

// IntRect holds edges: frame 1 of a 54x12 strip with 18x12 frames spans x 18 to 36. Index 3 and
// index -1 give no rect. A 14x60 strip with 14x20 frames is vertical, with frame 2 at y 40 to 60.
// A frame size of 0 makes the whole picture a single frame, and an empty picture has no frames.
TEST(BitmapStrip, Layout) {
    const auto h = strip_layout(54, 12, 18, 12);
    EXPECT_FALSE(h.vertical);
    EXPECT_EQ(h.frame_count, 3);
    EXPECT_EQ(strip_frame_rect(h, 1), (IntRect{18, 0, 36, 12}));
    EXPECT_FALSE(strip_frame_rect(h, 3));
    EXPECT_FALSE(strip_frame_rect(h, -1));

    const auto v = strip_layout(14, 60, 14, 20);
    EXPECT_TRUE(v.vertical);
    EXPECT_EQ(v.frame_count, 3);
    EXPECT_EQ(strip_frame_rect(v, 2), (IntRect{0, 40, 14, 60}));

    const auto whole = strip_layout(137, 10, 0, 0);
    EXPECT_EQ(whole.frame_count, 1);
    EXPECT_EQ(whole.frame_width, 137);
    EXPECT_EQ(strip_layout(0, 0, 0, 0).frame_count, 0);
}

// The first argument is the toggled flag and the second is the strip's frame count. The frame
// chosen depends on both.
TEST(BitWnd, FramesByStateAndStripLength) {
    // One frame: the same picture in every state.
    EXPECT_EQ(bit_wnd_frame_on_hover(false, 1), 0);
    EXPECT_EQ(bit_wnd_frame_on_press(false, 1), 0);
    EXPECT_EQ(bit_wnd_frame_on_release(false, 1), 0);
    EXPECT_EQ(bit_wnd_frame_on_leave(false, 1), 0);
    // Three frames: hover 1, pressed 2, back to hover on release, normal on leave.
    EXPECT_EQ(bit_wnd_frame_on_hover(false, 3), 1);
    EXPECT_EQ(bit_wnd_frame_on_press(false, 3), 2);
    EXPECT_EQ(bit_wnd_frame_on_release(false, 3), 1);
    EXPECT_EQ(bit_wnd_frame_on_leave(false, 3), 0);
    // Two frames have no pressed picture.
    EXPECT_EQ(bit_wnd_frame_on_press(false, 2), 0);
    // Toggled.
    EXPECT_EQ(bit_wnd_frame_on_hover(true, 3), 2);
    EXPECT_EQ(bit_wnd_frame_on_leave(true, 3), 2);
    // Releasing a toggled button gives no frame at all (nullopt).
    EXPECT_EQ(bit_wnd_frame_on_release(true, 3), std::nullopt);
}

// The arguments are x, channel left, channel right, min, max and current position. The result
// rounds (x - left) / (right - left) * (max - min) + 0.5 down, then clamps it to the range. For
// example, x = 38 gives 0.29 * 5 + 0.5 = 1.95, which becomes 1.
TEST(BitSlider, PositionFromPoint) {
    // Range 0..5 over a channel 100 pixels wide starting at x = 9.
    const struct {
        int x;
        int want;
    } cases[] = {
        {9 + 29, 1},                             // 0.29 * 5 + 0.5 = 1.95
        {9 + 31, 2},                             // 0.31 * 5 + 0.5 = 2.05
        {9, 0},      {9 + 100, 5}, {9 + 500, 5}, // beyond the right end: the maximum
        {0, 0},      {-40, 0},                   // before the left end: the minimum
        {9 + 50, 3},                             // 2.5 + 0.5
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bit_slider_position_at(c.x, 9, 109, 0, 5, 2), c.want) << c.x;
    }
    // Range 0..10 and 0..100.
    EXPECT_EQ(bit_slider_position_at(50, 0, 100, 0, 10, 0), 5);
    EXPECT_EQ(bit_slider_position_at(3, 0, 100, 0, 100, 0), 3);
}

// A channel of zero or negative width returns the current position unchanged, here 3. A range with
// min equal to max returns that value. With an empty range, the thumb centre sits at the channel's
// left edge.
TEST(BitSlider, ZeroWidthChannelOrRange) {
    // Before layout the channel has no width: nothing to divide by, the position stays.
    EXPECT_EQ(bit_slider_position_at(10, 5, 5, 0, 5, 3), 3);
    EXPECT_EQ(bit_slider_position_at(10, 9, 4, 0, 5, 3), 3);
    // A range without width always gives its one value.
    EXPECT_EQ(bit_slider_position_at(60, 0, 100, 7, 7, 7), 7);
    EXPECT_EQ(bit_slider_thumb_centre(7, 0, 100, 7, 7), 0);
}

// For a control of width w and a thumb of width t, the channel spans t/2 to w - t/2: 118 gives 9
// to 109 and 137 gives 9 to 128. The thumb centre maps linearly, so position 2 of 0..5 gives 9 + 2
// * 100 / 5 = 49. The thumb start is the centre minus 9, with 2 - 9 clamped to 0.
TEST(BitSlider, ChannelAndThumbGeometry) {
    EXPECT_EQ(bit_slider_channel(118, 18), (IntRect{9, 0, 109, 0}));
    EXPECT_EQ(bit_slider_channel(137, 18), (IntRect{9, 0, 128, 0}));
    EXPECT_EQ(bit_slider_channel(10, 18).width(), 0); // narrower than its thumb
    EXPECT_EQ(bit_slider_thumb_centre(0, 9, 109, 0, 5), 9);
    EXPECT_EQ(bit_slider_thumb_centre(5, 9, 109, 0, 5), 109);
    EXPECT_EQ(bit_slider_thumb_centre(2, 9, 109, 0, 5), 49);
    EXPECT_EQ(bit_slider_thumb_start(9, 18, 118), 0);
    EXPECT_EQ(bit_slider_thumb_start(109, 18, 118), 100);
    EXPECT_EQ(bit_slider_thumb_start(2, 18, 118), 0); // never left of the control
}

// Track length is size minus thumb minus both margins, and the centre starts at the first margin
// plus half the thumb. With {130, 20, 6, 4}, the track is 100, so position 50 lands at 6 + 10 + 50
// = 66. Pixel to position truncates: 19 gives 9 * 10 / 100 = 0.9, which becomes 0. Pixel 5 gives
// -5, which is not clamped.
TEST(BitmapSlider, PixelAndPosition) {
    const SliderAxis a{120, 20, 0, 0}; // track of 100 pixels, thumb centre from 10 to 110
    EXPECT_EQ(bitmap_slider_pixel(a, 0, 0, 100), 10);
    EXPECT_EQ(bitmap_slider_pixel(a, 100, 0, 100), 110);
    EXPECT_EQ(bitmap_slider_pixel(a, 37, 0, 100), 47);
    EXPECT_EQ(bitmap_slider_position(a, 10, 0, 100), 0);
    EXPECT_EQ(bitmap_slider_position(a, 110, 0, 100), 100);
    EXPECT_EQ(bitmap_slider_position(a, 47, 0, 100), 37);
    const SliderAxis m{130, 20, 6, 4}; // margins
    EXPECT_EQ(bitmap_slider_pixel(m, 50, 0, 100), 6 + 50 + 10);
    EXPECT_EQ(bitmap_slider_position(m, 66, 0, 100), 50);
    // Truncation toward zero.
    EXPECT_EQ(bitmap_slider_position(a, 19, 0, 10), 0);
    EXPECT_EQ(bitmap_slider_position(a, 20, 0, 10), 1);
    EXPECT_EQ(bitmap_slider_position(a, 5, 0, 100), -5); // the caller clamps to the range
}

// An empty range puts the thumb at the track start (10) and reads back min. A control with no size
// gives 0 both ways. A thumb wider than its control gives position 0 and a drag pixel of 10.
TEST(BitmapSlider, DegenerateRangeAndSize) {
    const SliderAxis a{120, 20, 0, 0};
    EXPECT_EQ(bitmap_slider_pixel(a, 5, 5, 5), 10);
    EXPECT_EQ(bitmap_slider_position(a, 60, 5, 5), 5);
    const SliderAxis empty{0, 0, 0, 0}; // no size yet
    EXPECT_EQ(bitmap_slider_position(empty, 60, 0, 100), 0);
    EXPECT_EQ(bitmap_slider_pixel(empty, 60, 0, 100), 0);
    const SliderAxis small{10, 20, 0, 0}; // thumb larger than the control
    EXPECT_EQ(bitmap_slider_position(small, 3, 0, 100), 0);
    EXPECT_EQ(bitmap_slider_drag_pixel(small, 50, 0), 10);
}

// Home and End jump to the range ends. PageUp and PageDown move by the page of 20, clamped, so 90
// + 20 stops at 100. Left and Up step down by 1, Right and Down step up by 1, and both clamp to
// the range.
TEST(BitmapSlider, Keys) {
    EXPECT_EQ(bitmap_slider_key(SliderKey::End, 40, 0, 100, 20), 100);
    EXPECT_EQ(bitmap_slider_key(SliderKey::Home, 40, 0, 100, 20), 0);
    EXPECT_EQ(bitmap_slider_key(SliderKey::PageDown, 90, 0, 100, 20), 100);
    EXPECT_EQ(bitmap_slider_key(SliderKey::PageUp, 90, 0, 100, 20), 70);
    EXPECT_EQ(bitmap_slider_key(SliderKey::Left, 0, 0, 100, 20), 0);
    EXPECT_EQ(bitmap_slider_key(SliderKey::Up, 7, 0, 100, 20), 6);
    EXPECT_EQ(bitmap_slider_key(SliderKey::Right, 7, 0, 100, 20), 8);
    EXPECT_EQ(bitmap_slider_key(SliderKey::Down, 100, 0, 100, 20), 100);
}

// A press within half a thumb (10) of the centre keeps its offset, and 60 is exactly on that
// limit. Anything further gives 0, so the thumb jumps under the pointer. The drag pixel is x minus
// the offset, clamped to 10..110: 70 - 6 = 64.
TEST(BitmapSlider, DragOffsetAndClamp) {
    // Thumb 20 wide centred at 50: a press at 56 keeps 6, at 61 jumps (offset 0).
    EXPECT_EQ(bitmap_slider_drag_offset(56, 50, 20), 6);
    EXPECT_EQ(bitmap_slider_drag_offset(44, 50, 20), -6);
    EXPECT_EQ(bitmap_slider_drag_offset(60, 50, 20), 10);
    EXPECT_EQ(bitmap_slider_drag_offset(61, 50, 20), 0);
    const SliderAxis a{120, 20, 0, 0};
    EXPECT_EQ(bitmap_slider_drag_pixel(a, 70, 6), 64);
    EXPECT_EQ(bitmap_slider_drag_pixel(a, 0, 0), 10);
    EXPECT_EQ(bitmap_slider_drag_pixel(a, 500, 0), 110);
}

// The three digits are thousands, hundreds and tens, so 56 gives 0, 0, 5 and the units are
// dropped. A negative value gives no digits.
TEST(SpeedDigits, ThreeDigits) {
    EXPECT_EQ(speed_digits(1234), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(speed_digits(56), (std::array<int, 3>{0, 0, 5}));
    EXPECT_EQ(speed_digits(0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(speed_digits(9999), (std::array<int, 3>{9, 9, 9}));
    EXPECT_FALSE(speed_digits(-1));
}

// Values of 10000 and above, up to the int maximum, still give three digits in 0 to 9.
TEST(SpeedDigits, LargeValuesStayWithinTheTenDigits) {
    for (int v : {10000, 12345, 99999, 2147483647}) {
        const auto d = speed_digits(v);
        ASSERT_TRUE(d);
        for (int digit : *d) {
            EXPECT_GE(digit, 0);
            EXPECT_LE(digit, 9);
        }
    }
}

} // namespace
} // namespace skin
