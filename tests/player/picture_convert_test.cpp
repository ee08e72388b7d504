// libswscale's conversion agrees with xvidcore's within 2 levels per channel on every layout it
// takes, and writes only the picture.
#include "player/picture_convert.h"
#include "player/xvid_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

using namespace nivora;

// A picture with a pattern over the whole legal range in every plane, rows padded by pad bytes.
struct Pattern {
    // Y rows are width + pad bytes, and chroma rows are half the width rounded up plus half the
    // pad. For example, 208x120 with pad 56 gives y_stride 264, uv_stride 104 + 28 = 132, and 60
    // chroma rows.
    int w, h, y_stride, uv_stride;
    std::vector<std::uint8_t> y, u, v;
    // planes points into this object's own vectors, so the pointers stay valid only while y, u and
    // v are neither resized nor destroyed. A copy of a Pattern would still point at the original's
    // data.
    const std::uint8_t* planes[3];
    // There are only two strides because U and V share uv_stride. That is the form convert and
    // XvidImage::input both take.
    int strides[2];
    Pattern(int width, int height, int pad)
        : w(width), h(height), y_stride(width + pad), uv_stride((width + 1) / 2 + pad / 2) {
        // Chroma row count rounds up, so a height of 2 gives one chroma row.
        const int ch = (height + 1) / 2;
        y.resize(static_cast<std::size_t>(y_stride) * h);
        u.resize(static_cast<std::size_t>(uv_stride) * ch);
        v.resize(u.size());
        // Every byte is filled, including the row padding. Y runs 16..235, U runs 16..240, and V
        // runs 240 down to 16, so each plane stays within the legal video range.
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<std::uint8_t>(16 + (i * 7) % 220);
        for (std::size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<std::uint8_t>(16 + (i * 3) % 225);
            v[i] = static_cast<std::uint8_t>(240 - (i * 5) % 225);
        }
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        strides[0] = y_stride;
        strides[1] = uv_stride;
    }
};

TEST(PictureConverter, AgreesWithXvidcoreOnEveryLayoutItTakes) {
    // Each output layout is paired with its bytes per pixel. bpp sizes the packed output and marks
    // BGRA's alpha byte.
    for (auto [csp, bpp] : {std::tuple{kCspBgra, 4}, std::tuple{kCspBgr, 3}, std::tuple{kCspYuy2, 2}}) {
        ASSERT_TRUE(PictureConverter::handles(csp)) << csp;
        // The sizes cover no padding, odd padding, a 16x2 picture with a single chroma row, and a
        // full 1920x1080 picture.
        for (auto [w, h, pad] : {std::tuple{64, 32, 0}, std::tuple{208, 120, 56}, std::tuple{16, 2, 14},
                                 std::tuple{1920, 1080, 128}}) {
            SCOPED_TRACE(testing::Message() << "colour space " << csp << ", " << w << "x" << h);
            Pattern p(w, h, pad);
            // The output is tightly packed, w * h * bpp bytes with no row padding.
            const std::size_t bytes = static_cast<std::size_t>(w) * h * bpp;
            // Sixteen guard bytes of 0x11 follow the picture. convert is given the whole size, so
            // it must stop at the picture's end by itself.
            std::vector<std::uint8_t> ours(bytes + 16, 0x11);
            PictureConverter converter;
            ASSERT_TRUE(converter.convert(w, h, p.planes, p.strides, csp, ours.data(), ours.size()));
            XvidImage image;
            std::vector<std::uint8_t> xvid(bytes);
            ASSERT_TRUE(image.input(w, h, p.planes, p.strides));
            ASSERT_TRUE(image.output(xvid.data(), xvid.size(), csp, bpp));
            int worst = 0;
            for (std::size_t i = 0; i < bytes; ++i) {
                // Every fourth BGRA byte is alpha. It must be 0xFF and is left out of the
                // comparison with xvidcore.
                if (bpp == 4 && i % 4 == 3)
                    ASSERT_EQ(ours[i], 0xFF) << "pixel " << i / 4 << " is not opaque";
                else
                    worst = std::max(worst, std::abs(ours[i] - xvid[i]));
            }
            EXPECT_LE(worst, 2) << "largest difference from xvidcore";
            EXPECT_EQ(ours[bytes], 0x11) << "nothing written past the picture";
        }
    }
}

