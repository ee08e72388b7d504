/*
 * Tests the hour-log parser on hand-built text and on generated cards. The parser reads "$"-led
 * sentences of sensor, GPS and event data into an HourRecord's per-second slots, keeps a running
 * acceleration baseline on the DataCtrl across parses, and places events on the index's event
 * tree. The HourLogText fixture feeds text straight to parse_hour_log_text and reads the slots
 * back by minute and second. The damaged-sentence suite checks that bad input never costs a good
 * neighbour. HourLogCard goes through LoadCard and parse_hour_log_once, which parses each hour's
 * log at most once and, for a position p, offsets that hour's samples and events by p * 3600
 * seconds on the timeline.
 */
#include "avi_indexer.h"
#include "card_names.h"
#include "civil_time.h"
#include "data_ctrl.h"
#include "event_timeline.h"
#include "hour_log.h"
#include "store_test_support.h"

#include "card_writer.h"
#include "log_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace trevik {
namespace {

using cardgen::Checksum;
using cardgen::log_sentence;

// Every hand-built sentence falls in 2014-03-15 09:00-09:59.
cardgen::CardTime at(int minute, int second) {
    return cardgen::CardTime{2014, 3, 15, 9, minute, second};
}

// Builds a sensor sentence body from three axis values in the logged unit; by default it is a
// driving sentence with zero y and z.
std::string sensor(int minute, int second, double x, double y = 0.0, double z = 0.0, bool parking = false) {
    return cardgen::sensor_body(parking, at(minute, second), x, y, z);
}

// Ends each sentence with CRLF unless another line end is given; tests that cut sentences or drop
// line ends build the text themselves.
std::string lines(const std::vector<std::string>& sentences, const std::string& line_end = "\r\n") {
    std::string text;
    for (const auto& s : sentences) {
        text += s + line_end;
    }
    return text;
}

std::vector<NaEvent> all_events(const DataCtrl& index) {
    std::vector<NaEvent> events;
    // The span -1000 to 10000000 covers every hour position used here, so every event on the tree
    // is returned, sorted into a fixed order.
    collect_overlapping_events(events, index, -1000, 10000000);
    std::sort(events.begin(), events.end(), NaEventLess{});
    return events;
}

class HourLogText : public ::testing::Test {
protected:
    HourLogResult parse(const std::string& text, std::int32_t position = 0) {
        return parse_hour_log_text(index, text, hour, position, index.event_tree);
    }
    const SensorSample* sample(int minute, int second) const {
        // Slots are indexed by second within the hour, minute * 60 + second, and an empty slot is
        // a null pointer.
        return hour.sensor[static_cast<std::size_t>(minute * 60 + second)].get();
    }
    const GpsSample* gps(int minute, int second) const {
        return hour.gps[static_cast<std::size_t>(minute * 60 + second)].get();
    }

    DataCtrl index;
    HourRecord hour;
};

TEST_F(HourLogText, FirstSensorSentenceAfterLoadStartsFromBaseline) {
    // The logged -0.98 is stored as -980. Starting from -1000, the baseline becomes 0.2 * -980 +
    // 0.8 * -1000 = -996, and the sample is -980 - (-996) = 16. With one sample, the mean is also
    // 16.
    const auto result = parse(lines({log_sentence(sensor(5, 12, -0.98))}));
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.parsed, 1);
    EXPECT_DOUBLE_EQ(index.baseline_x, -996.0);
    ASSERT_NE(sample(5, 12), nullptr);
    EXPECT_EQ(sample(5, 12)->x, 16);
    EXPECT_EQ(sample(5, 12)->y, 0);
    // With samples in only one minute, the lowest and highest sensor minutes are both 5.
    EXPECT_EQ(hour.sensor_lowest_minute, 5);
    EXPECT_EQ(hour.sensor_highest_minute, 5);
    EXPECT_EQ(index.mean_sample.x, 16);
}

TEST_F(HourLogText, SecondSentenceOfTheSameSecondOnlyMovesTheBaseline) {
    // The second sentence lands on an already filled second, so the stored 16 stays; only its -500
    // is blended into the baseline.
    parse(lines({log_sentence(sensor(5, 12, -0.98)), log_sentence(sensor(5, 12, -0.5, 0.0, 0.0, true))}));
    EXPECT_EQ(sample(5, 12)->x, 16);
    EXPECT_DOUBLE_EQ(index.baseline_x, 0.2 * -500.0 + 0.8 * -996.0);
}

