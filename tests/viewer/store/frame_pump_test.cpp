/*
 * Checks the frame pump, which seeks to a time and then steps frame by frame, over generated
 * memory cards. It compares one text line per call, rendered by pump_step_line. Each test writes a
 * card, loads it into a DataCtrl with every hour log parsed, and then calls SeekTime and
 * NextFrames on one FramePacket. The packet's channel files stay open across those calls until
 * TearDown closes them. Settings such as audio_flag, play_speed and channel_enable are set after
 * the load and before the seek, and they shape every later step. A parameterised suite at the end
 * checks add_seconds, the calendar carry the seeks depend on.
 */
#include "avi_indexer.h"
#include "civil_time.h"
#include "data_ctrl.h"
#include "frame_packet.h"
#include "frame_pump.h"
#include "hour_log.h"
#include "pump_dump.h"
#include "store_test_support.h"

#include "avi_writer.h"
#include "card_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace trevik {
namespace {

namespace fs = std::filesystem;
using cardgen::CardSpec;
using cardgen::CardTime;
using Lines = std::vector<std::string>;

// Two frames a second of 32 x 32 pictures: a key frame of 418-420 bytes at .000 and a 10-byte
// P picture at .500; channel 0 carries one 8000-byte audio chunk a second.
CardSpec small_card(int channels) {
    // Frames fall at .000 and .500 of seconds 0 to 2, so a recording holds six frames per channel.
    CardSpec plan;
    plan.channels = channels;
    plan.fps = 2;
    plan.seconds = 3;
    plan.width = 32;
    plan.height = 32;
    plan.setup_ini = false;
    return plan;
}

// Owns the card folder, the index and one packet for each test, so seek and steps move a single
// shared cursor.
class FramePumpTest : public ::testing::Test {
protected:
    // AVI diagnostics go into a string stream, so the deliberately damaged or removed files stay
    // off the console.
    void SetUp() override { avi_diagnostic_stream = &diagnostics; }
    void TearDown() override {
        // Channel files are closed through the packet while both it and the index still exist, and
        // std::cerr is restored so later suites do not write into this fixture's stream after it
        // is destroyed.
        index.CloseChannelFiles(*packet);
        avi_diagnostic_stream = &std::cerr;
    }

    // Writes the card from the plan and loads it; tests that must alter the written files first
    // call write_card and load_written themselves.
    void load(const CardSpec& plan) {
        cardgen::write_card(card.path(), plan);
        load_written();
    }
    void load_written() {
        // An ASSERT in a void helper returns only from the helper, so after a failed load the
        // calling test still runs and fails on its own expectations.
        ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
        // Every hour position from 0 to hour_count() - 1 has its log parsed before the first seek.
        for (std::int32_t p = 0; p < index.hour_count(); ++p) {
            parse_hour_log_once(index, p);
        }
    }

    // The trace of a seek (full year, 1-based month) and the steps after it.
    Lines seek(int year, int month, int day, int hour, int minute, int second) {
        // SeekTime takes the second and minute first, then the year since 2000 and a 0-based
        // month, so seek(2014, 3, ...) passes 14 and 2; a seek with nothing to land on renders as
        // "end".
        const int result = index.SeekTime(second, minute, *packet, year - 2000, month - 1, day, hour);
        return {pump_step_line(*packet, index, result)};
    }
    // A seek and n steps after it, in that order.
    Lines trace(int year, int month, int day, int hour, int minute, int second, int n) {
        // The seek's line comes first, so a trace of n steps has n + 1 lines.
        Lines lines = seek(year, month, day, hour, minute, second);
        const Lines more = steps(n);
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    }
    Lines steps(int n) {
        Lines lines;
        for (int i = 0; i < n; ++i) {
            // Each NextFrames call advances the same packet cursor; once the frames run out, every
            // further call renders as "end".
            lines.push_back(pump_step_line(*packet, index, index.NextFrames(*packet)));
        }
        return lines;
    }

