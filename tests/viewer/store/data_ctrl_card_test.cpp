/*
 * Tests full card loads on real AVI files built by cardgen::write_card: frame and audio counts,
 * per-second frame tallies, timeline bounds, event spans and first and last dates. CardLoadTest
 * points avi_diagnostic_stream at its own string stream for each test and restores std::cerr
 * afterwards. Tests can therefore assert on the indexer's diagnostics, and an empty stream means
 * none were written. spans() reads back every event overlapping a window wide enough for any
 * timeline second used here, sorted so the order of collection does not matter.
 */
#include "avi_indexer.h"
#include "card_names.h"
#include "civil_time.h"
#include "data_ctrl.h"
#include "event_timeline.h"
#include "store_test_support.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace trevik {
namespace {

namespace fs = std::filesystem;
using cardgen::CardSpec;
using cardgen::CardTime;
using testing::TempFolder;

// Small cards load fast: a few frames a second, no logs or setup file.
CardSpec small_card() {
    // At 2 fps for 3 seconds each channel file holds 6 frames; tests below build on these numbers.
    CardSpec plan;
    plan.fps = 2;
    plan.seconds = 3;
    plan.logs = false;
    plan.setup_ini = false;
    plan.width = 32;
    plan.height = 32;
    return plan;
}

class CardLoadTest : public ::testing::Test {
protected:
    void SetUp() override { avi_diagnostic_stream = &diagnostics; }
    // Restoring the stream keeps the fixture's string stream, which is destroyed with the test,
    // from being used by later code.
    void TearDown() override { avi_diagnostic_stream = &std::cerr; }

    std::vector<std::pair<int, int>> spans() const {
        std::vector<NaEvent> events;
        collect_overlapping_events(events, index, -100, 1000000);
        std::sort(events.begin(), events.end(), NaEventLess{});
        std::vector<std::pair<int, int>> out;
        for (const auto& e : events) {
            out.emplace_back(e.start, e.end);
        }
        return out;
    }

    TempFolder card;
    DataCtrl index;
    std::ostringstream diagnostics;
};

// Minutes 5 and 7 each get 30 seconds from second 12. The timeline starts at 5 * 60 + 12 = 312 and
// ends at 7 * 60 + 42 = 462, and the event spans are 312..342 and 432..462.
TEST_F(CardLoadTest, OneHourWithTwoMinutes) {
    CardSpec plan = small_card();
    plan.minutes = {5, 7};
    plan.start_second = 12;
    plan.seconds = 30;
    plan.types = {{7, cardgen::EventType::ParkingShock}};
    cardgen::write_card(card.path(), plan);
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    ASSERT_EQ(index.hour_count(), 1);
    EXPECT_EQ(index.timeline_start, 5 * 60 + 12);
    EXPECT_EQ(index.timeline_end, 7 * 60 + 42);
    const HourRecord& hour = *index.hour_list[0].record;
    for (int m = 0; m < 60; ++m) {
        EXPECT_EQ(hour.recording_count[static_cast<std::size_t>(m)], (m == 5 || m == 7) ? 1 : 0) << m;
    }
    EXPECT_EQ(hour.first_recording[7], 1);
    EXPECT_EQ(spans(), (std::vector<std::pair<int, int>>{{312, 342}, {432, 462}}));
    const RecordingRecord& r = *index.recordings[1];
    EXPECT_EQ(r.type[0], event_parking_shock);
    // 2 fps * 30 s = 60 frames; audio_count is 30, one per second.
    EXPECT_EQ(r.frame_count(0), 60);
    EXPECT_EQ(r.audio_count(), 30);
    EXPECT_EQ(index.first_date, (DateBytes{14, 2, 15, 9, 5, 12}));
    EXPECT_EQ(index.last_date, (DateBytes{14, 2, 15, 9, 7, 42}));
    EXPECT_EQ(index.first_moment, local_time_of(14, 2, 15, 9, 5, 12));
    EXPECT_EQ(diagnostics.str(), "");
}

// 60 seconds from 59:00 end exactly at 3600, the end of the hour, and the timeline end goes there.
// last_date is expected to stay at 59:00 rather than roll into the next hour.
TEST_F(CardLoadTest, RecordingEndingOnTheHourEndsTheTimelineThere) {
    CardSpec plan = small_card();
    plan.minutes = {59};
    plan.seconds = 60;
    plan.fps = 1;
    cardgen::write_card(card.path(), plan);
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    EXPECT_EQ(index.timeline_start, 59 * 60);
    EXPECT_EQ(index.timeline_end, 3600);
    EXPECT_EQ(index.last_date, (DateBytes{14, 2, 15, 9, 59, 0}));
}

TEST_F(CardLoadTest, FourChannelsAtThirtyFramesASecond) {
    CardSpec plan = small_card();
    plan.channels = 4;
    plan.fps = 30;
    plan.seconds = 4;
    plan.start_second = 20;
    plan.hours = {CardTime{2014, 3, 15, 9}, CardTime{2014, 3, 15, 11}};
    cardgen::write_card(card.path(), plan);
    std::vector<std::pair<int, int>> progress;
    ASSERT_EQ(index.LoadCard(card.path(), [&](int total, int done) { progress.emplace_back(total, done); }),
              1);
    // Two hour folders: the total is reported first, then one step per hour.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {2, 2}}));
    ASSERT_EQ(index.recording_count(), 2);
    for (const auto& r : index.recordings) {
        for (int c = 0; c < 4; ++c) {
            // 30 fps * 4 s = 120 frames; the per-second tally is 30 for seconds 20..23 and 0
            // everywhere else.
            EXPECT_EQ(r->frame_count(c), 120);
            for (int s = 0; s < 60; ++s) {
                EXPECT_EQ(r->frames_per_second[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)],
                          s >= 20 && s < 24 ? 30 : 0);
            }
        }
        EXPECT_EQ(r->audio_count(), 4);
        EXPECT_EQ(r->end_second, 24);
    }
    // Hour 11 is position 1: its recording starts at timeline second 3600 + 20.
    EXPECT_EQ(spans(), (std::vector<std::pair<int, int>>{{20, 24}, {3620, 3624}}));
    EXPECT_EQ(index.timeline_end, 3624);
}

