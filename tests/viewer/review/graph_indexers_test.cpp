/*
 * Checks the indexers that feed the graph curves. An axis indexer exposes one sample's axes as
 * pointers, and a value indexer maps each second of a store to an axis indexer that is empty where
 * the second has no sample. A generated card is written to a temporary directory, loaded, and its
 * hour log parsed, to check that the indexers read exactly what the store holds. The event colour
 * table and safe_array bounds are checked alongside.
 */
#include "event_colours.h"
#include "graph_indexers.h"
#include "safe_array.h"

#include "data_ctrl.h"
#include "hour_log.h"
#include "review_test_support.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>

namespace trevik {
namespace {

TEST(AxisIndexer, SensorSampleGivesItsThreeAxes) {
    const SensorSample sample{10, -20, 1000};
    const sensor_axis_indexer axis(&sample);
    EXPECT_EQ(axis.begin(), 0);
    ASSERT_EQ(axis.size(), 3);
    EXPECT_EQ(*axis.at(0), 10);
    EXPECT_EQ(*axis.at(1), -20);
    EXPECT_EQ(*axis.at(2), 1000);
    // Out-of-range indices still return a non-null pointer, but not one into the sample, so a read
    // past size() is not the sample's value.
    EXPECT_NE(axis.at(3), &sample.x);
    EXPECT_NE(axis.at(3), nullptr);
    EXPECT_NE(axis.at(-1), nullptr);
}

TEST(AxisIndexer, WithoutSampleIsEmptyButNeverNull) {
    const sensor_axis_indexer sensor;
    const speed_axis_indexer speed;
    EXPECT_EQ(sensor.size(), 0);
    EXPECT_EQ(speed.size(), 0);
    EXPECT_NE(sensor.at(0), nullptr);
    EXPECT_NE(speed.at(0), nullptr);
}

TEST(AxisIndexer, SpeedSampleGivesItsSpeedOnly) {
    const GpsSample sample{37500000, 127000000, 5050};
    speed_axis_indexer axis;
    // point_at retargets the indexer; a GPS sample exposes only its speed, so the size is 1.
    axis.point_at(&sample);
    ASSERT_EQ(axis.size(), 1);
    EXPECT_EQ(*axis.at(0), 5050);
    EXPECT_NE(axis.at(1), &sample.speed);
    EXPECT_NE(axis.at(1), &sample.latitude);
}

TEST(ValueIndexer, RangeAndSecondsWithoutSamples) {
    DataCtrl store;
    testing::add_hours(store, 1);
    testing::set_speed(store, 3700 - 3600, 900);
    const speed_value_indexer values(&store, 3600, 120);
    // begin and size come from the constructor, but at() takes absolute seconds of the store's
    // hour list. Second 100 is read even though the range starts at 3600, and 3600 lies past the
    // single hour.
    EXPECT_EQ(values.begin(), 3600);
    EXPECT_EQ(values.size(), 120);
    EXPECT_EQ(values.at(-1)->size(), 0);
    EXPECT_EQ(values.at(3600)->size(), 0); // outside the one-hour list
    ASSERT_EQ(values.at(100)->size(), 1);
    EXPECT_EQ(*values.at(100)->at(0), 900);
    EXPECT_EQ(values.at(101)->size(), 0);
}

TEST(ValueIndexer, OneSharedAxisIndexerFollowsTheLatestKey) {
    DataCtrl store;
    testing::add_hours(store, 1);
    testing::set_sensor(store, 5, 1, 2, 3);
    testing::set_sensor(store, 6, 4, 5, 6);
    const sensor_value_indexer values(&store, 0, 3600);
    const axis_indexer* kept = values.at(5);
    EXPECT_EQ(*kept->at(2), 3);
    const axis_indexer* next = values.at(6);
    // Every at() returns the same indexer, repointed to the latest second. A pointer kept from an
    // earlier call therefore reads the newer sample, and it empties when the latest second has
    // none, so values must be read before the next call.
    EXPECT_EQ(kept, next);
    EXPECT_EQ(*kept->at(2), 6);
    values.at(7);
    EXPECT_EQ(kept->size(), 0);
}

TEST(ValueIndexer, WithoutStoreEverySecondIsEmpty) {
    const sensor_value_indexer sensor(nullptr, 0, 10);
    const speed_value_indexer speed(nullptr, 0, 10);
    EXPECT_EQ(sensor.at(3)->size(), 0);
    EXPECT_EQ(speed.at(3)->size(), 0);
}

// Indexers over a generated card: every second of the hour reads exactly what the parsed hour log
// stored, and the recorded seconds are the ones that have samples.
class GeneratedCard : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        // A random directory name keeps repeated or parallel runs apart. Removal uses an
        // error_code so that a failed cleanup does not throw from TearDown.
        root_ = std::filesystem::temp_directory_path() / ("trevik-review-" + std::to_string(device()));
        cardgen::CardSpec plan;
        plan.minutes = {5, 7};
        plan.types = {{7, cardgen::EventType::ParkingShock}};
        plan.start_second = 12;
        plan.seconds = 30;
        plan.fps = 2;
        plan.width = 32;
        plan.height = 32;
        plan.audio = false;
        plan.setup_ini = false;
        cardgen::write_card(root_, plan);
        ASSERT_EQ(store_.LoadCard(root_, {}), 1);
        ASSERT_EQ(store_.hour_count(), 1);
        ASSERT_TRUE(parse_hour_log_once(store_, 0).has_value());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Minutes 5 and 7 each record 30 seconds from second 12, so seconds 12..41 of those minutes,
    // 60 in all.
    static bool recorded(int second) {
        const int minute = second / 60;
        const int s = second % 60;
        return (minute == 5 || minute == 7) && s >= 12 && s < 42;
    }

