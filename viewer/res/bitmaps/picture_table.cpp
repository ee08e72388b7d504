#include "picture_table.h"

#include <algorithm>
#include <array>

namespace pictures {

namespace {

using K = PictureKind;

// Sizes: a skinned button takes its normal bitmap's size, so a button's pictures have the size of
// the button's place in its window; sliders take their background bitmap's size.
constexpr std::array kPictures{
    // Main window icon.
    PictureInfo{128, 32, 32, K::Icon, "app_icon"},
    // Small close button of the card manager and settings title bands: normal, pressed, hover.
    PictureInfo{136, 17, 17, K::Bitmap, "close_small"},
    PictureInfo{137, 17, 17, K::Bitmap, "close_small_pressed"},
    PictureInfo{138, 17, 17, K::Bitmap, "close_small_hover"},
    // Update checker's window icon.
    PictureInfo{162, 32, 32, K::Icon, "update_icon"},
    // Speed and volume slider thumb: three frames of 18 x 12 (normal, hover, pressed).
    PictureInfo{177, 54, 12, K::Bitmap, "slider_thumb"},
    PictureInfo{179, 137, 10, K::Bitmap, "slider_channel"},
    // Player logos (960 x 540, drawn scaled by the player).
    PictureInfo{203, 960, 540, K::Bitmap, "logo_small"},
    PictureInfo{209, 960, 540, K::Bitmap, "logo"},
    // Driving-record window: replay slider, buttons and background.
    PictureInfo{253, 250, 20, K::Bitmap, "replay_channel"},
    PictureInfo{254, 42, 20, K::Bitmap, "replay_thumb"},
    PictureInfo{256, 250, 20, K::Bitmap, "replay_background"},
    PictureInfo{257, 80, 30, K::Bitmap, "drive_capture"},
    PictureInfo{258, 80, 30, K::Bitmap, "drive_capture_pressed"},
    PictureInfo{259, 80, 30, K::Bitmap, "drive_exit"},
    PictureInfo{260, 80, 30, K::Bitmap, "drive_exit_pressed"},
    PictureInfo{261, 947, 730, K::Bitmap, "drive_background"},
    PictureInfo{262, 40, 30, K::Bitmap, "drive_marker"},
    PictureInfo{263, 40, 30, K::Bitmap, "drive_marker_pressed"},
    PictureInfo{264, 40, 30, K::Bitmap, "drive_stop"},
    PictureInfo{265, 40, 30, K::Bitmap, "drive_stop_pressed"},
    PictureInfo{266, 40, 30, K::Bitmap, "drive_play"},
    PictureInfo{267, 40, 30, K::Bitmap, "drive_play_pressed"},
    PictureInfo{268, 80, 30, K::Bitmap, "drive_print"},
    PictureInfo{269, 80, 30, K::Bitmap, "drive_print_pressed"},
    PictureInfo{271, 40, 30, K::Bitmap, "drive_time_on"},
    PictureInfo{272, 40, 30, K::Bitmap, "drive_time_off"},
    // Main window: loaded and kept, never drawn.
    PictureInfo{566, 32, 32, K::Bitmap, "spare_566"},
    // Main window tool buttons (top row): normal and pressed each.
    PictureInfo{567, 104, 38, K::Bitmap, "print"},
    PictureInfo{568, 104, 38, K::Bitmap, "print_pressed"},
    PictureInfo{569, 104, 38, K::Bitmap, "capture"},
    PictureInfo{570, 104, 38, K::Bitmap, "capture_pressed"},
    PictureInfo{571, 104, 38, K::Bitmap, "settings"},
    PictureInfo{572, 104, 38, K::Bitmap, "settings_pressed"},
    PictureInfo{573, 105, 38, K::Bitmap, "update"},
    PictureInfo{574, 105, 38, K::Bitmap, "update_pressed"},
    PictureInfo{575, 37, 21, K::Bitmap, "exit"},
    PictureInfo{576, 37, 21, K::Bitmap, "exit_pressed"},
    PictureInfo{577, 38, 21, K::Bitmap, "full_screen"},
    PictureInfo{578, 38, 21, K::Bitmap, "full_screen_pressed"},
    PictureInfo{579, 36, 21, K::Bitmap, "minimise"},
    PictureInfo{580, 36, 21, K::Bitmap, "minimise_pressed"},
    PictureInfo{581, 65, 28, K::Bitmap, "open_file"},
    PictureInfo{582, 65, 28, K::Bitmap, "open_file_pressed"},
    PictureInfo{583, 67, 28, K::Bitmap, "card"},
    PictureInfo{584, 67, 28, K::Bitmap, "card_pressed"},
    PictureInfo{585, 71, 28, K::Bitmap, "map_on"},
    PictureInfo{586, 71, 28, K::Bitmap, "map_off"},
    PictureInfo{587, 74, 33, K::Bitmap, "graph_g"},
    PictureInfo{588, 74, 33, K::Bitmap, "graph_speed_pressed"},
    PictureInfo{589, 48, 33, K::Bitmap, "span_wider"},
    PictureInfo{590, 48, 33, K::Bitmap, "span_wider_pressed"},
    PictureInfo{591, 48, 33, K::Bitmap, "span_narrower"},
    PictureInfo{592, 48, 33, K::Bitmap, "span_narrower_pressed"},
    // Transport bar.
    PictureInfo{595, 56, 37, K::Bitmap, "minute_back"},
    PictureInfo{596, 56, 37, K::Bitmap, "minute_back_pressed"},
    PictureInfo{597, 52, 37, K::Bitmap, "step_back"},
    PictureInfo{598, 52, 37, K::Bitmap, "step_back_pressed"},
    PictureInfo{599, 52, 37, K::Bitmap, "play"},
    PictureInfo{600, 52, 37, K::Bitmap, "play_pressed"},
    PictureInfo{601, 52, 37, K::Bitmap, "step_forward"},
    PictureInfo{602, 52, 37, K::Bitmap, "step_forward_pressed"},
    PictureInfo{603, 51, 37, K::Bitmap, "minute_forward"},
    PictureInfo{604, 51, 37, K::Bitmap, "minute_forward_pressed"},
    PictureInfo{605, 53, 37, K::Bitmap, "stop"},
    PictureInfo{606, 53, 37, K::Bitmap, "stop_pressed"},
    PictureInfo{607, 52, 37, K::Bitmap, "pause"},
    PictureInfo{608, 52, 37, K::Bitmap, "pause_pressed"},
    // Full-screen bottom bar, drawn at its own size behind the transport controls.
    PictureInfo{609, 830, 40, K::Bitmap, "full_screen_bar"},
    PictureInfo{623, 74, 33, K::Bitmap, "graph_g_pressed"},
    PictureInfo{624, 74, 33, K::Bitmap, "graph_speed"},
    PictureInfo{625, 137, 10, K::Bitmap, "slider_background"},
    // Main window: loaded and kept, never drawn.
    PictureInfo{626, 32, 32, K::Bitmap, "spare_626"},
    PictureInfo{627, 38, 21, K::Bitmap, "restore"},
    PictureInfo{628, 38, 21, K::Bitmap, "restore_pressed"},
    PictureInfo{631, 64, 21, K::Bitmap, "aspect_off"},
    PictureInfo{632, 64, 21, K::Bitmap, "aspect_off_pressed"},
    PictureInfo{633, 64, 21, K::Bitmap, "aspect_on"},
    PictureInfo{634, 64, 21, K::Bitmap, "aspect_on_pressed"},
    // Full-size start-up logos ("LOGO_1.bmp" is written from 636).
    PictureInfo{635, 1920, 1080, K::Bitmap, "logo_full_2"},
    PictureInfo{636, 1920, 1080, K::Bitmap, "logo_full"},
    PictureInfo{637, 1050, 730, K::Bitmap, "main_background"},
    // Update checker's about-box icon.
    PictureInfo{999, 32, 32, K::Icon, "update_about_icon"},
    // Calendar picker: month grid background and the month step buttons.
    PictureInfo{1600, 166, 173, K::Bitmap, "calendar_background"},
    PictureInfo{1601, 20, 22, K::Bitmap, "month_previous"},
    PictureInfo{1602, 20, 22, K::Bitmap, "month_previous_pressed"},
    PictureInfo{1603, 20, 22, K::Bitmap, "month_next"},
    PictureInfo{1604, 20, 22, K::Bitmap, "month_next_pressed"},
};

constexpr bool sorted_by_id() {
    for (std::size_t i = 1; i < kPictures.size(); ++i) {
        if (kPictures[i - 1].id >= kPictures[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(sorted_by_id(), "picture ids must be unique and ascending");

} // namespace

std::span<const PictureInfo> picture_table() {
    return kPictures;
}

std::optional<PictureInfo> find_picture(int id) {
    const auto it = std::lower_bound(kPictures.begin(), kPictures.end(), id,
                                     [](const PictureInfo& p, int key) { return p.id < key; });
    if (it == kPictures.end() || it->id != id) {
        return std::nullopt;
    }
    return *it;
}

} // namespace pictures