// Hours 09 and 11 still load as hour records, but the timeline bounds come only from hour 10's
// recordings, at position 1.
TEST_F(CardLoadTest, EmptyHoursAtEitherEndDoNotShiftTheTimeline) {
    CardSpec plan = small_card();
    plan.minutes = {0, 30};
    plan.start_second = 10;
    plan.hours = {CardTime{2014, 3, 15, 9}, CardTime{2014, 3, 15, 10}, CardTime{2014, 3, 15, 11}};
    plan.logs = true;
    const auto contents = cardgen::write_card(card.path(), plan);
    // Hours 09 and 11 keep only their log.txt.
    for (const auto& path : contents.recordings) {
        // The hour is the name of the file's parent folder.
        if (path.parent_path().filename() != "10") {
            fs::remove(path);
        }
    }
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    ASSERT_EQ(index.hour_count(), 3);
    EXPECT_EQ(index.timeline_start, 3600 + 10);
    // 3600 + 1800 + 13: the minute-30 recording of hour 10 ends after 3 seconds from second 10.
    EXPECT_EQ(index.timeline_end, 3600 + 30 * 60 + 13);
    EXPECT_EQ(spans(), (std::vector<std::pair<int, int>>{{3610, 3613}, {5410, 5413}}));

    // Minute keys that turn away every file of the first and last hour do the same.
    TempFolder full;
    cardgen::write_card(full.path(), plan);
    // The keys keep only minutes 0 and 30 of hour 10, which matches the files kept by the removal
    // above.
    const std::vector<std::int32_t> keys{minute_key(14, 2, 15, 10, 0), minute_key(14, 2, 15, 10, 30)};
    DataCtrl chosen;
    ASSERT_EQ(chosen.LoadCard(full.path(), {}, keys), 1);
    EXPECT_EQ(chosen.hour_count(), 3);
    EXPECT_EQ(chosen.recording_count(), 2);
    EXPECT_EQ(chosen.timeline_start, 3610);
    EXPECT_EQ(chosen.timeline_end, 5413);
}

// Files cut down to "RIFF" have no frames. They stay in the list, but the timeline, first_moment
// and last_moment come only from minute 7.
TEST_F(CardLoadTest, RecordingsWithoutFramesKeepTheirPlace) {
    CardSpec plan = small_card();
    plan.minutes = {5, 7, 9};
    plan.start_second = 12;
    const auto contents = cardgen::write_card(card.path(), plan);
    // The files of minutes 5 and 9 hold nothing readable.
    for (const auto& path : contents.recordings) {
        const std::string name = path.filename().string();
        // Characters 11..12 of "20140315_090512_..." are the minute digits.
        if (name.substr(11, 2) != "07") {
            std::ofstream(path, std::ios::trunc) << "RIFF";
        }
    }
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    ASSERT_EQ(index.recording_count(), 3);
    EXPECT_EQ(index.recordings[0]->name_second, 0);
    EXPECT_EQ(index.recordings[1]->name_second, 12);
    EXPECT_EQ(index.recordings[2]->name_second, 0);
    EXPECT_EQ(index.first_moment, local_time_of(14, 2, 15, 9, 7, 12));
    EXPECT_EQ(index.last_moment, local_time_of(14, 2, 15, 9, 7, 15));
    EXPECT_EQ(index.timeline_start, 7 * 60 + 12);
    EXPECT_EQ(index.timeline_end, 7 * 60 + 15);
}

