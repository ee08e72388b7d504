// A generated card's GPS logs through the drive records to the figures the driving-record dialog
// shows: driving and parking minutes in turn, as on the sample card, give a distance, average and
// highest speed that fit the vehicle's speed and each other.
#include "tests/viewer/store/store_test_support.h"
#include "viewer/review/drive_texts.h"
#include "viewer/store/data_ctrl.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <ostream>
#include <string>
#include <vector>

namespace trevik {
namespace {

// The figures as the dialog shows them, read back as numbers.
struct ShownFigures {
    double distance_km = 0;
    int moving_seconds = 0;
    int stopped_seconds = 0;
    double average_kmh = 0;
    double highest_kmh = 0;
};

int clock_seconds(const std::string& text) {
    int h = 0;
    int m = 0;
    int s = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s), 3) << text;
    return (h * 60 + m) * 60 + s;
}

ShownFigures shown(const DriveDayRecord& day) {
    const DriveStatistics texts = drive_statistics(day);
    return {std::stod(texts.distance), clock_seconds(texts.moving_time), clock_seconds(texts.stopped_time),
            std::stod(texts.average_speed), std::stod(texts.maximum_speed)};
}

struct CardCase {
    const char* name;
    std::vector<int> minutes;
    std::vector<cardgen::EventType> types; // of the minutes in turn
    int hours;
    int driving_minutes; // per hour
};

void PrintTo(const CardCase& c, std::ostream* out) {
    *out << c.name;
}

class DriveCardFigures : public ::testing::TestWithParam<CardCase> {};

TEST_P(DriveCardFigures, AreThoseOfTheVehiclesDrive) {
    const CardCase& c = GetParam();
    testing::TempFolder root;
    cardgen::CardSpec plan;
    plan.hours.clear();
    for (int h = 0; h < c.hours; ++h) {
        plan.hours.push_back(cardgen::CardTime{2014, 3, 15, 9 + h, 0, 0});
    }
    plan.minutes = c.minutes;
    for (std::size_t i = 0; i < c.minutes.size(); ++i) {
        plan.types[c.minutes[i]] = c.types[i % c.types.size()];
    }
    plan.fps = 1;
    plan.width = 32;
    plan.height = 32;
    plan.audio = false;
    plan.setup_ini = false;
    cardgen::write_card(root.path(), plan);

    DataCtrl store;
    store.card_root = root.path();
    ASSERT_EQ(store.BuildDriveRecords(), 1);
    const DriveDayRecord& day = *store.drive_days[0];
    const ShownFigures f = shown(day);
    SCOPED_TRACE(std::string(c.name) + ": " + std::to_string(f.distance_km) + " km, average " +
                 std::to_string(f.average_kmh) + ", highest " + std::to_string(f.highest_kmh) + " km/h");

    // The vehicle drives at 32 knots (59.3 km/h), its logged speed wavering by 1.5 knots.
    const double driven_km = c.hours * c.driving_minutes * 60 * 32.0 * 1.852 / 3600.0;
    EXPECT_NEAR(f.distance_km, driven_km, 0.05 * driven_km + 0.1);
    EXPECT_NEAR(f.average_kmh, 59.3, 1.5);
    EXPECT_GE(f.highest_kmh, 55.0);
    EXPECT_LE(f.highest_kmh, 60.4);
    // The figures agree with each other: nobody averages more than their highest speed, and the
    // distance is the average speed over the driving time.
    EXPECT_LE(f.average_kmh, f.highest_kmh);
    EXPECT_NEAR(f.distance_km, f.average_kmh * f.moving_seconds / 3600.0, 0.1);
    // Every driving minute moves; the parked ones (and unrecorded minutes between) stand.
    EXPECT_NEAR(f.moving_seconds, c.hours * c.driving_minutes * 60, 10 * c.hours);
    EXPECT_LE(f.moving_seconds + f.stopped_seconds, day.last_second - day.first_second);
}

using cardgen::EventType;

INSTANTIATE_TEST_SUITE_P(
    Cards, DriveCardFigures,
    ::testing::Values(
        // The sample card of the demo: minutes 0..2 driving, driving with a shock, parked with motion.
        CardCase{"sample card",
                 {0, 1, 2},
                 {EventType::DrivingNormal, EventType::DrivingShock, EventType::ParkingMotion},
                 1,
                 2},
        // Every type in turn over two hours, with unrecorded minutes between the recordings.
        CardCase{"types in turn",
                 {0, 1, 2, 3, 4, 5, 10, 11, 20},
                 {EventType::DrivingNormal, EventType::DrivingShock, EventType::ParkingMotion,
                  EventType::ParkingNormal, EventType::DrivingMotion, EventType::ParkingShock},
                 2,
                 5}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            ch = ch == ' ' ? '_' : ch;
        }
        return name;
    });

} // namespace
} // namespace trevik
