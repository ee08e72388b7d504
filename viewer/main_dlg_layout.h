// The main window's fixed layout as plain data: control ids, rectangles in client pixels, skins,
// tool-tip keys, text colours, and the full-screen arrangement. The dialog places its children
// from these tables only, so the geometry can be checked without a display.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace main_dlg {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Bitmap ids in CxSkinButton::SetSkin order.
struct Skin {
    int normal = 0;
    int pressed = 0;
    int over = 0;
    int checked = 0;
    friend bool operator==(const Skin&, const Skin&) = default;
};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Control ids of template 102.
inline constexpr int kIdPlayer = 1000; // position of the player control
inline constexpr int kIdPlayerSpare = 1001;
inline constexpr int kIdUpdate = 1002;
inline constexpr int kIdMinimize = 1003;
inline constexpr int kIdExit = 1004;
inline constexpr int kIdSetup = 1005;
inline constexpr int kIdPrint = 1006;
inline constexpr int kIdCapture = 1007;
inline constexpr int kIdFullScreen2 = 1008;
inline constexpr int kIdFullScreen = 1009;
inline constexpr int kIdMapToggle = 1010;
inline constexpr int kIdMap = 1011;
inline constexpr int kIdPrevMinute = 1012;
inline constexpr int kIdStepBack = 1013;
inline constexpr int kIdPlay = 1014;
inline constexpr int kIdStepForward = 1015;
inline constexpr int kIdNextMinute = 1016;
inline constexpr int kIdCard = 1017;
inline constexpr int kIdTimeText = 1018;
inline constexpr int kIdDateText = 1020;
inline constexpr int kIdSpeedSlider = 1021;
inline constexpr int kIdLatitudeText = 1022;
inline constexpr int kIdVolumeSlider = 1023;
inline constexpr int kIdList = 1024;
inline constexpr int kIdGraphMode = 1025;
inline constexpr int kIdLongitudeText = 1026;
inline constexpr int kIdSpanWider = 1027;
inline constexpr int kIdSpanNarrower = 1028;
inline constexpr int kIdDrivingRecord = 1029;
inline constexpr int kIdMute = 1030;
inline constexpr int kIdLeaveFullScreen = 1115;
inline constexpr int kIdGxText = 1121;
inline constexpr int kIdGyText = 1122;
inline constexpr int kIdGzText = 1123;
inline constexpr int kIdStop = 1124;
inline constexpr int kIdAxisLabel1 = 1125;
inline constexpr int kIdAxisLabel2 = 1126;
inline constexpr int kIdAxisLabel3 = 1127;
inline constexpr int kIdOpenFile = 1166;
inline constexpr int kIdFourThree = 1167;
inline constexpr int kIdSpare1169 = 1169;
inline constexpr int kIdSecondSlider = 1267;
inline constexpr int kIdProgress = 1429;

inline constexpr int kDialogWidth = 1050;
inline constexpr int kDialogHeight = 730;
inline constexpr int kBackgroundBitmap = 637;
inline constexpr int kFullScreenBarBitmap = 609;
inline constexpr int kGraphTemplateId = 130;

inline constexpr Rect kPlayerRect{317, 53, 728, 416};
inline constexpr Rect kListRect{5, 53, 300, 385};
inline constexpr Rect kMapRect{5, 514, 300, 196};
inline constexpr Rect kGraphRect{321, 492, 546, 166};
// Where the graph is first created, before the layout moves it to kGraphRect.
inline constexpr Rect kGraphCreateRect{14, 460, 477, 249};

// The dialog's background colour where no picture covers it (full screen, text backgrounds).
inline constexpr Rgb kBackColour{64, 64, 65};

// One skinned button in the windowed layout.
struct ButtonLayout {
    int id = 0;
    Rect rect;
    Skin skin;                // the skin given at layout
    std::string_view tooltip; // language key; empty: no tool tip
    bool hidden = false;      // skinned but hidden in the windowed layout
};

// The 21 template buttons that get a skin, in the order the layout skins them.
std::span<const ButtonLayout> skinned_buttons();
// The entry of one id, or nothing.
const ButtonLayout* find_button(int id);

// Skins and tool tips that change with state.
inline constexpr Skin kPlaySkin{599, 600, 599, 600};
inline constexpr Skin kPauseSkin{607, 608, 607, 608};
inline constexpr Skin kMapShownSkin{586, 586, 586, 586};
inline constexpr Skin kMapHiddenSkin{585, 585, 585, 585};
inline constexpr Skin kGraphGSkin{587, 623, 587, 587};
inline constexpr Skin kGraphSpeedSkin{624, 588, 624, 624};
inline constexpr Skin kFourThreeOffSkin{631, 632, 631, 632};
inline constexpr Skin kFourThreeOnSkin{633, 634, 633, 634};

