// The partition bar's arithmetic: share widths, filled rectangles, labels for every preset.
#include "partition_layout.h"

#include <gtest/gtest.h>

namespace {

// Gathers each segment's drawn fill width in segment order, so one comparison checks every segment
// at once.
std::vector<int> fill_widths(const setup::PartitionLayout& l) {
    std::vector<int> out;
    for (const auto& s : l.segments)
        out.push_back(s.fill.w);
    return out;
}

// Gathers each segment's label in segment order; an empty string stands for a segment drawn
// without text.
std::vector<std::string> labels(const setup::PartitionLayout& l) {
    std::vector<std::string> out;
    for (const auto& s : l.segments)
        out.push_back(s.label);
    return out;
}

} // namespace

// A 400 by 20 bar: the shares are 20%, 20%, 30% and 30% of 400, and the fills sit inside a
// two-pixel inset, so 20 high leaves 16.
TEST(PartitionLayout, PresetA) {
    const auto l = setup::partition_layout("A", 400, 20);
    EXPECT_EQ(l.widths, (std::array<int, 4>{80, 80, 120, 120}));
    // The first fill is as wide as its share, while each later fill is one pixel narrower (80
    // becomes 79, 120 becomes 119).
    EXPECT_EQ(fill_widths(l), (std::vector<int>{80, 79, 119, 119}));
    EXPECT_EQ(labels(l), (std::vector<std::string>{"D.N(20%)", "D.S(20%)", "P.M(30%)", "P.S(30%)"}));
    // Two pixels in; each segment starts where the previous share ends.
    EXPECT_EQ(l.segments[0].fill, (setup::PxRect{2, 2, 80, 16}));
    // Fill x is 2 plus the shares before it: 2 + 80 = 82.
    EXPECT_EQ(l.segments[1].fill.x, 82);
    EXPECT_EQ(l.segments[2].fill.x, 162);
    // 2 + 80 + 80 + 120 = 282.
    EXPECT_EQ(l.segments[3].fill.x, 282);
    EXPECT_EQ(l.segments[0].label_rect, (setup::PxRect{2, 2, 80, 16}));
    EXPECT_EQ(l.segments[3].label_rect, l.segments[3].fill);
    EXPECT_EQ(l.segments[0].rgb, 0xB3B1E2u);
    EXPECT_EQ(l.segments[3].rgb, 0xFF0000u);
}

// Preset B's widths do not follow its label percentages: 68 is 1.7 tenths of 400 (17%) while the
// label says 10%.
TEST(PartitionLayout, PresetBDrawsItsOwnWidths) {
    const auto l = setup::partition_layout("B", 400, 20);
    EXPECT_EQ(l.widths, (std::array<int, 4>{68, 104, 136, 92}));
    EXPECT_EQ(labels(l), (std::vector<std::string>{"D.N(10%)", "D.S(30%)", "P.M(40%)", "P.S(20%)"}));
}

TEST(PartitionLayout, PresetC) {
    const auto l = setup::partition_layout("C", 400, 20);
    // Shares of 40%, 20%, 20% and 20% of 400; as in preset A, every fill after the first loses one
    // pixel.
    EXPECT_EQ(l.widths, (std::array<int, 4>{160, 80, 80, 80}));
    EXPECT_EQ(fill_widths(l), (std::vector<int>{160, 79, 79, 79}));
}

TEST(PartitionLayout, PresetDAndOtherLetters) {
    const auto d = setup::partition_layout("D", 400, 20);
    // Preset D has only two segments, with shares of 240 and 160, and the second fill drawn as
    // 159.
    EXPECT_EQ(fill_widths(d), (std::vector<int>{240, 159}));
    EXPECT_EQ(labels(d), (std::vector<std::string>{"D.N(60%)", "D.S(40%)"}));
    // Any other letter, including a lowercase one, an empty string or two letters, gets D's
    // geometry but no label text.
    for (const char* letter : {"a", "E", "", "AB"}) {
        const auto o = setup::partition_layout(letter, 400, 20);
        EXPECT_EQ(fill_widths(o), (std::vector<int>{240, 159})) << letter;
        EXPECT_EQ(labels(o), (std::vector<std::string>{"", ""})) << letter;
    }
}

TEST(PartitionLayout, RoundsShares) {
    // 402 / 10 = 40.2: 1.7 * 40.2 + 0.5 = 68.84 → 68; 2.6 * 40.2 + 0.5 = 105.02 → 105.
    const auto l = setup::partition_layout("B", 402, 20);
    // 3.4 * 40.2 + 0.5 = 137.18 gives 137, and 2.3 * 40.2 + 0.5 = 92.96 gives 92.
    EXPECT_EQ(l.widths, (std::array<int, 4>{68, 105, 137, 92}));
    // Too small to draw anything.
    EXPECT_TRUE(setup::partition_layout("A", 0, 20).segments.empty());
    // A height of 4 leaves nothing inside the two-pixel inset on both sides, just as a width of 0
    // does.
    EXPECT_TRUE(setup::partition_layout("A", 400, 4).segments.empty());
}
