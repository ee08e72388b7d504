/*
 * Writes short cards with the realistic video source, reads each recording back as AVI and checks
 * every video chunk as a recorder writes it. Each chunk needs a four-byte start code and no SEI or
 * delimiter, and key frames must open with an SPS, carry an early PPS and hold an IDR slice. Index
 * flags must mark exactly the key frames, and every picture must decode cleanly. Other tests pin
 * normalise_access_unit byte for byte, and check the camera-detail bitrate and where key frames
 * fall.
 */
#include "avi_test_reader.h"
#include "card_writer.h"
#include "h264_test_decoder.h"
#include "realistic_source.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace cardgen;
using namespace cardgen_test;

namespace {

// NAL unit types of an Annex-B access unit in order, each found after a start code.
std::vector<int> nal_types(const std::vector<std::uint8_t>& au) {
    // Matches three-byte start codes, so a four-byte one is found at its last three bytes; i += 2
    // plus the loop's ++i resumes after the header byte. For 0,0,0,1,0x67 the match is at i = 1
    // and type 7 is recorded.
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            types.push_back(au[i + 3] & 0x1f);
            i += 2;
        }
    }
    return types;
}

bool has_pps_start_code_within(const std::vector<std::uint8_t>& au, std::size_t limit) {
    // Needs a four-byte start code at i with the NAL header at i + 4, at or before index limit.
    for (std::size_t i = 0; i + 4 < au.size() && i + 4 <= limit; ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1 && (au[i + 4] & 0x1f) == 8) {
            return true;
        }
    }
    return false;
}

// A short clip of one minute's recordings at 30 pictures a second, without logs or setup.ini.
CardSpec clip_plan(int channels, int seconds, int width, int height, RealisticOptions options = {}) {
    CardSpec plan;
    plan.minutes = {5};
    plan.channels = channels;
    plan.seconds = seconds;
    plan.fps = 30;
    plan.width = width;
    plan.height = height;
    plan.jobs = channels;
    plan.logs = false;
    plan.setup_ini = false;
    quiet_encoder_logs();
    plan.video = realistic_source_factory(options);
    return plan;
}

} // namespace

TEST(NormaliseAccessUnit, FourByteStartCodesAndNoSeiOrDelimiter) {
    const std::vector<std::uint8_t> in{0, 0, 0, 1,    0x09, 0xf0,          // AUD
                                       0, 0, 0, 1,    0x67, 1,    2, 3,    // SPS
                                       0, 0, 1, 0x68, 4,    5,             // PPS, 3-byte start code
                                       0, 0, 1, 0x06, 5,    9,    9, 0x80, // SEI
                                       0, 0, 1, 0x65, 7,    8,    9};      // IDR slice
    const std::vector<std::uint8_t> expected{0,    0, 0, 1, 0x67, 1, 2, 3,    0, 0, 0, 1,
                                             0x68, 4, 5, 0, 0,    0, 1, 0x65, 7, 8, 9};
    // The AUD and SEI are dropped, the 3-byte start codes of the PPS and slice grow to 4 bytes,
    // and every payload byte stays as it was.
    EXPECT_EQ(normalise_access_unit(in.data(), in.size()), expected);
}

TEST(RealisticSource, ShortClipEncodesAsARecorderWritesIt) {
    TempDir dir;
    const CardSpec plan = clip_plan(2, 2, 1280, 720);
    const CardContents card = write_card(dir.path(), plan);
    ASSERT_EQ(card.recordings.size(), 2u);
    for (const auto& path : card.recordings) {
        SCOPED_TRACE(path.filename().string());
        const AviFile f = read_avi(path);
        ASSERT_TRUE(f.has_idx1);
        H264TestDecoder decoder;
        int video = 0;
        for (std::size_t i = 0; i < f.index.size(); ++i) {
            // Only video chunks are checked; index entry i is paired with chunk i.
            if (f.index[i].fourcc != "00db") {
                continue;
            }
            const std::vector<std::uint8_t> au = f.payload(f.chunks[i]);
            ASSERT_GE(au.size(), 5u);
            EXPECT_TRUE(au[0] == 0 && au[1] == 0 && au[2] == 0 && au[3] == 1);
            const std::vector<int> types = nal_types(au);
            // Types 6 and 9 are SEI and access-unit delimiters, neither of which may appear.
            EXPECT_EQ(std::count(types.begin(), types.end(), 6), 0);
            EXPECT_EQ(std::count(types.begin(), types.end(), 9), 0);
            // A key frame is expected every plan.fps pictures, frames 0 and 30 of the 60 in each
            // two-second recording, and only those carry the 0x10 index flag.
            const bool key = video % plan.fps == 0;
            EXPECT_EQ(f.index[i].flags, key ? 0x10 : 0x00);
            if (key) {
                EXPECT_EQ(types.front(), 7);
                EXPECT_TRUE(has_pps_start_code_within(au, 32));
                EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end());
            } else {
                EXPECT_EQ(types.front(), 1);
            }
            const auto picture = decoder.decode(au);
            ASSERT_TRUE(decoder.error().empty()) << decoder.error();
            ASSERT_TRUE(picture.has_value()) << "frame " << video;
            EXPECT_EQ(picture->width, 1280);
            EXPECT_EQ(picture->height, 720);
            ++video;
        }
        EXPECT_EQ(video, plan.seconds * plan.fps);
    }
}

