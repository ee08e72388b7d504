// The player's mouse rules without a display: hit test, tile swap by drag and drop, the double
// click between layout and single view, wheel and rectangle zoom with their exact pixel results,
// panning, the overview frame and the pen width.
#include "player/tile_mouse.h"
#include "player/zoom_rect.h"

#include <gtest/gtest.h>

#include <array>

namespace nivora {
void PrintTo(const TileRectangle& r, std::ostream* os) {
    *os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
} // namespace nivora

namespace {

using nivora::MouseInput;
using nivora::SplitLayout;
using nivora::TileMouse;
using nivora::TileRectangle;
using nivora::TileView;
using nivora::ZoomPoint;
using nivora::ZoomSize;

constexpr TileRectangle kFullHd{0, 0, 1920, 1080};

// A control as the viewer sets it up: at most four tiles, quad view, identity maps.
struct Control {
    Control() {
        layout.set_max_split_mode(4);
        for (auto& v : views)
            v = {kFullHd, kFullHd};
    }
    TileMouse::Model model() { return {layout, views, zoom_level, zoom_used}; }
    MouseInput at(int x, int y, bool shift = false, bool left = false) const {
        MouseInput in;
        in.x = x;
        in.y = y;
        in.shift = shift;
        in.left_button = left;
        in.client = client;
        in.render = client;
        in.now_ms = now;
        return in;
    }
    // The double click as the engine makes it: the handler's choice, then the switch.
    void double_click(int x, int y) {
        const auto to = mouse.double_click(model(), at(x, y));
        ASSERT_EQ(layout.set_split_mode(to.pos, to.mode), 1);
        if (to.mode != 1)
            zoom_used = 0;
        auto& v = views[static_cast<std::size_t>(layout.first_tile)];
        v.zoom = v.picture;
        zoom_level = 0;
    }
    // Into single view of tile 0 (top left quarter).
    void single_view_of_tile_0() {
        double_click(10, 10);
        ASSERT_EQ(layout.split_mode, 1);
        ASSERT_EQ(layout.selected_tile, 0);
    }

