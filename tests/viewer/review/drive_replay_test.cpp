/*
 * Tests how a driving day built by make_day from trip samples becomes map script calls.
 * drive_route_calls turns a whole day into one list of calls: clearing, start and end markers,
 * centring and line points. DriveReplay plays the same day back one tick at a time, after Reset.
 * Each Step returns the calls, texts and slider position for that tick, and clears the caller's
 * marker flag once it has been used. Seek jumps to a slider position and continues from the
 * matching sample.
 */
#include "drive_replay.h"
#include "drive_test_support.h"
#include "drive_texts.h"
#include "viewer/text_helpers.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using drive_test::make_day;
using drive_test::trip;
using trevik::DriveReplay;
using trevik::ScriptRequest;

// Coordinates are given as drive_coordinate_text formats them, so the expected calls hold the same
// text the code under test sends to the script.
std::vector<std::string> pos(double latitude, double longitude) {
    return {trevik::drive_coordinate_text(latitude), trevik::drive_coordinate_text(longitude)};
}

// Puts a label such as "start", "end" or a time before the coordinate pair, the argument order
// createMarker and setMarker take.
std::vector<std::string> with(std::string text, std::vector<std::string> args) {
    args.insert(args.begin(), std::move(text));
    return args;
}

// With an empty first_arg every call to function counts. Otherwise the call's first argument must
// equal it, and a call with no arguments never matches.
int count_calls(const std::vector<ScriptRequest>& calls, const std::string& function,
                const std::string& first_arg = {}) {
    int n = 0;
    for (const ScriptRequest& c : calls) {
        if (c.function == function && (first_arg.empty() || (!c.args.empty() && c.args[0] == first_arg))) {
            ++n;
        }
    }
    return n;
}

TEST(DriveRouteCalls, OneTripHasOneStartOneEndAndALineThroughTheRest) {
    // From the expectations, the four samples start at 37.5, 127.0 and each one adds 0.001 to both
    // coordinates.
    const auto day = make_day(trip(100, 4));
    const std::vector<ScriptRequest> calls = trevik::drive_route_calls(*day);
    const std::vector<ScriptRequest> expected = {
        {"removeMarker", {}},
        {"removePoly", {}},
        {"removePolyFront", {}},
        {"createMarker", with("start", pos(37.5, 127.0))},
        {"setCenter", pos(37.5, 127.0)},
        {"addPoly", pos(37.501, 127.001)},
        {"addPoly", pos(37.502, 127.002)},
        {"addPoly", pos(37.503, 127.003)},
        {"createMarker", with("end", pos(37.503, 127.003))},
    };
    // The start marker and centre come from the first sample and addPoly from the rest. The last
    // sample gets the end marker, so four samples give three addPoly calls.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(trevik::drive_sample_count(*day), 4);
}

TEST(DriveRouteCalls, TwoTripsHaveTwoStartsAndTwoEnds) {
    auto points = trip(100, 3);
    const auto second = trip(300, 3, 38.0, 128.0);
    points.insert(points.end(), second.begin(), second.end());
    const auto day = make_day(points);
    const std::vector<ScriptRequest> calls = trevik::drive_route_calls(*day);
    EXPECT_EQ(count_calls(calls, "createMarker", "start"), 2);
    EXPECT_EQ(count_calls(calls, "createMarker", "end"), 2);
    // Each three-sample trip adds two line points after its start, so two trips give four.
    EXPECT_EQ(count_calls(calls, "addPoly"), 4);
    // The first trip ends at its last sample, before the second trip's start is centred.
    const ScriptRequest first_end{"createMarker", with("end", pos(37.502, 127.002))};
    const auto start2 =
        std::find(calls.begin(), calls.end(), ScriptRequest{"createMarker", with("start", pos(38.0, 128.0))});
    ASSERT_NE(start2, calls.end());
    ASSERT_LT(start2 + 2, calls.end());
    EXPECT_EQ(*(start2 + 1), (ScriptRequest{"setCenter", pos(38.0, 128.0)}));
    // The first trip's end marker follows the second trip's start and centring, so both end
    // markers are placed after each trip's last sample has been seen.
    EXPECT_EQ(*(start2 + 2), first_end);
    EXPECT_EQ(calls.back(), (ScriptRequest{"createMarker", with("end", pos(38.002, 128.002))}));
}

TEST(DriveReplay, NSamplesFinishAfterNPlusOneTicksWithoutTheSliderReachingTheEnd) {
    const auto day = make_day(trip(100, 5));
    DriveReplay replay;
    replay.Reset(day.get());
    ASSERT_EQ(replay.SampleCount(), 5);
    bool marker = false;

    // The first tick only draws the first sample into the front line. It shows no texts, leaves
    // StepCount at 0 and stays on slot 100, the first sample's slot.
    trevik::ReplayStep first = replay.Step(false, marker);
    EXPECT_EQ(first.route_calls, (std::vector<ScriptRequest>{{"addPolyFront", pos(37.5, 127.0)}}));
    EXPECT_FALSE(first.has_texts);
    EXPECT_EQ(replay.StepCount(), 0);
    EXPECT_EQ(replay.Slot(), 100);

    int ticks = 1;
    int last_slider = -1;
    bool finished = false;
    while (!finished && ticks < 20) {
        const trevik::ReplayStep s = replay.Step(false, marker);
        ++ticks;
        if (s.slider >= 0)
            last_slider = s.slider;
        finished = s.finished;
    }
    // Five samples take the first tick plus five more, the last of which reports finished. The
    // slider never reaches 100, and Slot ends at drive_slot_count.
    EXPECT_EQ(ticks, 6);
    EXPECT_LT(last_slider, 100);
    EXPECT_EQ(replay.Slot(), trevik::drive_slot_count);
    // After the end nothing more happens.
    const trevik::ReplayStep after = replay.Step(false, marker);
    EXPECT_TRUE(after.route_calls.empty());
    // finished is reported on one tick only; later ticks return empty steps.
    EXPECT_FALSE(after.finished);
}