TEST(RealisticSource, CameraDetailCodesLikeARecorderAtTenMegabits) {
    TempDir dir;
    RealisticOptions options;
    options.camera_detail = true;
    CardSpec plan = clip_plan(1, 3, 1920, 1080, options);
    plan.audio = false;
    const CardContents card = write_card(dir.path(), plan);
    ASSERT_EQ(card.recordings.size(), 1u);
    const AviFile f = read_avi(card.recordings.front());
    H264TestDecoder decoder;
    std::size_t bytes = 0;
    int video = 0;
    int keys = 0;
    for (std::size_t i = 0; i < f.index.size(); ++i) {
        if (f.index[i].fourcc != "00db")
            continue;
        const std::vector<std::uint8_t> au = f.payload(f.chunks[i]);
        const std::vector<int> types = nal_types(au);
        EXPECT_EQ(std::count(types.begin(), types.end(), 6), 0);
        EXPECT_EQ(std::count(types.begin(), types.end(), 9), 0);
        bytes += au.size();
        if (video % plan.fps == 0) {
            ++keys;
            ASSERT_EQ(types.front(), 7) << "frame " << video;
            // au[5] is the byte right after the SPS NAL header, the profile byte.
            EXPECT_EQ(au[5], 66) << "Baseline profile";
            EXPECT_TRUE(has_pps_start_code_within(au, 32));
            // A key frame of camera footage, not of a flat picture.
            EXPECT_GE(au.size(), 100u * 1024) << "key frame " << keys;
            EXPECT_LE(au.size(), 350u * 1024) << "key frame " << keys;
        } else {
            EXPECT_EQ(types.front(), 1) << "frame " << video;
        }
        const auto picture = decoder.decode(au);
        ASSERT_TRUE(decoder.error().empty()) << decoder.error();
        ASSERT_TRUE(picture.has_value()) << "frame " << video;
        ++video;
    }
    EXPECT_EQ(video, plan.seconds * plan.fps);
    EXPECT_EQ(keys, plan.seconds);
    // Total video bytes as bits per second of clip: 3,750,000 bytes over 3 seconds gives 10
    // Mbit/s, inside the 8 to 12.5 window.
    const double megabits_per_second = static_cast<double>(bytes) * 8 / plan.seconds / 1e6;
    EXPECT_GT(megabits_per_second, 8.0);
    EXPECT_LT(megabits_per_second, 12.5);
}

TEST(RealisticSource, KeyFramesOnlyWhereTheKeyIntervalPlacesThem) {
    for (const int interval : {1, 2, 5}) {
        SCOPED_TRACE("key interval " + std::to_string(interval));
        TempDir dir;
        CardSpec plan = clip_plan(1, 6, 320, 240);
        plan.key_interval = interval;
        plan.audio = false;
        const CardContents card = write_card(dir.path(), plan);
        ASSERT_EQ(card.recordings.size(), 1u);
        const AviFile f = read_avi(card.recordings.front());
        int video = 0;
        for (std::size_t i = 0; i < f.index.size(); ++i) {
            if (f.index[i].fourcc != "00db")
                continue;
            // Key frames fall every fps * interval pictures, so interval 2 gives frames 0, 60 and
            // 120 of the 180.
            const bool key = video % (plan.fps * interval) == 0;
            const std::vector<std::uint8_t> au = f.payload(f.chunks[i]);
            EXPECT_EQ(nal_types(au).front(), key ? 7 : 1) << "frame " << video;
            EXPECT_EQ(f.index[i].flags, key ? 0x10 : 0x00) << "frame " << video;
            ++video;
        }
        EXPECT_EQ(video, plan.seconds * plan.fps);
    }
}
