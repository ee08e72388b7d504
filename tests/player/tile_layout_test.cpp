// Split layouts: the cell every position covers in all eighteen modes, and the rules of the
// position maps, selection and tile binding.
#include "player/split_layout.h"
#include "player/tile_rect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivora {
// gtest finds this overload by argument-dependent lookup, so a failed comparison of two
// TileRectangle values prints them as (left,top,right,bottom).
void PrintTo(const TileRectangle& r, std::ostream* os) {
    *os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
} // namespace nivora

namespace {

using nivora::SplitLayout;
using nivora::TileRect;
using nivora::TileRectangle;

// Position p is drawn as kSymbols[p]. Mode 64 uses all 64 symbols, so no mode here can index past
// the end.
constexpr const char* kSymbols = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/";

// mode is the number of positions in the layout. The number of rows is the grid size n, and the
// test checks it against split_grid_size.
struct LayoutGolden {
    int mode;
    std::vector<std::string> rows; // one symbol per cell: the position covering it ('.' none)
};

// Each layout drawn as its grid; a position's symbol is its index in kSymbols.
const std::vector<LayoutGolden> kGoldens = {
    {1, {"0"}},
    {4, {"01", "23"}},
    {8, {"0001", "0002", "0003", "4567"}},
    {9, {"012", "345", "678"}},
    {10, {"0123", "4567", "8899", "8899"}},
    {11, {"00011144", "00011144", "00011155", "22233355", "22233366", "22233366", "778899aa", "778899aa"}},
    {13, {"1234", "5006", "7008", "9abc"}},
    {16, {"0123", "4567", "89ab", "cdef"}},
    {20,
     {"0000000001", "0000000002", "0000000003", "0000000004", "0000000005", "0000000006", "0000000007",
      "0000000008", "0000000009", "abcdefghij"}},
    {21, {"000012", "000034", "000056", "000078", "9abcde", "fghijk"}},
    {25, {"01234", "56789", "abcde", "fghij", "klmno"}},
    {28,
     {"0001112229", "000111222a", "000111222b", "333444555c", "333444555d", "333444555e", "666777888f",
      "666777888g", "666777888h", "ijklmnopqr"}},
    {29, {"12345678", "9000000a", "b000000c", "d000000e", "f000000g", "h000000i", "j000000k", "lmnopqrs"}},
    {32, {"456789ab", "c000111d", "e000111f", "g000111h", "i222333j", "k222333l", "m222333n", "opqrstuv"}},
    {36, {"012345", "6789ab", "cdefgh", "ijklmn", "opqrst", "uvwxyz"}},
    {37, {"9abcdefg", "h001122i", "j001122k", "l334455m", "n334455o", "p667788q", "r667788s", "tuvwxyzA"}},
    {49, {"0123456", "789abcd", "efghijk", "lmnopqr", "stuvwxy", "zABCDEF", "GHIJKLM"}},
    {64, {"01234567", "89abcdef", "ghijklmn", "opqrstuv", "wxyzABCD", "EFGHIJKL", "MNOPQRST", "UVWXYZ+/"}},
};

// One back-buffer size for every mode: 1680 x 840 divides by every grid size (1 to 8 and 10).
constexpr int kWidth = 1680;
// With these sizes no cell size has a remainder. For example, 1680 / 8 = 210, 1680 / 10 = 168, 840
// / 7 = 120 and 840 / 10 = 84, so cell boundaries land on whole pixels in every mode.
constexpr int kHeight = 840;

// Each mode's rectangles are painted into a grid of '.' and compared with the golden. A wrong
// place shows in the final comparison, and an overlap fails at the cell already painted.
TEST(TileRect, EveryModeCoversItsGoldenCellsOnOneBackBuffer) {
    // Pinning the count means a golden dropped from the table fails the test instead of silently
    // leaving a mode unchecked.
    ASSERT_EQ(kGoldens.size(), 18u);
    for (const auto& g : kGoldens) {
        SCOPED_TRACE("mode " + std::to_string(g.mode));
        ASSERT_TRUE(nivora::is_split_mode(g.mode));
        const int n = static_cast<int>(g.rows.size());
        ASSERT_EQ(nivora::split_grid_size(g.mode), n);
        // For example, mode 10 uses a grid of 4, so a cell is 420 x 210.
        const int cw = kWidth / n;
        const int ch = kHeight / n;
        std::vector<std::string> drawn(static_cast<std::size_t>(n),
                                       std::string(static_cast<std::size_t>(n), '.'));
        // A mode's positions run from 0 to mode - 1, and every one of them must get a non-empty
        // rectangle.
        for (int p = 0; p < g.mode; ++p) {
            const TileRectangle r = TileRect(p, g.mode, kWidth, kHeight);
            ASSERT_FALSE(r.empty()) << "position " << p;
            // Every rectangle lies on cell boundaries.
            ASSERT_EQ(r.left % cw, 0);
            ASSERT_EQ(r.right % cw, 0);
            ASSERT_EQ(r.top % ch, 0);
            ASSERT_EQ(r.bottom % ch, 0);
            // Pixel edges are turned into cell ranges. For mode 8, position 0 is {0,0,1260,630}
            // with 420 x 210 cells, which gives rows 0 to 2 and columns 0 to 2: the 3 x 3 block of
            // '0'.
            for (int row = r.top / ch; row < r.bottom / ch; ++row)
                for (int col = r.left / cw; col < r.right / cw; ++col) {
                    auto& cell = drawn[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
                    // A cell painted twice means two positions share it.
                    ASSERT_EQ(cell, '.') << "positions overlap at " << row << "," << col;
                    cell = kSymbols[p];
                }
        }
        // A cell that no position covers keeps its '.', and no golden contains one, so a gap fails
        // here.
        EXPECT_EQ(drawn, g.rows);
    }
}

TEST(TileRect, PixelRectanglesOfSomePositions) {
    struct Case {
        int position, mode;
        TileRectangle want;
    };
    // Worked example for mode 29: the grid is 8 with cells of 210 x 105. Position 0 spans columns
    // and rows 1 to 6, giving {210,105,7*210,7*105} = {210,105,1470,735}. For mode 20 on the grid
    // of 10, 9 cells of 168 x 84 give {0,0,1512,756}.
    const Case cases[] = {
        {0, 1, {0, 0, 1680, 840}},      {3, 4, {840, 420, 1680, 840}},  {0, 8, {0, 0, 1260, 630}},
        {7, 8, {1260, 630, 1680, 840}}, {9, 10, {840, 420, 1680, 840}}, {0, 20, {0, 0, 1512, 756}},
        {0, 29, {210, 105, 1470, 735}}, {8, 9, {1120, 560, 1680, 840}}, {63, 64, {1470, 735, 1680, 840}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TileRect(c.position, c.mode, kWidth, kHeight), c.want) << c.mode << "/" << c.position;
}

// Integer division gives 1921 / 2 = 960 and 1081 / 2 = 540. The right edge therefore ends at 1920
// and the bottom at 1080, leaving column 1920 and row 1080 outside every tile.
TEST(TileRect, OddBackBufferLeavesTheLastPixelsToNoPosition) {
    // 1921 x 1081 in four tiles: cells of 960 x 540.
    EXPECT_EQ(TileRect(0, 4, 1921, 1081), (TileRectangle{0, 0, 960, 540}));
    EXPECT_EQ(TileRect(3, 4, 1921, 1081), (TileRectangle{960, 540, 1920, 1080}));
}

// -1 maps to 3, so the position wraps to a non-negative remainder, unlike C++'s % operator, which
// gives -1.
TEST(TileRect, PositionIsTakenModuloTheModeAndUnknownModesAreEmpty) {
    EXPECT_EQ(TileRect(5, 4, 100, 100), TileRect(1, 4, 100, 100));
    EXPECT_EQ(TileRect(-1, 4, 100, 100), TileRect(3, 4, 100, 100));
    // Any mode that is not one of the eighteen, including zero and negative modes, yields an empty
    // rectangle rather than a layout.
    for (int mode : {0, 2, 3, 5, 12, 17, 65, -4})
        EXPECT_TRUE(TileRect(0, mode, 100, 100).empty()) << mode;
}

// --- split mode and position maps ---

TEST(SplitLayout, StartsInSixteenWithIdentityMaps) {
    SplitLayout s;
    EXPECT_EQ(s.split_mode, 16);
    EXPECT_EQ(s.max_split_mode, 16);
    // layout_map has only four entries, so only the first four positions can map to a tile.
    EXPECT_EQ(s.layout_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    // Positions 4..15 of the start layout have no tile and are never looked up in the maps.
    EXPECT_EQ(s.tile_at_position(4), -1);
    EXPECT_EQ(s.tile_at_position(15), -1);
    EXPECT_FALSE(s.position_selected(4));
}

// Lowering the maximum to 4 also pulls the current mode down from 16 to 4. After that, asking for
// 16 returns -1 and the mode stays as it was.
TEST(SplitLayout, MaximumFourSwitchesToFourAndRefusesSixteen) {
    SplitLayout s;
    EXPECT_TRUE(s.set_max_split_mode(4));
    EXPECT_EQ(s.split_mode, 4);
    EXPECT_EQ(s.set_split_mode(0, 16), -1);
    EXPECT_EQ(s.split_mode, 4);
}

// The first argument names the tile to show. Single view rotates the map so that tile comes first
// ({2,3,0,1}) and records the mode it left in previous_split_mode. A return of 1 means the switch
// happened.
TEST(SplitLayout, SingleViewOfTileTwoRotatesTheLayout) {
    SplitLayout s;
    s.set_max_split_mode(4);
    EXPECT_EQ(s.set_split_mode(2, 1), 1);
    EXPECT_EQ(s.split_mode, 1);
    EXPECT_EQ(s.layout_map, (std::array<std::int32_t, 4>{2, 3, 0, 1}));
    EXPECT_EQ(s.first_tile, 2);
    EXPECT_EQ(s.previous_split_mode, 4);
    // Back to four: the maximum starts at index 0.
    EXPECT_EQ(s.set_split_mode(2, 4), 1);
    EXPECT_EQ(s.layout_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(s.previous_split_mode, 4);
}

// A refused mode returns -1 and leaves both the mode and the layout map as they were.
TEST(SplitLayout, InvalidModesChangeNothing) {
    SplitLayout s;
    for (int mode : {0, 2, 5, 17, -1, 100}) {
        EXPECT_EQ(s.set_split_mode(1, mode), -1);
        EXPECT_EQ(s.split_mode, 16);
        EXPECT_EQ(s.layout_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    }
}

// Only a permutation of 0 to 3 is accepted. A duplicate, a 4 or a -1 is refused, and the decoder
// map keeps its identity.
TEST(SplitLayout, InitScreenPositionChecksEntries) {
    SplitLayout s;
    EXPECT_FALSE(s.init_screen_position({0, 1, 2, 2}));
    EXPECT_FALSE(s.init_screen_position({0, 1, 2, 4}));
    EXPECT_FALSE(s.init_screen_position({-1, 1, 2, 3}));
    EXPECT_EQ(s.decoder_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    // An accepted map is copied into both maps, and first_tile becomes its first entry.
    EXPECT_TRUE(s.init_screen_position({3, 2, 1, 0}));
    EXPECT_EQ(s.decoder_map, (std::array<std::int32_t, 4>{3, 2, 1, 0}));
    EXPECT_EQ(s.layout_map, (std::array<std::int32_t, 4>{3, 2, 1, 0}));
    EXPECT_EQ(s.first_tile, 3);
    // With the reversed map, tile 3 sits at position 0 and position 0 holds tile 3. Any argument
    // outside 0 to 3 returns -1.
    EXPECT_EQ(s.real_position(3), 0);
    EXPECT_EQ(s.dec_position(0), 3);
    EXPECT_EQ(s.dragdrop_position(1), 2);
    EXPECT_EQ(s.real_position(4), -1);
    EXPECT_EQ(s.dec_position(-1), -1);
    EXPECT_EQ(s.dragdrop_position(4), -1);
    // Resetting brings back the identity maps and first_tile 0.
    s.reset_position_maps();
    EXPECT_EQ(s.decoder_map, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(s.first_tile, 0);
}

// Selecting position 0 again returns 0, because 0 is selected at start. A change returns 1, and an
// out-of-range position returns -1 while the selection stays on 3.
TEST(SplitLayout, SelectPosRangeAndChange) {
    SplitLayout s;
    EXPECT_EQ(s.set_select_pos(0), 0);
    EXPECT_EQ(s.set_select_pos(3), 1);
    EXPECT_EQ(s.set_select_pos(4), -1);
    EXPECT_EQ(s.set_select_pos(-1), -1);
    EXPECT_EQ(s.selected_tile, 3);
    EXPECT_TRUE(s.position_selected(3));
}

// --- binding ---

TEST(SplitLayout, BindRangesCompareUnsigned) {
    // Tile, second and third arguments must stay below 4, 64 and 16. A -1 is refused by the same
    // check.
    SplitLayout s;
    EXPECT_EQ(s.bind_tile(4, 0, 0, 1), -1);
    EXPECT_EQ(s.bind_tile(0, 64, 0, 1), -1);
    EXPECT_EQ(s.bind_tile(0, 0, 16, 1), -1);
    EXPECT_EQ(s.bind_tile(-1, 0, 0, 1), -1);
    EXPECT_EQ(s.bind_tile(3, 63, 15, 1), 0);
    // The second argument is packed into the high 16 bits and the third into the low bits: 63 *
    // 65536 + 15 = 4128783.
    EXPECT_EQ(s.screen_channel_info(3), (63 << 16) | 15);
    EXPECT_EQ(s.screen_channel_info(4), -1);
}

// The first tile bound to pair (5,1) decodes it. The second follows it with source_tile 0. A last
// argument of 0 unbinds tile 0, after which tile 1 decodes for itself.
TEST(SplitLayout, SharedPairMakesSecondTileFollowTheFirstAndPromotesOnUnbind) {
    SplitLayout s;
    ASSERT_EQ(s.bind_tile(0, 5, 1, 1), 0);
    ASSERT_EQ(s.bind_tile(1, 5, 1, 1), 0);
    EXPECT_EQ(s.bindings[1].primary, 0);
    EXPECT_EQ(s.bindings[1].source_tile, 0);
    ASSERT_EQ(s.bind_tile(0, 0, 0, 0), 0);
    EXPECT_FALSE(s.bindings[0].bound());
    EXPECT_EQ(s.bindings[0].primary, 1);
    EXPECT_EQ(s.bindings[1].primary, 1);
    EXPECT_EQ(s.bindings[1].source_tile, 1);
}

// Three tiles share pair (2,0).
TEST(SplitLayout, PromotionPointsEveryFollowerAtTheNewPrimary) {
    SplitLayout s;
    for (int t = 0; t < 3; ++t)
        ASSERT_EQ(s.bind_tile(t, 2, 0, 1), 0);
    // Tile 0 moves to another pair: tile 1 takes over, tile 2 follows it.
    ASSERT_EQ(s.bind_tile(0, 3, 0, 1), 0);
    EXPECT_EQ(s.bindings[0].primary, 1);
    EXPECT_EQ(s.bindings[1].primary, 1);
    EXPECT_EQ(s.bindings[1].source_tile, 1);
    EXPECT_EQ(s.bindings[2].primary, 0);
    EXPECT_EQ(s.bindings[2].source_tile, 1);
}

TEST(SplitLayout, RebindingAPrimaryToItsOwnPairKeepsItDecoding) {
    SplitLayout s;
    ASSERT_EQ(s.bind_tile(0, 1, 0, 1), 0);
    ASSERT_EQ(s.bind_tile(1, 1, 0, 1), 0);
    ASSERT_EQ(s.bind_tile(0, 1, 0, 1), 0);
    // Exactly one primary for the pair, and every follower points at it.
    const int primaries = s.bindings[0].primary + s.bindings[1].primary;
    EXPECT_EQ(primaries, 1);
    const int primary = s.bindings[0].primary ? 0 : 1;
    EXPECT_EQ(s.bindings[0].source_tile, primary);
    EXPECT_EQ(s.bindings[1].source_tile, primary);
}

// Distinct pairs mean no sharing, so each tile is its own primary and source.
TEST(SplitLayout, ViewerSetUpBindsEachTileToItsStream) {
    SplitLayout s;
    s.set_max_split_mode(4);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(s.bind_tile(i, i, 0, 1), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.bindings[static_cast<std::size_t>(i)].primary, 1);
        EXPECT_EQ(s.bindings[static_cast<std::size_t>(i)].source_tile, i);
    }
}

} // namespace