    testing::TempFolder card;
    DataCtrl index;
    std::unique_ptr<FramePacket> packet = std::make_unique<FramePacket>();
    std::ostringstream diagnostics;
};

// The check on byte 4 skips a four-byte start code; the low five bits, 7, mark an H.264 sequence
// parameter set, which heads a key frame.
TEST_F(FramePumpTest, FourAlignedChannelsGiveFourFramesPerStep) {
    CardSpec plan = small_card(4);
    plan.minutes = {5};
    load(plan);
    // With the audio flag set at speed 1, the key-frame step of each second carries channel 0's
    // 8000-byte chunk.
    index.audio_flag = 1;
    EXPECT_EQ(trace(2014, 3, 15, 9, 5, 1, 0),
              (Lines{"2014-03-15 09:05:01.000 v 418 418 418 418 a 8000 d 14-03-15 09:05:01 SG f1111"}));
    // The packet holds the channel's bytes as they stand in the file: a key frame's start code.
    EXPECT_EQ(packet->video[2][4] & 0x1f, 7);
    // The .500 frame of second 2 is the recording's last, so the two steps after it both give
    // "end".
    EXPECT_EQ(
        steps(5),
        (Lines{"2014-03-15 09:05:01.500 v 10 10 10 10 a 0 d 14-03-15 09:05:01 -- f1111",
               "2014-03-15 09:05:02.000 v 418 418 418 418 a 8000 d 14-03-15 09:05:02 SG f1111",
               "2014-03-15 09:05:02.500 v 10 10 10 10 a 0 d 14-03-15 09:05:02 -- f1111", "end", "end"}));
}

TEST_F(FramePumpTest, ChannelFileMissingAfterTheLoadClearsItsFlagAndPlaybackGoesOn) {
    CardSpec plan = small_card(4);
    plan.minutes = {5, 6};
    load(plan);
    // The file is removed after the load, so the index still lists it. The first read finds it
    // gone, reports 0 bytes and clears channel 2's flag (f1101). The flag stays cleared into
    // minute 6, even though that recording's channel 2 file is read again (418).
    fs::remove(index.recordings[0]->channel_path[2]);
    EXPECT_EQ(trace(2014, 3, 15, 9, 5, 1, 4),
              (Lines{"2014-03-15 09:05:01.000 v 418 418 0 418 a 0 d 14-03-15 09:05:01 SG f1101",
                     "2014-03-15 09:05:01.500 v 10 10 0 10 a 0 d 14-03-15 09:05:01 -- f1101",
                     "2014-03-15 09:05:02.000 v 418 418 0 418 a 0 d 14-03-15 09:05:02 SG f1101",
                     "2014-03-15 09:05:02.500 v 10 10 0 10 a 0 d 14-03-15 09:05:02 -- f1101",
                     // The next recording's file of channel 2 is there again.
                     "2014-03-15 09:06:00.000 v 418 418 418 418 a 0 d 14-03-15 09:06:00 SG f1101"}));
    // A non-empty name shows that the minute-6 file of channel 2 was opened.
    EXPECT_FALSE(index.current_file[2].empty());
}

TEST_F(FramePumpTest, RecordingWithoutAChannelClearsItsFlag) {
    CardSpec plan = small_card(2);
    plan.minutes = {5, 6};
    cardgen::write_card(card.path(), plan);
    // Minute 6 was recorded without the back camera.
    fs::remove(card.path() / "blackbox/14/03/15/09" /
               cardgen::recording_name(CardTime{2014, 3, 15, 9, 6, 0}, cardgen::EventType::DrivingNormal, 1));
    load_written();
    // Only channels 0 and 1 are enabled. The flags read 1100 while both have files and drop to
    // 1000 in minute 6, which has no channel 1 file.
    index.channel_enable = {1, 1, 0, 0};
    EXPECT_EQ(trace(2014, 3, 15, 9, 5, 2, 3),
              (Lines{"2014-03-15 09:05:02.000 v 418 418 0 0 a 0 d 14-03-15 09:05:02 SG f1100",
                     "2014-03-15 09:05:02.500 v 10 10 0 0 a 0 d 14-03-15 09:05:02 -- f1100",
                     "2014-03-15 09:06:00.000 v 418 0 0 0 a 0 d 14-03-15 09:06:00 SG f1000",
                     "2014-03-15 09:06:00.500 v 10 0 0 0 a 0 d 14-03-15 09:06:00 -- f1000"}));
    // No channel 1 file name is kept once the pump is in minute 6.
    EXPECT_TRUE(index.current_file[1].empty());
}

TEST_F(FramePumpTest, KeyFramesOnlyAboveTheFastThreshold) {
    CardSpec plan = small_card(2);
    plan.minutes = {5};
    load(plan);
    index.audio_flag = 1;
    // At speed 2 only key frames are stepped, one per second, and the audio chunks are passed
    // over.
    index.play_speed = 2;
    // One step a second, and no audio although the audio flag is set.
    EXPECT_EQ(trace(2014, 3, 15, 9, 5, 0, 3),
              (Lines{"2014-03-15 09:05:00.000 v 418 418 0 0 a 0 d 14-03-15 09:05:00 SG f1100",
                     "2014-03-15 09:05:01.000 v 418 418 0 0 a 0 d 14-03-15 09:05:01 SG f1100",
                     "2014-03-15 09:05:02.000 v 418 418 0 0 a 0 d 14-03-15 09:05:02 SG f1100", "end"}));
}

TEST_F(FramePumpTest, AudioAtSpeedOneKeepsTheLastDueChunk) {
    // A recording whose second 0 carries two audio chunks of different sizes.
    const fs::path folder = card.folder("blackbox/14/03/15/09");
    // Builds one recording by hand, so that second 0 can hold two audio chunks, which write_card
    // would not produce.
    cardgen::H264Writer h264(32, 32);
    std::vector<cardgen::AviChunk> chunks;
    for (int s = 0; s < 2; ++s) {
        chunks.push_back({cardgen::kVideoChunk, h264.key_frame({}), true, s, 0});
        if (s == 0) {
            chunks.push_back({cardgen::kAudioChunk, std::vector<std::uint8_t>(100, 0x11), true, 0, 0});
            chunks.push_back({cardgen::kAudioChunk, std::vector<std::uint8_t>(200, 0x22), true, 0, 0});
        }
        chunks.push_back({cardgen::kVideoChunk, h264.p_skip_frame(true), false, s, 500});
    }
    // Frames of both seconds are written (s = 0 and 1), with a 32 x 32 stream at 2 frames a
    // second, and the Idx1 index variant is used.
    cardgen::write_avi(folder / "20140315_090500_DNF.avi", chunks, cardgen::AviStreamInfo{32, 32, 2, 8000},
                       cardgen::AviIndexVariant::Idx1);
    load_written();
    index.audio_flag = 1;
    // Of the two chunks due at second 0, only the later 200-byte one is in the packet, as its
    // first byte 0x22 confirms.
    EXPECT_EQ(seek(2014, 3, 15, 9, 5, 0),
              (Lines{"2014-03-15 09:05:00.000 v 418 0 0 0 a 200 d 14-03-15 09:05:00 S- f1000"}));
    EXPECT_EQ(packet->audio[0], 0x22);
    EXPECT_EQ(steps(1), (Lines{"2014-03-15 09:05:00.500 v 10 0 0 0 a 0 d 14-03-15 09:05:00 -- f1000"}));

    // Without the audio flag, or at another speed, the chunks are passed over unread.
    index.audio_flag = 0;
    // Seeking again with the flag cleared reports no audio bytes.
    EXPECT_EQ(seek(2014, 3, 15, 9, 5, 0),
              (Lines{"2014-03-15 09:05:00.000 v 418 0 0 0 a 0 d 14-03-15 09:05:00 -- f1000"}));
}

TEST_F(FramePumpTest, SeekCarriesTheSecondIntoTheNextYear) {
    CardSpec plan = small_card(1);
    // Each hour has 30-second recordings at minutes 0 and 59, so 23:59 and 00:00 both hold seconds
    // 0 to 29.
    plan.hours = {CardTime{2013, 12, 31, 23, 0, 0}, CardTime{2014, 1, 1, 0, 0, 0}};
    plan.minutes = {0, 59};
    plan.seconds = 30;
    load(plan);
    // Second 75 of 23:59 on 31 December carries through add_seconds to 00:00:15 on 1 January 2014.
    EXPECT_EQ(trace(2013, 12, 31, 23, 59, 75, 1),
              (Lines{"2014-01-01 00:00:15.000 v 420 0 0 0 a 0 d 14-01-01 00:00:15 SG f1000",
                     "2014-01-01 00:00:15.500 v 10 0 0 0 a 0 d 14-01-01 00:00:15 -- f1000"}));
    // And back across the year from the first second of the new one.
    EXPECT_EQ(seek(2014, 1, 1, 0, 0, -45),
              (Lines{"2013-12-31 23:59:15.000 v 420 0 0 0 a 0 d 13-12-31 23:59:15 SG f1000"}));
    // After the -45 seek above went back into the old year, a plain seek there lands on exactly
    // the second asked for.
    EXPECT_EQ(seek(2013, 12, 31, 23, 59, 20),
              (Lines{"2013-12-31 23:59:20.000 v 420 0 0 0 a 0 d 13-12-31 23:59:20 SG f1000"}));
}

TEST_F(FramePumpTest, ChannelEnabledDuringPlayResumesAtTheCurrentTime) {
    CardSpec plan = small_card(4);
    plan.minutes = {5};
    load(plan);
    // Channel 1 is disabled but has a file, so the flags still read 1111; the flags follow the
    // files, not channel_enable.
    index.channel_enable = {1, 0, 1, 1};
    Lines lines = trace(2014, 3, 15, 9, 5, 0, 2);
    // Enabling channel 1 between steps takes effect at the current time: the next step at 01.500
    // already carries its 10-byte P picture, with no restart at a key frame.
    index.channel_enable[1] = 1;
    for (const auto& line : steps(2)) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (Lines{"2014-03-15 09:05:00.000 v 418 0 418 418 a 0 d 14-03-15 09:05:00 SG f1111",
                            "2014-03-15 09:05:00.500 v 10 0 10 10 a 0 d 14-03-15 09:05:00 -- f1111",
                            "2014-03-15 09:05:01.000 v 418 0 418 418 a 0 d 14-03-15 09:05:01 SG f1111",
                            "2014-03-15 09:05:01.500 v 10 10 10 10 a 0 d 14-03-15 09:05:01 -- f1111",
                            "2014-03-15 09:05:02.000 v 418 418 418 418 a 0 d 14-03-15 09:05:02 SG f1111"}));
}

