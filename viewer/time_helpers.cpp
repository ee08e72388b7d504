/*
 * Converts between calendar fields and seconds since 1970 with integer day arithmetic on years
 * that start in March, so each counted year ends with its leap day; both directions accept only
 * years 1601 to 30827.
 */
#include "viewer/time_helpers.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 times
    // 146097 plus 135080 minus 719468 is 0.
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool leap(int y) {
    // 1900 is not a leap year; 2000 is.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int month_length(int y, int m) {
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : len[m - 1];
}

} // namespace

std::optional<std::int64_t> system_time_to_unix(const SystemTimeFields& t) {
    // day_of_week is not checked, and milliseconds are checked but not used.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > month_length(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59 || t.milliseconds < 0 || t.milliseconds > 999)
        return std::nullopt;
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<SystemTimeFields> unix_to_system_time(std::int64_t seconds) {
    constexpr std::int64_t kFirst = -11644473600; // 1601-01-01
    constexpr std::int64_t kLast = 910692730085;  // 30827-12-31 23:59:59
    if (seconds < kFirst || seconds > kLast)
        return std::nullopt;
    // Floors the division for negatives: -1 gives day -1 and rest 86399, that is 23:59:59 on the
    // day before.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t rest = seconds - days * 86400;
    // Civil date from days (inverse of days_from_civil).
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    SystemTimeFields t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    // Day 0 gives 4, Thursday; the added 7 lifts a negative remainder into range, so day -1 gives
    // 3.
    t.day_of_week = static_cast<int>(((days % 7) + 7 + 4) % 7);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest % 3600 / 60);
    t.second = static_cast<int>(rest % 60);
    t.milliseconds = 0;
    return t;
}
