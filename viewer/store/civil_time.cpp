/*
 * Turns folder dates into day counts and second values without consulting any time zone.
 * local_time_of folds a 0-based month into the year, passes the 1-based month to days_from_civil
 * and adds hours, minutes and seconds as plain seconds. days_in_month resolves a two-digit year
 * against the system clock's century before choosing the month length.
 */
#include "civil_time.h"

#include <chrono>

namespace trevik {

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // Howard Hinnant's algorithm; a day outside 1..31 simply shifts the result linearly.
    year -= month <= 2 ? 1 : 0;
    // Negative years are shifted down by 399 so the division floors, keeping yoe in 0..399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t local_time_of(int year2, int month0, int day, int hour, int minute, int second) {
    // A month outside 0..11 carries into the year, as the platform's conversion would.
    std::int64_t year = 2000 + static_cast<std::int64_t>(year2);
    std::int64_t month = month0;
    // The year carry floors for negative months, e.g. month0 -1 gives (-1 - 11) / 12 = -1 year and
    // month 11, while month0 12 gives +1 year and month 0.
    year += month >= 0 ? month / 12 : (month - 11) / 12;
    month = ((month % 12) + 12) % 12;
    const std::int64_t days = days_from_civil(year, static_cast<int>(month) + 1, day);
    return days * 86400 + static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 +
           second;
}

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

namespace {

std::int64_t current_century() {
    const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd{now};
    // Truncates the clock's year to its century, e.g. 2031 becomes 2000, so folder year 24 reads
    // as 2024.
    return static_cast<std::int64_t>(static_cast<int>(ymd.year())) / 100 * 100;
}

} // namespace

int days_in_month(const std::tm& time) {
    std::int64_t year = time.tm_year;
    if (year < 100) {
        year += current_century();
    } else {
        year += 1900;
    }
    switch (time.tm_mon) {
    case 1:
        return is_leap_year(year) ? 29 : 28;
    case 3:
    case 5:
    case 8:
    case 10:
        return 30;
    default:
        return 31;
    }
}

} // namespace trevik
