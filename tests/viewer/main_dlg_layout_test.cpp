/*
 * Checks the main window's layout tables and pure layout functions without building a window: the
 * skinned button table against the picture table and against rows written out here, the text and
 * control rectangles, the graph axis labels, text colours, the graph span steps and the
 * full-screen placements. Each test calls the table accessors or functions directly, so a wrong
 * entry fails here before it can move or repaint a control. The parameterised suites hold one row
 * per button, span or monitor size, so a failure names the case.
 */
#include "viewer/main_dlg_layout.h"

#include "picture_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace {

using main_dlg::Rect;

TEST(MainDlgLayout, ButtonsTakeTheSizeOfTheirNormalPicture) {
    // SetSkin sizes a button to its normal bitmap, so a table rectangle that disagreed with the
    // picture would silently move the button.
    for (const auto& b : main_dlg::skinned_buttons()) {
        // Every row runs through the same assertions, so the trace puts the button id on any
        // failure inside the loop.
        SCOPED_TRACE(b.id);
        // Only the normal picture has to match the rectangle exactly; the pressed, over and
        // checked pictures only have to exist.
        auto picture = pictures::find_picture(b.skin.normal);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, b.rect.width);
        EXPECT_EQ(picture->height, b.rect.height);
        for (int id : {b.skin.pressed, b.skin.over, b.skin.checked})
            EXPECT_TRUE(pictures::find_picture(id).has_value()) << id;
    }
}

// Each id must appear once in the table, and find_button must return the address of that very row,
// not an equal copy.
TEST(MainDlgLayout, ButtonTableHasEachIdOnceAndFindsIt) {
    std::set<int> ids;
    for (const auto& b : main_dlg::skinned_buttons()) {
        // insert's second member is false when the id is already in the set, so a repeated id
        // fails and is named.
        EXPECT_TRUE(ids.insert(b.id).second) << b.id;
        EXPECT_EQ(main_dlg::find_button(b.id), &b);
    }
    EXPECT_EQ(ids.size(), 21u);
    // An id that is not in the button table, here kIdMap, makes the lookup return null.
    EXPECT_EQ(main_dlg::find_button(main_dlg::kIdMap), nullptr);
}

// One expected table row, passed as the parameter of a ButtonRow case.
struct ButtonCase {
    int id;
    std::optional<Rect> rect; // none: placed only in full screen
    main_dlg::Skin skin;
    const char* tooltip;
    bool hidden;
};

// Lets gtest name each parameterised case by its button id in its output instead of printing the
// bytes of the struct.
void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << c.id;
}

class ButtonRow : public testing::TestWithParam<ButtonCase> {};

// The skin is compared as a whole through Skin's equality, and the tool tip as its key string, not
// as translated text.
TEST_P(ButtonRow, MatchesTheWindowedLayout) {
    const ButtonCase& c = GetParam();
    const auto* b = main_dlg::find_button(c.id);
    ASSERT_NE(b, nullptr);
    // A row with no rectangle, here 1115, skips the place check and is still checked for its
    // pictures, tool tip and hidden flag.
    if (c.rect) {
        EXPECT_EQ(b->rect, *c.rect);
    }
    EXPECT_EQ(b->skin, c.skin);
    EXPECT_EQ(b->tooltip, c.tooltip);
    EXPECT_EQ(b->hidden, c.hidden);
}