TEST_F(HourLogText, BaselineCarriesAcrossParses) {
    parse(lines({log_sentence(sensor(0, 0, -0.98))}));
    HourRecord next;
    // A new HourRecord at position 1 starts from the baseline left by the first parse: 0.2 * -980
    // + 0.8 * -996 = -992.8.
    parse_hour_log_text(index, lines({log_sentence(sensor(0, 0, -0.98))}), next, 1, index.event_tree);
    EXPECT_DOUBLE_EQ(index.baseline_x, 0.2 * -980.0 + 0.8 * -996.0);
    // The sample subtracts the floored baseline, so -980 - (-993) gives 13.
    EXPECT_EQ(next.sensor[0]->x, -980 - static_cast<int>(std::floor(0.2 * -980.0 + 0.8 * -996.0)));
}

TEST_F(HourLogText, MeanSampleTruncatesTowardsZero) {
    parse(lines({log_sentence(sensor(1, 0, -1.0, 0.1, -0.1)), log_sentence(sensor(1, 1, -1.0, 0.1, -0.1)),
                 log_sentence(sensor(1, 2, -1.0, 0.0, 0.0))}));
    // Y: 100 - 20, 100 - 36, 0 - 28 (floor 28.8); Z: -100 + 20, -100 + 36, 0 + 29 (floor -28.8).
    EXPECT_EQ(sample(1, 0)->y, 80);
    EXPECT_EQ(sample(1, 1)->y, 64);
    EXPECT_EQ(sample(1, 2)->y, -28);
    EXPECT_EQ(sample(1, 2)->z, 29);
    // The y samples sum to 80 + 64 - 28 = 116, and 116 / 3 gives 38.
    EXPECT_EQ(index.mean_sample.y, 116 / 3);
    // The z samples sum to -80 - 64 + 29 = -115. Integer division gives -38 rather than the
    // floored -39.
    EXPECT_EQ(index.mean_sample.z, -115 / 3);
}

TEST_F(HourLogText, NoSensorSentenceGivesZeroMean) {
    // A parse without sensor sentences resets the mean to zero and leaves the baseline at its
    // start value of -1000.
    index.mean_sample = {5, 6, 7};
    parse(lines({log_sentence(cardgen::gps_body(at(2, 0), 37.5, 127.0, 10.0)),
                 log_sentence(cardgen::status_date_body(at(2, 0)))}));
    EXPECT_EQ(index.mean_sample.x, 0);
    EXPECT_EQ(index.mean_sample.y, 0);
    EXPECT_EQ(index.mean_sample.z, 0);
    EXPECT_DOUBLE_EQ(index.baseline_x, -1000.0);
}

TEST_F(HourLogText, SensorSentenceTakesBothCommaForms) {
    // After the stamp, either no empty field or one empty field is accepted; two empty fields
    // shift the values out of place, and second 3 stays empty.
    parse(lines({log_sentence("D,140315090001,1,2,3,-0.980,0.000,0.000"),
                 log_sentence("D,140315090002,,1,2,3,-0.980,0.000,0.000"),
                 log_sentence("D,140315090003,,,1,2,3,-0.980,0.000,0.000")}));
    EXPECT_NE(sample(0, 1), nullptr);
    EXPECT_NE(sample(0, 2), nullptr);
    EXPECT_EQ(sample(0, 3), nullptr);
}

