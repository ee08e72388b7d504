/*
 * Tests the drive-record pieces: field readers for hour-log lines, ddmm-to-degrees conversion and
 * Vincenty distance, and DriveDayBuilder. The builder turns GPS lines of one day into 10-second
 * slots with points, movement states and totals. Folder-name checks and BuildDriveRecords over a
 * generated card are also covered. The DriveDay fixture feeds lines for hour 10 through add_line,
 * passing the same `previous` variable each call so it carries over from line to line. finish then
 * returns the day record, or nothing.
 */
#include "card_names.h"
#include "data_ctrl.h"
#include "drive_records.h"
#include "store_test_support.h"

#include "card_writer.h"
#include "log_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace trevik {
namespace {

using testing::TempFolder;

// A GPS line of the hour log at mm:ss with latitude and longitude as written (ddmm.mmmm).
std::string gps_line(int minute, int second, const std::string& latitude, const std::string& longitude,
                     const std::string& speed = "30.0", const std::string& fix = "A") {
    char stamp[32];
    // The timestamp is YYMMDDhhmmss with the hour fixed at 10, so every line falls in hour 10 of
    // the day.
    std::snprintf(stamp, sizeof stamp, "140315%02d%02d%02d", 10, minute, second);
    return cardgen::log_sentence("G," + std::string(stamp) + ",8," + fix + "," + latitude + ",N," +
                                 longitude + ",E," + speed);
}

TEST(DriveFields, IntegerField) {
    struct Case {
        std::string line;
        std::size_t end;
        std::int64_t value;
        std::size_t next;
    };
    // The field read starts right after the timestamp at index 16, and next is the index after the
    // field's comma. "-12" reads as -12, next 20. A '.' is skipped, so "1.5" reads as 15. An end
    // of 16 reads nothing. An end of 200 is cut to the line's length 17, which gives 8 and next
    // 17.
    const Case cases[] = {
        {"$G,140315100000,8,A,", 20, 8, 18},  {"$G,140315100000,-12,A", 21, 12 * -1, 20},
        {"$G,140315100000,1.5+", 20, 15, 20}, {"$G,140315100000,8", 16, 0, 16},
        {"$G,140315100000,8", 200, 8, 17},
    };
    for (const Case& c : cases) {
        const LogIntField f = read_log_int_field(c.line, c.end);
        EXPECT_EQ(f.value, c.value) << c.line;
        EXPECT_EQ(f.next, c.next) << c.line;
    }
}

TEST(DriveFields, NumberField) {
    struct Case {
        std::string text;
        double value;
        std::size_t next;
    };
    // next is the index past the field's comma, or the end if there is none. An empty field reads
    // 0.
    const Case cases[] = {
        {"3730.1234,N", 3730.1234, 10},
        {"12,x", 12.0, 3},
        {",x", 0.0, 1},
        {"-0.5,", -0.5, 5},
        {"+7.25*", 7.25, 5},
        {"", 0.0, 0},
    };
    for (const Case& c : cases) {
        const std::size_t end = c.text.find('*') == std::string::npos ? c.text.size() : c.text.find('*');
        const LogNumberField f = read_log_number_field(c.text, 0, end);
        EXPECT_DOUBLE_EQ(f.value, c.value) << c.text;
        EXPECT_EQ(f.next, c.next) << c.text;
    }
    // A start past the end reads nothing and stays at the end.
    EXPECT_EQ(read_log_number_field("12*", 5, 2).next, 2u);
}

TEST(DriveFields, DegreesAndDistance) {
    // ddmm 3730 is 37 degrees plus 30 minutes, which is 37.5. The sign applies to the whole value.
    EXPECT_NEAR(ddmm_to_degrees(3730.0), 37.5, 1e-12);
    EXPECT_NEAR(ddmm_to_degrees(-12700.3), -(127.0 + 0.3 / 60.0), 1e-12);
    EXPECT_EQ(vincenty_distance(37.5, 127.0, 37.5, 127.0), 0.0);
    // One degree of the meridian from the equator on WGS-84.
    EXPECT_NEAR(vincenty_distance(0.0, 10.0, 1.0, 10.0), 110574.4, 1.0);
    // Three and thirty metres north near Seoul.
    EXPECT_NEAR(vincenty_distance(37.5, 127.0, 37.5 + 3.0 / 111000.0, 127.0), 3.0, 0.05);
    // 0.001 degrees of longitude at latitude 37.5 is about 88 m.
    EXPECT_NEAR(vincenty_distance(37.5, 127.0, 37.5, 127.0 + 0.001), 88.4, 0.5);
}

class DriveDay : public ::testing::Test {
protected:
    bool add(const std::string& line) { return builder.add_line(line, 10, previous); }
    DriveDayBuilder builder{14, 2, 15};
    std::int32_t previous = -1;
};

// Slots are ten seconds long, and the offset is the second minus the slot's start. Second 7 of
// hour 10 is day second 36007, which goes to slot 3601 at offset -3. Second 10 then takes slot
// 3601 with offset 0, and second 13 at offset 3 does not replace it.
TEST_F(DriveDay, NearerPointReplacesTheSlotPoint) {
    EXPECT_TRUE(add(gps_line(0, 7, "3730.0000", "12700.0000")));
    EXPECT_TRUE(add(gps_line(0, 10, "3730.0100", "12700.0000")));
    EXPECT_TRUE(add(gps_line(0, 13, "3730.0200", "12700.0000"))); // offset 3: the 0 stays
    EXPECT_TRUE(add(gps_line(0, 50, "3730.5000", "12700.0000")));
    const auto day = builder.finish();
    ASSERT_TRUE(day);
    // No point lands in slot 3600, because second 7 rounds up to slot 3601.
    EXPECT_EQ(day->offsets[3601], 0);
    EXPECT_NEAR(day->points[3601]->latitude, 37.5 + 0.01 / 60.0, 1e-12);
    EXPECT_FALSE(day->points[3600]);
    // The first and last seconds keep the real line seconds (36007, 36050), not slot starts.
    EXPECT_EQ(day->first_second, 36007);
    EXPECT_EQ(day->last_second, 36050);
}

TEST_F(DriveDay, LaterSlotPointKeptOnlyWhenNearer) {
    // Offsets -3 then 4 (kept) and -4 then -2 (replaced).
    add(gps_line(0, 7, "3730.0000", "12700.0000"));
    add(gps_line(0, 14, "3731.0000", "12700.0000"));
    add(gps_line(0, 26, "3730.0000", "12700.0000"));
    add(gps_line(0, 28, "3732.0000", "12700.0000"));
    const auto day = builder.finish();
    ASSERT_TRUE(day);
    // Second 26 goes to slot 3603 at offset -4, and second 28 at -2 replaces it as nearer.
    EXPECT_EQ(day->offsets[3601], -3);
    EXPECT_EQ(day->offsets[3603], -2);
    EXPECT_NEAR(day->points[3603]->latitude, 37.0 + 32.0 / 60.0, 1e-12);
}

// Points at 10:00:00, 10:00:30 and 10:01:00 fall into slots 3600, 3603 and 3606. The first point
// has no predecessor and is a break.
TEST_F(DriveDay, StoppedAndMovingByDistance) {
    add(gps_line(0, 0, "3730.00000", "12700.0000"));
    add(gps_line(0, 30, "3730.00162", "12700.0000")); // 3 m in 30 s: stopped
    add(gps_line(1, 0, "3730.01782", "12700.0000"));  // 30 m in 30 s: moving
    const auto day = builder.finish();
    ASSERT_TRUE(day);
    EXPECT_EQ(day->states[3600], drive_point_break);
    EXPECT_EQ(day->states[3603], drive_point_stopped);
    EXPECT_EQ(day->states[3606], drive_point_moving);
    EXPECT_EQ(day->stopped_seconds, 30);
    EXPECT_EQ(day->moving_seconds, 30);
    // The distance is in km and counts only moving spans (30 m), not the 3 m while stopped. 30 m
    // in 30 s is 3.6 km/h.
    EXPECT_NEAR(day->distance, 0.030, 0.001);
    EXPECT_NEAR(day->average_speed, 3.6, 0.1);
    // maximum_speed holds the raw speed field, while each point's speed is scaled by 1.8, as
    // SpeedFields shows.
    EXPECT_DOUBLE_EQ(day->maximum_speed, 30.0);
}

TEST_F(DriveDay, LongGapIsABreak) {
    add(gps_line(0, 0, "3730.0000", "12700.0000"));
    add(gps_line(0, 10, "3730.1000", "12700.0000"));
    // 601 s after the last point, which counts as a gap long enough to make the new point a break.
    add(gps_line(10, 11, "3731.0000", "12700.0000")); // 601 s later
    const auto day = builder.finish();
    ASSERT_TRUE(day);
    EXPECT_EQ(day->states[3661], drive_point_break);
    EXPECT_EQ(day->moving_seconds, 10);
    // Only the first 10 s span moves: 0.1 minute of latitude is about 0.1852 km.
    EXPECT_NEAR(day->distance, 0.1852 * 1.0, 0.002);
}

TEST_F(DriveDay, LinesPassedOver) {
    EXPECT_TRUE(add(gps_line(0, 0, "3730.0000", "12700.0000")));
    EXPECT_FALSE(add(gps_line(0, 0, "3731.0000", "12700.0000"))); // same second
    EXPECT_FALSE(add(gps_line(0, 1, "3731.0000", "12700.0000", "30.0", "V")));
    // A line with no "*" is rejected before any field is read.
    EXPECT_FALSE(add("$G,140315100002,8,A,3730.0000,N,12700.0000,E,1.0"));    // no "*"
    EXPECT_FALSE(add("$S,140315100003,8,A,3730.0000,N,12700.0000,E,1.0*00")); // not a GPS line
    EXPECT_FALSE(add("$G,14*"));
    // Digits past the day's last second never reach a slot.
    EXPECT_FALSE(builder.add_line("$G,140315239999,8,A,3730.0000,N,12700.0000,E,1.0*00", 23, previous));
    const auto day = builder.finish();
    // All later lines were passed over, so only one point remains.
    EXPECT_FALSE(day); // one point: no movement, no record
}

TEST_F(DriveDay, SpeedFields) {
    add(gps_line(0, 0, "3730.0000", "12700.0000", "12"));
    // An empty speed field gives 0.
    add(gps_line(0, 10, "3730.1000", "12700.0000", ""));
    const auto day = builder.finish();
    ASSERT_TRUE(day);
    EXPECT_DOUBLE_EQ(day->points[3600]->speed, 12 * 1.8);
    EXPECT_DOUBLE_EQ(day->points[3601]->speed, 0.0);
    EXPECT_DOUBLE_EQ(day->maximum_speed, 12.0);
}

// Each check returns the folder's number only for two-digit names in its range: year 0..49, month
// 1..12, day 1..31, hour 0..23. "2014", "1a" and "50" give nothing for any level.
TEST(DriveFolders, TwoDigitNamesInRange) {
    TempFolder root;
    struct Case {
        std::string name;
        std::optional<int> year, month, day, hour;
    };
    const Case cases[] = {
        {"14", 14, {}, 14, 14}, {"20", 20, {}, 20, 20}, {"2014", {}, {}, {}, {}}, {"50", {}, {}, {}, {}},
        {"00", 0, {}, {}, 0},   {"12", 12, 12, 12, 12}, {"1a", {}, {}, {}, {}},   {"31", 31, {}, 31, {}},
        {"01", 1, 1, 1, 1},     {"24", 24, {}, 24, {}},
    };
    for (const Case& c : cases) {
        const std::filesystem::directory_entry entry(root.folder(c.name));
        EXPECT_EQ(check_year_folder(entry), c.year) << c.name;
        EXPECT_EQ(check_month_folder(entry), c.month) << c.name;
        EXPECT_EQ(check_day_folder(entry), c.day) << c.name;
        EXPECT_EQ(check_hour_folder(entry), c.hour) << c.name;
    }
    // A regular file named like a valid year is still refused, because only folders count.
    const std::filesystem::directory_entry file(root.write("15", "x"));
    EXPECT_EQ(check_year_folder(file), std::nullopt);
}

TEST(DriveRecords, GeneratedCardDrivesAtItsTrackSpeed) {
    TempFolder root;
    cardgen::CardSpec plan;
    // Three hours on three different days, two of them in 2014 and one in 2021, each give one day
    // record.
    plan.hours = {cardgen::CardTime{2014, 3, 15, 9, 0, 0}, cardgen::CardTime{2014, 3, 16, 9, 0, 0},
                  cardgen::CardTime{2021, 7, 1, 9, 0, 0}};
    plan.minutes = {5, 6, 7};
    plan.start_second = 0;
    plan.seconds = 60;
    plan.fps = 1;
    plan.width = 32;
    plan.height = 32;
    plan.audio = false;
    plan.setup_ini = false;
    cardgen::write_card(root.path(), plan);
    // A day folder with a parked hour only: no movement, no record.
    cardgen::CardSpec parked = plan;
    parked.hours = {cardgen::CardTime{2014, 3, 17, 9, 0, 0}};
    parked.types = {{5, cardgen::EventType::ParkingNormal},
                    {6, cardgen::EventType::ParkingNormal},
                    {7, cardgen::EventType::ParkingNormal}};
    // The parked day 17 is written into the same root, and the count of 3 shows it adds no record.
    cardgen::write_card(root.path(), parked);

    DataCtrl store;
    store.card_root = root.path();
    ASSERT_EQ(store.BuildDriveRecords(), 3);
    const DriveDayRecord& first = *store.drive_days[0];
    EXPECT_EQ(first.year, 14);
    EXPECT_EQ(first.month, 2);
    EXPECT_EQ(first.day, 15);
    // 9 * 3600 + 5 * 60: minute 5 of hour 9, the first minute with GPS lines.
    EXPECT_EQ(first.first_second, 9 * 3600 + 5 * 60);
    EXPECT_EQ(first.last_second, 9 * 3600 + 7 * 60 + 59);
    // 32 knots: 59.3 km/h along a circle of 3 km.
    EXPECT_NEAR(first.average_speed, 59.3, 1.0);
    EXPECT_NEAR(first.distance, 59.3 * first.moving_seconds / 3600.0, 0.1);
    EXPECT_GE(first.maximum_speed, 32.0);
    EXPECT_LE(first.maximum_speed, 33.5);
    // Day records come out in date order: the 15th, the 16th, then 2021.
    EXPECT_EQ(store.drive_days[1]->day, 16);
    EXPECT_EQ(store.drive_days[2]->year, 21);
    // A second call builds the table anew.
    EXPECT_EQ(store.BuildDriveRecords(), 3);
}

} // namespace
} // namespace trevik
