// Stream probe: SPS size, unescaping, PPS search, frame types, VOL size, time and height helpers.
#include "player/stream_probe.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <vector>

namespace {

using namespace nivora;

class BitWriter {
public:
    void bits(std::uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i)
            bit(static_cast<int>((value >> i) & 1));
    }
    void bit(int b) {
        if (m_used % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_used % 8));
        ++m_used;
    }
    void ue(std::uint64_t v) {
        const std::uint64_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        bits(0, len);
        bits(x, len + 1);
    }
    void se(std::int64_t v) {
        ue(v > 0 ? static_cast<std::uint64_t>(2 * v - 1) : static_cast<std::uint64_t>(-2 * v));
    }
    std::vector<std::uint8_t> finish() {
        bit(1); // rbsp stop bit
        return m_bytes;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_used = 0;
};

struct SpsSpec {
    int profile = 66;
    std::uint64_t width_mbs_minus1 = 0;
    std::uint64_t height_units_minus1 = 0;
    std::uint64_t sps_id = 0;
    int poc_type = 2;
    bool scaling_lists = false;
    std::uint64_t crop_bottom = 0; // in chroma rows of 2 pixels
};

// The SPS NAL unit (header byte and escaped payload) for plan.
std::vector<std::uint8_t> make_sps(const SpsSpec& s) {
    BitWriter w;
    w.bits(static_cast<std::uint64_t>(s.profile), 8);
    w.bits(0, 8); // constraint flags and reserved bits
    w.bits(40, 8);
    w.ue(s.sps_id);
    if (s.profile >= 100 || s.profile == 44) {
        w.ue(1); // chroma 4:2:0
        w.ue(0);
        w.ue(0);
        w.bit(0);
        w.bit(s.scaling_lists ? 1 : 0);
        if (s.scaling_lists) {
            for (int i = 0; i < 8; ++i) {
                w.bit(1);
                const int entries = i < 6 ? 16 : 64;
                if (i % 2 == 0) {
                    w.se(-8); // next becomes 0 at once: default list
                } else {
                    for (int j = 0; j < entries; ++j)
                        w.se(j % 3 - 1);
                }
            }
        }
    }
    w.ue(0); // log2_max_frame_num_minus4
    w.ue(static_cast<std::uint64_t>(s.poc_type));
    if (s.poc_type == 0) {
        w.ue(2);
    } else if (s.poc_type == 1) {
        w.bit(0);
        w.se(-3);
        w.se(5);
        w.ue(3);
        w.se(1);
        w.se(-1);
        w.se(2);
    }
    w.ue(1); // max_num_ref_frames
    w.bit(0);
    w.ue(s.width_mbs_minus1);
    w.ue(s.height_units_minus1);
    w.bit(1); // frame_mbs_only
    w.bit(1); // direct_8x8_inference
    w.bit(s.crop_bottom ? 1 : 0);
    if (s.crop_bottom) {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(s.crop_bottom);
    }
    w.bit(0); // no VUI
    const auto rbsp = w.finish();
    std::vector<std::uint8_t> nal{0x67};
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

// A key frame: start code, SPS, then (after `gap` filler bytes) a PPS start code and a slice.
std::vector<std::uint8_t> key_frame(const SpsSpec& s, std::size_t gap = 0) {
    std::vector<std::uint8_t> f{0, 0, 0, 1};
    auto sps = make_sps(s);
    f.insert(f.end(), sps.begin(), sps.end());
    f.insert(f.end(), gap, 0x55);
    const std::uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88};
    f.insert(f.end(), std::begin(pps), std::end(pps));
    return f;
}

struct SizeCase {
    SpsSpec plan;
    int width;
    int height;
};

class SpsSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SpsSize, ReadsTheCodedSize) {
    const auto frame = key_frame(GetParam().plan);
    H264NalState state;
    int w = -1, h = -1;
    ASSERT_EQ(h264_probe_size(state, frame.data(), frame.size(), w, h), 0);
    EXPECT_EQ(w, GetParam().width);
    EXPECT_EQ(h, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SpsSize,
    ::testing::Values(SizeCase{{66, 119, 67, 0, 2, false, 4}, 1920, 1088}, // 1080p: cropping is the decoder's
                      SizeCase{{66, 21, 17}, 352, 288}, SizeCase{{66, 0, 0}, 16, 16},
                      SizeCase{{77, 79, 44, 31, 0}, 1280, 720}, SizeCase{{100, 44, 35, 0, 1, true}, 720, 576},
                      SizeCase{{100, 119, 67, 5, 0, false, 4}, 1920, 1088}, SizeCase{{44, 39, 29}, 640, 480},
                      SizeCase{{66, 1023, 1023}, 16384, 16384}));

TEST(SpsSize, APaddedHeightOf1088IsShownAs1080) {
    EXPECT_EQ(map_picture_height(1088), 1080);
}

struct BadSps {
    SpsSpec plan;
    std::size_t truncate_to; // 0: whole
};

class SpsRefused : public ::testing::TestWithParam<BadSps> {};

TEST_P(SpsRefused, FailsWithoutASize) {
    auto nal = make_sps(GetParam().plan);
    if (GetParam().truncate_to)
        nal.resize(GetParam().truncate_to);
    H264NalState state;
    h264_unescape_nal(state, nal.data(), nal.size());
    int w = 7, h = 7;
    EXPECT_EQ(h264_parse_sps_size(state, w, h), -1);
}

INSTANTIATE_TEST_SUITE_P(Damaged, SpsRefused,
                         ::testing::Values(BadSps{{66, 0, 0, 32}, 0},               // id out of range
                                           BadSps{{66, 0, 0, 0, 3}, 0},             // unknown POC type
                                           BadSps{{66, 1024, 10}, 0},               // wider than we accept
                                           BadSps{{66, 10, 0xFFFFFFFEull}, 0},      // 32-bit Exp-Golomb
                                           BadSps{{66, 119, 67}, 4},                // cut short
                                           BadSps{{100, 119, 67, 0, 2, true}, 6})); // cut inside the lists

TEST(SpsSize, TheProfileOfAParsedSetIsWrittenToStandardError) {
    const auto nal = make_sps({77, 79, 44, 31, 0});
    H264NalState state;
    h264_unescape_nal(state, nal.data(), nal.size());
    int w = 0, h = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(h264_parse_sps_size(state, w, h), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "i_progile_idc = 77\n");

    // A set refused before its profile counts (id out of range) writes nothing.
    const auto bad = make_sps({66, 0, 0, 32});
    h264_unescape_nal(state, bad.data(), bad.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(h264_parse_sps_size(state, w, h), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SpsSize, OnlyASequenceParameterSetIsParsed) {
    const std::uint8_t pps[] = {0x68, 0xCE, 0x38, 0x80};
    H264NalState state;
    h264_unescape_nal(state, pps, sizeof pps);
    int w = 0, h = 0;
    EXPECT_EQ(h264_parse_sps_size(state, w, h), -1);
}

TEST(Unescape, DropsEmulationPreventionBytesExceptAtTheEnd) {
    const std::uint8_t nal[] = {0x67, 0x11, 0, 0, 3, 1, 0x22, 0, 0, 3};
    H264NalState state;
    h264_unescape_nal(state, nal, sizeof nal);
    EXPECT_EQ(state.nal_unit_type, 7);
    EXPECT_EQ(state.nal_ref_idc, 3);
    const std::vector<std::uint8_t> got(state.data, state.data + state.length);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x11, 0, 0, 1, 0x22, 0, 0, 3}));
}

TEST(Unescape, CopiesAtMostTheStateBuffer) {
    std::vector<std::uint8_t> nal(1000, 0x5A);
    nal[0] = 0x67;
    H264NalState state;
    h264_unescape_nal(state, nal.data(), nal.size());
    EXPECT_EQ(state.length, H264NalState::kCapacity);
}

struct PpsCase {
    std::size_t gap; // filler between the SPS and the PPS start code
    int result;
};

class PpsSearch : public ::testing::TestWithParam<PpsCase> {};

TEST_P(PpsSearch, LooksForThePictureParameterSetInTheFirst128Bytes) {
    SpsSpec s{66, 21, 17};
    const std::size_t sps_end = 4 + make_sps(s).size();
    // gap chosen so that the PPS start code lands at the wanted offset
    const std::size_t gap = GetParam().gap - sps_end;
    const auto frame = key_frame(s, gap);
    H264NalState state;
    int w = 0, h = 0;
    EXPECT_EQ(h264_probe_size(state, frame.data(), frame.size(), w, h), GetParam().result);
    EXPECT_EQ(find_pps_start(frame.data(), frame.size(), 32) >= 0, GetParam().gap <= 32);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PpsSearch,
                         ::testing::Values(PpsCase{20, 0}, PpsCase{32, 0}, PpsCase{33, 0}, PpsCase{128, 0},
                                           PpsCase{129, -1}));

TEST(ProbeSize, NeedsAnSpsStartAndAPps) {
    const std::uint8_t no_sps[] = {0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x68, 0};
    const std::uint8_t no_pps[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0xAB};
    const std::uint8_t short_start[] = {0, 0, 1, 0x67, 0x42};
    H264NalState state;
    int w = 0, h = 0;
    EXPECT_EQ(h264_probe_size(state, no_sps, sizeof no_sps, w, h), -1);
    EXPECT_EQ(h264_probe_size(state, no_pps, sizeof no_pps, w, h), -1);
    EXPECT_EQ(h264_probe_size(state, short_start, sizeof short_start, w, h), -1);
    EXPECT_EQ(h264_probe_size(state, nullptr, 0, w, h), -1);
}