TEST_F(HourLogText, GpsSentence) {
    parse(lines({log_sentence("G,140315090010,8,A,3733.1234,N,12630.0000,E,10.0"),
                 log_sentence("G,140315090011,8,A,3733.1234,S,12630.0000,W,0.0"),
                 log_sentence("G,140315090012,8,V,3733.1234,N,12630.0000,E,10.0"),
                 log_sentence("G,140315090013,8,A,3733.1234,X,12630.0000,Q,1")}));
    ASSERT_NE(gps(0, 10), nullptr);
    // 3733.1234 becomes 37 + 33.1234 / 60 degrees, truncated to 37552056 microdegrees; 12630.0000
    // becomes 126.5 degrees. The expected speeds fit 180 times the logged value plus 50, so 10.0
    // gives 1850, 0.0 gives 50 and 1 gives 230.
    EXPECT_EQ(gps(0, 10)->latitude, 37552056);
    EXPECT_EQ(gps(0, 10)->longitude, 126500000);
    EXPECT_EQ(gps(0, 10)->speed, 1850);
    ASSERT_NE(gps(0, 11), nullptr);
    // S and W make the coordinates negative.
    EXPECT_EQ(gps(0, 11)->latitude, -37552056);
    EXPECT_EQ(gps(0, 11)->longitude, -126500000);
    EXPECT_EQ(gps(0, 11)->speed, 50);
    EXPECT_EQ(gps(0, 12), nullptr); // no valid fix
    ASSERT_NE(gps(0, 13), nullptr); // other letters mean north and east
    EXPECT_EQ(gps(0, 13)->latitude, 37552056);
    EXPECT_EQ(gps(0, 13)->speed, 230);
    EXPECT_EQ(hour.gps_lowest_minute, 0);
    // With no sensor sentence, the lowest minute stays at 60, which lies outside 0-59.
    EXPECT_EQ(hour.sensor_lowest_minute, 60);
}

TEST_F(HourLogText, EventCodes) {
    const auto result = parse(lines({log_sentence(cardgen::event_body(at(3, 20), "PX")),
                                     log_sentence(cardgen::event_body(at(3, 21), "PM")),
                                     log_sentence(cardgen::event_body(at(3, 22), "DE")),
                                     log_sentence(cardgen::event_body(at(3, 23), "PE")),
                                     log_sentence(cardgen::event_body(at(3, 24), "DX")),
                                     log_sentence(cardgen::event_body(at(3, 25), "XE"))}),
                              2);
    // Only PM, DE and PE are taken; PX, DX and XE are each counted as skipped.
    EXPECT_EQ(result.parsed, 3);
    EXPECT_EQ(result.skipped, 3);
    const auto events = all_events(index);
    ASSERT_EQ(events.size(), 3u);
    // Position 2 puts the hour two hours into the timeline, so minute 3 starts at 7200 + 180.
    const std::int32_t base = 2 * 3600 + 3 * 60;
    EXPECT_EQ(events[0].type, event_parking_motion);
    EXPECT_EQ(events[0].start, base + 21);
    // Each logged event spans 60 seconds from its stamp.
    EXPECT_EQ(events[0].end, base + 21 + 60);
    EXPECT_EQ(events[0].recording_index, -1);
    // The event keeps the date of its stamp with a 0-based month, 2 for March.
    EXPECT_EQ(events[0].time, local_time_of(14, 2, 15, 9, 3, 21));
    EXPECT_EQ((DateBytes{events[0].year, events[0].month, events[0].day, events[0].hour, events[0].minute,
                         events[0].second}),
              (DateBytes{14, 2, 15, 9, 3, 21}));
    EXPECT_EQ(events[1].type, event_driving_shock);
    // In sorted order, DE at second 22 is a driving shock and PE at second 23 is a parking shock.
    EXPECT_EQ(events[2].type, event_parking_shock);
}

TEST_F(HourLogText, EventsBelongToTheRecordingTheyFellIn) {
    for (const int minute : {5, 7}) {
        auto r = std::make_unique<RecordingRecord>();
        r->start = local_time_of(14, 2, 15, 9, minute, 0);
        r->name_second = 0;
        r->end_second = 60;
        // Two minute-long recordings start at 09:05 and 09:07, with frames from second 0 to second
        // 60.
        index.recordings.push_back(std::move(r));
    }
    parse(lines({log_sentence(cardgen::event_body(at(5, 5), "DE")),
                 log_sentence(cardgen::event_body(at(5, 30), "PE")),
                 log_sentence(cardgen::event_body(at(7, 9), "DE")),
                 log_sentence(cardgen::event_body(at(7, 30), "PM"))}));
    const auto events = all_events(index);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].recording_index, -1); // before the first recording's tenth second
    // The event at 09:05:30 falls inside the first recording. The one at 09:07:09, within the
    // second recording's first ten seconds, is also counted with the first recording.
    EXPECT_EQ(events[1].recording_index, 0);
    EXPECT_EQ(events[2].recording_index, 0);
    EXPECT_EQ(events[3].recording_index, 1); // inside the last recording
    const RecordingRecord& first = *index.recordings[0];
    EXPECT_EQ(first.parking_event_count, 1);
    EXPECT_EQ(first.driving_event_count, 1);
    // first_parking_event and first_driving_event index the sorted event list: the PE at 09:05:30
    // is entry 1 and the DE at 09:07:09 is entry 2.
    EXPECT_EQ(first.first_parking_event, 1);
    EXPECT_EQ(first.first_driving_event, 2);
    EXPECT_EQ(index.recordings[1]->parking_event_count, 1);
    // The PM at 09:07:30 is entry 3 and the second recording's only event.
    EXPECT_EQ(index.recordings[1]->first_parking_event, 3);
}

