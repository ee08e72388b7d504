/*
 * Checks that H264Writer's key frames and P-skip frames decode through H264TestDecoder to their
 * flat colour at several sizes and both key-frame codings. It also checks that key frames open
 * with an SPS and carry the PPS start code early. Skip-frame slice headers must carry the
 * reference flag and a frame_num that advances after reference pictures and wraps, which a small
 * bit reader pulls out directly. Bad sizes and P frames before a key frame must throw.
 */
#include "h264_test_decoder.h"
#include "h264_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace cardgen;
using cardgen_test::H264TestDecoder;
using cardgen_test::Picture;

namespace {

// Largest difference of any sample of the picture from the flat colour.
int max_deviation(const Picture& p, YuvColour c) {
    int worst = 0;
    for (const std::uint8_t v : p.y) {
        worst = std::max(worst, std::abs(v - c.y));
    }
    for (const std::uint8_t v : p.cb) {
        worst = std::max(worst, std::abs(v - c.cb));
    }
    for (const std::uint8_t v : p.cr) {
        worst = std::max(worst, std::abs(v - c.cr));
    }
    return worst;
}

// Reads the frame_num of a slice access unit (first NAL a slice, our slice header layout).
struct BitReader {
    const std::vector<std::uint8_t>& b;
    std::size_t pos; // bit position
    std::uint32_t bit() {
        // Bits are read most significant first; at() throws rather than reading past the end of
        // the access unit.
        const std::uint32_t v = (b.at(pos / 8) >> (7 - pos % 8)) & 1u;
        ++pos;
        return v;
    }
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        while (n-- > 0) {
            v = (v << 1) | bit();
        }
        return v;
    }
    // Exp-Golomb: counts n leading zeros, then reads n more bits, so 00111 gives n = 2 and (1 <<
    // 2) - 1 + 3 = 6, while a lone 1 gives 0.
    std::uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            ++zeros;
        }
        return (1u << zeros) - 1 + bits(zeros);
    }
};

std::uint32_t p_frame_num(const std::vector<std::uint8_t>& au) {
    // Bit 40 skips the 4-byte start code and the one-byte NAL header and lands on the first slice
    // header field.
    BitReader r{au, 5 * 8};
    r.ue();           // first_mb_in_slice
    r.ue();           // slice_type
    r.ue();           // pic_parameter_set_id
    return r.bits(4); // frame_num, log2_max_frame_num 4
}

struct SizeCase {
    int width;
    int height;
    KeyFrameCoding coding;
};

class H264SizeTest : public ::testing::TestWithParam<SizeCase> {};

} // namespace

TEST_P(H264SizeTest, KeyAndSkipFramesDecodeToTheFlatColour) {
    const SizeCase c = GetParam();
    H264Writer writer(c.width, c.height, H264Options{c.coding, true});
    H264TestDecoder decoder;
    const YuvColour colour = YuvColour::from_rgb(30, 160, 220);

    const std::vector<std::uint8_t> key = writer.key_frame(colour);
    EXPECT_LE(key.size(), kFrameSlotBytes);
    EXPECT_EQ(key.size() % 2, 0u);
    ASSERT_EQ(first_nal_type(key), 7);

    std::vector<std::vector<std::uint8_t>> frames{key};
    // The key frame is followed by reference, non-reference and reference skip frames, and each
    // must yield its own picture from one decode call.
    frames.push_back(writer.p_skip_frame(true));
    frames.push_back(writer.p_skip_frame(false));
    frames.push_back(writer.p_skip_frame(true));
    for (const auto& au : frames) {
        const auto picture = decoder.decode(au);
        ASSERT_TRUE(decoder.error().empty()) << decoder.error();
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        EXPECT_LE(max_deviation(*picture, colour), 1);
    }
}

