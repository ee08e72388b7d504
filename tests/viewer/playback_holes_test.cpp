// Time jumps in the recordings, played through the engine and the real frame pump: seconds
// missing inside a recording (a recorder's power dip) and holes between recordings, of 3 s, 20 s
// and 2 min, at 1/4, 1/2, 1, 2, 4 times and Max, on cards with a key frame every 1, 2, 5 and 10 s;
// also seconds missing from one channel only or from each channel at other times, at a
// recording's first or last seconds, two holes in one recording, holes just below and just above
// 2 s times the speed, and a hole running into a gap between recordings.
// A jump longer than 2 s times the speed resynchronises at once; a shorter one is waited out; and
// with rare key frames the pacing never runs ahead of the clock. A recording holds one minute, so
// the two-minute hole lies between recordings only.
#include "playback_card_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace trevik {
namespace {

using namespace std::chrono_literals;
using testing::CardPlayer;
using testing::DispatchCall;
using testing::is_blank;
using testing::is_video;

struct Gap {
    int from; // seconds after 09:00:00: no channel has a picture from here
    int to;   // until here
};

struct HoleShape {
    const char* name;
    std::vector<int> minutes;                  // minutes of hour 09 with a recording
    std::vector<cardgen::RecordingHole> holes; // seconds missing from those recordings
    int from;                                  // seconds after 09:00:00: the first missing second
    int to;                                    // the play goes on past here
    std::vector<Gap> gaps;                     // where no channel has pictures; {from, to} if empty
};

const HoleShape kShapes[] = {
    {"inside_3s", {0, 1}, {{0, 30, 3}}, 30, 33, {}},
    {"inside_20s", {0, 1}, {{0, 30, 20}}, 30, 50, {}},
    {"between_3s", {0, 1, 2}, {{0, 57, 3}}, 57, 60, {}},
    {"between_20s", {0, 1, 2}, {{0, 40, 20}}, 40, 60, {}},
    {"between_2min", {0, 3, 4}, {}, 60, 180, {}},
    // Seconds missing from one channel only: the other one has pictures all along.
    {"first_channel_20s", {0, 1}, {{0, 30, 20, 0}}, 30, 50, {{30, 30}}},
    {"second_channel_20s", {0, 1}, {{0, 30, 20, 1}}, 30, 50, {{30, 30}}},
    {"second_channel_minute", {0, 1, 2}, {{1, 0, 60, 1}}, 60, 120, {{60, 60}}},
    // Different seconds missing per channel: only where both lack pictures is time missing.
    {"staggered_20s", {0, 1}, {{0, 20, 20, 0}, {0, 30, 20, 1}}, 20, 50, {{30, 40}}},
    // At a recording's first and last seconds.
    {"first_seconds_10s", {0, 1, 2}, {{1, 0, 10}}, 60, 70, {}},
    {"last_seconds_10s", {0, 1, 2}, {{0, 50, 10}}, 50, 60, {}},
    // Two holes in one recording.
    {"two_holes", {0, 1}, {{0, 15, 5}, {0, 30, 20}}, 15, 50, {{15, 20}, {30, 50}}},
    // Just below and just above 2 s times the speed at 1/2, 1 (2 s), 2 (4 s) and 4 (8 s).
    {"inside_1s", {0, 1}, {{0, 30, 1}}, 30, 31, {}},
    {"inside_7s", {0, 1}, {{0, 30, 7}}, 30, 37, {}},
    {"inside_5s", {0, 1}, {{0, 30, 5}}, 30, 35, {}},
    {"inside_9s", {0, 1}, {{0, 30, 9}}, 30, 39, {}},
    // Just below 2 s times Max (60 s).
    {"inside_55s", {0, 1}, {{0, 3, 55}}, 3, 58, {}},
    // A hole running into a gap between recordings.
    {"hole_then_gap", {0, 3, 4}, {{0, 50, 10}}, 50, 180, {}},
    {"hole_then_gap_short", {0, 3, 4}, {{0, 40, 5}}, 40, 180, {{40, 45}, {60, 180}}},
};

struct Speed {
    const char* name;
    int position; // of the speed slider
};

const Speed kSpeeds[] = {{"quarter", 0}, {"half", 1}, {"normal", 2}, {"twice", 3}, {"four", 4}, {"max", 5}};
const int kKeySpacings[] = {1, 2, 5, 10};

constexpr int kFps = 10;

struct HoleCase {
    HoleShape shape;
    Speed speed;
    int key_spacing;
};

std::string case_name(const HoleCase& c) {
    return std::string(c.shape.name) + "_" + c.speed.name + "_key" + std::to_string(c.key_spacing);
}

void PrintTo(const HoleCase& c, std::ostream* out) {
    *out << case_name(c);
}

std::vector<HoleCase> all_cases() {
    std::vector<HoleCase> cases;
    for (const HoleShape& shape : kShapes)
        for (const Speed& speed : kSpeeds)
            for (int spacing : kKeySpacings)
                cases.push_back({shape, speed, spacing});
    return cases;
}

struct Push {
    std::int64_t wall_ms;
    std::int64_t stream_ms;
};

class HolePlayback : public ::testing::TestWithParam<HoleCase> {};

TEST_P(HolePlayback, PlaysOnWithinTwoSecondsTimesTheSpeedAndNeverRunsAhead) {
    const HoleCase& c = GetParam();
    cardgen::CardSpec plan;
    plan.channels = 2;
    plan.fps = kFps;
    plan.key_interval = c.key_spacing;
    plan.width = 48;
    plan.height = 32;
    plan.logs = false;
    plan.setup_ini = false;
    plan.minutes = c.shape.minutes;
    plan.holes = c.shape.holes;
    CardPlayer p(plan);
    ASSERT_TRUE(p.loaded());

    const SpeedSetting speed = kSpeedTable[static_cast<std::size_t>(c.speed.position)];
    const double rate = static_cast<double>(speed.multiplier) / speed.divider;
    const bool key_only = speed.multiplier > 1;
    // The distance between two pictures the pacing shows, in stream time.
    const std::int64_t step = key_only ? 1000 * c.key_spacing : 1000 / kFps;
    const std::int64_t allowed = 2000 * speed.multiplier;
    const std::int64_t base = p.index.recordings.at(0)->start * 1000; // 09:00:00
    const std::int64_t from = base + 1000 * c.shape.from;
    const std::int64_t to = base + 1000 * c.shape.to;
    const std::vector<Gap> gaps =
        c.shape.gaps.empty() ? std::vector<Gap>{{c.shape.from, c.shape.to}} : c.shape.gaps;
    // Stream time with the missing time taken out: what the clock should follow.
    const auto progress = [&](std::int64_t stream) {
        std::int64_t p = stream;
        for (const Gap& g : gaps)
            if (stream >= base + 1000 * g.to)
                p -= 1000 * (g.to - g.from);
        return p;
    };
    int jumps = 0;           // missing stretches longer than 2 s times the speed
    std::int64_t waited = 0; // the shorter ones, waited out
    std::int64_t longest_wait = 0;
    for (const Gap& g : gaps) {
        const std::int64_t length = 1000 * (g.to - g.from);
        if (length > allowed) {
            ++jumps;
        } else {
            waited += length;
            longest_wait = std::max(longest_wait, length);
        }
    }

    std::vector<Push> pushes;
    const auto wall_start = p.clock.now;
    const auto wall_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(p.clock.now - wall_start).count();
    };
    p.control.stream_answer = [&](const DispatchCall& call) {
        if (is_video(call) && !is_blank(call))
            pushes.push_back({wall_ms(), p.stream_ms()});
        return 0;
    };