TEST_F(HourLogText, EventAfterTheLastRecordingBelongsToNone) {
    // One minute file of the front camera with frames from second 12 up to second 39.
    auto r = std::make_unique<RecordingRecord>();
    r->start = local_time_of(14, 2, 15, 9, 7, 0);
    r->name_second = 12;
    r->end_second = 40;
    // end_second 40 is exclusive, so second 39 is the recording's last second and second 40 lies
    // outside it.
    index.recordings.push_back(std::move(r));
    parse(lines({log_sentence(cardgen::event_body(at(7, 30), "DE")),
                 log_sentence(cardgen::event_body(at(7, 39), "PE")),
                 log_sentence(cardgen::event_body(at(7, 40), "DE")),
                 log_sentence(cardgen::event_body(at(7, 55), "PM")),
                 log_sentence(cardgen::event_body(at(9, 0), "DE"))}));
    const auto events = all_events(index);
    ASSERT_EQ(events.size(), 5u); // every event is on the timeline, whether it has a recording or not
    EXPECT_EQ(events[0].recording_index, 0);  // inside the last recording
    EXPECT_EQ(events[1].recording_index, 0);  // its last second
    EXPECT_EQ(events[2].recording_index, -1); // the second after its end
    EXPECT_EQ(events[3].recording_index, -1);
    EXPECT_EQ(events[4].recording_index, -1);
    const RecordingRecord& last = *index.recordings[0];
    EXPECT_EQ(last.driving_event_count, 1);
    EXPECT_EQ(last.parking_event_count, 1);
    // The DE at 07:30 is entry 0 and the PE at 07:39 is entry 1 of the sorted list.
    EXPECT_EQ(last.first_driving_event, 0);
    EXPECT_EQ(last.first_parking_event, 1);
}

TEST_F(HourLogText, SentenceWithoutStarBeforeTheNextIsKept) {
    // Recorders cut a sentence short when they restart; what it holds is read up to the next "$".
    const auto result = parse("$G,140315090002,8,A,3733.1234,N,12630.0000,E,10.0\r\n"
                              "$D,140315090002,1,2,3,-1.000,0.000,0.000\r\n" +
                              log_sentence(sensor(0, 3, -1.0)) + "\r\n");
    // All three are parsed: the two starless sentences end where the next "$" begins.
    EXPECT_EQ(result.parsed, 3);
    EXPECT_EQ(result.skipped, 0);
    ASSERT_NE(gps(0, 2), nullptr);
    EXPECT_EQ(gps(0, 2)->latitude, 37552056);
    EXPECT_EQ(gps(0, 2)->speed, 1850);
    ASSERT_NE(sample(0, 2), nullptr);
    // The -1.000 reading equals the -1000 start baseline, which the blend leaves unchanged, so the
    // sample is 0.
    EXPECT_EQ(sample(0, 2)->x, 0); // on the baseline
    EXPECT_NE(sample(0, 3), nullptr);
}

TEST_F(HourLogText, CutSentenceReadsNothingOfTheNext) {
    // The cut sentence lacks its speed: the next sentence's fields cannot stand in for it.
    const auto result = parse("$G,140315090002,8,A,3733.1234,N,12630.0000,E,\r\n"
                              "$G,140315090003,8,A,3733.1234,N,12630.0000,E,5.0*00\r\n");
    // The first sentence, with its speed cut, is skipped rather than filled from the line after
    // it. The second is kept even though its checksum is *00, as the wrong-checksum damaged case
    // is.
    EXPECT_EQ(result.parsed, 1);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(gps(0, 2), nullptr);
    ASSERT_NE(gps(0, 3), nullptr);
    // The logged 5.0 becomes 950, following the same 180 per unit plus 50 as the speeds above.
    EXPECT_EQ(gps(0, 3)->speed, 950);
}

