// Pure rules of the skinned controls: button kind and bitmap choice, colour values, the coloured
// list's background bands, slider and thumb geometry, and the speed read-out's digits. No Qt here,
// so the sanitizer build tests them too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace skin {

// ---- Skinned button ----

enum class ButtonKind { Push = 0, Check = 2, Radio = 4 };

// Kind from a button's window style: BS_AUTOCHECKBOX (3) makes a check box, BS_AUTORADIOBUTTON (9)
// a radio button, anything else a push button.
ButtonKind button_kind_from_style(std::uint32_t style);

// Check flag after BM_SETCHECK(wparam): a push button never becomes checked.
int button_check_after_set(ButtonKind kind, long wparam);

enum class SkinSlot { Normal, Pressed, Disabled, Over, Focus, Checked };

struct SkinSlots {
    bool normal = false;
    bool pressed = false;
    bool disabled = false;
    bool over = false;
    bool focus = false;
    bool checked = false;
    bool has(SkinSlot s) const;
};

struct ButtonDrawState {
    bool disabled = false;   // ODS_DISABLED
    bool selected = false;   // ODS_SELECTED: the button is pushed
    bool focus = false;      // ODS_FOCUS
    bool checked = false;    // the button's checked flag
    bool mouse_over = false; // the mouse-over flag
};

// The state bitmap a button draws, or nothing when it fills its face with the button-face colour.
std::optional<SkinSlot> choose_button_bitmap(const SkinSlots& slots, const ButtonDrawState& state);

// ---- Colours ----

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A COLORREF holds 0x00BBGGRR: red in the lowest byte.
constexpr Rgb colorref_to_rgb(std::uint32_t c) {
    return Rgb{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
               static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}
constexpr std::uint32_t rgb_to_colorref(Rgb c) {
    return static_cast<std::uint32_t>(c.r) | (static_cast<std::uint32_t>(c.g) << 8) |
           (static_cast<std::uint32_t>(c.b) << 16);
}

// ---- Coloured list ----

inline constexpr std::uint32_t kListEvenRowColor = 0xF9F7F0;
inline constexpr std::uint32_t kListOddRowColor = 0xEFE8E5;

// Row colour as the list's custom draw gives it (rows counted from 0).
std::uint32_t list_row_colorref(int row, std::uint32_t even, std::uint32_t odd);

struct ListBand {
    int top = 0;
    int bottom = 0;
    std::uint32_t colorref = 0;
};

// The bands the list's background erase draws over its odd-colour fill: for i from 0 up to and
// including count_per_page, the band from item i's top to item i + 1's top, drawn only when both
// items exist (item_top answers nothing for an item that does not exist).
std::vector<ListBand> list_background_bands(int count_per_page,
                                            const std::function<std::optional<int>(int)>& item_top,
                                            std::uint32_t even, std::uint32_t odd);

// ---- Bitmap strip ----

struct StripLayout {
    int frame_width = 0;
    int frame_height = 0;
    int frame_count = 0;
    bool vertical = false; // frames stacked top to bottom
};

// Layout of a strip cut from a bitmap of bitmap_width x bitmap_height; a frame size of 0 (or less)
// means the bitmap's own. An empty bitmap has no frames.
StripLayout strip_layout(int bitmap_width, int bitmap_height, int frame_width, int frame_height);

struct IntRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const IntRect&, const IntRect&) = default;
};

// Source rectangle of frame index, or nothing at or beyond the frame count (or below 0).
std::optional<IntRect> strip_frame_rect(const StripLayout& layout, int index);

// ---- Thumb window (CBitWnd) frames: 0 normal, 1 mouse over, 2 pressed ----

int bit_wnd_frame_on_hover(bool toggled, int frame_count);
int bit_wnd_frame_on_leave(bool toggled, int frame_count);
int bit_wnd_frame_on_press(bool toggled, int frame_count);
// Frame after a release, or nothing when the frame stays (a toggled thumb keeps its frame).
std::optional<int> bit_wnd_frame_on_release(bool toggled, int frame_count);

// ---- Bitmap-strip slider (CBitSlider) ----

// Position for a point: d = (coord - left) / (right - left), position = min + d * (max - min) + 0.5
// truncated, kept within the range. A channel without width (before layout) leaves `current`.
int bit_slider_position_at(int coord, int channel_left, int channel_right, int min, int max, int current);

// Where the thumb's centre sits for a position along the channel.
int bit_slider_thumb_centre(int position, int channel_left, int channel_right, int min, int max);

// The channel of a slider `length` pixels long whose thumb is `thumb_length` long: the span the
// thumb's centre can travel.
IntRect bit_slider_channel(int length, int thumb_length);

// Start (left or top) of the thumb window for a thumb centre, kept inside the control.
int bit_slider_thumb_start(int centre, int thumb_length, int length);

// ---- Bitmap slider (CBitmapSlider) ----

struct SliderAxis {
    int size = 0;          // control width (horizontal) or height (vertical)
    int thumb = 0;         // thumb width or height
    int margin_before = 0; // left or top
    int margin_after = 0;  // right or bottom
};

// Pixel of the thumb centre for a position. A range without width puts it at the minimum.
int bitmap_slider_pixel(const SliderAxis& a, int position, int min, int max);
// Position of a pixel, truncated toward zero (not clamped). A track without length gives min.
int bitmap_slider_position(const SliderAxis& a, int pixel, int min, int max);

enum class SliderKey { PageUp, PageDown, End, Home, Right, Down, Left, Up };

// New position after a key, clamped to the range.
int bitmap_slider_key(SliderKey key, int position, int min, int max, int page);

// Drag offset for a press at `coord`: its distance from the thumb centre, or 0 when that distance
// exceeds half the thumb.
int bitmap_slider_drag_offset(int coord, int thumb_centre, int thumb);

// Thumb-centre pixel for a drag point: coord - offset, clamped to the travel of the thumb.
int bitmap_slider_drag_pixel(const SliderAxis& a, int coord, int offset);

// ---- Speed read-out (CBitmapSpeed) ----

// The three digits shown for a value: thousands, hundreds and tens. Nothing for a negative value
// (-1 shows nothing); values above 9999 show 999 rather than reading past the ten digit pictures.
std::optional<std::array<int, 3>> speed_digits(int value);

} // namespace skin
