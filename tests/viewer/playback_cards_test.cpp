// The playback engine over many kinds of generated cards: picture rates of 10 to 30 a second, key
// frames every second and rarer, one to four channels, odd picture sizes, with and without audio,
// gaps between recordings, an hour boundary and midnight, and a last recording that ends early.
// The control records every dispatch call; the clock moves only when the test moves it.
#include "playback_card_player.h"

#include <gtest/gtest.h>

#include <memory>

namespace trevik {
namespace {

using namespace std::chrono_literals;
using testing::CardPlayer;
using testing::DispatchCall;
using testing::is_audio;
using testing::is_blank;
using testing::is_video;
using testing::kPush;

// --- pacing, speeds and audio on cards of every rate and shape -----------------------------------

struct CardCase {
    const char* name;
    int fps;
    int key_interval; // seconds
    int channels;
    int width;
    int height;
    bool audio;
};

std::ostream& operator<<(std::ostream& out, const CardCase& c) {
    return out << c.name;
}

cardgen::CardSpec plan_of(const CardCase& c) {
    cardgen::CardSpec plan;
    plan.channels = c.channels;
    plan.minutes = {0, 1};
    plan.seconds = 60;
    plan.fps = c.fps;
    plan.key_interval = c.key_interval;
    plan.width = c.width;
    plan.height = c.height;
    plan.audio = c.audio;
    plan.setup_ini = false;
    return plan;
}

const PlayPosition kStart{14, 2, 15, 9, 0, 0, 0};

class CardPlayback : public ::testing::TestWithParam<CardCase> {
protected:
    void SetUp() override {
        player = std::make_unique<CardPlayer>(plan_of(GetParam()));
        ASSERT_TRUE(player->loaded());
    }
    std::unique_ptr<CardPlayer> player;
};

TEST_P(CardPlayback, NormalSpeedPushesEachChannelsPicturesAtItsRateWithItsSound) {
    const CardCase& c = GetParam();
    CardPlayer& p = *player;
    p.start_at(kStart);
    p.open();
    ASSERT_EQ(p.engine.State(), kStatePlaying);
    const std::int64_t start = p.stream_ms();
    p.control.calls.clear();
    p.run(3000ms);
    const auto pushes = p.video_pushes();
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE(ch);
        if (ch < c.channels) {
            EXPECT_GE(pushes[static_cast<std::size_t>(ch)], 3 * c.fps - 2);
            EXPECT_LE(pushes[static_cast<std::size_t>(ch)], 3 * c.fps + 2);
        } else {
            EXPECT_EQ(pushes[static_cast<std::size_t>(ch)], 0);
        }
    }
    // The stream follows the wall clock within one picture.
    EXPECT_NEAR(static_cast<double>(p.stream_ms() - start), 3000.0, 1000.0 / c.fps + 5);
    // The channel-0 sound: one 8000-byte chunk a second. The index stamps a sound chunk with the
    // time of the key frame before it, so with rarer key frames the chunks of a key frame's
    // seconds come due together and only the last of them is played.
    if (c.audio && c.key_interval > 1) {
        EXPECT_LE(p.audio_bytes(), 4 * 8000);
        EXPECT_EQ(p.audio_bytes() % 8000, 0);
    } else if (c.audio) {
        EXPECT_GE(p.audio_bytes(), 2 * 8000);
        EXPECT_LE(p.audio_bytes(), 4 * 8000);
        EXPECT_EQ(p.audio_bytes() % 8000, 0);
    } else {
        EXPECT_EQ(p.count(is_audio), 0);
    }
    EXPECT_EQ(p.view.time_text, "   09:00:03");
}

TEST_P(CardPlayback, QuarterSpeedAdvancesAQuarterSecondPerWallSecondWithoutSound) {
    const CardCase& c = GetParam();
    CardPlayer& p = *player;
    p.start_at(kStart);
    p.engine.OnSpeedSliderReleased(0);
    p.open();
    ASSERT_EQ(p.engine.State(), kStatePlaying);
    const std::int64_t start = p.stream_ms();
    p.control.calls.clear();
    p.run(4000ms);
    EXPECT_NEAR(static_cast<double>(p.stream_ms() - start), 1000.0, 1000.0 / c.fps + 5);
    EXPECT_NEAR(p.video_pushes()[0], c.fps, 2);
    EXPECT_EQ(p.count(is_audio), 0);
}

TEST_P(CardPlayback, FastSpeedsPushOnlyKeyFramesWithoutSoundAndKeepTheirPace) {
    const CardCase& c = GetParam();
    for (int position : {3, 4, 5}) {
        SCOPED_TRACE(position);
        CardPlayer& p = *player;
        p.start_at(kStart);
        p.engine.OnSpeedSliderReleased(position);
        p.open();
        ASSERT_EQ(p.engine.State(), kStatePlaying);
        const int speed = kSpeedTable[static_cast<std::size_t>(position)].multiplier;
        const std::int64_t start = p.stream_ms();
        p.control.calls.clear();
        // Long enough for several key frames, short enough to stay inside the two minutes.
        const auto wall = std::chrono::milliseconds(std::min(100000 / speed, 4000 * c.key_interval));
        p.run(wall);
        for (const auto& call : p.control.calls) {
            if (!is_video(call))
                continue;
            EXPECT_EQ(call.args[4], 1);
            EXPECT_EQ(call.bytes.size() > 4 ? call.bytes[4] : 0, 0x67);
        }
        EXPECT_GT(p.video_pushes()[0], 1);
        EXPECT_EQ(p.count(is_audio), 0);
        // Neither slower nor faster than the speed: key frames are up to one interval apart.
        const double expected = static_cast<double>(wall.count()) * speed;
        EXPECT_NEAR(static_cast<double>(p.stream_ms() - start), expected, 1000.0 * c.key_interval + 50)
            << "wall " << wall.count() << " ms";
        EXPECT_EQ(p.engine.Stats().resyncs, 0);
        p.engine.ResetStats();
    }
}

TEST_P(CardPlayback, StepBackAndForwardWhilePlayingLandOnTheNextKeyFrame) {
    const CardCase& c = GetParam();
    CardPlayer& p = *player;
    PlayPosition at = kStart;
    at.second = 5;
    p.start_at(at);
    p.open();
    p.engine.SetPosition(at);
    p.engine.OnStepBack(); // second 5: nothing
    EXPECT_EQ(p.engine.State(), kStatePlaying);
    at.second = 15;
    p.engine.SetPosition(at);
    p.engine.OnStepBack();
    EXPECT_EQ(p.engine.Position().second, 5);
    EXPECT_EQ(p.engine.State(), kStateReopen);
    p.control.calls.clear();
    p.open();
    // The re-open shows the first key frame at or after second 5 on every channel.
    const int want = (5 + c.key_interval - 1) / c.key_interval * c.key_interval;
    EXPECT_EQ(p.engine.Position().second, want);
    EXPECT_EQ(p.packet->millisecond, 0);
    const auto pushes = p.video_pushes();
    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_EQ(pushes[static_cast<std::size_t>(ch)], 1) << ch;
    for (const auto& call : p.control.calls) {
        if (is_video(call)) {
            EXPECT_EQ(call.args[4], 1);
        }
    }
}

TEST_P(CardPlayback, StopShowsTheBlankFrameOnEveryStream) {
    CardPlayer& p = *player;
    p.start_at(kStart);
    p.open();
    p.run(700ms);
    p.control.calls.clear();
    p.engine.OnStop();
    ASSERT_EQ(p.control.of(kPush).size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(is_blank(p.control.calls[static_cast<std::size_t>(i)]));
    p.control.calls.clear();
    p.run(300ms);
    EXPECT_TRUE(p.control.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardPlayback,
    ::testing::Values(CardCase{"fps10_key1_ch1_320x240", 10, 1, 1, 320, 240, true},
                      CardCase{"fps15_key2_ch2_250x130_silent", 15, 2, 2, 250, 130, false},
                      CardCase{"fps25_key1_ch3_1920x1080", 25, 1, 3, 1920, 1080, true},
                      CardCase{"fps25_key3_ch4_200x122", 25, 3, 4, 200, 122, true},
                      CardCase{"fps30_key5_ch4_352x240_silent", 30, 5, 4, 352, 240, false},
                      CardCase{"fps30_key10_ch1_64x48", 30, 10, 1, 64, 48, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- gaps, hour boundaries, midnight and an early end --------------------------------------------

cardgen::CardSpec small_plan() {
    cardgen::CardSpec plan;
    plan.channels = 2;
    plan.fps = 15;
    plan.width = 48;
    plan.height = 32;
    plan.setup_ini = false;
    return plan;
}

struct GapCase {
    const char* name;
    std::vector<cardgen::CardTime> hours;
    std::vector<int> minutes;
    int seconds; // per recording
    int speed_position;
    PlayPosition from;
    PlayPosition to; // the first second of the next recording
};

std::ostream& operator<<(std::ostream& out, const GapCase& c) {
    return out << c.name;
}

class GapPlayback : public ::testing::TestWithParam<GapCase> {};

TEST_P(GapPlayback, AGapBetweenRecordingsResynchronisesInsteadOfWaiting) {
    const GapCase& c = GetParam();
    cardgen::CardSpec plan = small_plan();
    plan.hours = c.hours;
    plan.minutes = c.minutes;
    plan.seconds = c.seconds;
    CardPlayer p(plan);
    ASSERT_TRUE(p.loaded());
    p.start_at(c.from);
    p.engine.OnSpeedSliderReleased(c.speed_position);
    p.open();
    ASSERT_EQ(p.engine.State(), kStatePlaying);
    const auto wall_start = p.clock.now;
    for (int i = 0;
         i < 30000 && !(p.engine.Position().hour == c.to.hour && p.engine.Position().minute == c.to.minute &&
                        p.engine.Position().day == c.to.day);
         ++i)
        p.run(1ms);
    EXPECT_EQ(p.engine.Position().day, c.to.day);
    EXPECT_EQ(p.engine.Position().hour, c.to.hour);
    EXPECT_EQ(p.engine.Position().minute, c.to.minute);
    // The rest of the first recording at the speed, then no wait for the gap.
    EXPECT_LT(p.clock.now - wall_start, 12s);
    EXPECT_GE(p.engine.Stats().resyncs, 1);
    // The new recording plays at the speed's pace.
    const std::int64_t start = p.stream_ms();
    const int multiplier = kSpeedTable[static_cast<std::size_t>(c.speed_position)].multiplier;
    const int divider = kSpeedTable[static_cast<std::size_t>(c.speed_position)].divider;
    // (Half a second at the highest speed, which stays inside the one-minute recording.)
    const auto wall = multiplier >= 30 ? 500ms : 2000ms;
    p.run(wall);
    EXPECT_NEAR(static_cast<double>(p.stream_ms() - start),
                static_cast<double>(wall.count()) * multiplier / divider, 1000.0 + 5);
    // The list follows the minute being played.
    const std::int32_t key = minute_key(c.to);
    ASSERT_FALSE(p.view.selected.empty());
    EXPECT_EQ(p.engine.RowKeys()[static_cast<std::size_t>(p.view.selected.back())], key);
}

const cardgen::CardTime kHour9{2014, 3, 15, 9, 0, 0};
const cardgen::CardTime kHour11{2014, 3, 15, 11, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Gaps, GapPlayback,
    ::testing::Values(
        GapCase{"one_minute", {kHour9}, {0, 2}, 60, 2, {14, 2, 15, 9, 0, 56, 0}, {14, 2, 15, 9, 2, 0, 0}},
        GapCase{
            "twenty_minutes", {kHour9}, {3, 23}, 60, 2, {14, 2, 15, 9, 3, 57, 0}, {14, 2, 15, 9, 23, 0, 0}},
        GapCase{"two_hours_short_recordings",
                {kHour9, kHour11},
                {7},
                20,
                2,
                {14, 2, 15, 9, 7, 17, 0},
                {14, 2, 15, 11, 7, 0, 0}},
        GapCase{"one_minute_at_twice",
                {kHour9},
                {0, 2},
                60,
                3,
                {14, 2, 15, 9, 0, 50, 0},
                {14, 2, 15, 9, 2, 0, 0}},
        GapCase{
            "one_minute_at_max", {kHour9}, {0, 2}, 60, 5, {14, 2, 15, 9, 0, 10, 0}, {14, 2, 15, 9, 2, 0, 0}},
        GapCase{"one_minute_at_quarter",
                {kHour9},
                {0, 2},
                60,
                0,
                {14, 2, 15, 9, 0, 58, 0},
                {14, 2, 15, 9, 2, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoundaryPlayback, MidnightInsidePlaybackMovesDateTimeTextsRowsAndLog) {
    cardgen::CardSpec plan = small_plan();
    plan.hours = {cardgen::CardTime{2013, 12, 31, 23, 0, 0}, cardgen::CardTime{2014, 1, 1, 0, 0, 0}};
    plan.minutes = {59, 0};
    CardPlayer p(plan);
    ASSERT_TRUE(p.loaded());
    ASSERT_EQ(p.index.hour_list.size(), 2u);
    p.start_at({13, 11, 31, 23, 59, 57, 0});
    p.open();
    p.run(1500ms);
    EXPECT_EQ(p.view.date_text, "2013-12-31");
    EXPECT_EQ(p.view.time_text, "   23:59:58");
    EXPECT_EQ(p.engine.TimelineSecond(), 59 * 60 + 58);
    p.run(2000ms);
    EXPECT_EQ(p.view.date_text, "2014-01-01");
    EXPECT_EQ(p.view.time_text, "   00:00:00");
    EXPECT_EQ(p.engine.TimelineSecond(), 3600);
    EXPECT_EQ(p.view.graph_cursor, 3600);
    // Row 2 is 2014-01-01 00:00 (rows: 23:00, 23:59, 00:00, 00:59).
    EXPECT_EQ(p.view.selected, std::vector<int>{2});
    EXPECT_EQ(p.engine.CurrentRow(), 2);
    // The new hour's log was read when it was entered: its sensor values are shown.
    EXPECT_TRUE(p.index.hour_list.at(1).record->log_parsed);
    const SensorSample* s = p.index.GetSensorSample(3600);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(p.view.g_texts.back()[0], format_g_text(s->x));
    EXPECT_EQ(p.view.g_texts.back()[1], format_g_text(s->y));
    EXPECT_EQ(p.view.g_texts.back()[2], format_g_text(s->z));
    const GpsSample* g = p.index.GetGpsSample(3600);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(p.view.map_calls.back().first, format_map_coordinate(g->latitude));
    // No wait at midnight: the stream went on at its pace.
    p.run(1000ms);
    EXPECT_EQ(p.view.time_text, "   00:00:01");
    EXPECT_EQ(p.engine.Stats().resyncs, 0);

    // The previous minute is the last one of the old year, and it plays from its start.
    p.engine.OnPreviousMinute();
    EXPECT_EQ(p.engine.CurrentRow(), 1);
    EXPECT_EQ(p.engine.Position(), (PlayPosition{13, 11, 31, 23, 59, 0, 0}));
    p.open();
    p.run(1200ms);
    EXPECT_EQ(p.view.date_text, "2013-12-31");
    EXPECT_EQ(p.view.time_text, "   23:59:01");
    EXPECT_EQ(p.view.selected, std::vector<int>{1});
    // And the next minute is the new year's first again.
    p.engine.OnNextMinute();
    EXPECT_EQ(p.engine.Position(), (PlayPosition{14, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(p.engine.CurrentRow(), 2);
}

TEST(BoundaryPlayback, AnHourBoundaryInsideOneDayKeepsThePace) {
    cardgen::CardSpec plan = small_plan();
    plan.hours = {cardgen::CardTime{2014, 6, 30, 13, 0, 0}, cardgen::CardTime{2014, 6, 30, 14, 0, 0}};
    plan.minutes = {0, 59};
    CardPlayer p(plan);
    ASSERT_TRUE(p.loaded());
    p.start_at({14, 5, 30, 13, 59, 58, 0});
    p.open();
    const std::int64_t start = p.stream_ms();
    p.run(4000ms);
    EXPECT_NEAR(static_cast<double>(p.stream_ms() - start), 4000.0, 100.0);
    EXPECT_EQ(p.view.time_text, "   14:00:02");
    EXPECT_EQ(p.view.date_text, "2014-06-30");
    EXPECT_EQ(p.engine.TimelineSecond(), 3600 + 2);
    EXPECT_EQ(p.engine.Stats().resyncs, 0);
    EXPECT_TRUE(p.index.hour_list.at(1).record->log_parsed);
}

TEST(BoundaryPlayback, WithoutHourLogsTheSecondsShowBlankGTextsAndTheDefaultPoint) {
    cardgen::CardSpec plan = small_plan();
    plan.logs = false;
    plan.seconds = 10;
    CardPlayer p(plan);
    ASSERT_TRUE(p.loaded());
    p.start_at(kStart);
    p.open();
    p.run(2500ms);
    EXPECT_EQ(p.view.time_text, "   09:00:02");
    EXPECT_EQ(p.view.date_text, "2014-03-15");
    ASSERT_FALSE(p.view.g_texts.empty());
    for (const auto& texts : p.view.g_texts)
        EXPECT_EQ(texts, (std::array<std::string, 3>{blank_g_text(), blank_g_text(), blank_g_text()}));
    ASSERT_FALSE(p.view.map_calls.empty());
    EXPECT_EQ(p.view.map_calls.back(), (std::pair<std::string, std::string>{"-34.397000", "120.844000"}));
    EXPECT_TRUE(p.view.latitude_text.empty());
    EXPECT_TRUE(p.view.longitude_text.empty());
}

TEST(BoundaryPlayback, ALastRecordingThatEndsEarlyStopsPushingWithoutHanging) {
    cardgen::CardSpec plan = small_plan();
    plan.minutes = {4};
    plan.seconds = 23;
    plan.start_second = 10; // 09:04:10 to 09:04:32
    CardPlayer p(plan);
    ASSERT_TRUE(p.loaded());
    p.start_at({14, 2, 15, 9, 4, 30, 0});
    p.open();
    ASSERT_EQ(p.engine.State(), kStatePlaying);
    p.run(3000ms);
    EXPECT_EQ(p.view.time_text, "   09:04:32");
    p.control.calls.clear();
    const auto slept = p.clock.slept;
    p.run(1000ms);
    EXPECT_TRUE(p.control.of(kPush).empty());
    EXPECT_EQ(p.clock.slept, slept);
    // Waiting at the end is not playing late.
    EXPECT_EQ(p.engine.Stats().late_ticks, 0);
    // The end can be left: previous minute, a step back and play again.
    PlayPosition back = p.engine.Position();
    EXPECT_EQ(back.second, 32);
    p.engine.OnStepBack();
    EXPECT_EQ(p.engine.Position().second, 22);
    p.open();
    EXPECT_EQ(p.engine.State(), kStatePlaying);
    p.run(1000ms);
    EXPECT_EQ(p.view.time_text, "   09:04:23");
}

TEST(BoundaryPlayback, ATickThatStaysBehindIsLateOneThatReachesTheEndIsNot) {
    cardgen::CardSpec plan = small_plan();
    plan.minutes = {4};
    plan.seconds = 23;
    plan.start_second = 10; // 09:04:10 to 09:04:32, 15 pictures a second
    CardPlayer p(plan);
    ASSERT_TRUE(p.loaded());
    p.start_at({14, 2, 15, 9, 4, 20, 0});
    p.open();
    ASSERT_EQ(p.engine.State(), kStatePlaying);
    const std::int64_t start = p.stream_ms(); // 09:04:20.000
    p.run(500ms);
    EXPECT_EQ(p.engine.Stats().late_ticks, 0);
    // A second behind: every step of the next tick reads a picture and the stream stays behind.
    p.clock.advance(1000ms);
    p.control.calls.clear();
    p.engine.RunPlaybackStep();
    EXPECT_EQ(p.video_pushes()[0], 8);
    EXPECT_EQ(p.engine.Stats().late_ticks, 1);
    p.run(1000ms); // caught up
    const std::int64_t late = p.engine.Stats().late_ticks;
    // Three pictures before the end, a second behind: the tick reads them and then finds the end.
    while (p.stream_ms() < start + 12000 + 11 * 1000 / plan.fps)
        p.run(1ms);
    p.clock.advance(1000ms);
    p.control.calls.clear();
    p.engine.RunPlaybackStep();
    EXPECT_EQ(p.video_pushes()[0], 3);
    EXPECT_EQ(p.view.time_text, "   09:04:32");
    EXPECT_EQ(p.engine.Stats().late_ticks, late);
}

} // namespace
} // namespace trevik
