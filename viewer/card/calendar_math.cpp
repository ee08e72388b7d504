/*
 * Date arithmetic and record grouping for the calendar picker. Dates go through seconds since the
 * epoch (system_time_to_unix, unix_to_system_time), so month lengths, day steps and weekdays come
 * from that conversion. Where a conversion fails, move_days returns its input and date_from_text
 * returns now. The grid functions map between days and pixel cells. The record functions read each
 * recording's date-and-time text at fixed positions: the date in its first ten characters, the
 * hour at 11, the minute at 14.
 */
#include "calendar_math.h"

#include <charconv>

#include <cstdio>
#include <cstdlib>

namespace card {

namespace {

std::optional<std::int64_t> first_of_month(int year, int month) {
    // Normalises the month first: (2024, 0) becomes (2023, 12), and (2024, 13) becomes (2025, 1).
    while (month < 1) {
        month += 12;
        --year;
    }
    while (month > 12) {
        month -= 12;
        ++year;
    }
    SystemTimeFields f;
    f.year = year;
    f.month = month;
    f.day = 1;
    return system_time_to_unix(f);
}

bool day_matches(const PlayListFile& r, std::string_view day) {
    return r.date_time_text.size() >= 10 && std::string_view(r.date_time_text).substr(0, 10) == day;
}

// Two digits at a position of a recording's date-and-time text, or -1.
int two_digits(const std::string& text, std::size_t at) {
    if (text.size() < at + 2)
        return -1;
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

std::string trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

// Records of the day: they lie together in date order, so the walk ends after their run.
template <class F> void for_day(std::vector<PlayListFile>& records, std::string_view day, F f) {
    bool seen = false;
    for (PlayListFile& r : records) {
        if (day_matches(r, day)) {
            seen = true;
            f(r);
        } else if (seen) {
            break;
        }
    }
}

} // namespace

int days_in_month(const SystemTimeFields& t, int which) {
    // which picks the month relative to t: -1 the previous one, 0 its own. February 2024 gives (1
    // March - 1 February) / 86400 = 29; a failed conversion gives 0.
    const auto a = first_of_month(t.year, t.month + which);
    const auto b = first_of_month(t.year, t.month + which + 1);
    if (!a || !b)
        return 0;
    return static_cast<int>((*b - *a) / 86400);
}

int first_day_column(int day, int day_of_week) {
    // Column 0 is Sunday. Day 15 on a Wednesday (3): (15 - 3 + 7) % 7 = 5 and 8 - 5 = 3, so day 1
    // also falls in the Wednesday column.
    return (8 - ((day - day_of_week + 7) % 7 + 7) % 7) % 7;
}

CalendarGrid calendar_grid(int client_width, int client_height, int design_width, int design_height) {
    CalendarGrid g;
    const float sx = static_cast<float>(client_width) / static_cast<float>(design_width);
    const float sy = static_cast<float>(client_height) / static_cast<float>(design_height);
    // grid_left is the whole horizontal scale, 1 at the design size. A width of 203 then gives
    // columns of (203 - 18) / 7 = 26 pixels.
    g.grid_left = static_cast<int>(sx);
    g.column_width = (client_width - 18 * g.grid_left) / 7;
    g.grid_top = static_cast<int>(sy * 50);
    // The grid starts 50 design pixels down; the rest of the height is split into seven rows.
    g.row_height = (client_height - g.grid_top) / 7;
    return g;
}

std::array<int, 4> day_cell(const CalendarGrid& grid, int first_column, int day) {
    const int c = first_column + day - 1;
    // Cells run row by row from the column of day 1: first column 3 and day 10 give cell 12, which
    // is column 5 of row 1.
    return {grid.grid_left + (c % 7) * grid.column_width, grid.grid_top + (c / 7) * grid.row_height + 11,
            grid.column_width, grid.row_height};
}

int day_at(const CalendarGrid& grid, int x, int y, int first_column, int days_in_shown_month) {
    if (x < grid.grid_left || y < grid.grid_top || grid.column_width <= 0 || grid.row_height <= 0)
        return 0;
    const int column = (x - grid.grid_left) / grid.column_width;
    // Rows are counted from 5 pixels below grid_top. A click on a blank cell before day 1 or after
    // the last day yields a day outside 1..days, so 0 is returned.
    const int row = (y - grid.grid_top - 5) / grid.row_height;
    const int day = column + 7 * row - first_column + 1;
    return day >= 1 && day <= days_in_shown_month ? day : 0;
}

SystemTimeFields move_days(const SystemTimeFields& t, int days) {
    const auto seconds = system_time_to_unix(t);
    if (!seconds)
        return t;
    const auto moved = unix_to_system_time(*seconds + static_cast<std::int64_t>(days) * 86400);
    if (!moved)
        return t;
    SystemTimeFields out = *moved;
    out.milliseconds = t.milliseconds;
    return out;
}

SystemTimeFields previous_month(const SystemTimeFields& t) {
    // Steps back by the longer of the previous month's length and the day. From 15 March 2024 it
    // moves 29 days to 15 February; from 31 March it moves 31 days to 29 February, that month's
    // last day.
    return move_days(t, -std::max(days_in_month(t, -1), t.day));
}

SystemTimeFields next_month(const SystemTimeFields& t) {
    const int e = days_in_month(t, 0);
    const int p = days_in_month(t, 1);
    int step = e;
    // When the next month is shorter than the day, the step ends on its last day: 31 January 2024
    // moves 31 - 2 = 29 days to 29 February.
    if (p < t.day)
        step -= t.day - p;
    return move_days(t, step);
}

SystemTimeFields date_from_text(std::string_view text, const SystemTimeFields& now) {
    int parts[3] = {0, 0, 0};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = text.find('-', start);
        const std::string piece =
            trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        // Up to three dash-separated pieces are trimmed and read with atoi, so a non-number reads
        // 0 and "05 10:00" reads 5. Text after a third dash is ignored.
        parts[i] = std::atoi(piece.c_str());
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    SystemTimeFields t = now;
    t.year = parts[0];
    t.month = parts[1];
    t.day = parts[2];
    const auto seconds = system_time_to_unix(t);
    if (!seconds)
        return now; // no date in the text: the grid keeps today
    // Converting back fills in the weekday; the time fields stay those of now.
    const auto filled = unix_to_system_time(*seconds);
    return filled ? *filled : now;
}

std::string date_text(const SystemTimeFields& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
}

std::string month_title(const SystemTimeFields& t) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* name = t.month >= 1 && t.month <= 12 ? names[t.month - 1] : "";
    // "Mar, 2024"; a month outside 1..12 gives ", 2024".
    return std::string(name) + ", " + std::to_string(t.year);
}

HalfHourTable count_half_hours(const std::vector<PlayListFile>& records, std::string_view day) {
    HalfHourTable table{};
    bool seen = false;
    for (const PlayListFile& r : records) {
        if (!day_matches(r, day)) {
            if (seen)
                break;
            continue;
        }
        seen = true;
        const int hour = two_digits(r.date_time_text, 11);
        const int minute = two_digits(r.date_time_text, 14);
        if (hour < 0 || hour > 23 || minute < 0)
            continue; // a text too short to hold a time counts nowhere
        // "2024-03-05 14:45:00" counts in hour 14, second half. The cell's chosen flag is that of
        // the last record counted in it.
        HalfHourCell& cell = table[static_cast<std::size_t>(hour)][minute > 29 ? 1 : 0];
        ++cell.count;
        cell.chosen = r.chosen;
    }
    return table;
}

void set_half_hour_choice(std::vector<PlayListFile>& records, std::string_view day, int hour, int half,
                          bool chosen) {
    for_day(records, day, [&](PlayListFile& r) {
        const int h = two_digits(r.date_time_text, 11);
        const int m = two_digits(r.date_time_text, 14);
        if (h == hour && m >= 0 && (m > 29 ? 1 : 0) == half)
            r.chosen = chosen;
    });
}

void invert_day_choice(std::vector<PlayListFile>& records, std::string_view day) {
    for_day(records, day, [](PlayListFile& r) { r.chosen = !r.chosen; });
}

long date_number(std::string_view text) {
    long pieces[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dash = text.find('-');
        std::string_view piece = text.substr(0, dash);
        text = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);
        const std::size_t first = piece.find_first_not_of(" \t\r\n");
        const std::size_t last = piece.find_last_not_of(" \t\r\n");
        if (first == std::string_view::npos)
            continue;
        piece = piece.substr(first, last - first + 1);
        long value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // A piece that is blank or not wholly a number leaves 0: "2024-03-05" gives 20240305, and
        // "2024-3a-05" gives 20240005.
        if (ec == std::errc() && end == piece.data() + piece.size())
            pieces[i] = value;
    }
    return pieces[0] * 10000 + pieces[1] * 100 + pieces[2];
}

} // namespace card
