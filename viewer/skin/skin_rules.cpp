/*
 * Pure rules behind the skinned controls: button kind and check value, which state bitmap to
 * paint, list row colours, bitmap-strip frame layout, and the pixel-position maps of the two
 * slider kinds. They keep no state, so widgets pass in their current sizes and ranges on every
 * call.
 */
#include "skin_rules.h"

#include <algorithm>
#include <cmath>

namespace skin {

ButtonKind button_kind_from_style(std::uint32_t style) {
    // Only the low word counts, and the check test runs first: 0x0003 gives Check, 0x0009 gives
    // Radio, and 0x000B, which matches both, gives Check.
    const std::uint32_t low = style & 0xFFFF;
    if ((low & 0x3) == 0x3) {
        return ButtonKind::Check;
    }
    if ((low & 0x9) == 0x9) {
        return ButtonKind::Radio;
    }
    return ButtonKind::Push;
}

int button_check_after_set(ButtonKind kind, long wparam) {
    if (kind == ButtonKind::Push) {
        return 0;
    }
    return wparam != 0 ? 1 : 0;
}

bool SkinSlots::has(SkinSlot s) const {
    switch (s) {
    case SkinSlot::Normal:
        return normal;
    case SkinSlot::Pressed:
        return pressed;
    case SkinSlot::Disabled:
        return disabled;
    case SkinSlot::Over:
        return over;
    case SkinSlot::Focus:
        return focus;
    case SkinSlot::Checked:
        return checked;
    }
    return false;
}

std::optional<SkinSlot> choose_button_bitmap(const SkinSlots& slots, const ButtonDrawState& state) {
    // Precedence is disabled, then checked, then held, then hover, then focus. A checked button
    // without its bitmap uses the pressed one. Without a normal bitmap, an unchecked button that
    // is not held shows nothing.
    if (state.disabled) {
        if (slots.disabled) {
            return SkinSlot::Disabled;
        }
        if (slots.normal) {
            return SkinSlot::Normal;
        }
        return std::nullopt;
    }
    if (state.checked) {
        if (slots.checked) {
            return SkinSlot::Checked;
        }
        return slots.pressed ? std::optional(SkinSlot::Pressed) : std::nullopt;
    }
    if (state.selected) {
        return slots.pressed ? std::optional(SkinSlot::Pressed) : std::nullopt;
    }
    if (!slots.normal) {
        return std::nullopt;
    }
    if (state.mouse_over && slots.over) {
        return SkinSlot::Over;
    }
    if (state.focus && slots.focus) {
        return SkinSlot::Focus;
    }
    return SkinSlot::Normal;
}

std::uint32_t list_row_colorref(int row, std::uint32_t even, std::uint32_t odd) {
    return row % 2 == 0 ? even : odd;
}

std::vector<ListBand> list_background_bands(int count_per_page,
                                            const std::function<std::optional<int>(int)>& item_top,
                                            std::uint32_t even, std::uint32_t odd) {
    std::vector<ListBand> bands;
    // The loop includes count_per_page to cover a partly visible last row, and each band runs from
    // one item's top to the next item's top. With a page of 3 and 10 items, items 0 to 3 give four
    // bands; with 2 items, only item 0 gets a band.
    for (int i = 0; i <= count_per_page; ++i) {
        const auto top = item_top(i);
        const auto next = item_top(i + 1);
        if (!top || !next) {
            continue;
        }
        bands.push_back(ListBand{*top, *next, list_row_colorref(i, even, odd)});
    }
    return bands;
}

StripLayout strip_layout(int bitmap_width, int bitmap_height, int frame_width, int frame_height) {
    StripLayout l;
    if (bitmap_width <= 0 || bitmap_height <= 0) {
        return l;
    }
    l.frame_width = frame_width > 0 ? frame_width : bitmap_width;
    l.frame_height = frame_height > 0 ? frame_height : bitmap_height;
    l.vertical = bitmap_width < bitmap_height;
    // Only a strictly taller bitmap stacks its frames, and any leftover partial frame is dropped:
    // 200 wide with frames of 60 gives 3.
    l.frame_count = l.vertical ? bitmap_height / l.frame_height : bitmap_width / l.frame_width;
    return l;
}

std::optional<IntRect> strip_frame_rect(const StripLayout& layout, int index) {
    if (index < 0 || index >= layout.frame_count) {
        return std::nullopt;
    }
    if (layout.vertical) {
        // The rectangle is given by its left, top, right and bottom edges; stacked frame 1 of
        // height 16 spans 16 to 32.
        return IntRect{0, index * layout.frame_height, layout.frame_width, (index + 1) * layout.frame_height};
    }
    return IntRect{index * layout.frame_width, 0, (index + 1) * layout.frame_width, layout.frame_height};
}

int bit_wnd_frame_on_hover(bool toggled, int frame_count) {
    if (toggled) {
        // A toggled window shows frame 2 on hover whatever the count. An untoggled one shows frame
        // 1 if there are two or more frames, else frame 0.
        return 2;
    }
    return frame_count > 1 ? 1 : 0;
}

int bit_wnd_frame_on_leave(bool toggled, int frame_count) {
    return toggled && frame_count > 1 ? 2 : 0;
}

int bit_wnd_frame_on_press(bool toggled, int frame_count) {
    // A press shows frame 2 only for an untoggled window with at least three frames.
    return !toggled && frame_count > 2 ? 2 : 0;
}

std::optional<int> bit_wnd_frame_on_release(bool toggled, int frame_count) {
    if (toggled) {
        return std::nullopt;
    }
    return frame_count > 1 ? 1 : 0;
}

int bit_slider_position_at(int coord, int channel_left, int channel_right, int min, int max, int current) {
    const int width = channel_right - channel_left;
    if (width <= 0) {
        return current; // not laid out yet: no position can be read from a point
    }
    const double d = static_cast<double>(coord - channel_left) / width;
    // Adding 0.5 before truncating rounds to the nearest value. With range 0 to 10 over channel 0
    // to 100, coord 56 gives 6.1, so 6.
    const double pos = min + d * (static_cast<double>(max) - min) + 0.5;
    // The track bar keeps its position within its range.
    const double lo = std::min(min, max);
    const double hi = std::max(min, max);
    return static_cast<int>(std::clamp(std::trunc(pos), lo, hi));
}

int bit_slider_thumb_centre(int position, int channel_left, int channel_right, int min, int max) {
    if (max <= min) {
        return channel_left;
    }
    // long long keeps the product from overflowing. Position 25 of 0 to 100 on channel 10 to 110
    // gives 35.
    const long long p = std::clamp(position, min, max);
    const long long span = static_cast<long long>(max) - min;
    const long long w = channel_right - channel_left;
    return channel_left + static_cast<int>((p - min) * w / span);
}

IntRect bit_slider_channel(int length, int thumb_length) {
    const int t = std::max(0, thumb_length);
    // Half the thumb stays free at each end, with the odd pixel on the right: thumb 11 on length
    // 100 gives 5 to 94.
    return IntRect{t / 2, 0, std::max(t / 2, length - (t - t / 2)), 0};
}

int bit_slider_thumb_start(int centre, int thumb_length, int length) {
    const int start = centre - thumb_length / 2;
    return std::max(0, std::min(start, length - thumb_length));
}

int bitmap_slider_pixel(const SliderAxis& a, int position, int min, int max) {
    // The track leaves out both margins and the thumb, and the result is the thumb centre. Size
    // 200, margins 5 and 5 and thumb 20 give a track of 170, so position 50 of 0 to 100 maps to 5
    // + 85 + 10 = 100.
    const int track = a.size - a.margin_after - a.thumb - a.margin_before;
    if (max == min) {
        return a.margin_before + a.thumb / 2;
    }
    const long long offset = static_cast<long long>(track) * (static_cast<long long>(position) - min) /
                             (static_cast<long long>(max) - min);
    return a.margin_before + static_cast<int>(offset) + a.thumb / 2;
}

int bitmap_slider_position(const SliderAxis& a, int pixel, int min, int max) {
    const int track = a.size - a.margin_after - a.margin_before - a.thumb;
    if (track <= 0) {
        return min;
    }
    // With the same axis, pixel 100 gives (100 - 10 - 5) / 170 * 100 = 50.
    const double v = min + static_cast<double>(pixel - a.thumb / 2 - a.margin_before) / track *
                               (static_cast<double>(max) - min);
    return static_cast<int>(std::trunc(v));
}

int bitmap_slider_key(SliderKey key, int position, int min, int max, int page) {
    long long p = position;
    switch (key) {
    case SliderKey::PageUp:
        p -= page;
        break;
    case SliderKey::PageDown:
        p += page;
        break;
    case SliderKey::End:
        p = max;
        break;
    case SliderKey::Home:
        p = min;
        break;
    case SliderKey::Right:
    case SliderKey::Down:
        p += 1;
        break;
    case SliderKey::Left:
    case SliderKey::Up:
        p -= 1;
        break;
    }
    // Adding a page cannot overflow in long long. An upper bound of max(min, max) collapses a
    // reversed range to min.
    return static_cast<int>(std::clamp<long long>(p, min, std::max(min, max)));
}

int bitmap_slider_drag_offset(int coord, int thumb_centre, int thumb) {
    const int offset = coord - thumb_centre;
    // A grab within half a thumb of the centre keeps its offset, so the thumb does not jump. With
    // thumb 20 at centre 100, coord 106 gives 6 and coord 115 gives 0.
    return std::abs(offset) > thumb / 2 ? 0 : offset;
}

int bitmap_slider_drag_pixel(const SliderAxis& a, int coord, int offset) {
    const int lo = a.margin_before + a.thumb / 2;
    const int hi = a.size - a.margin_after - a.thumb / 2;
    // The result stays between the first and last thumb centres, and on an axis too short for
    // both, the first wins.
    return std::clamp(coord - offset, lo, std::max(lo, hi));
}

std::optional<std::array<int, 3>> speed_digits(int value) {
    if (value < 0) {
        return std::nullopt;
    }
    // The value is capped at 9999 and its ones digit is dropped: 1234 gives 1, 2, 3 and 12345
    // gives 9, 9, 9.
    const int v = std::min(value, 9999);
    return std::array<int, 3>{v / 1000, (v % 1000) / 100, (v % 100) / 10};
}

} // namespace skin