TEST_F(FramePumpTest, SeekPassesOverAnHourWithoutRecordings) {
    CardSpec plan = small_card(1);
    // Recordings exist only at 09:10 and 11:10, three seconds long each.
    plan.hours = {CardTime{2014, 3, 15, 9, 0, 0}, CardTime{2014, 3, 15, 11, 0, 0}};
    plan.minutes = {10};
    cardgen::write_card(card.path(), plan);
    // Hour 10 holds only its log: a place on the timeline without recordings.
    card.write("blackbox/14/03/15/10/log.txt", "");
    load_written();
    // The log-only hour 10 still counts as a position, which gives three hours.
    ASSERT_EQ(index.hour_count(), 3);
    // 09:30 lies after the 09:10:00-09:10:02 recording, so a forward seek moves on to the next
    // recording at 11:10:00.
    EXPECT_EQ(seek(2014, 3, 15, 9, 30, 0),
              (Lines{"2014-03-15 11:10:00.000 v 418 0 0 0 a 0 d 14-03-15 11:10:00 SG f1000"}));
    EXPECT_EQ(seek(2014, 3, 15, 10, 0, 0),
              (Lines{"2014-03-15 11:10:00.000 v 418 0 0 0 a 0 d 14-03-15 11:10:00 -- f1000"}));
    // Played backwards, a seek in the empty hour lands on the last key frame before it, 09:10:02.
    index.play_speed = -1;
    EXPECT_EQ(seek(2014, 3, 15, 10, 59, 59),
              (Lines{"2014-03-15 09:10:02.000 v 418 0 0 0 a 0 d 14-03-15 09:10:02 SG f1000"}));
}

