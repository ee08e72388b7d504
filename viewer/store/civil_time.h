// Calendar arithmetic of the recording store. Recording times are computed without the machine's
// time zone: a folder's date and hour become seconds since 1970-01-01 00:00 as if that were local.
#pragma once

#include <cstdint>
#include <ctime>

namespace trevik {

// Days since 1970-01-01 of a proleptic Gregorian date; month is 1-based, day may be 0 or beyond
// the month's end and then carries into the neighbouring month.
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// Local time value of a two-digit year (0 = 2000), 0-based month, day, hour, minute and second.
std::int64_t local_time_of(int year2, int month0, int day, int hour, int minute, int second);

// Number of days of the month of a broken-down time (tm_mon 0-based, tm_year since 1900). A year
// below 100 (the folder's two-digit value) is taken in the current century of the system clock.
int days_in_month(const std::tm& time);

// True for a leap year of the Gregorian calendar (full year number).
bool is_leap_year(std::int64_t year);

// Minute key: (((year * 12 + month) * 32 + day) * 24 + hour) * 60 + minute with the two-digit
// year and the 0-based month.
constexpr std::int32_t minute_key(int year2, int month0, int day, int hour, int minute) {
    return (((year2 * 12 + month0) * 32 + day) * 24 + hour) * 60 + minute;
}

} // namespace trevik
