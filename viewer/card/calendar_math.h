// The calendar picker's arithmetic: month lengths, the day grid and clicks on it, month steps,
// date texts, and the per-half-hour counts of a day's recordings.
#pragma once

#include "play_list_scan.h"
#include "viewer/time_helpers.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace card {

// Days of the month before (-1), of (0) or after (1) the month of t.
int days_in_month(const SystemTimeFields& t, int which);

// Column (0 = Sunday) of day 1 of the month, from any day and its weekday.
int first_day_column(int day, int day_of_week);

// Where the days lie in a month grid of the client size, drawn for a design size.
struct CalendarGrid {
    int grid_left = 0;
    int column_width = 0;
    int grid_top = 0;
    int row_height = 0;
};
CalendarGrid calendar_grid(int client_width, int client_height, int design_width, int design_height);

// The rectangle (left, top, width, height) day d is drawn in.
std::array<int, 4> day_cell(const CalendarGrid& grid, int first_column, int day);

// The day of the month under a click, or 0 for none.
int day_at(const CalendarGrid& grid, int x, int y, int first_column, int days_in_shown_month);

// The date moved by a number of days (time of day kept, weekday filled in).
SystemTimeFields move_days(const SystemTimeFields& t, int days);
// The same day of the previous or next month, or that month's last day when it is shorter.
SystemTimeFields previous_month(const SystemTimeFields& t);
SystemTimeFields next_month(const SystemTimeFields& t);

// Year, month and day read from "2014-03-15" (pieces trimmed) into now's fields, with the weekday
// filled in; a text that names no date leaves now as it is.
SystemTimeFields date_from_text(std::string_view text, const SystemTimeFields& now);
// "2014-03-15".
std::string date_text(const SystemTimeFields& t);
// year × 10000 + month × 100 + day of a date text split at "-"; each piece trimmed and read as a
// decimal number, 0 when it is none.
long date_number(std::string_view text);
// "Mar, 2014".
std::string month_title(const SystemTimeFields& t);

// The recordings of one day counted by hour and half hour (the first half holds minutes 0-29),
// with the chosen flag of the last recording counted in each.
struct HalfHourCell {
    int count = 0;
    bool chosen = false;
};
using HalfHourTable = std::array<std::array<HalfHourCell, 2>, 24>;
HalfHourTable count_half_hours(const std::vector<PlayListFile>& records, std::string_view day);

// Sets the chosen flag of the day's recordings in one hour and half.
void set_half_hour_choice(std::vector<PlayListFile>& records, std::string_view day, int hour, int half,
                          bool chosen);
// Toggles the chosen flag of every recording of the day.
void invert_day_choice(std::vector<PlayListFile>& records, std::string_view day);

} // namespace card