// The main window's 21 skinned buttons, row by row: place, pictures, tool tip, shown or not.
const ButtonCase kButtonTable[] = {
    {1002, Rect{317, 5, 105, 38}, {573, 574, 573, 573}, "IDS_CAPTION_TOOLTIP_UPDATE", false},
    {1005, Rect{422, 5, 104, 38}, {571, 572, 571, 571}, "IDS_CAPTION_TOOLTIP_SETUP", false},
    {1006, Rect{526, 5, 104, 38}, {567, 568, 567, 567}, "IDS_CAPTION_TOOLTIP_PRINT", false},
    {1007, Rect{630, 5, 104, 38}, {569, 570, 569, 569}, "IDS_CAPTION_TOOLTIP_CAPTURE", false},
    {1167, Rect{861, 13, 64, 21}, {631, 632, 631, 632}, "", true},
    {1009, Rect{925, 13, 38, 21}, {577, 578, 577, 577}, "IDS_CAPTION_TOOLTIP_FULL", false},
    {1115, std::nullopt, {627, 628, 627, 628}, "IDS_CAPTION_TOOLTIP_RESTORE", true},
    {1003, Rect{963, 13, 36, 21}, {579, 580, 579, 579}, "IDS_CAPTION_TOOLTIP_MINIMIZE", false},
    {1004, Rect{999, 13, 37, 21}, {575, 576, 575, 575}, "IDS_CAPTION_TOOLTIP_EXIT", false},
    {1017, Rect{172, 440, 67, 28}, {583, 584, 583, 583}, "IDS_CAPTION_TOOLTIP_DISK", false},
    {1166, Rect{239, 440, 65, 28}, {581, 582, 581, 581}, "IDS_CAPTION_TOOLTIP_OPEN_FILE", false},
    {1010, Rect{5, 486, 71, 28}, {586, 586, 586, 586}, "IDS_CAPTION_TOOLTIP_MAP_OFF", false},
    {1025, Rect{874, 491, 74, 33}, {587, 623, 587, 587}, "IDS_CAPTION_TOOLTIP_ACCELERATE", false},
    {1027, Rect{948, 491, 48, 33}, {589, 590, 589, 589}, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_IN", false},
    {1028, Rect{996, 491, 48, 33}, {591, 592, 591, 591}, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_OUT", false},
    {1012, Rect{320, 673, 56, 37}, {595, 596, 595, 595}, "IDS_CAPTION_TOOLTIP_REWARD", false},
    {1013, Rect{376, 673, 52, 37}, {597, 598, 597, 597}, "IDS_CAPTION_TOOLTIP_BACK_PLAY", false},
    {1014, Rect{428, 673, 52, 37}, {599, 600, 599, 599}, "IDS_CAPTION_TOOLTIP_PLAY", false},
    {1015, Rect{480, 673, 52, 37}, {601, 602, 601, 601}, "IDS_CAPTION_TOOLTIP_NEXT_PLAY", false},
    {1016, Rect{532, 673, 51, 37}, {603, 604, 603, 603}, "IDS_CAPTION_TOOLTIP_NEXT_FORWARD", false},
    {1124, Rect{583, 673, 53, 37}, {605, 606, 605, 605}, "IDS_CAPTION_TOOLTIP_STOP", false},
};

// ValuesIn makes one MatchesTheWindowedLayout case for each of the 21 rows of kButtonTable.
INSTANTIATE_TEST_SUITE_P(Table, ButtonRow, testing::ValuesIn(kButtonTable));

// ButtonRow only proves that every expected id is in the table; comparing the two id sets also
// catches a table row that has no expected row. The size check keeps a duplicated row in
// kButtonTable from being hidden when the set collapses it.
TEST(MainDlgLayout, TheTableHoldsTheTwentyOneButtonsAndNoOther) {
    std::set<int> want;
    for (const ButtonCase& c : kButtonTable)
        want.insert(c.id);
    std::set<int> have;
    for (const auto& b : main_dlg::skinned_buttons())
        have.insert(b.id);
    EXPECT_EQ(want.size(), 21u);
    EXPECT_EQ(have, want);
}

TEST(MainDlgLayout, TextsAndOtherControlsOfTheTable) {
    struct TextCase {
        int id;
        Rect rect;
    };
    const TextCase texts[] = {{1121, {932, 528, 92, 15}}, {1122, {932, 555, 92, 15}},
                              {1123, {932, 582, 92, 15}}, {1020, {932, 609, 92, 15}},
                              {1018, {932, 636, 92, 15}}, {1022, {83, 493, 100, 15}},
                              {1026, {196, 493, 100, 15}}};
    // Equal counts plus finding each expected id means the table holds these seven texts and no
    // others, in any order.
    ASSERT_EQ(main_dlg::texts().size(), std::size(texts));
    for (const TextCase& t : texts) {
        SCOPED_TRACE(t.id);
        const auto it = std::find_if(main_dlg::texts().begin(), main_dlg::texts().end(),
                                     [&](const main_dlg::TextLayout& l) { return l.id == t.id; });
        ASSERT_NE(it, main_dlg::texts().end());
        EXPECT_EQ(it->rect, t.rect);
    }
    EXPECT_EQ(main_dlg::kPlayerRect, (Rect{317, 53, 728, 416}));
    EXPECT_EQ(main_dlg::kListRect, (Rect{5, 53, 300, 385}));
    EXPECT_EQ(main_dlg::kMapRect, (Rect{5, 514, 300, 196}));
    EXPECT_EQ(main_dlg::kGraphRect, (Rect{321, 492, 546, 166}));
    EXPECT_EQ(main_dlg::kSpeedSlider.id, 1021);
    EXPECT_EQ(main_dlg::kSpeedSlider.rect, (Rect{679, 682, 137, 10}));
    EXPECT_EQ(main_dlg::kVolumeSlider.id, 1023);
    EXPECT_EQ(main_dlg::kVolumeSlider.rect, (Rect{877, 682, 137, 10}));
    EXPECT_EQ(main_dlg::kSliderThumbBitmap, 177);
    EXPECT_EQ(main_dlg::kSliderThumbFrameWidth, 18);
    EXPECT_EQ(main_dlg::kSliderThumbFrameHeight, 12);
    EXPECT_EQ(main_dlg::kSliderChannelBitmap, 179);
    EXPECT_EQ(main_dlg::kSliderBackgroundBitmap, 625);
}

// The label tops come from the graph's top and height with the fraction dropped: 492 + 166 × 3/8 =
// 554.25 gives 554, 492 + 166 × 6/8 = 616.5 gives 616, and x is 321 − 20 = 301 for all three
// labels.
TEST(MainDlgLayout, AxisLabelsOfEachGraphMode) {
    const Rect graph{321, 492, 546, 166};
    struct Want {
        int id;
        std::string_view text;
        int x;
        int y;
    };
    // G values: 1/8, 3/8, 5/8 of 166 pixels; speed: 2/8, 4/8, 6/8; 20 pixels left of the graph.
    const Want g[] = {{1125, " 1G", 301, 512}, {1126, " 0G", 301, 554}, {1127, "-1G", 301, 595}};
    // The third label's bytes are split into two literals because "\xA1\xA10" would read the 0 as
    // part of a longer hex escape.
    const Want speed[] = {{1125, "100", 301, 533},
                          {1126, " 50", 301, 575},
                          {1127,
                           "\xA1\xA1"
                           "0",
                           301, 616}};
    // Both modes are checked, and each mode's labels come back in the order 1125, 1126, 1127.
    for (bool speed_shown : {false, true}) {
        const auto labels = main_dlg::axis_labels(speed_shown, graph);
        const Want* want = speed_shown ? speed : g;
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(speed_shown) + " " + std::to_string(i));
            EXPECT_EQ(labels[i].id, want[i].id);
            EXPECT_EQ(labels[i].text, want[i].text);
            EXPECT_EQ(labels[i].rect.x, want[i].x);
            EXPECT_EQ(labels[i].rect.y, want[i].y);
        }
    }
}

