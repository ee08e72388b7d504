// The calendar picker's arithmetic: month steps at month ends and year ends, the day grid of a
// month starting on Saturday, clicks outside the month, date texts and half-hour counts.
#include "calendar_math.h"

#include <gtest/gtest.h>

namespace {

// Builds a date at the fixed time 13:05, so tests can check that date steps keep the time of day.
SystemTimeFields date(int y, int m, int d) {
    SystemTimeFields t;
    t.year = y;
    t.month = m;
    t.day = d;
    t.hour = 13;
    t.minute = 5;
    return card::move_days(t, 0); // weekday filled in
}

// A play-list record with only its date-time text and its chosen flag set.
card::PlayListFile record(const std::string& date_time, bool chosen = false) {
    card::PlayListFile f;
    f.date_time_text = date_time;
    f.chosen = chosen;
    return f;
}

} // namespace

// A month step keeps the day number and clamps it to the target month's length: 2013-01-31 forward
// gives 2013-02-28, and in leap 2016 it gives 02-29. December and January steps carry into the
// neighbouring year.
TEST(CalendarMath, MonthStepsKeepTheDayOrTakeTheLastOne) {
    const struct {
        SystemTimeFields from;
        bool forward;
        int y, m, d;
    } cases[] = {
        {date(2013, 1, 31), true, 2013, 2, 28},  {date(2016, 1, 31), true, 2016, 2, 29},
        {date(2013, 3, 31), false, 2013, 2, 28}, {date(2016, 3, 31), false, 2016, 2, 29},
        {date(2013, 12, 15), true, 2014, 1, 15}, {date(2014, 1, 15), false, 2013, 12, 15},
        {date(2013, 5, 31), true, 2013, 6, 30},  {date(2013, 7, 4), true, 2013, 8, 4},
    };
    for (const auto& c : cases) {
        const SystemTimeFields to = c.forward ? card::next_month(c.from) : card::previous_month(c.from);
        EXPECT_EQ(to.year, c.y) << card::date_text(c.from);
        EXPECT_EQ(to.month, c.m) << card::date_text(c.from);
        EXPECT_EQ(to.day, c.d) << card::date_text(c.from);
        EXPECT_EQ(to.hour, 13); // the time of day stays
    }
    // The second argument is a month offset from the given date: January 2016 with +1 counts
    // February (29), and with -1 counts December 2015 (31).
    EXPECT_EQ(card::days_in_month(date(2016, 2, 10), 0), 29);
    EXPECT_EQ(card::days_in_month(date(2016, 1, 10), 1), 29);
    EXPECT_EQ(card::days_in_month(date(2016, 1, 10), -1), 31);
}

TEST(CalendarMath, MonthStartingOnSaturdayNeedsSixRows) {
    // 2013-06-01 was a Saturday.
    const SystemTimeFields t = date(2013, 6, 18);
    // Columns count from Sunday as 0: day 18 on a Tuesday (2) gives (2 - 17) mod 7 = 6, a
    // Saturday, for day 1.
    const int first = card::first_day_column(t.day, t.day_of_week);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(card::first_day_column(1, 6), 6);
    // March 2014 starts on Saturday and has 31 days: day 31 lies in the sixth row.
    const card::CalendarGrid g = card::calendar_grid(166, 173, 166, 173);
    EXPECT_EQ(g.grid_left, 1);
    EXPECT_EQ(g.column_width, (166 - 18) / 7);
    EXPECT_EQ(g.grid_top, 50);
    EXPECT_EQ(g.row_height, (173 - 50) / 7);
    const auto day1 = card::day_cell(g, 6, 1);
    EXPECT_EQ(day1[0], 1 + 6 * g.column_width);
    EXPECT_EQ(day1[1], 50 + 11);
    // Day 31 after six empty columns is cell 36, and 36 / 7 puts it in row 5, the sixth.
    const auto day31 = card::day_cell(g, 6, 31);
    EXPECT_EQ((day31[1] - 50 - 11) / g.row_height, 5);
}