TEST_F(FramePumpTest, StepAfterTheLastFrameEnds) {
    CardSpec plan = small_card(1);
    plan.minutes = {5};
    load(plan);
    EXPECT_EQ(trace(2014, 3, 15, 9, 5, 2, 3),
              (Lines{"2014-03-15 09:05:02.000 v 418 0 0 0 a 0 d 14-03-15 09:05:02 SG f1000",
                     "2014-03-15 09:05:02.500 v 10 0 0 0 a 0 d 14-03-15 09:05:02 -- f1000", "end", "end"}));
    // Seeks past the last recording, within its hour and in the next one, find nothing.
    EXPECT_EQ(seek(2014, 3, 15, 9, 6, 0), (Lines{"end"}));
    EXPECT_EQ(seek(2014, 3, 15, 10, 0, 0), (Lines{"end"}));
}

TEST_F(FramePumpTest, BackwardStepsOverKeyFrames) {
    CardSpec plan = small_card(2);
    plan.minutes = {5, 6};
    load(plan);
    index.play_speed = -1;
    // Backward play steps over key frames only, one second at a time, crossing from 09:06:00 back
    // to 09:05:02.
    EXPECT_EQ(trace(2014, 3, 15, 9, 6, 1, 4),
              (Lines{"2014-03-15 09:06:01.000 v 418 418 0 0 a 0 d 14-03-15 09:06:01 SG f1100",
                     "2014-03-15 09:06:00.000 v 418 418 0 0 a 0 d 14-03-15 09:06:00 SG f1100",
                     "2014-03-15 09:05:02.000 v 418 418 0 0 a 0 d 14-03-15 09:05:02 SG f1100",
                     "2014-03-15 09:05:01.000 v 418 418 0 0 a 0 d 14-03-15 09:05:01 SG f1100",
                     "2014-03-15 09:05:00.000 v 418 418 0 0 a 0 d 14-03-15 09:05:00 SG f1100"}));
    // No frame comes before 09:05:00, so the next step ends.
    EXPECT_EQ(steps(1), (Lines{"end"}));
}