TEST(MainDlgLayout, HiddenButtonsAreTheFullScreenOnes) {
    std::set<int> hidden;
    for (const auto& b : main_dlg::skinned_buttons())
        if (b.hidden)
            hidden.insert(b.id);
    // Exactly the two rows flagged hidden in the windowed table; 1115 is also the row with no
    // windowed rectangle.
    EXPECT_EQ(hidden, (std::set<int>{1115, 1167}));
}

TEST(MainDlgLayout, StateLooks) {
    // The map button's look is chosen by the map's state: false gives the MAP_ON tool tip, and
    // true gives MAP_OFF, which matches row 1010 of the windowed table.
    EXPECT_EQ(main_dlg::map_button_look(false).skin, (main_dlg::Skin{585, 585, 585, 585}));
    EXPECT_EQ(main_dlg::map_button_look(false).tooltip, "IDS_CAPTION_TOOLTIP_MAP_ON");
    EXPECT_EQ(main_dlg::map_button_look(true).tooltip, "IDS_CAPTION_TOOLTIP_MAP_OFF");
    EXPECT_EQ(main_dlg::graph_mode_look(true).skin, (main_dlg::Skin{624, 588, 624, 624}));
    EXPECT_EQ(main_dlg::graph_mode_look(true).tooltip, "IDS_CAPTION_TOOLTIP_SPEED");
    EXPECT_EQ(main_dlg::graph_mode_look(false).tooltip, "IDS_CAPTION_TOOLTIP_ACCELERATE");
    // four_three_skin(false) is the skin of row 1167 in the button table, so the button starts out
    // in the false look.
    EXPECT_EQ(main_dlg::four_three_skin(true), (main_dlg::Skin{633, 634, 633, 634}));
    EXPECT_EQ(main_dlg::four_three_skin(false), (main_dlg::Skin{631, 632, 631, 632}));
}

