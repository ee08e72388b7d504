/*
 * Converts a civil date and time to a count of seconds since 2000-01-01 and back, using pure
 * integer day arithmetic on a calendar whose year starts in March. plus_seconds combines the two
 * directions, so it carries overflow across minutes, days, months and years. The two stamp methods
 * format the fields for log lines and recording names.
 */
#include "card_time.h"

#include <cstdio>

namespace cardgen {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // January and February count as months 11 and 12 of the previous year, so the leap day falls
    // at the end of that year.
    y -= m <= 2;
    // Rounds down for negative years, so each 400-year era of 146097 days begins on a multiple of
    // 400.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the March-based year: (153*mp+2)/5 gives the month lengths
    // 31,30,31,30,31,31,30,31,30,31,31,28/29 without a table.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

const std::int64_t kEpoch2000 = days_from_civil(2000, 1, 1);

} // namespace

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The leap rule gives 2000 a 29th of February and would give 2100 none.
    return month == 2 && leap ? 29 : kDays[(month - 1) % 12];
}

std::int64_t CardTime::serial() const {
    return (days_from_civil(year, month, day) - kEpoch2000) * 86400 + hour * 3600 + minute * 60 + second;
}

CardTime CardTime::from_serial(std::int64_t seconds) {
    // Integer division truncates towards zero, so a negative remainder is moved into 0..86399 and
    // the day is lowered. For -1 this gives the day before, at 23:59:59.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::int64_t z = days + kEpoch2000 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CardTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 belong to the March-based year before them, so the year goes up by one for
    // them.
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

std::string CardTime::log_stamp() const {
    char buf[80];
    // 2014-03-15 09:05:07 prints as "140315090507".
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", year % 100, month, day, hour, minute, second);
    return buf;
}

std::string CardTime::name_stamp() const {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", year, month, day, hour, minute, second);
    return buf;
}

} // namespace cardgen
