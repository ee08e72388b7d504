// The picture print's arithmetic: page scale in single precision, placement, row order and the
// three-byte work buffer.
#include "print_picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace trevik;

TEST(PrintPlacement, PagesOfThePrintEdgeCases) {
    struct Case {
        int page_w, page_h, orientation, pic_w, pic_h;
        PrintPlacement want;
    } cases[] = {
        {4800, 6600, kOrientationPortrait, 1920, 1080, {0, 0, 4800, 2700}},
        {6600, 4800, kOrientationLandscape, 1920, 1080, {0, 0, 6600, 3712}},
        // 4960 / 1920 in single precision lies a little below the exact quotient.
        {4960, 7016, kOrientationPortrait, 1920, 1080, {0, 0, 4959, 2789}},
        // Any width fills the shorter side; on a page wider than tall the picture is centred.
        {4800, 6600, kOrientationPortrait, 1280, 720, {0, 0, 4800, 2700}},
        {6600, 4800, kOrientationPortrait, 1920, 1080, {900, 0, 4800, 2700}},
        // Unknown orientation or no picture: nothing to print.
        {4800, 6600, 0, 1920, 1080, {2400, 0, 0, 0}},
        {4800, 6600, kOrientationPortrait, 0, 0, {2400, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const PrintPlacement p = print_placement(c.page_w, c.page_h, c.pic_w, c.pic_h, c.orientation);
        EXPECT_EQ(p.x, c.want.x) << c.page_w << "x" << c.page_h;
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.width, c.want.width) << c.page_w << "x" << c.page_h;
        EXPECT_EQ(p.height, c.want.height) << c.page_w << "x" << c.page_h;
    }
    EXPECT_FLOAT_EQ(print_scale_factor(4800, 6600, 1920, kOrientationPortrait), 2.5f);
    EXPECT_FLOAT_EQ(print_scale_factor(6600, 4800, 1920, kOrientationLandscape), 3.4375f);
    EXPECT_EQ(print_scale_factor(4960, 7016, 1920, kOrientationPortrait), 4960.0f / 1920.0f);
    EXPECT_LT(static_cast<double>(print_scale_factor(4960, 7016, 1920, kOrientationPortrait)),
              4960.0 / 1920.0);
}

TEST(UprightRows, ReversesTheRowOrder) {
    // Three rows of two 32-bit pixels, bottom row first.
    std::vector<std::uint8_t> src(24);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> out(24, 0xEE);
    ASSERT_TRUE(upright_rows(src.data(), src.size(), 2, 3, 32, out.data(), out.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8),
              std::vector<std::uint8_t>(src.begin() + 16, src.end()));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 16, out.end()),
              std::vector<std::uint8_t>(src.begin(), src.begin() + 8));
    // Sizes beyond either buffer are refused and nothing changes.
    std::vector<std::uint8_t> small(20, 0xEE);
    EXPECT_FALSE(upright_rows(src.data(), src.size(), 2, 3, 32, small.data(), small.size()));
    EXPECT_EQ(small, std::vector<std::uint8_t>(20, 0xEE));
    EXPECT_FALSE(upright_rows(src.data(), 20, 2, 3, 32, out.data(), out.size()));
    EXPECT_FALSE(upright_rows(src.data(), src.size(), 0, 3, 32, out.data(), out.size()));
}

TEST(PrintWorkBuffer, ThreeBytesPerPixelInRedGreenBlueOrder) {
    // Two pixels: B, G, R, X each.
    const std::vector<std::uint8_t> src = {10, 20, 30, 0xFF, 40, 50, 60, 0xFF};
    const auto work = print_work_buffer(src.data(), src.size(), 2, 1);
    ASSERT_EQ(work.size(), (1u + 8u) * 2u * 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(work.begin(), work.begin() + 6),
              (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40}));
    for (std::size_t i = 6; i < work.size(); ++i)
        ASSERT_EQ(work[i], 0xFF) << i;
    EXPECT_TRUE(print_work_buffer(src.data(), src.size(), 0, 0).empty());
    EXPECT_TRUE(print_work_buffer(src.data(), src.size(), 3, 1).empty()); // beyond the source
}

} // namespace