TEST(ProbeSize, AnUnreadableParameterSetGivesZeroByZero) {
    const std::uint8_t frame[] = {0, 0, 0, 1, 0x67, 0xFF, 0, 0, 0, 0, 1, 0x68, 0xCE};
    H264NalState state;
    int w = 5, h = 5;
    EXPECT_EQ(h264_probe_size(state, frame, sizeof frame, w, h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

struct TypeCase {
    std::vector<std::uint8_t> bytes;
    int result;
    std::int32_t key;
};

class FrameType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FrameType, DetectsTheStreamAndKeyFrames) {
    std::int32_t key = 9;
    EXPECT_EQ(detect_frame_type(GetParam().bytes.data(), GetParam().bytes.size(), key), GetParam().result);
    EXPECT_EQ(key, GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Starts, FrameType,
                         ::testing::Values(TypeCase{{0, 0, 0, 1, 0x65}, 2, 0},
                                           TypeCase{{0, 0, 0, 1, 0x67}, 2, 1},
                                           TypeCase{{0, 0, 0, 1, 0x27}, 2, 0}, // SPS, but not exactly 0x67
                                           TypeCase{{0, 0, 1, 0xB6}, 0, 0}, TypeCase{{0, 0, 1, 0xB0}, 0, 1},
                                           TypeCase{{0, 0, 1, 0xB3}, 0, 0}, TypeCase{{0, 0, 1, 0xB2}, 0, 0},
                                           TypeCase{{0, 0, 1, 0xB1}, -1, 9},
                                           TypeCase{{0, 1, 0, 1, 0x67}, -1, 9}, TypeCase{{0, 0, 0}, -1, 9}));

TEST(Heights, PaddedCodedHeightsMapToShownHeights) {
    const std::pair<int, int> table[] = {{128, 120},   {192, 180}, {368, 360}, {544, 540}, {1088, 1080},
                                         {1080, 1080}, {720, 720}, {480, 480}, {0, 0}};
    for (auto [in, out] : table)
        EXPECT_EQ(map_picture_height(in), out) << in;
}

TEST(Time, EpochIsThursdayFirstOfJanuary1970) {
    SystemTime st;
    time_to_systemtime(0, st);
    EXPECT_EQ(st, (SystemTime{1970, 1, 4, 1, 0, 0, 0, 0}));
}

TEST(Time, ConvertsBothWays) {
    struct Case {
        std::uint32_t t;
        SystemTime st;
    };
    const Case cases[] = {
        {951782400u, {2000, 2, 2, 29, 0, 0, 0, 0}},      // leap day
        {1700000000u, {2023, 11, 2, 14, 22, 13, 20, 0}}, // an ordinary Tuesday
        {4294967295u, {2106, 2, 0, 7, 6, 28, 15, 0}},    // the last 32-bit second
    };
    for (const auto& c : cases) {
        SystemTime st;
        time_to_systemtime(c.t, st);
        EXPECT_EQ(st, c.st) << c.t;
        EXPECT_EQ(systemtime_to_time(c.st), static_cast<std::int64_t>(c.t));
        EXPECT_EQ(systemtime_to_utime(c.st), c.t);
    }
    EXPECT_EQ(systemtime_to_time(SystemTime{1969, 12, 0, 31, 23, 59, 59, 0}), -1);
    EXPECT_EQ(systemtime_to_utime(SystemTime{1969, 12, 0, 31, 23, 59, 59, 0}), 0u);
}

TEST(AllocRetry, ReturnsAWritableBlock) {
    auto p = alloc_retry(4096);
    ASSERT_TRUE(p);
    std::memset(p.get(), 0xAB, 4096);
    EXPECT_EQ(p[4095], 0xAB);
}

// An MPEG-4 part 2 stream start (VOS, VOL, first VOP) made by libavcodec's encoder.
std::vector<std::uint8_t> mpeg4_stream(int width, int height) {
    std::vector<std::uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->time_base = {1, 25};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 1;
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_open2(c, codec, nullptr) == 0) {
        f->format = c->pix_fmt;
        f->width = width;
        f->height = height;
        av_frame_get_buffer(f, 0);
        for (int p = 0; p < 3; ++p)
            std::memset(f->data[p], p == 0 ? 100 : 128,
                        static_cast<std::size_t>(f->linesize[p]) * (p == 0 ? height : height / 2));
        f->pts = 0;
        if (avcodec_send_frame(c, f) == 0 && avcodec_send_frame(c, nullptr) == 0 &&
            avcodec_receive_packet(c, pkt) == 0)
            out.assign(pkt->data, pkt->data + pkt->size);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

TEST(Mpeg4Probe, ReadsTheObjectLayerSize) {
    const auto stream = mpeg4_stream(352, 288);
    ASSERT_FALSE(stream.empty());
    int w = 0, h = 0;
    ASSERT_EQ(mpeg4_probe_size(stream.data(), stream.size(), w, h), 0);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
}

TEST(Mpeg4Probe, AnswersOneForBytesWithoutAnObjectLayer) {
    std::vector<std::uint8_t> junk(300);
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<std::uint8_t>(i * 37 + 11);
    int w = 0, h = 0;
    EXPECT_EQ(mpeg4_probe_size(junk.data(), junk.size(), w, h), 1);
    EXPECT_EQ(mpeg4_probe_size(nullptr, 0, w, h), 1);
    const auto stream = mpeg4_stream(176, 144);
    ASSERT_GT(stream.size(), 20u);
    // Cut inside the object layer header: no size, no read past the end.
    EXPECT_EQ(mpeg4_probe_size(stream.data(), 12, w, h), 1);
}

} // namespace