// 100x36 is a multiple of 16 in neither direction, so the decoder must still report exactly the
// requested size.
INSTANTIATE_TEST_SUITE_P(Sizes, H264SizeTest,
                         ::testing::Values(SizeCase{16, 16, KeyFrameCoding::DcPredicted},
                                           SizeCase{352, 240, KeyFrameCoding::DcPredicted},
                                           SizeCase{720, 480, KeyFrameCoding::DcPredicted},
                                           SizeCase{1280, 720, KeyFrameCoding::DcPredicted},
                                           SizeCase{1920, 1080, KeyFrameCoding::DcPredicted},
                                           SizeCase{100, 36, KeyFrameCoding::DcPredicted},
                                           SizeCase{352, 240, KeyFrameCoding::AllPcm},
                                           SizeCase{720, 480, KeyFrameCoding::AllPcm}));

TEST(H264Writer, KeyFrameStartsWithSpsAndHasThePpsStartCodeEarly) {
    H264Writer writer(1920, 1080);
    const std::vector<std::uint8_t> key = writer.key_frame(YuvColour{});
    ASSERT_GE(key.size(), 40u);
    EXPECT_EQ(key[4], 0x67);
    bool pps_found = false;
    // Start codes beginning at bytes 4 to 28 are tried, so the PPS header byte must lie at index
    // 32 or earlier.
    for (std::size_t i = 4; i + 4 <= 32; ++i) {
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 0 && key[i + 3] == 1 &&
            (key[i + 4] & 0x1f) == 8) {
            pps_found = true;
        }
    }
    EXPECT_TRUE(pps_found);
}

TEST(H264Writer, SliceHeadersCarryRefIdcAndFrameNum) {
    H264Writer writer(64, 48);
    // The key frame comes first because p_skip_frame before one throws, and the expected frame_num
    // values count from it.
    writer.key_frame(YuvColour{});
    // After a reference picture the next picture takes its frame_num + 1; non-reference pictures
    // leave the count where it was.
    const std::vector<std::pair<bool, std::uint32_t>> expected{{true, 1},  {false, 2}, {true, 2}, {false, 3},
                                                               {false, 3}, {true, 3},  {true, 4}};
    H264TestDecoder decoder;
    // replay makes the same calls as writer, so the decoder sees an identical stream while
    // writer's output has its headers inspected.
    H264Writer replay(64, 48);
    ASSERT_TRUE(decoder.decode(replay.key_frame(YuvColour{})).has_value());
    for (const auto& [reference, frame_num] : expected) {
        const std::vector<std::uint8_t> au = writer.p_skip_frame(reference);
        // 0x41 and 0x01 share NAL type 1, a non-IDR slice, and differ only in the nal_ref_idc
        // bits.
        EXPECT_EQ(au[4], reference ? 0x41 : 0x01);
        EXPECT_EQ(p_frame_num(au), frame_num);
        ASSERT_TRUE(decoder.decode(replay.p_skip_frame(reference)).has_value());
        EXPECT_TRUE(decoder.error().empty()) << decoder.error();
    }
}

TEST(H264Writer, FrameNumWrapsOverManyReferencePictures) {
    H264Writer writer(32, 32);
    H264TestDecoder decoder;
    ASSERT_TRUE(decoder.decode(writer.key_frame(YuvColour{})).has_value());
    // 27 of the 40 pictures are references, more than the 16 values of the 4-bit frame_num read
    // above, so the count must wrap and the decoder must accept it.
    for (int i = 1; i <= 40; ++i) {
        const auto au = writer.p_skip_frame(i % 3 != 0);
        ASSERT_TRUE(decoder.decode(au).has_value()) << "picture " << i;
        ASSERT_TRUE(decoder.error().empty()) << decoder.error();
    }
}

TEST(H264Writer, RejectsUnsupportedSizesAndPFramesBeforeAKeyFrame) {
    EXPECT_THROW(H264Writer(15, 16), std::invalid_argument);
    EXPECT_THROW(H264Writer(353, 240), std::invalid_argument);
    H264Writer writer(32, 32);
    EXPECT_THROW(writer.p_skip_frame(true), std::logic_error);
}