TEST(CalendarMath, ClicksPickDaysOfTheMonthOnly) {
    const card::CalendarGrid g = card::calendar_grid(166, 173, 166, 173);
    const int first = 6; // a month starting on Saturday
    auto at = [&](int column, int row) {
        // Each click lands two pixels inside its cell, so rounding at the cell borders cannot
        // decide the result.
        return card::day_at(g, g.grid_left + column * g.column_width + 2,
                            g.grid_top + 5 + row * g.row_height + 2, first, 30);
    };
    EXPECT_EQ(at(6, 0), 1);
    EXPECT_EQ(at(0, 1), 2);
    EXPECT_EQ(at(0, 0), 0);  // before day 1
    // Cell 35 minus the six empty leading cells gives day 30.
    EXPECT_EQ(at(0, 5), 30); // last day
    EXPECT_EQ(at(1, 5), 0);  // after the last day
    // Points left of the grid or above its top pick no day.
    EXPECT_EQ(card::day_at(g, 0, 100, first, 30), 0);
    EXPECT_EQ(card::day_at(g, 50, 10, first, 30), 0);
}

TEST(CalendarMath, DateTexts) {
    const SystemTimeFields now = date(2020, 2, 2);
    // Spaces around the numbers and a one-digit month are accepted. The time of day comes from the
    // date passed in as now, and the weekday is filled in.
    const SystemTimeFields t = card::date_from_text(" 2014 - 3 -15 ", now);
    EXPECT_EQ(card::date_text(t), "2014-03-15");
    EXPECT_EQ(t.day_of_week, 6); // a Saturday
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(card::month_title(t), "Mar, 2014");
    // Unreadable text, a month of 13 or 30 February leave the date passed in as now unchanged.
    for (const char* bad : {"YYYY / MM / DD", "", "2014-13-01", "2014-02-30"})
        EXPECT_EQ(card::date_text(card::date_from_text(bad, now)), "2020-02-02") << bad;
}

TEST(CalendarMath, HalfHourCountsAndChoices) {
    std::vector<card::PlayListFile> records = {
        record("2014-03-14 14:10:00"), record("2014-03-15 14:10:00"), record("2014-03-15 14:20:00", true),
        record("2014-03-15 14:40:00"), record("2014-03-15 23:59:00"), record("2014-03-15 9"),
        record("2014-03-16 14:10:00"),
    };
    // The table is indexed by hour and half hour. Here 14:10 and 14:20 fall in [14][0], 14:40 in
    // [14][1] and 23:59 in [23][1].
    const card::HalfHourTable t = card::count_half_hours(records, "2014-03-15");
    EXPECT_EQ(t[14][0].count, 2);
    EXPECT_TRUE(t[14][0].chosen); // the last one counted decides
    EXPECT_EQ(t[14][1].count, 1);
    EXPECT_EQ(t[23][1].count, 1);
    int total = 0;
    for (const auto& hour : t)
        total += hour[0].count + hour[1].count;
    EXPECT_EQ(total, 4); // other days and the short text count nowhere

    card::set_half_hour_choice(records, "2014-03-15", 14, 1, true);
    EXPECT_TRUE(records[3].chosen);
    EXPECT_FALSE(records[1].chosen);
    // Inverting flips every record of that day and leaves the other days alone.
    card::invert_day_choice(records, "2014-03-15");
    EXPECT_TRUE(records[1].chosen);
    EXPECT_FALSE(records[2].chosen);
    EXPECT_FALSE(records[3].chosen);
    EXPECT_FALSE(records[0].chosen);
    EXPECT_FALSE(records[6].chosen);
}

// The number is year * 10000 + month * 100 + day. A missing part, or one that is not all digits,
// counts as 0, as "x-03-15" giving 315 shows.
TEST(CalendarMath, DateNumbersOfDateTexts) {
    const struct {
        const char* text;
        long number;
    } cases[] = {
        {"2014-03-15", 20140315},
        {" 2014 - 3 - 5 ", 20140305},
        {"2014-03", 20140300},
        {"x-03-15", 315},
        {"", 0},
        {"2014-1a-15", 20140015},
    };
    for (const auto& c : cases)
        EXPECT_EQ(card::date_number(c.text), c.number) << c.text;
}
