#pragma once
// Calendar time fields and seconds since 1970, in 64 bits and independent of the time zone.

#include <cstdint>
#include <optional>

// The fields of a calendar time (as the platform's SYSTEMTIME holds them).
struct SystemTimeFields {
    int year = 1970;
    int month = 1;       // 1..12
    int day_of_week = 4; // 0 = Sunday
    int day = 1;         // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// Seconds since 1970-01-01 of the fields taken as they are (no zone applied); milliseconds are
// dropped. nullopt for fields that name no time (month 13, day 31 of April, year before 1601...).
std::optional<std::int64_t> system_time_to_unix(const SystemTimeFields& t);

// The fields of seconds since 1970-01-01; nullopt before 1601 or after 30827.
std::optional<SystemTimeFields> unix_to_system_time(std::int64_t seconds);