    SplitLayout layout;
    std::array<TileView, nivora::kTileCount> views{};
    std::int32_t zoom_level = 0;
    std::int32_t zoom_used = 0;
    TileMouse mouse;
    ZoomSize client{960, 540};
    std::int64_t now = 1000;
};

TEST(TileMouse, HitTestFindsTheTileOfEachPositionAndMissesTheMargins) {
    Control c;
    c.client = {961, 541}; // the last column and row belong to no position
    struct Case {
        int x, y, tile;
    } cases[] = {{0, 0, 0},     {479, 269, 0}, {480, 0, 1},  {959, 269, 1}, {0, 270, 2},
                 {480, 270, 3}, {959, 539, 3}, {960, 0, -1}, {0, 540, -1},  {-1, 5, -1}};
    for (const auto& k : cases)
        EXPECT_EQ(nivora::hit_test(c.layout, c.client, {k.x, k.y}), k.tile) << k.x << "," << k.y;
    // Positions are looked up through the layout map.
    c.layout.layout_map = {3, 2, 1, 0};
    EXPECT_EQ(nivora::hit_test(c.layout, c.client, {10, 10}), 3);
    // A layout with more positions than tiles has no tile at position 4 and up.
    SplitLayout sixteen;
    EXPECT_EQ(nivora::hit_test(sixteen, {800, 800}, {10, 10}), 0);
    EXPECT_EQ(nivora::hit_test(sixteen, {800, 800}, {10, 210}), -1);
}

TEST(TileMouse, DraggingTile0OntoTile3SwapsThemInBothMaps) {
    Control c;
    auto out = c.mouse.press(c.model(), c.at(100, 100));
    EXPECT_TRUE(out.click);
    EXPECT_TRUE(out.refresh);
    EXPECT_EQ(c.layout.selected_tile, 0);
    EXPECT_EQ(c.mouse.tracking, 1);
    out = c.mouse.release(c.model(), c.at(700, 400));
    EXPECT_TRUE(out.refresh);
    EXPECT_EQ(c.mouse.tracking, 0);
    EXPECT_EQ(c.layout.layout_map, (std::array<std::int32_t, 4>{3, 1, 2, 0}));
    EXPECT_EQ(c.layout.decoder_map, (std::array<std::int32_t, 4>{3, 1, 2, 0}));
    EXPECT_EQ(c.layout.first_tile, 3);
    // Back again: tile 3 now sits at position 0.
    c.mouse.press(c.model(), c.at(100, 100));
    c.mouse.release(c.model(), c.at(700, 400));
    EXPECT_EQ(c.layout.layout_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(c.layout.first_tile, 0);
}

TEST(TileMouse, ReleasingOnThePressedTileOrOutsideChangesNothing) {
    Control c;
    c.client = {961, 541};
    for (const ZoomPoint release : {ZoomPoint{200, 100}, ZoomPoint{960, 540}}) {
        c.mouse.press(c.model(), c.at(100, 100));
        const auto out = c.mouse.release(c.model(), c.at(release.x, release.y));
        EXPECT_FALSE(out.refresh);
        EXPECT_EQ(c.mouse.tracking, 0);
        EXPECT_EQ(c.layout.layout_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    }
    // A press outside every tile selects nothing, fires nothing and ends tracking.
    c.mouse.press(c.model(), c.at(100, 100));
    const auto out = c.mouse.press(c.model(), c.at(960, 10));
    EXPECT_FALSE(out.click);
    EXPECT_FALSE(out.refresh);
    EXPECT_EQ(c.mouse.tracking, 0);
    EXPECT_EQ(c.layout.selected_tile, 0);
}

TEST(TileMouse, DoubleClickTogglesSingleViewAndBack) {
    Control c;
    c.double_click(700, 100); // the top right quarter: tile 1
    EXPECT_EQ(c.layout.split_mode, 1);
    EXPECT_EQ(c.layout.selected_tile, 1);
    EXPECT_EQ(c.layout.layout_map, (std::array<std::int32_t, 4>{1, 2, 3, 0}));
    c.double_click(100, 100);
    EXPECT_EQ(c.layout.split_mode, 4);
    // 4 is the maximum, so the layout map is the decoder map again.
    EXPECT_EQ(c.layout.layout_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));

    c.double_click(100, 400); // tile 2
    EXPECT_EQ(c.layout.layout_map, (std::array<std::int32_t, 4>{2, 3, 0, 1}));
    EXPECT_EQ(c.layout.first_tile, 2);
    c.double_click(100, 400);
    EXPECT_EQ(c.layout.split_mode, 4);
    EXPECT_EQ(c.layout.layout_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
}

TEST(TileMouse, DoubleClickOutsideEveryTileSelectsNoneAndLaterInputStillWorks) {
    Control c;
    c.client = {961, 541};
    c.double_click(960, 540);
    EXPECT_EQ(c.layout.split_mode, 1);
    EXPECT_EQ(c.layout.selected_tile, -1);
    EXPECT_EQ(c.layout.first_tile, 0); // the tile at the first position shows
    // Nothing that needs the selected tile's rectangles acts on it.
    const auto views = c.views;
    EXPECT_FALSE(c.mouse.wheel(c.model(), 120).refresh);
    EXPECT_EQ(c.zoom_level, 0);
    c.mouse.press(c.model(), c.at(961, 10, false, true));
    c.mouse.tracking = 1; // even a gesture left open from before touches nothing
    c.mouse.move(c.model(), c.at(300, 300, false, true));
    c.mouse.release(c.model(), c.at(300, 300));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(c.views[t].zoom, views[t].zoom) << t;
    // A click on the single tile selects it; then the wheel zooms and a double click goes back.
    EXPECT_TRUE(c.mouse.press(c.model(), c.at(100, 100)).click);
    c.mouse.release(c.model(), c.at(100, 100));
    EXPECT_EQ(c.layout.selected_tile, 0);
    EXPECT_TRUE(c.mouse.wheel(c.model(), 120).refresh);
    EXPECT_EQ(c.zoom_level, 5);
    c.double_click(100, 100);
    EXPECT_EQ(c.layout.split_mode, 4);
}

TEST(TileMouse, WheelStepsZoomAroundTheCentreDownTo192x108) {
    Control c;
    c.single_view_of_tile_0();
    auto& v = c.views[0];
    ASSERT_TRUE(c.mouse.wheel(c.model(), 120).refresh);
    EXPECT_EQ(c.zoom_level, 5);
    EXPECT_EQ(c.zoom_used, 1);
    EXPECT_EQ(v.zoom.width(), 1824);
    EXPECT_EQ(v.zoom.height(), 1026);
    EXPECT_EQ(v.zoom, (TileRectangle{48, 28, 1872, 1054})); // top 27 moved to an even row
    for (int step = 2; step <= 18; ++step) {
        c.mouse.wheel(c.model(), 120);
        const int level = 5 * step;
        EXPECT_EQ(c.zoom_level, level);
        // The shown size is exactly (100 - level) percent of the picture at every level.
        EXPECT_EQ(v.zoom.width(), 1920 * (100 - level) / 100) << level;
        EXPECT_EQ(v.zoom.height(), 1080 * (100 - level) / 100) << level;
        EXPECT_GE(v.zoom.left, 0);
        EXPECT_LE(v.zoom.right, 1920);
    }
    EXPECT_EQ(v.zoom.width(), 192);
    EXPECT_EQ(v.zoom.height(), 108);
    // Each step's even alignment of an odd top row moves the centre down a row.
    EXPECT_EQ(v.zoom, (TileRectangle{864, 504, 1056, 612}));
    c.mouse.wheel(c.model(), 120);
    EXPECT_EQ(c.zoom_level, 90);
    EXPECT_EQ(v.zoom.width(), 192);
    // Other deltas keep the level but still re-centre.
    v.zoom = {0, 0, 192, 108};
    c.mouse.wheel(c.model(), 240);
    EXPECT_EQ(c.zoom_level, 90);
    EXPECT_EQ(v.zoom, (TileRectangle{0, 0, 192, 108}));
    v.zoom = {-50, 0, 142, 108};
    c.mouse.wheel(c.model(), 240);
    EXPECT_EQ(v.zoom, (TileRectangle{0, 0, 192, 108})); // moved back inside
    // Back down to no zoom: the whole picture.
    for (int step = 0; step < 20; ++step)
        c.mouse.wheel(c.model(), -120);
    EXPECT_EQ(c.zoom_level, 0);
    EXPECT_EQ(v.zoom, kFullHd);
}

TEST(TileMouse, WheelDoesNothingInTheLayoutOrWithoutAPicture) {
    Control c;
    EXPECT_FALSE(c.mouse.wheel(c.model(), 120).refresh);
    EXPECT_EQ(c.zoom_level, 0);
    c.single_view_of_tile_0();
    c.views[0] = {};
    EXPECT_FALSE(c.mouse.wheel(c.model(), 120).refresh);
    EXPECT_EQ(c.zoom_level, 0);
    EXPECT_TRUE(c.views[0].zoom.empty());
}

TEST(TileMouse, ShiftDragZoomsToTheDrawnRectangle) {
    Control c;
    c.single_view_of_tile_0();
    auto out = c.mouse.press(c.model(), c.at(0, 0, true, true));
    EXPECT_TRUE(out.click);
    EXPECT_EQ(c.mouse.drag_mode, nivora::kDragModeRectangle);
    EXPECT_TRUE(c.mouse.band_visible);
    EXPECT_EQ(c.zoom_used, 1);
    out = c.mouse.move(c.model(), c.at(480, 540, true, true));
    EXPECT_TRUE(out.refresh);
    EXPECT_TRUE(c.mouse.band_visible);
    // The band in the video surface's 1920 x 1088 space.
    EXPECT_EQ(c.mouse.band, (TileRectangle{0, 0, 960, 1088}));
    EXPECT_EQ(c.views[0].zoom, kFullHd); // drawing the band zooms nothing yet
    out = c.mouse.release(c.model(), c.at(480, 540, true));
    EXPECT_TRUE(out.refresh);
    EXPECT_EQ(c.zoom_level, 50);
    EXPECT_EQ(c.views[0].zoom, (TileRectangle{6, 290, 956, 790}));
    EXPECT_FALSE(c.mouse.band_visible);
    EXPECT_EQ(c.mouse.tracking, 0);
}

TEST(TileMouse, ARectangleWithNothingToShowKeepsTheZoom) {
    Control c;
    c.single_view_of_tile_0();
    c.mouse.wheel(c.model(), 120);
    const TileRectangle before = c.views[0].zoom;
    // A Shift click without a drag draws an empty rectangle.
    c.mouse.press(c.model(), c.at(300, 200, true, true));
    const auto out = c.mouse.release(c.model(), c.at(300, 200, true));
    EXPECT_FALSE(out.refresh);
    EXPECT_EQ(c.zoom_level, 5); // not a level of 100 that the wheel would jump from
    EXPECT_EQ(c.views[0].zoom, before);
    EXPECT_FALSE(c.mouse.band_visible);
    // The gesture stays open until the next press.
    EXPECT_EQ(c.mouse.tracking, 1);
    c.mouse.press(c.model(), c.at(300, 200));
    c.mouse.release(c.model(), c.at(300, 200));
    EXPECT_EQ(c.mouse.tracking, 0);
}

TEST(TileMouse, ARectangleDrawnPastTheWindowEndsAtItsEdge) {
    Control c;
    c.single_view_of_tile_0();
    c.mouse.press(c.model(), c.at(0, 0, true, true));
    c.mouse.release(c.model(), c.at(2000, 3000, true));
    // The whole window: level 0, the rectangle sized in whole percent of the picture.
    EXPECT_EQ(c.zoom_level, 0);
    EXPECT_EQ(c.views[0].zoom, (TileRectangle{10, 40, 1910, 1040}));
}

TEST(TileMouse, DraggingPansFromThePressPointAndStaysInsideThePicture) {
    Control c;
    c.single_view_of_tile_0();
    auto& v = c.views[0];
    c.zoom_level = 50;
    v.zoom = {480, 270, 1440, 810};
    c.mouse.press(c.model(), c.at(500, 300, false, true));
    // f = 50 x 0.5 / 150; the offset is f x 2 x 100 = 33 pixels, and the odd left edge moves on to 514.
    auto out = c.mouse.move(c.model(), c.at(400, 300, false, true));
    EXPECT_TRUE(out.refresh);
    EXPECT_EQ(v.zoom, (TileRectangle{514, 270, 1474, 810}));
    EXPECT_EQ(c.mouse.current_point.x, 400);
    // The release pans from the press point, from where the zoom is now.
    c.mouse.release(c.model(), c.at(500, 0));
    EXPECT_EQ(v.zoom, (TileRectangle{514, 370, 1474, 910}));
    // A long drag stops at the picture's edge, keeping the size.
    c.mouse.press(c.model(), c.at(900, 500, false, true));
    c.mouse.release(c.model(), c.at(-5000, -5000));
    EXPECT_EQ(v.zoom, (TileRectangle{960, 540, 1920, 1080}));
}

TEST(TileMouse, OnlyEveryFourthDragMoveIsWorked) {
    Control c;
    c.single_view_of_tile_0();
    c.zoom_level = 50;
    c.views[0].zoom = {480, 270, 1440, 810};
    c.mouse.press(c.model(), c.at(500, 300, false, true));
    int worked = 0;
    for (int i = 0; i < 12; ++i) {
        if (c.mouse.move(c.model(), c.at(500 - i, 300, false, true)).refresh)
            ++worked;
    }
    EXPECT_EQ(worked, 3);
    // Moves without the button only show the overview.
    c.mouse.release(c.model(), c.at(500, 300));
    c.now = 5000;
    const auto out = c.mouse.move(c.model(), c.at(10, 10));
    EXPECT_FALSE(out.refresh);
    EXPECT_EQ(out.cursor, nivora::MouseCursor::hand);
    EXPECT_EQ(c.mouse.overview_ms, 1500);
    EXPECT_TRUE(c.mouse.overview_tick(5600));
    EXPECT_EQ(c.mouse.overview_ms, 900);
    EXPECT_TRUE(c.mouse.overview_tick(6400));
    EXPECT_FALSE(c.mouse.overview_tick(6600));
    EXPECT_EQ(c.mouse.overview_ms, 0);
}

TEST(TileMouse, InTheLayoutAMoveOnlyHidesTheBand) {
    Control c;
    c.mouse.press(c.model(), c.at(100, 100, false, true));
    c.mouse.band_visible = true;
    const auto out = c.mouse.move(c.model(), c.at(700, 100, false, true));
    EXPECT_FALSE(out.refresh);
    EXPECT_FALSE(c.mouse.band_visible);
    EXPECT_EQ(c.views[0].zoom, kFullHd);
}

TEST(ZoomRect, EvenAlignmentAndClamping) {
    struct Case {
        TileRectangle in, aligned;
    } aligned[] = {{{1, 3, 11, 13}, {2, 4, 12, 14}},
                   {{2, 4, 12, 14}, {2, 4, 12, 14}},
                   {{-3, -1, 7, 9}, {-3, -1, 7, 9}},
                   {{0, 5, 10, 15}, {0, 6, 10, 16}}};
    for (const auto& k : aligned)
        EXPECT_EQ(nivora::even_aligned(k.in), k.aligned);
    struct Clamp {
        TileRectangle in, out;
    } clamps[] = {{{-10, -20, 90, 80}, {0, 0, 100, 100}},
                  {{1850, 1000, 1950, 1100}, {1820, 980, 1920, 1080}},
                  {{100, 100, 200, 200}, {100, 100, 200, 200}}};
    for (const auto& k : clamps)
        EXPECT_EQ(nivora::clamped(k.in, kFullHd), k.out);
}

TEST(ZoomRect, OverviewFramePenWidthAndBandOnTheBuffer) {
    const TileRectangle o = nivora::overview_rect({0, 0, 960, 540});
    EXPECT_EQ(o, (TileRectangle{10, 405, 270, 530}));
    EXPECT_EQ(nivora::overview_frame(o, kFullHd, kFullHd), o);
    EXPECT_EQ(nivora::overview_frame(o, kFullHd, {}), o);
    EXPECT_EQ(nivora::overview_frame(o, kFullHd, {6, 290, 956, 790}), (TileRectangle{10, 438, 140, 497}));
    EXPECT_EQ(nivora::overview_frame(o, {}, kFullHd), TileRectangle{});

    struct Pen {
        ZoomSize client, buffer;
        int width;
    } pens[] = {{{960, 540}, {960, 540}, 2}, {{870, 490}, {960, 540}, 2}, {{700, 540}, {960, 540}, 4},
                {{960, 300}, {960, 540}, 4}, {{400, 200}, {960, 540}, 5}, {{300, 150}, {960, 540}, 6},
                {{200, 100}, {960, 540}, 7}, {{1920, 100}, {960, 540}, 7}};
    for (const auto& k : pens)
        EXPECT_EQ(nivora::zoom_pen_width(k.client, k.buffer), k.width)
            << k.client.width << "x" << k.client.height;

    EXPECT_EQ(nivora::band_on_buffer({960, 1088, 0, 0}, {960, 540}), (TileRectangle{0, 0, 480, 540}));
    EXPECT_EQ(nivora::rubber_band({0, 0}, {480, 540}, {960, 540}), (TileRectangle{0, 0, 960, 1088}));
    EXPECT_EQ(nivora::rubber_band({0, 0}, {480, 540}, {0, 0}), TileRectangle{});
}

} // namespace