// Nine ids share the background {64, 64, 65} and differ only in text colour; 1358 has grey text
// and no background at all, and the last ids have no colour entry.
TEST(MainDlgLayout, TextColours) {
    const main_dlg::Rgb back{64, 64, 65};
    struct Case {
        int id;
        main_dlg::Rgb text;
    };
    for (Case c : {Case{1018, {255, 255, 255}}, Case{1020, {255, 255, 255}}, Case{1022, {255, 255, 255}},
                   Case{1026, {255, 255, 255}}, Case{1449, {255, 255, 255}}, Case{1455, {255, 255, 255}},
                   Case{1121, {255, 0, 0}}, Case{1122, {255, 255, 0}}, Case{1123, {0, 255, 0}}}) {
        auto colours = main_dlg::text_colours(c.id);
        ASSERT_TRUE(colours.has_value()) << c.id;
        EXPECT_EQ(colours->text, c.text) << c.id;
        EXPECT_EQ(colours->background, back) << c.id;
    }
    auto grey = main_dlg::text_colours(1358);
    ASSERT_TRUE(grey.has_value());
    EXPECT_EQ(grey->text, (main_dlg::Rgb{205, 205, 205}));
    EXPECT_FALSE(grey->background.has_value());
    for (int id : {1024, 1448, 1456, 1360, 1004})
        EXPECT_FALSE(main_dlg::text_colours(id).has_value()) << id;
}

// label_row puts the row 9 pixels in from each side and 1 pixel below the slider, 13 high: {679,
// 682, 137, 10} gives x 688, y 682 + 10 + 1 = 693 and width 137 − 18 = 119.
TEST(MainDlgLayout, TextsAndLabelRows) {
    ASSERT_EQ(main_dlg::texts().size(), 7u);
    EXPECT_EQ(main_dlg::texts()[0].id, 1121);
    EXPECT_EQ(main_dlg::texts()[0].rect, (Rect{932, 528, 92, 15}));
    EXPECT_EQ(main_dlg::texts()[6].id, 1026);
    EXPECT_EQ(main_dlg::texts()[6].rect, (Rect{196, 493, 100, 15}));
    EXPECT_EQ(main_dlg::label_row(main_dlg::kSpeedSlider.rect), (Rect{688, 693, 119, 13}));
    EXPECT_EQ(main_dlg::label_row(main_dlg::kVolumeSlider.rect), (Rect{886, 693, 119, 13}));
}

struct SpanCase {
    int span;
    int wider;
    int narrower;
};

// A span on the ladder 120, 600, 3600, 14400 steps one rung. Wider stops at 14400 and narrower at
// 120, and a value off the ladder (300, 0) comes back unchanged both ways.
class GraphSpan : public testing::TestWithParam<SpanCase> {};