TEST_F(HourLogText, LineEndsDoNotMatter) {
    cardgen::CardSpec plan;
    plan.minutes = {0, 1};
    plan.types = {{1, cardgen::EventType::ParkingMotion}};
    const std::string crlf = cardgen::hour_log_text(plan, at(0, 0));
    std::string lf = crlf;
    // Removes every CR, so the same log is parsed with bare LF line ends.
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    ASSERT_NE(lf.size(), crlf.size());

    const auto a = parse(crlf);
    DataCtrl other;
    HourRecord other_hour;
    // A separate DataCtrl keeps the baseline and event tree of the two parses apart.
    const auto b = parse_hour_log_text(other, lf, other_hour, 0, other.event_tree);
    EXPECT_EQ(a.parsed, b.parsed);
    EXPECT_EQ(a.skipped, 0);
    EXPECT_EQ(b.skipped, 0);
    int sensors = 0;
    for (std::size_t i = 0; i < 3600; ++i) {
        ASSERT_EQ(hour.sensor[i] != nullptr, other_hour.sensor[i] != nullptr) << i;
        ASSERT_EQ(hour.gps[i] != nullptr, other_hour.gps[i] != nullptr) << i;
        if (hour.sensor[i]) {
            ++sensors;
            EXPECT_EQ(hour.sensor[i]->x, other_hour.sensor[i]->x);
            EXPECT_EQ(hour.sensor[i]->y, other_hour.sensor[i]->y);
            EXPECT_EQ(hour.gps[i]->latitude, other_hour.gps[i]->latitude);
            EXPECT_EQ(hour.gps[i]->speed, other_hour.gps[i]->speed);
        }
    }
    // Minutes 0 and 1 give 120 sensor seconds, each with a GPS fix beside it.
    EXPECT_EQ(sensors, 120);
    EXPECT_EQ(all_events(index).size(), 1u);
    EXPECT_EQ(all_events(other).size(), 1u);
}

// A damaged sentence between two good ones: the neighbours are always stored.
struct DamagedCase {
    const char* name;
    // Text placed between the sentences of seconds 1 and 3; each entry supplies its own line end
    // where it has one.
    std::string text; // what stands between the neighbours, line end included
    bool stored;      // whether the damaged sentence's own second (00:02) got a sample
};

class HourLogDamaged : public HourLogText, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(HourLogDamaged, NeighboursSurvive) {
    const DamagedCase& c = GetParam();
    // The GPS sentence of second 3 follows the damaged text, so a damaged sentence that swallowed
    // the next one would show up as a missing fix.
    const std::string text = log_sentence(sensor(0, 1, -1.0)) + "\r\n" + c.text +
                             log_sentence(sensor(0, 3, -1.0)) + "\r\n" +
                             log_sentence(cardgen::gps_body(at(0, 3), 37.5, 127.0, 12.0)) + "\r\n";
    parse(text);
    EXPECT_NE(sample(0, 1), nullptr) << c.name;
    EXPECT_NE(sample(0, 3), nullptr) << c.name;
    EXPECT_NE(gps(0, 3), nullptr) << c.name;
    // From the table, a damaged star or checksum field drops the sentence, while a wrong checksum
    // or a single hex digit still stores it, as does a missing star when another "$" follows.
    EXPECT_EQ(sample(0, 2) != nullptr, c.stored) << c.name;
}

// A valid sensor sentence for 09:00:02, which the table damages in different ways.
const std::string good_d2 = "D,140315090002,1,2,3,-1.000,0.000,0.000";

