/*
 * Pins the calendar helpers: month lengths from a std::tm, conversion of year-from-2000 and
 * zero-based month to seconds since the Unix epoch independent of time zone, and minute keys that
 * sort in time order.
 */
#include "civil_time.h"

#include <gtest/gtest.h>

namespace trevik {
namespace {

std::tm month_of(int year, int month0) {
    std::tm t{};
    t.tm_year = year;
    t.tm_mon = month0;
    return t;
}

TEST(CivilTime, DaysInMonth) {
    struct Case {
        int year, month0, days;
    } cases[] = {{16, 1, 29}, {15, 1, 28},  {0, 1, 29},   {14, 0, 31},
                 {14, 3, 30}, {14, 11, 31}, {100, 1, 29}, {200, 1, 28}};
    for (const auto& c : cases) {
        EXPECT_EQ(days_in_month(month_of(c.year, c.month0)), c.days) << c.year << "/" << c.month0;
    }
}

TEST(CivilTime, LocalTimeIsZoneIndependentArithmetic) {
    // 946684800 is 2000-01-01 00:00:00 UTC, so year 0 is 2000.
    EXPECT_EQ(local_time_of(0, 0, 1, 0, 0, 0), 946684800);
    EXPECT_EQ(local_time_of(14, 2, 15, 9, 30, 12), 1394875812);
    // Day 0 is the last day of the month before, as the platform's conversion normalises it.
    EXPECT_EQ(local_time_of(14, 2, 0, 0, 0, 0), local_time_of(14, 1, 28, 0, 0, 0));
    // 2040 lies beyond 32-bit time values.
    EXPECT_GT(local_time_of(40, 0, 1, 0, 0, 0), std::int64_t{1} << 31);
}

TEST(CivilTime, MinuteKey) {
    // A mixed-radix number with 12 months, 32 days, 24 hours and 60 minutes. Keys rise across
    // month ends, but not every key is a real date.
    EXPECT_EQ(minute_key(14, 2, 15, 9, 30), ((((14 * 12 + 2) * 32 + 15) * 24 + 9) * 60 + 30));
    EXPECT_LT(minute_key(14, 2, 15, 9, 59), minute_key(14, 2, 15, 10, 0));
    EXPECT_LT(minute_key(14, 2, 31, 23, 59), minute_key(14, 3, 1, 0, 0));
}

} // namespace
} // namespace trevik
