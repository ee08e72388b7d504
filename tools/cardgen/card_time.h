// Civil date and time of a card entry, independent of the machine's time zone.
#pragma once

#include <cstdint>
#include <string>

namespace cardgen {

struct CardTime {
    int year = 2014; // full year, 2000..2099
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;

    auto operator<=>(const CardTime&) const = default;

    // Seconds since 2000-01-01 00:00:00 in civil arithmetic.
    std::int64_t serial() const;
    static CardTime from_serial(std::int64_t seconds);
    CardTime plus_seconds(std::int64_t seconds) const { return from_serial(serial() + seconds); }

    // "yymmddhhmmss", the hour log's timestamp.
    std::string log_stamp() const;
    // "yyyymmdd_hhmmss", the front of a recording name.
    std::string name_stamp() const;
};

int days_in_month(int year, int month);

} // namespace cardgen