TEST_F(FramePumpTest, FrameLargerThanItsSlotIsNotCopied) {
    CardSpec plan = small_card(1);
    plan.minutes = {5};
    load(plan);
    // An index entry that claims more than the slot holds (a damaged index).
    index.recordings[0]->video[0][3].size = video_slot_bytes + 1;
    // Entry 3 of channel 0 is the 01.500 frame (entries fall at .000, .500, 1.000, 1.500). Its
    // step reports 0 bytes, and the step after it reads normally.
    EXPECT_EQ(trace(2014, 3, 15, 9, 5, 1, 2),
              (Lines{"2014-03-15 09:05:01.000 v 418 0 0 0 a 0 d 14-03-15 09:05:01 SG f1000",
                     "2014-03-15 09:05:01.500 v 0 0 0 0 a 0 d 14-03-15 09:05:01 -- f1000",
                     "2014-03-15 09:05:02.000 v 418 0 0 0 a 0 d 14-03-15 09:05:02 SG f1000"}));
}

TEST_F(FramePumpTest, ClosedChannelFilesReopenOnTheNextStep) {
    CardSpec plan = small_card(2);
    plan.minutes = {5};
    load(plan);
    seek(2014, 3, 15, 9, 5, 0);
    EXPECT_TRUE(packet->cursor.file[0].is_open());
    EXPECT_FALSE(index.current_file[0].empty());
    // Closes every one of the channel_count files and clears each current file name.
    index.CloseChannelFiles(*packet);
    for (int c = 0; c < channel_count; ++c) {
        EXPECT_FALSE(packet->cursor.file[static_cast<std::size_t>(c)].is_open());
        EXPECT_TRUE(index.current_file[static_cast<std::size_t>(c)].empty());
    }
    // The step after the close reopens both channel files and carries on from the cursor at
    // 00.500.
    EXPECT_EQ(steps(1), (Lines{"2014-03-15 09:05:00.500 v 10 10 0 0 a 0 d 14-03-15 09:05:00 -- f1100"}));
}