TEST(DriveReplay, AStepMovesTheCarAndShowsTheSample) {
    auto points = trip(100, 3);
    points[1].offset = 3;
    points[1].latitude = -33.8567844;
    points[1].longitude = 151.2152967;
    const auto day = make_day(points);
    DriveReplay replay;
    replay.Reset(day.get());
    bool marker = false;
    replay.Step(true, marker);
    const trevik::ReplayStep s = replay.Step(true, marker);
    ASSERT_TRUE(s.has_texts);
    EXPECT_EQ(s.date, "2024/03/05");
    EXPECT_EQ(s.time, "00:16:53"); // slot 101 x 10 + 3 seconds
    EXPECT_EQ(s.latitude, ::format_dms_text(-33856784, true));
    EXPECT_EQ(s.longitude, ::format_dms_text(151215296, false));
    const auto p = pos(-33.8567844, 151.2152967);
    const std::vector<ScriptRequest> expected = {
        {"setMarker", with("car", p)},
        {"addPolyFront", p},
        {"setCenter", p},
        {"createMarker", with("00:16:53", p)},
    };
    EXPECT_EQ(s.route_calls, expected);
    EXPECT_TRUE(s.address_calls.empty());
    // The first shown sample puts the slider at 0.
    EXPECT_EQ(s.slider, 0);
}

TEST(DriveReplay, MarkerRequestAddsOneMarkerAndOneAddressAtTheNextShownSample) {
    const auto day = make_day(trip(100, 4));
    DriveReplay replay;
    replay.Reset(day.get());
    bool marker = true;
    replay.Step(false, marker);
    // The flag survives the first tick because no sample is shown there, so the marker waits for
    // the next shown sample.
    EXPECT_TRUE(marker) << "the first tick shows no sample";
    const trevik::ReplayStep s = replay.Step(false, marker);
    // Step clears the flag when it places the marker, so a single request adds one marker and one
    // address lookup.
    EXPECT_FALSE(marker);
    EXPECT_EQ(count_calls(s.route_calls, "addMarker"), 1);
    EXPECT_EQ(s.address_calls, (std::vector<ScriptRequest>{{"displayAddress", pos(37.501, 127.001)}}));
    // Without time labels the step closes any information window, then adds the marker.
    ASSERT_EQ(s.route_calls.size(), 5u);
    // The first three calls are the car marker, line point and centre, as in the step without a
    // marker. The empty label then closes any time label before addMarker.
    EXPECT_EQ(s.route_calls[3], (ScriptRequest{"createMarker", with("", pos(37.501, 127.001))}));
    EXPECT_EQ(s.route_calls[4], (ScriptRequest{"addMarker", pos(37.501, 127.001)}));
    const trevik::ReplayStep next = replay.Step(false, marker);
    EXPECT_EQ(count_calls(next.route_calls, "addMarker"), 0);
    EXPECT_TRUE(next.address_calls.empty());
}

TEST(DriveReplay, TheLastStepClosesTheTimeLabel) {
    const auto day = make_day(trip(100, 2));
    DriveReplay replay;
    replay.Reset(day.get());
    bool marker = false;
    replay.Step(true, marker);
    replay.Step(true, marker);
    const trevik::ReplayStep last = replay.Step(true, marker);
    EXPECT_TRUE(last.finished);
    // The finishing tick sends only an empty-label createMarker, closing the last time label, and
    // draws no more line.
    EXPECT_EQ(last.route_calls, (std::vector<ScriptRequest>{{"createMarker", {"", "-34.397", "120.844"}}}));
}

TEST(DriveReplay, NothingToReplayWithoutADay) {
    DriveReplay replay;
    replay.Reset(nullptr);
    bool marker = true;
    const trevik::ReplayStep s = replay.Step(false, marker);
    EXPECT_TRUE(s.route_calls.empty());
    EXPECT_TRUE(marker);
    // Without a day both Step and Seek do nothing and leave the marker flag set.
    EXPECT_TRUE(replay.Seek(50).empty());
}

TEST(DriveReplay, SeekContinuesBehindTheSliderAndStaysOnTheDayPastTheEnd) {
    const auto day = make_day(trip(100, 10));
    struct Case {
        int position;
        int step;
        int slot;
    };
    for (const Case& c :
         {Case{0, 0, 101}, Case{50, 5, 106}, Case{80, 8, 109}, Case{95, 9, 109}, Case{100, 10, 109}}) {
        DriveReplay replay;
        replay.Reset(day.get());
        // A seek only clears the front line; the steps after it draw the line again from the new
        // sample on.
        EXPECT_EQ(replay.Seek(c.position), (std::vector<ScriptRequest>{{"removePolyFront", {}}}));
        EXPECT_EQ(replay.StepCount(), c.step) << c.position;
        EXPECT_EQ(replay.Slot(), c.slot) << c.position;
        bool marker = false;
        // The replay ends within the samples that are left; slots stay inside the day.
        int ticks = 0;
        while (ticks < 20 && replay.StepCount() < replay.SampleCount()) {
            replay.Step(false, marker);
            ++ticks;
        }
        EXPECT_LE(replay.Slot(), trevik::drive_slot_count);
        // The replay never takes more ticks than the samples left after the seek point.
        EXPECT_LE(ticks, 10 - c.step) << c.position;
    }
}

} // namespace
