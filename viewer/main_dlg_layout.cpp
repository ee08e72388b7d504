/*
 * Builds the main window's fixed layout from constant tables: the skinned buttons, the static
 * texts and the controls hidden in full screen. Small pure functions pick the skins and tool tips
 * that change with state, the text colours, the graph span steps, the axis label places and the
 * full-screen rectangles. They read only the tables and their arguments and share no mutable
 * state, so they may be called in any order. Full-screen positions are computed from the client
 * size rather than stored.
 */
#include "viewer/main_dlg_layout.h"

#include <algorithm>

namespace main_dlg {

namespace {

// Entries follow the order in which the layout skins the buttons. The map toggle and graph mode
// entries start with the shown-map and G-value looks. The 4:3 button has no tool tip and, like the
// leave-full-screen button, is hidden in the windowed layout.
constexpr std::array<ButtonLayout, 21> kButtons{{
    {kIdSpanWider, {948, 491, 48, 33}, {589, 590, 589, 589}, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_IN"},
    {kIdSpanNarrower, {996, 491, 48, 33}, {591, 592, 591, 591}, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_OUT"},
    {kIdFullScreen, {925, 13, 38, 21}, {577, 578, 577, 577}, "IDS_CAPTION_TOOLTIP_FULL"},
    {kIdUpdate, {317, 5, 105, 38}, {573, 574, 573, 573}, "IDS_CAPTION_TOOLTIP_UPDATE"},
    {kIdSetup, {422, 5, 104, 38}, {571, 572, 571, 571}, "IDS_CAPTION_TOOLTIP_SETUP"},
    {kIdPrint, {526, 5, 104, 38}, {567, 568, 567, 567}, "IDS_CAPTION_TOOLTIP_PRINT"},
    {kIdMapToggle, {5, 486, 71, 28}, kMapShownSkin, "IDS_CAPTION_TOOLTIP_MAP_OFF"},
    {kIdFourThree, {861, 13, 64, 21}, kFourThreeOffSkin, {}, true},
    {kIdMinimize, {963, 13, 36, 21}, {579, 580, 579, 579}, "IDS_CAPTION_TOOLTIP_MINIMIZE"},
    {kIdExit, {999, 13, 37, 21}, {575, 576, 575, 575}, "IDS_CAPTION_TOOLTIP_EXIT"},
    {kIdGraphMode, {874, 491, 74, 33}, kGraphGSkin, "IDS_CAPTION_TOOLTIP_ACCELERATE"},
    {kIdCapture, {630, 5, 104, 38}, {569, 570, 569, 569}, "IDS_CAPTION_TOOLTIP_CAPTURE"},
    {kIdPrevMinute, {320, 673, 56, 37}, {595, 596, 595, 595}, "IDS_CAPTION_TOOLTIP_REWARD"},
    {kIdStepBack, {376, 673, 52, 37}, {597, 598, 597, 597}, "IDS_CAPTION_TOOLTIP_BACK_PLAY"},
    {kIdPlay, {428, 673, 52, 37}, {599, 600, 599, 599}, "IDS_CAPTION_TOOLTIP_PLAY"},
    {kIdStepForward, {480, 673, 52, 37}, {601, 602, 601, 601}, "IDS_CAPTION_TOOLTIP_NEXT_PLAY"},
    {kIdNextMinute, {532, 673, 51, 37}, {603, 604, 603, 603}, "IDS_CAPTION_TOOLTIP_NEXT_FORWARD"},
    {kIdStop, {583, 673, 53, 37}, {605, 606, 605, 605}, "IDS_CAPTION_TOOLTIP_STOP"},
    {kIdOpenFile, {239, 440, 65, 28}, {581, 582, 581, 581}, "IDS_CAPTION_TOOLTIP_OPEN_FILE"},
    {kIdCard, {172, 440, 67, 28}, {583, 584, 583, 583}, "IDS_CAPTION_TOOLTIP_DISK"},
    // Shown only in full screen; its windowed-layout place is the full-screen one at 1050 wide.
    {kIdLeaveFullScreen, {925, 13, 38, 21}, {627, 628, 627, 628}, "IDS_CAPTION_TOOLTIP_RESTORE", true},
}};

constexpr std::array<TextLayout, 7> kTexts{{
    {kIdGxText, {932, 528, 92, 15}},
    {kIdGyText, {932, 555, 92, 15}},
    {kIdGzText, {932, 582, 92, 15}},
    {kIdDateText, {932, 609, 92, 15}},
    {kIdTimeText, {932, 636, 92, 15}},
    {kIdLatitudeText, {83, 493, 100, 15}},
    {kIdLongitudeText, {196, 493, 100, 15}},
}};

// These ids are hidden on entering full screen. The transport buttons, sliders and window buttons
// are not among them; full_screen_placements places those instead.
constexpr std::array<int, 20> kFullScreenHidden{
    kIdUpdate,       kIdSetup,         kIdPrint,        kIdCapture,  kIdFullScreen, kIdMapToggle, kIdCard,
    kIdGraphMode,    kIdSpanWider,     kIdSpanNarrower, kIdOpenFile, kIdList,       kIdTimeText,  kIdDateText,
    kIdLatitudeText, kIdLongitudeText, kIdGxText,       kIdGyText,   kIdGzText,     kIdMap,
};

constexpr Rgb kWhite{255, 255, 255};

} // namespace

std::span<const ButtonLayout> skinned_buttons() {
    return kButtons;
}

// A linear search of the 21 entries: the first entry with the id wins, and an id not in the table
// gives nullptr.
const ButtonLayout* find_button(int id) {
    auto it =
        std::find_if(kButtons.begin(), kButtons.end(), [id](const ButtonLayout& b) { return b.id == id; });
    return it == kButtons.end() ? nullptr : &*it;
}

ButtonLook map_button_look(bool map_shown) {
    if (map_shown)
        return {kMapShownSkin, "IDS_CAPTION_TOOLTIP_MAP_OFF"};
    return {kMapHiddenSkin, "IDS_CAPTION_TOOLTIP_MAP_ON"};
}

ButtonLook graph_mode_look(bool speed_shown) {
    if (speed_shown)
        return {kGraphSpeedSkin, "IDS_CAPTION_TOOLTIP_SPEED"};
    return {kGraphGSkin, "IDS_CAPTION_TOOLTIP_ACCELERATE"};
}

Skin four_three_skin(bool on) {
    return on ? kFourThreeOnSkin : kFourThreeOffSkin;
}

std::span<const TextLayout> texts() {
    return kTexts;
}

// Time, date and position texts are white, Gx red, Gy yellow and Gz green, all on kBackColour.
// 1358 and 1359 get grey text with no background, so they are drawn with a transparent brush. 1449
// to 1455 are white on kBackColour. Any other id keeps the platform's colours.
std::optional<TextColours> text_colours(int id) {
    switch (id) {
    case kIdTimeText:
    case kIdDateText:
    case kIdLatitudeText:
    case kIdLongitudeText:
        return TextColours{kWhite, kBackColour};
    case kIdGxText:
        return TextColours{{255, 0, 0}, kBackColour};
    case kIdGyText:
        return TextColours{{255, 255, 0}, kBackColour};
    case kIdGzText:
        return TextColours{{0, 255, 0}, kBackColour};
    case 1358:
    case 1359:
        return TextColours{{205, 205, 205}, std::nullopt};
    default:
        if (id >= 1449 && id <= 1455)
            return TextColours{kWhite, kBackColour};
        return std::nullopt;
    }
}

// For kSpeedSlider {679, 682, 137, 10} this gives {688, 693, 119, 13}.
Rect label_row(const Rect& slider) {
    return {slider.x + 9, slider.y + 11, slider.width - 18, 13};
}

// For 600 the result is 3600. 14400, the widest, stays 14400, and a span not in kGraphSpans, such
// as 500, comes back unchanged.
int graph_span_wider(int span) {
    auto it = std::find(kGraphSpans.begin(), kGraphSpans.end(), span);
    if (it == kGraphSpans.end() || it + 1 == kGraphSpans.end())
        return span;
    return *(it + 1);
}

// Mirrors graph_span_wider: 600 gives 120, and 120, the narrowest, stays 120.
int graph_span_narrower(int span) {
    auto it = std::find(kGraphSpans.begin(), kGraphSpans.end(), span);
    if (it == kGraphSpans.end() || it == kGraphSpans.begin())
        return span;
    return *(it - 1);
}

std::array<AxisLabel, 3> axis_labels(bool speed_shown, const Rect& graph) {
    // Each label sits kAxisLabelWidth left of the graph, with its top at eighths/8 of the height
    // in integer division. For kGraphRect and eighths 2 that is x = 301 and y = 492 + 332 / 8 =
    // 533.
    const auto at = [&graph](int eighths) {
        return Rect{graph.x - kAxisLabelWidth, graph.y + graph.height * eighths / 8, kAxisLabelWidth,
                    kAxisLabelHeight};
    };
    if (speed_shown)
        return {{{kIdAxisLabel1, "100", at(2)},
                 {kIdAxisLabel2, " 50", at(4)},
                 {kIdAxisLabel3,
                  "\xA1\xA1"
                  "0",
                  at(6)}}};
    return {{{kIdAxisLabel1, " 1G", at(1)}, {kIdAxisLabel2, " 0G", at(3)}, {kIdAxisLabel3, "-1G", at(5)}}};
}

Rect full_screen_player_rect(int width, int height, bool four_three) {
    constexpr int kLeft = 5, kRight = 5, kTop = 52, kBottom = 53;
    // Sizes are clamped at 0 for a client smaller than the insets.
    Rect area{kLeft, kTop, std::max(0, width - kLeft - kRight), std::max(0, height - kTop - kBottom)};
    if (!four_three)
        return area;
    // Integer arithmetic cuts as the real quotient truncated would (0.75 = 3/4).
    Rect box = area;
    // An area taller than 4:3 keeps its width and cuts the height; otherwise it keeps the height
    // and cuts the width. For 1050 x 730 the area is {5, 52, 1040, 625}. Since 2500 is not above
    // 3120, width = 625 * 4 / 3 = 833, x = 5 + 207 / 2 = 108 and y = 52.
    if (4 * box.height > 3 * box.width)
        box.height = box.width * 3 / 4;
    else
        box.width = box.height * 4 / 3;
    box.x = area.x + (area.width - box.width) / 2;
    box.y = area.y + (area.height - box.height) / 2;
    return box;
}

// dx keeps the top-right buttons as far from the right edge as in the 1050-wide layout: for width
// 1280, dx = 230 and the exit button sits at x 1229. The transport row sits 50 above the bottom
// and the sliders 42 above it.
std::vector<Placement> full_screen_placements(int width, int height) {
    const int dx = width - kDialogWidth;
    const int y = height - 50;
    return {
        {kIdLeaveFullScreen, {925 + dx, 13, 38, 21}},
        {kIdFourThree, {861 + dx, 13, 64, 21}},
        {kIdMinimize, {963 + dx, 13, 36, 21}},
        {kIdExit, {999 + dx, 13, 37, 21}},
        {kIdPrevMinute, {20, y, 56, 37}},
        {kIdStepBack, {76, y, 52, 37}},
        {kIdPlay, {132, y, 52, 37}},
        {kIdStepForward, {187, y, 52, 37}},
        {kIdNextMinute, {242, y, 51, 37}},
        {kIdStop, {297, y, 53, 37}},
        {kIdSpeedSlider, {408, height - 42, 212, 10}},
        {kIdVolumeSlider, {685, height - 42, 136, 10}},
    };
}

std::span<const int> full_screen_hidden_ids() {
    return kFullScreenHidden;
}

} // namespace main_dlg