TEST_F(FramePumpTest, LocateRefusesDatesOutsideTheCalendar) {
    CardSpec plan = small_card(1);
    plan.minutes = {5};
    load(plan);
    // locate_recording takes the year since 2000, a 0-based month, then day, hour, minute and
    // second; year 50 gives -1.
    EXPECT_EQ(locate_recording(index, packet->cursor, 50, 0, 1, 0, 0, 0), -1);
    EXPECT_EQ(locate_recording(index, packet->cursor, 14, 2, 15, 9, 60, 0), -1);
    // Second 120 at 09:05 makes SeekTime return -1.
    EXPECT_EQ(index.SeekTime(120, 5, *packet, 14, 2, 15, 9), -1);
    // A valid date returns the index of the recording it falls in, here 0.
    EXPECT_EQ(locate_recording(index, packet->cursor, 14, 2, 15, 9, 5, 0), 0);
}

TEST_F(FramePumpTest, HourLogListing) {
    CardSpec plan = small_card(1);
    plan.minutes = {5};
    plan.types = {{5, cardgen::EventType::DrivingShock}};
    cardgen::write_card(card.path(), plan);
    // The card is loaded without parsing its logs, so the first dump does the parse itself.
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    std::ostringstream out;
    dump_hour_log(out, index, 0, card.path());
    const std::string text = out.str();
    // rfind at position 0 checks only that the text starts with this header.
    EXPECT_EQ(
        text.rfind("log 2014-03-15 09 hour 0 file blackbox/14/03/15/09/log.txt sentences 10 skipped 0\n", 0),
        0u)
        << text;
    EXPECT_NE(text.find("\n  05:00 g "), std::string::npos);
    EXPECT_NE(text.find(" gps 375"), std::string::npos);
    // The event at 05:01 spans seconds 301 to 361 of the timeline. It falls within the first ten
    // seconds of the only recording, so it has no recording (-1).
    EXPECT_NE(text.find("\nlogged events 1\n  span 301 361 type 4 recording -1 2014-03-15 09:05:01\n"),
              std::string::npos)
        << text;
    std::ostringstream again;
    dump_hour_log(again, index, 0, card.path());
    // The hour is now marked as parsed, so a second dump reports "parsed before" and does not
    // parse again.
    EXPECT_NE(again.str().find("parsed before"), std::string::npos);
}

// in is the date handed to add_seconds, and out is what it must become.
struct CarryCase {
    int in[6]; // year, month (0-based), day, hour, minute, second
    int out[6];
};

class AddSeconds : public ::testing::TestWithParam<CarryCase> {};

TEST_P(AddSeconds, CarriesOneStep) {
    const CarryCase c = GetParam();
    int v[6] = {c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5]};
    // add_seconds adjusts all six fields in place.
    add_seconds(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(std::vector<int>(v, v + 6), std::vector<int>(c.out, c.out + 6));
}

// The cases carry across a year both ways, into 29 February of the leap year 16 but into 1 March
// of year 15, and back out of 1 March 16. Second 119 moves only one minute ahead, and an in-range
// date is left unchanged.
INSTANTIATE_TEST_SUITE_P(Dates, AddSeconds,
                         ::testing::Values(CarryCase{{13, 11, 31, 23, 59, 75}, {14, 0, 1, 0, 0, 15}},
                                           CarryCase{{14, 0, 1, 0, 0, -1}, {13, 11, 31, 23, 59, 59}},
                                           CarryCase{{14, 0, 1, 0, 0, -60}, {13, 11, 31, 23, 59, 0}},
                                           CarryCase{{16, 1, 28, 23, 59, 60}, {16, 1, 29, 0, 0, 0}},
                                           CarryCase{{15, 1, 28, 23, 59, 60}, {15, 2, 1, 0, 0, 0}},
                                           CarryCase{{16, 2, 1, 0, 0, -5}, {16, 1, 29, 23, 59, 55}},
                                           CarryCase{{14, 3, 30, 10, 20, 119}, {14, 3, 30, 10, 21, 59}},
                                           CarryCase{{14, 3, 30, 10, 20, 30}, {14, 3, 30, 10, 20, 30}}));

} // namespace
} // namespace trevik