INSTANTIATE_TEST_SUITE_P(
    Sentences, HourLogDamaged,
    ::testing::Values(
        DamagedCase{"status with one field", log_sentence("S,Q") + "\r\n", false},
        DamagedCase{"status with one text", log_sentence("S,F,1.0.3") + "\r\n", false},
        DamagedCase{"status of the recorder", log_sentence("S,F,1.0.3,R20") + "\r\n", false},
        DamagedCase{"star without checksum", log_sentence(good_d2, Checksum::Missing) + "\r\n", false},
        DamagedCase{"star then garbage", "$" + good_d2 + "*zz\r\n", false},
        DamagedCase{"two stars", "$" + good_d2 + "**41\r\n", false},
        DamagedCase{"wrong checksum", log_sentence(good_d2, Checksum::Wrong) + "\r\n", true},
        DamagedCase{"one hex digit", "$" + good_d2 + "*4\r\n", true},
        DamagedCase{"minute 60", log_sentence("D,140315096002,1,2,3,-1.000,0.000,0.000") + "\r\n", false},
        DamagedCase{"second 60", log_sentence("D,140315090060,1,2,3,-1.000,0.000,0.000") + "\r\n", false},
        DamagedCase{"negative stamp", log_sentence("D,-140315090002,1,2,3,-1.000,0.000,0.000") + "\r\n",
                    false},
        DamagedCase{"cut off", "$D,14031509000\r\n", false},
        DamagedCase{"cut off at a comma", "$D,140315090002,\r\n", false},
        DamagedCase{"not a number", log_sentence("D,140315090002,1,2,3,abc,0.000,0.000") + "\r\n", false},
        DamagedCase{"missing field", log_sentence("D,140315090002,1,2,3,-1.000,0.000") + "\r\n", false},
        DamagedCase{"huge value", log_sentence("D,140315090002,1,2,3,-1e300,0.000,0.000") + "\r\n", false},
        DamagedCase{"huge latitude", log_sentence("G,140315090002,8,A,9e300,N,12630.0000,E,1.0") + "\r\n",
                    false},
        DamagedCase{"empty sentence", "$*00\r\n", false},
        DamagedCase{"garbage between", "noise, 12*34 ,,,\r\n", false},
        DamagedCase{"unknown type", log_sentence("X,140315090002,1") + "\r\n", false},
        DamagedCase{"event code cut", log_sentence("E,140315090002,P") + "\r\n", false},
        DamagedCase{"no star before the next sentence", "$" + good_d2 + "\r\n", true},
        DamagedCase{"no star and no line end", "$" + good_d2, true},
        DamagedCase{"good", log_sentence(good_d2) + "\r\n", true}),
    [](const auto& info) {
        std::string name = info.param.name;
        // gtest parameter names allow no spaces, so each space becomes an underscore.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(HourLogText, DollarWithoutStarEndsTheParse) {
    // A final starless sentence with no "$" after it is not stored, unlike the damaged cases where
    // another sentence follows it.
    const auto result =
        parse(log_sentence(sensor(0, 1, -1.0)) + "\r\n$D,140315090002,1,2,3,-1.0,0.0,0.0\r\n");
    EXPECT_EQ(result.parsed, 1);
    EXPECT_NE(sample(0, 1), nullptr);
    EXPECT_EQ(sample(0, 2), nullptr);
}

TEST(HourLogFields, SplitTimestamp) {
    // The stamp is read as yymmddhhmmss decimal digits with a 1-based month, unlike the 0-based
    // month of the event dates.
    const LogTimestamp t = split_timestamp(140315093012);
    EXPECT_EQ(t.year, 14);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 12);
}

TEST(HourLogFields, DdmmToMicrodegrees) {
    EXPECT_EQ(ddmm_to_microdegrees(3733.1234), 37552056);
    EXPECT_EQ(ddmm_to_microdegrees(-3733.1234), -37552056);
    EXPECT_EQ(ddmm_to_microdegrees(12630.0), 126500000);
    EXPECT_EQ(ddmm_to_microdegrees(0.0), 0);
    // A value far past any degree range gives nullopt instead of an overflowed figure.
    EXPECT_EQ(ddmm_to_microdegrees(1e9), std::nullopt);
}

// Over generated cards: the log of the folder the hour was found in.
class HourLogCard : public ::testing::Test {
protected:
    void SetUp() override { avi_diagnostic_stream = &diagnostics; }
    void TearDown() override { avi_diagnostic_stream = &std::cerr; }

    testing::TempFolder card;
    DataCtrl index;
    std::ostringstream diagnostics;
};