TEST_P(GraphSpan, StepsAndStopsAtTheEnds) {
    EXPECT_EQ(main_dlg::graph_span_wider(GetParam().span), GetParam().wider);
    EXPECT_EQ(main_dlg::graph_span_narrower(GetParam().span), GetParam().narrower);
}

INSTANTIATE_TEST_SUITE_P(Steps, GraphSpan,
                         testing::Values(SpanCase{120, 600, 120}, SpanCase{600, 3600, 120},
                                         SpanCase{3600, 14400, 600}, SpanCase{14400, 14400, 3600},
                                         SpanCase{300, 300, 300}, SpanCase{0, 0, 0}));

// One monitor size and whether the 4:3 option is on, with the player rectangle expected for that
// size.
struct FullCase {
    int width;
    int height;
    bool four_three;
    Rect player;
};

class FullScreenPlayer : public testing::TestWithParam<FullCase> {};

TEST_P(FullScreenPlayer, InsetAreaAndCentredBox) {
    const FullCase& c = GetParam();
    EXPECT_EQ(main_dlg::full_screen_player_rect(c.width, c.height, c.four_three), c.player);
}

// The inset area is 5 pixels in on the left and right, 52 from the top and 53 from the bottom. A
// 4:3 box keeps the limiting side: at 1024 x 768 the area is 1014 x 663, 663 × 4/3 = 884 wide,
// centred at 5 + 65. At 1080 x 1920, 1070 × 3/4 = 802.5 is cut to 802.
INSTANTIATE_TEST_SUITE_P(Monitors, FullScreenPlayer,
                         testing::Values(
                             // 1910 x 975 inset area; the 4:3 box cuts 305 pixels off each side.
                             FullCase{1920, 1080, false, {5, 52, 1910, 975}},
                             FullCase{1920, 1080, true, {310, 52, 1300, 975}},
                             // A tall monitor cuts the height instead, centred vertically.
                             FullCase{1080, 1920, true, {5, 52 + (1815 - 802) / 2, 1070, 802}},
                             FullCase{1024, 768, true, {5 + (1014 - 884) / 2, 52, 884, 663}},
                             // Smaller than the insets: nothing negative.
                             FullCase{8, 100, true, {5, 52, 0, 0}}));

TEST(MainDlgLayout, FullScreenPlacementsFollowTheClientSize) {
    auto places = main_dlg::full_screen_placements(1920, 1080);
    // Finds the first placement with the id. When there is none it records a failure and returns
    // an empty Rect, so the remaining checks still run.
    auto at = [&](int id) {
        for (const auto& p : places)
            if (p.id == id)
                return p.rect;
        ADD_FAILURE() << id;
        return Rect{};
    };
    // The top-right buttons are packed leftwards from the exit button, which ends 14 pixels from
    // the right edge: 1869 − 36 = 1833, 1833 − 38 = 1795 and 1795 − 64 = 1731. The transport row
    // sits at 1080 − 50 = 1030.
    EXPECT_EQ(at(1115), (Rect{1795, 13, 38, 21}));
    EXPECT_EQ(at(1167), (Rect{1731, 13, 64, 21}));
    EXPECT_EQ(at(1003), (Rect{1833, 13, 36, 21}));
    EXPECT_EQ(at(1004), (Rect{1869, 13, 37, 21}));
    EXPECT_EQ(at(1012), (Rect{20, 1030, 56, 37}));
    EXPECT_EQ(at(1124), (Rect{297, 1030, 53, 37}));
    // In full screen the speed slider is 212 pixels wide against 137 in the windowed table, and
    // the volume slider is 136.
    EXPECT_EQ(at(1021), (Rect{408, 1038, 212, 10}));
    EXPECT_EQ(at(1023), (Rect{685, 1038, 136, 10}));
    // Shown and hidden never overlap.
    for (int hidden : main_dlg::full_screen_hidden_ids())
        for (const auto& p : places)
            EXPECT_NE(hidden, p.id);
}

} // namespace