TEST(PictureConverter, LeavesSixteenBitPixelsToXvidcore) {
    // RGB565 is refused both by handles and by convert, and the buffer must keep its 0x22 fill.
    EXPECT_FALSE(PictureConverter::handles(kCspRgb565));
    Pattern p(64, 32, 0);
    std::vector<std::uint8_t> out(64 * 32 * 2, 0x22);
    PictureConverter converter;
    EXPECT_FALSE(converter.convert(64, 32, p.planes, p.strides, kCspRgb565, out.data(), out.size()));
    for (std::uint8_t b : out)
        ASSERT_EQ(b, 0x22);
}

TEST(PictureConverter, ASizeOrLayoutChangeBetweenPicturesIsFollowed) {
    PictureConverter converter;
    // A single converter is reused over a size change, a layout change, and a return to the first
    // settings. Any state it keeps must follow each picture.
    for (auto [w, h, csp] : {std::tuple{64, 32, kCspBgra}, std::tuple{320, 240, kCspBgra},
                             std::tuple{320, 240, kCspBgr}, std::tuple{64, 32, kCspBgra}}) {
        Pattern p(w, h, 0);
        const int bpp = csp == kCspBgra ? 4 : 3;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * bpp);
        std::vector<std::uint8_t> xvid(out.size());
        ASSERT_TRUE(converter.convert(w, h, p.planes, p.strides, csp, out.data(), out.size()))
            << w << "x" << h;
        XvidImage image;
        ASSERT_TRUE(image.input(w, h, p.planes, p.strides));
        ASSERT_TRUE(image.output(xvid.data(), xvid.size(), csp, bpp));
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (bpp != 4 || i % 4 != 3) {
                ASSERT_LE(std::abs(out[i] - xvid[i]), 2) << w << "x" << h << " byte " << i;
            }
        }
    }
}

TEST(PictureConverter, RefusesWhatItCannotConvertWithoutWriting) {
    Pattern p(64, 32, 0);
    std::vector<std::uint8_t> out(64 * 32 * 4, 0x22);
    PictureConverter converter;
    // A Y stride of 63 is narrower than the 64-pixel width.
    const int narrow[2] = {63, 32};
    // The U plane pointer is null.
    const std::uint8_t* missing[3] = {p.planes[0], nullptr, p.planes[2]};
    // The destination is one byte short of 64 * 32 * 4.
    EXPECT_FALSE(converter.convert(64, 32, p.planes, p.strides, kCspBgra, out.data(), out.size() - 1));
    EXPECT_FALSE(converter.convert(64, 32, p.planes, narrow, kCspBgra, out.data(), out.size()));
    EXPECT_FALSE(converter.convert(64, 32, missing, p.strides, kCspBgra, out.data(), out.size()));
    EXPECT_FALSE(converter.convert(0, 32, p.planes, p.strides, kCspBgra, out.data(), out.size()));
    // A width of 1936 exceeds both the 64-byte strides and the 8192-byte buffer.
    EXPECT_FALSE(converter.convert(1936, 32, p.planes, p.strides, kCspBgra, out.data(), out.size()));
    // A width of no whole number of steps is left to xvidcore.
    EXPECT_FALSE(converter.convert(62, 32, p.planes, p.strides, kCspBgra, out.data(), out.size()));
    // The destination is null while a nonzero size is given.
    EXPECT_FALSE(converter.convert(64, 32, p.planes, p.strides, kCspBgra, nullptr, out.size()));
    // 12345 is not any known colour space constant.
    EXPECT_FALSE(converter.convert(64, 32, p.planes, p.strides, 12345, out.data(), out.size()));
    // Each refused call above must have left every byte untouched.
    for (std::uint8_t b : out)
        ASSERT_EQ(b, 0x22);
}

} // namespace