TEST_F(HourLogCard, ParsesTheHourOnce) {
    cardgen::CardSpec plan;
    plan.fps = 2;
    plan.width = 32;
    plan.height = 32;
    plan.minutes = {5, 7};
    plan.seconds = 40;
    plan.types = {{7, cardgen::EventType::ParkingShock}};
    // Hours 9 and 11 each have recordings at minutes 5 and 7, forty seconds long.
    plan.hours = {cardgen::CardTime{2014, 3, 15, 9, 0, 0}, cardgen::CardTime{2014, 3, 15, 11, 0, 0}};
    cardgen::write_card(card.path(), plan);
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    ASSERT_EQ(index.hour_count(), 2);

    // Position 1 is the 11 o'clock hour, the second of the two positions.
    const auto result = parse_hour_log_once(index, 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->opened);
    EXPECT_EQ(result->skipped, 0);
    const HourRecord& hour = *index.hour_list[1].record;
    EXPECT_TRUE(hour.log_parsed);
    int sensors = 0;
    int fixes = 0;
    for (std::size_t i = 0; i < 3600; ++i) {
        sensors += hour.sensor[i] != nullptr;
        fixes += hour.gps[i] != nullptr;
    }
    // Two minutes of forty seconds give 80 sensor samples and 80 fixes.
    EXPECT_EQ(sensors, 80);
    EXPECT_EQ(fixes, 80);
    EXPECT_EQ(hour.sensor_lowest_minute, 5);
    EXPECT_EQ(hour.sensor_highest_minute, 7);
    EXPECT_EQ(hour.gps_highest_minute, 7);
    // The index looks samples up by timeline second, where position 1 starts at 3600, so 09...
    // 11:05:00 maps to slot 300 of this hour.
    EXPECT_EQ(index.GetSensorSample(3600 + 5 * 60), hour.sensor[300].get());

    // The event of minute 7 (second 20) falls in the hour's second recording, the card's last.
    std::vector<NaEvent> events;
    // Collects everything overlapping 11:07:20. The logged event is singled out by its 60-second
    // span, apart from any other event returned there.
    collect_overlapping_events(events, index, 3600 + 7 * 60 + 20, 3600 + 7 * 60 + 20);
    const auto logged =
        std::find_if(events.begin(), events.end(), [](const NaEvent& e) { return e.end - e.start == 60; });
    ASSERT_NE(logged, events.end());
    EXPECT_EQ(logged->type, event_parking_shock);
    EXPECT_EQ(logged->recording_index, index.recording_count() - 1);
    EXPECT_EQ(index.recordings.back()->parking_event_count, 1);

    // A hour that was already parsed, a position past the last hour (2 of 2) and a negative
    // position all give nullopt.
    EXPECT_EQ(parse_hour_log_once(index, 1), std::nullopt);
    EXPECT_EQ(parse_hour_log_once(index, 2), std::nullopt);
    EXPECT_EQ(parse_hour_log_once(index, -1), std::nullopt);
}

TEST_F(HourLogCard, MissingLogChangesNothing) {
    cardgen::CardSpec plan;
    plan.fps = 2;
    plan.width = 32;
    plan.height = 32;
    plan.seconds = 3;
    plan.logs = false;
    cardgen::write_card(card.path(), plan);
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    index.mean_sample = {1, 2, 3};
    // A missing log still yields a result, one with opened false and an error text.
    const auto result = parse_hour_log_once(index, 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->opened);
    EXPECT_FALSE(result->error.empty());
    // The hour is still marked parsed, so the missing log is not looked for again, and the mean
    // and baseline keep their values.
    EXPECT_TRUE(index.hour_list[0].record->log_parsed);
    EXPECT_EQ(index.mean_sample.x, 1);
    EXPECT_DOUBLE_EQ(index.baseline_x, -1000.0);
}

TEST_F(HourLogCard, LogNameIsFoundWithoutRegardToCase) {
    HourRecord hour;
    hour.folder = card.folder("14/03/15/09");
    card.write("14/03/15/09/LOG.TXT", log_sentence(sensor(0, 4, -1.0)) + "\r\n");
    // hour_log_path finds the upper-case LOG.TXT, and parse_hour_log reads that file directly.
    EXPECT_EQ(hour_log_path(hour).filename(), "LOG.TXT");
    const auto result = parse_hour_log(index, hour_log_path(hour), hour, 0, index.event_tree);
    EXPECT_TRUE(result.opened);
    EXPECT_NE(hour.sensor[4], nullptr);
}

} // namespace
} // namespace trevik