// The map button's look for a map that is shown or hidden: the picture, and the tool tip naming
// what a click will do.
struct ButtonLook {
    Skin skin;
    std::string_view tooltip;
};
ButtonLook map_button_look(bool map_shown);
// The graph-mode button's look while the graph shows G values or speed.
ButtonLook graph_mode_look(bool speed_shown);
Skin four_three_skin(bool on);

// A static text of the windowed layout and its colours.
struct TextLayout {
    int id = 0;
    Rect rect;
};
// 1121, 1122, 1123, 1020, 1018, 1022, 1026 in layout order.
std::span<const TextLayout> texts();

// The colours of a text control: its text colour, the background colour when it has one, and
// whether it is drawn with a transparent brush.
struct TextColours {
    Rgb text;
    std::optional<Rgb> background; // none: transparent background mode
};
// Nothing for a control that keeps the platform's colours.
std::optional<TextColours> text_colours(int id);

// The two transport-bar sliders.
struct SliderLayout {
    int id = 0;
    Rect rect;
    int min = 0;
    int max = 0;
    int position = 0;
};
inline constexpr SliderLayout kSpeedSlider{kIdSpeedSlider, {679, 682, 137, 10}, 0, 5, 2};
inline constexpr SliderLayout kVolumeSlider{kIdVolumeSlider, {877, 682, 137, 10}, 0, 10, 5};
inline constexpr int kSliderThumbBitmap = 177;
inline constexpr int kSliderThumbFrameWidth = 18;
inline constexpr int kSliderThumbFrameHeight = 12;
inline constexpr int kSliderChannelBitmap = 179;
inline constexpr int kSliderBackgroundBitmap = 625;

inline constexpr std::array<std::string_view, 6> kSpeedLabels{"1/4", "1/2", "1", "2", "4", "Max"};
inline constexpr std::array<std::string_view, 3> kVolumeLabels{"0", "5", "10"};
inline constexpr int kLabelFontHeight = 14;
// The row of labels under a slider: 11 pixels below its top, 13 high, inset 9 at each end.
Rect label_row(const Rect& slider);

// The recording list's columns: language key and width, all left-aligned.
struct ListColumn {
    std::string_view heading;
    int width = 0;
};
inline constexpr std::array<ListColumn, 4> kListColumns{{{"IDS_CAPTION_LIST_NUMBER", 50},
                                                         {"IDS_CAPTION_LIST_DATE", 70},
                                                         {"IDS_CAPTION_LIST_TIME", 70},
                                                         {"IDS_CAPTION_LIST_TYPE", 93}}};

// The graph's value ranges: lowest and highest.
inline constexpr int kGraphGLowest = -2000;
inline constexpr int kGraphGHighest = 2150;
inline constexpr int kGraphSpeedLowest = 0;
inline constexpr int kGraphSpeedHighest = 21000;

// The graph's visible span in seconds steps through these values.
inline constexpr std::array<int, 4> kGraphSpans{120, 600, 3600, 14400};
// One step wider (1027) or narrower (1028); the ends stay, and a span off the steps is kept.
int graph_span_wider(int span);
int graph_span_narrower(int span);

// The graph's axis labels 1125, 1126, 1127, which stay hidden: their texts as the single-byte
// text of the program (read through the user's code page) and their places, 20 pixels left of the
// graph at 1/8, 3/8, 5/8 of its height for G values and 2/8, 4/8, 6/8 for speed.
struct AxisLabel {
    int id = 0;
    std::string_view text;
    Rect rect;
};
inline constexpr int kAxisLabelWidth = 20;
inline constexpr int kAxisLabelHeight = 14;
std::array<AxisLabel, 3> axis_labels(bool speed_shown, const Rect& graph);

// Full screen: the player's rectangle in a client of width x height, inset 5 left and right, 52 at
// the top and 53 at the bottom, and with the 4:3 option a centred 4:3 box inside that area.
Rect full_screen_player_rect(int width, int height, bool four_three);

// A control's place in full-screen mode.
struct Placement {
    int id = 0;
    Rect rect;
};
// The controls shown in full screen besides the player, at their places for a client of
// width x height.
std::vector<Placement> full_screen_placements(int width, int height);
// The controls hidden in full screen (the map, list and graph are sized away or hidden apart).
std::span<const int> full_screen_hidden_ids();
// Where the full-screen bottom bar is drawn.
inline constexpr int kFullScreenBarLeft = 5;
inline constexpr int kFullScreenBarFromBottom = 45;

} // namespace main_dlg
