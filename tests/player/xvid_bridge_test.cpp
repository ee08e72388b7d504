// Colour conversion of planar 4:2:0 pictures into the surface layouts.
#include "player/xvid_bridge.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace nivora;

struct Planes {
    std::vector<std::uint8_t> y, u, v;
    int y_stride, uv_stride;
    Planes(int w, int h, std::uint8_t yv, std::uint8_t uv, std::uint8_t vv, int pad = 0)
        : y_stride(w + pad), uv_stride((w + 1) / 2 + pad / 2) {
        y.assign(static_cast<std::size_t>(y_stride) * h, yv);
        u.assign(static_cast<std::size_t>(uv_stride) * ((h + 1) / 2), uv);
        v.assign(static_cast<std::size_t>(uv_stride) * ((h + 1) / 2), vv);
    }
    // The arrays are members so the returned pointers stay valid while the Planes lives; each call
    // reloads them from the vectors.
    const std::uint8_t* planes[3] = {};
    const std::uint8_t* const* get() {
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        return planes;
    }
    int strides[2] = {};
    const int* get_strides() {
        strides[0] = y_stride;
        strides[1] = uv_stride;
        return strides;
    }
};

TEST(XvidImage, WhiteBecomesOpaqueWhiteBgraAtEverySize) {
    // The sizes mix odd widths and heights, padded strides and the 1920x1088 upper bound, which
    // the next test shows is accepted.
    for (auto [w, h, pad] : {std::tuple{64, 32, 0}, std::tuple{64, 32, 64}, std::tuple{18, 4, 10},
                             std::tuple{200, 121, 56}, std::tuple{17, 5, 0}, std::tuple{1920, 1088, 128}}) {
        Planes p(w, h, 235, 128, 128, pad);
        XvidImage image;
        ASSERT_TRUE(image.input(w, h, p.get(), p.get_strides())) << w << "x" << h;
        // The 16 bytes after the picture hold the marker 0x11, which the check after the loop
        // reads to catch writes past the end.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4 + 16, 0x11);
        ASSERT_TRUE(image.output(out.data(), out.size(), kCspBgra, 4));
        // The test allows 253 rather than exactly 255, so conversion rounding does not fail it.
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h * 4; ++i)
            ASSERT_GE(out[i], 253) << w << "x" << h << " byte " << i;
        EXPECT_EQ(out[static_cast<std::size_t>(w) * h * 4], 0x11)
            << w << "x" << h << ": nothing written past the picture";
    }
}

TEST(XvidImage, WritesThePackedLayoutsOfTheSurface) {
    Planes p(16, 16, 235, 128, 128);
    XvidImage image;
    ASSERT_TRUE(image.input(16, 16, p.get(), p.get_strides()));
    std::vector<std::uint8_t> bgr(16 * 16 * 3);
    ASSERT_TRUE(image.output(bgr.data(), bgr.size(), kCspBgr, 3));
    EXPECT_GE(bgr[0], 253);
    EXPECT_GE(bgr.back(), 253);
    std::vector<std::uint8_t> rgb565(16 * 16 * 2);
    ASSERT_TRUE(image.output(rgb565.data(), rgb565.size(), kCspRgb565, 2));
    // The two bytes are joined low byte first, and all 16 bits set is the expected white.
    EXPECT_EQ(rgb565[0] | (rgb565[1] << 8), 0xFFFF);
    EXPECT_FALSE(image.output(rgb565.data(), rgb565.size() - 1, kCspRgb565, 2)) << "too small a buffer";
}

TEST(XvidImage, RefusesPicturesLargerThanATileOrWithoutPlanes) {
    // The 1936 width here and the 1090 height below both exceed the 1920x1088 accepted earlier.
    Planes p(1936, 16, 16, 128, 128);
    XvidImage image;
    EXPECT_FALSE(image.input(1936, 16, p.get(), p.get_strides()));
    EXPECT_FALSE(image.input(16, 1090, p.get(), p.get_strides()));
    EXPECT_FALSE(image.input(15, 16, p.get(), p.get_strides())) << "narrower than a macroblock";
    const std::uint8_t* missing[3] = {p.y.data(), nullptr, p.v.data()};
    EXPECT_FALSE(image.input(16, 16, missing, p.get_strides()));
    std::vector<std::uint8_t> out(64);
    // Every input call above was refused, so there is no picture to convert.
    EXPECT_FALSE(image.output(out.data(), out.size(), kCspBgra, 4)) << "no accepted input";
}

TEST(XvidImage, BytesPerPixelFollowTheColourSpace) {
    // Each pair is a colour-space value and the bytes per pixel expected for it, asked for with 24
    // as the second argument.
    const std::pair<int, int> table[] = {{8, 2},   {16, 2},  {32, 2},     {1024, 2}, {2048, 2},   {64, 4},
                                         {128, 4}, {256, 4}, {0x8000, 4}, {512, 3},  {0x10000, 3}};
    for (auto [csp, bpp] : table)
        EXPECT_EQ(xvid_bytes_per_pixel(csp, 24), bpp) << csp;
}

} // namespace