    // From a few key frames before the hole.
    const int lead_in = std::max(3, 2 * c.key_spacing);
    p.start_at({14, 2, 15, 9, 0, std::max(0, c.shape.from - lead_in), 0});
    p.engine.OnSpeedSliderReleased(c.speed.position);
    p.open();
    ASSERT_EQ(p.engine.State(), kStatePlaying);
    ASSERT_FALSE(pushes.empty());
    const Push first = pushes.front();
    ASSERT_LT(first.stream_ms, from);

    // Until the first picture after the hole, then long enough for several pictures at the speed
    // while staying inside the recordings after it.
    const std::int64_t bound_ms = static_cast<std::int64_t>((lead_in * 1000 + to - from) / rate) + 60000;
    while (wall_ms() < bound_ms && (pushes.empty() || pushes.back().stream_ms < to))
        p.run(1ms);
    ASSERT_GE(pushes.back().stream_ms, to) << "never got past the hole";
    const std::int64_t after_ms = 1000 * (c.shape.minutes.back() + 1) * 60 - 1000 * c.shape.to;
    const auto window = std::chrono::milliseconds(
        std::min<std::int64_t>(3000, static_cast<std::int64_t>((after_ms - 3 * step) / rate)));
    p.run(window);
    const std::int64_t end = wall_ms();

    // Each picture follows the clock: never more than the distance to the next picture ahead (one
    // more after each resynchronisation, which starts again from the picture it found), never more
    // than 2 s times the speed behind once past the hole, plus the short holes waited out.
    const std::int64_t tolerance = 2 + static_cast<std::int64_t>(2 * rate);
    std::int64_t worst_ahead = 0;
    std::int64_t longest_still = 0;
    for (std::size_t i = 0; i < pushes.size(); ++i) {
        const Push& push = pushes[i];
        const auto clock =
            static_cast<std::int64_t>(static_cast<double>(push.wall_ms - first.wall_ms) * rate);
        worst_ahead = std::max(worst_ahead, progress(push.stream_ms) - progress(first.stream_ms) - clock);
        if (i > 0)
            longest_still = std::max(longest_still, push.wall_ms - pushes[i - 1].wall_ms);
    }
    EXPECT_LE(worst_ahead, (1 + jumps) * step + tolerance);
    const Push last = pushes.back();
    const auto clock = static_cast<std::int64_t>(static_cast<double>(end - first.wall_ms) * rate);
    const std::int64_t behind = clock - (progress(last.stream_ms) - progress(first.stream_ms));
    EXPECT_LE(behind,
              static_cast<std::int64_t>(allowed * rate / speed.multiplier) + waited + step + tolerance)
        << "the stream fell behind the clock";
    // The picture stands still at most 2 s longer than between two pictures without a hole.
    EXPECT_LE(longest_still,
              static_cast<std::int64_t>(static_cast<double>(step + longest_wait) / rate) + 2000 + 2);
    // One resynchronisation for each jump longer than 2 s times the speed, none for a shorter one
    // (which is waited out), and never one after another.
    EXPECT_EQ(p.engine.Stats().resyncs, jumps);
}

INSTANTIATE_TEST_SUITE_P(Holes, HolePlayback, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return case_name(info.param); });

} // namespace
} // namespace trevik
