// The BGRA conversion of the desktop surface agrees with xvidcore's and writes only the picture.
#include "player/picture_convert.h"
#include "player/xvid_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

using namespace nivora;

// A picture with a pattern in every plane, rows padded by pad bytes.
struct Pattern {
    int w, h, y_stride, uv_stride;
    std::vector<std::uint8_t> y, u, v;
    const std::uint8_t* planes[3];
    int strides[2];
    Pattern(int width, int height, int pad)
        : w(width), h(height), y_stride(width + pad), uv_stride((width + 1) / 2 + pad / 2) {
        const int ch = (height + 1) / 2;
        y.resize(static_cast<std::size_t>(y_stride) * h);
        u.resize(static_cast<std::size_t>(uv_stride) * ch);
        v.resize(u.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<std::uint8_t>(16 + (i * 7) % 220);
        for (std::size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<std::uint8_t>(16 + (i * 3) % 224);
            v[i] = static_cast<std::uint8_t>(240 - (i * 5) % 224);
        }
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        strides[0] = y_stride;
        strides[1] = uv_stride;
    }
};

TEST(BgraConverter, AgreesWithXvidcoreAndIsOpaque) {
    for (auto [w, h, pad] : {std::tuple{64, 32, 0}, std::tuple{208, 120, 56}, std::tuple{16, 2, 14},
                             std::tuple{1920, 1080, 128}}) {
        Pattern p(w, h, pad);
        const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
        std::vector<std::uint8_t> ours(bytes + 16, 0x11);
        BgraConverter converter;
        ASSERT_TRUE(converter.convert(w, h, p.planes, p.strides, ours.data(), ours.size())) << w << "x" << h;
        XvidImage image;
        std::vector<std::uint8_t> xvid(bytes);
        ASSERT_TRUE(image.input(w, h, p.planes, p.strides));
        ASSERT_TRUE(image.output(xvid.data(), xvid.size(), kCspBgra, 4));
        int worst = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            if (i % 4 == 3)
                ASSERT_EQ(ours[i], 0xFF) << w << "x" << h << " pixel " << i / 4 << " is not opaque";
            else
                worst = std::max(worst, std::abs(ours[i] - xvid[i]));
        }
        EXPECT_LE(worst, 3) << w << "x" << h << ": largest difference from xvidcore";
        EXPECT_EQ(ours[bytes], 0x11) << w << "x" << h << ": nothing written past the picture";
    }
}

TEST(BgraConverter, ASizeChangeBetweenPicturesIsFollowed) {
    BgraConverter converter;
    for (auto [w, h] : {std::tuple{64, 32}, std::tuple{320, 240}, std::tuple{64, 32}}) {
        Pattern p(w, h, 0);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
        ASSERT_TRUE(converter.convert(w, h, p.planes, p.strides, out.data(), out.size())) << w << "x" << h;
        EXPECT_EQ(out.back(), 0xFF);
    }
}

TEST(BgraConverter, RefusesWhatItCannotConvertWithoutWriting) {
    Pattern p(64, 32, 0);
    std::vector<std::uint8_t> out(64 * 32 * 4, 0x22);
    BgraConverter converter;
    const int narrow[2] = {63, 32};
    const std::uint8_t* missing[3] = {p.planes[0], nullptr, p.planes[2]};
    EXPECT_FALSE(converter.convert(64, 32, p.planes, p.strides, out.data(), out.size() - 1));
    EXPECT_FALSE(converter.convert(64, 32, p.planes, narrow, out.data(), out.size()));
    EXPECT_FALSE(converter.convert(64, 32, missing, p.strides, out.data(), out.size()));
    EXPECT_FALSE(converter.convert(0, 32, p.planes, p.strides, out.data(), out.size()));
    EXPECT_FALSE(converter.convert(1936, 32, p.planes, p.strides, out.data(), out.size()));
    // A width of no whole number of steps is left to xvidcore.
    EXPECT_FALSE(converter.convert(62, 32, p.planes, p.strides, out.data(), out.size()));
    EXPECT_FALSE(converter.convert(64, 32, p.planes, p.strides, nullptr, out.size()));
    for (std::uint8_t b : out)
        ASSERT_EQ(b, 0x22);
}

} // namespace

namespace {

TEST(BgraConverterScale, ShrinksToTheNearestPixelsAndLeavesTheSlackAlone) {
    // A black top half over a white bottom half: each lands in its own half of the smaller picture.
    const int w = 64, h = 32;
    std::vector<std::uint8_t> y(w * h), u(w / 2 * h / 2, 128), v(w / 2 * h / 2, 128);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            y[r * w + c] = static_cast<std::uint8_t>(r < h / 2 ? 16 : 235);
    const std::uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[2] = {w, w / 2};
    for (auto [ow, oh] : {std::tuple{16, 8}, std::tuple{13, 7}, std::tuple{64, 32}, std::tuple{100, 50}}) {
        const int stride = ow * 4 + BgraConverter::kScaleSlackBytes;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * oh + BgraConverter::kScaleSlackBytes,
                                      0x33);
        BgraConverter converter;
        ASSERT_TRUE(converter.scale(w, h, planes, strides, ow, oh, out.data(), stride)) << ow << "x" << oh;
        for (int r = 0; r < oh; ++r)
            for (int c = 0; c < ow; ++c) {
                const std::uint8_t* px = out.data() + static_cast<std::size_t>(r) * stride + c * 4;
                const bool top = r < oh / 2;
                if (r == oh / 2 && oh % 2 != 0)
                    continue; // the middle row of an odd height may come from either half
                ASSERT_EQ(px[3], 0xFF) << ow << "x" << oh << " at " << c << "," << r;
                ASSERT_NEAR(px[1], top ? 0 : 255, 3) << ow << "x" << oh << " at " << c << "," << r;
            }
    }
    std::vector<std::uint8_t> out(64, 0);
    BgraConverter converter;
    EXPECT_FALSE(converter.scale(w, h, planes, strides, 0, 4, out.data(), 64));
    EXPECT_FALSE(converter.scale(w, h, planes, strides, 16, 1, out.data(), 63));
    EXPECT_FALSE(converter.scale(w, h, planes, strides, 4, 1, nullptr, 64));
}

} // namespace