// Both specs write into the same hour folder, so a DNF file and a DSF file share second 00 of
// minute 5. The DSF file sorts later and replaces channel 0.
TEST_F(CardLoadTest, LaterFileOfADuplicateSecondReplacesTheChannel) {
    CardSpec normal = small_card();
    normal.minutes = {5};
    normal.seconds = 2;
    cardgen::write_card(card.path(), normal);
    CardSpec shock = small_card();
    shock.minutes = {5};
    shock.seconds = 5;
    shock.types = {{5, cardgen::EventType::DrivingShock}};
    cardgen::write_card(card.path(), shock);
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    ASSERT_EQ(index.recording_count(), 1);
    const RecordingRecord& r = *index.recordings[0];
    EXPECT_EQ(r.type[0], event_driving_shock);
    // 2 fps * 5 s = 10 frames, and frames in second 4 exist only in the longer DSF file.
    EXPECT_EQ(r.frame_count(0), 10);
    EXPECT_EQ(r.audio_count(), 5);
    EXPECT_EQ(r.frames_per_second[0][4], 2);
    EXPECT_EQ(r.channel_path[0].filename(), "20140315_090500_DSF.avi");
}

// The L file is removed, so channel 2 has no frames and holds 255. The other three each hold 2 fps
// * 3 s = 6 frames.
TEST_F(CardLoadTest, LoadRecordingIndexesTheSiblingChannels) {
    CardSpec plan = small_card();
    plan.channels = 4;
    plan.minutes = {30};
    plan.start_second = 12;
    plan.types = {{30, cardgen::EventType::DrivingShock}};
    const auto contents = cardgen::write_card(card.path(), plan);
    fs::path front;
    for (const auto& path : contents.recordings) {
        const std::string name = path.filename().string();
        if (name == "20140315_093012_DSL.avi") {
            fs::remove(path);
        } else if (name == "20140315_093012_DSF.avi") {
            front = path;
        }
    }
    ASSERT_FALSE(front.empty());
    std::vector<std::pair<int, int>> progress;
    ASSERT_EQ(index.LoadRecording(front, [&](int total, int done) { progress.emplace_back(total, done); }),
              1);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
    EXPECT_EQ(index.hour_folders_total, 1);
    ASSERT_EQ(index.recording_count(), 1);
    const RecordingRecord& r = *index.recordings[0];
    EXPECT_EQ(r.frame_count(0), 6);
    EXPECT_EQ(r.frame_count(1), 6);
    EXPECT_EQ(r.frame_count(2), 0);
    EXPECT_EQ(r.frame_count(3), 6);
    EXPECT_EQ(r.channel_name_second, (std::array<std::uint8_t, 4>{12, 12, 255, 12}));
    EXPECT_EQ(index.timeline_start, 30 * 60 + 12);
    EXPECT_EQ(index.timeline_end, 30 * 60 + 15);
    EXPECT_EQ(spans(), (std::vector<std::pair<int, int>>{{1812, 1815}}));
}

TEST_F(CardLoadTest, UnfinishedRecordingsAreScanned) {
    CardSpec plan = small_card();
    plan.minutes = {1};
    plan.start_second = 10;
    plan.seconds = 4;
    // The Unfinished variant writes the AVI without a finished index, so the loader must scan the
    // frames instead.
    plan.index = cardgen::AviIndexVariant::Unfinished;
    cardgen::write_card(card.path(), plan);
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    const RecordingRecord& r = *index.recordings[0];
    // Eight frames, the last one cut off and the one before it dropped.
    EXPECT_EQ(r.frame_count(0), 6);
    // name_second is 11, not the 10 of the name; the tests expect it to follow the frames that
    // were read.
    EXPECT_EQ(r.name_second, 11);
    EXPECT_EQ(r.end_second, 13);
    EXPECT_EQ(index.timeline_start, 60 + 11);
    EXPECT_NE(diagnostics.str().find("second start = 11, end = 13\n"), std::string::npos)
        << diagnostics.str();
}

} // namespace
} // namespace trevik