    std::filesystem::path root_;
    DataCtrl store_;
};

TEST_F(GeneratedCard, SensorIndexerReadsTheParsedLog) {
    const sensor_value_indexer values(&store_, 0, 3600);
    int with_sample = 0;
    for (int s = values.begin(); s < values.begin() + values.size(); ++s) {
        const axis_indexer* axis = values.at(s);
        ASSERT_EQ(axis->size() == 3, recorded(s)) << "second " << s;
        if (axis->size() == 3) {
            ++with_sample;
            const SensorSample* stored = store_.GetSensorSample(s);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(*axis->at(0), stored->x);
            EXPECT_EQ(*axis->at(1), stored->y);
            EXPECT_EQ(*axis->at(2), stored->z);
        }
    }
    EXPECT_EQ(with_sample, 60);
}

TEST_F(GeneratedCard, SpeedIndexerReadsTheParsedLog) {
    const speed_value_indexer values(&store_, 0, 3600);
    int with_sample = 0;
    for (int s = 0; s < 3600; ++s) {
        const axis_indexer* axis = values.at(s);
        if (axis->size() == 1) {
            ++with_sample;
            EXPECT_TRUE(recorded(s)) << "second " << s;
            EXPECT_EQ(*axis->at(0), store_.GetGpsSample(s)->speed);
        }
    }
    EXPECT_EQ(with_sample, 60);
}

TEST(EventColours, TableOrderAndLookups) {
    ASSERT_EQ(event_colour_table_b.size(), 6u);
    // The table is stored as types 0, 2, 4, 1, 3, 5, so a type is not its index.
    const std::uint8_t order[] = {0, 2, 4, 1, 3, 5};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(event_colour_table_b[i].type, order[i]);
    }
    const EventColourPair fallback{0, {255, 255, 224}};
    struct Case {
        std::uint8_t type;
        Colour colour;
    };
    const Case cases[] = {
        {0, {179, 177, 226}}, {1, {235, 150, 118}}, {2, {179, 210, 227}}, {3, {173, 96, 44}},
        {4, {179, 226, 177}}, {5, {255, 0, 0}},     {6, {255, 255, 224}}, {7, {255, 255, 224}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_event_colour(c.type, fallback).colour, c.colour) << int(c.type);
    }
    EXPECT_EQ(find_event_colour(3, fallback), (EventColourPair{3, {173, 96, 44}}));
    // An unknown type returns the fallback pair whole, with its own type 0, not the type asked
    // for.
    EXPECT_EQ(find_event_colour(7, fallback), fallback);
}

TEST(SafeArray, ElementsInsideOnly) {
    // Elements start value-initialised to 0, and get() returns a pointer only for 0 <= i < size,
    // null otherwise.
    safe_array<int> values(4);
    ASSERT_EQ(values.size(), 4u);
    for (long long i = 0; i < 4; ++i) {
        ASSERT_NE(values.get(i), nullptr);
        EXPECT_EQ(*values.get(i), 0);
        *values.get(i) = static_cast<int>(i * 10);
    }
    EXPECT_EQ(*values.get(3), 30);
    EXPECT_EQ(values.get(4), nullptr);
    EXPECT_EQ(values.get(-1), nullptr);
}

struct RefusesAllocation {
    RefusesAllocation() { throw std::bad_alloc(); }
};

TEST(SafeArray, FailedAllocationLeavesItEmpty) {
    // The element constructor throws std::bad_alloc, and the test expects the array to come out
    // empty with no exception escaping.
    safe_array<RefusesAllocation> values(3);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(values.get(0), nullptr);
}

} // namespace
} // namespace trevik
