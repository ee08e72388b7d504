/*
 * Converts between the list rows' date and time texts, a packed minute key and a PlayPosition, and
 * formats the texts the playback shows. A PlayPosition holds a zero-based month and a two-digit
 * year: parsing subtracts one from the month and the date text adds it back, with the century
 * supplied by the caller. The minute key packs the fields in mixed radix so that later minutes get
 * larger keys, and decode_minute_key undoes it.
 */
#include "viewer/playback_texts.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace trevik {

namespace {

// The two-digit number at text[at], at[at + 1]; empty unless both are digits.
std::optional<int> two_digits(std::string_view text, std::size_t at) {
    if (text.size() < at + 2)
        return std::nullopt;
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return std::nullopt;
    return (a - '0') * 10 + (b - '0');
}

} // namespace

std::int32_t minute_key(int year, int month, int day, int hour, int minute) {
    // Radices are 12 months, 32 days, 24 hours and 60 minutes; for example, year 24, month 0, day
    // 1, 00:00 gives (288*32+1)*1440 = 13272480.
    return (((year * 12 + month) * 32 + day) * 24 + hour) * 60 + minute;
}

std::int32_t minute_key(const PlayPosition& p) {
    return minute_key(p.year, p.month, p.day, p.hour, p.minute);
}

PlayPosition decode_minute_key(std::int32_t key) {
    PlayPosition p;
    // Each divisor is the product of the lower radices: 552960 = 12*32*1440 and 46080 = 32*1440,
    // so 13272480 decodes back to year 24, day 1.
    p.year = key / 552960;
    p.month = key / 46080 % 12;
    p.day = key / 1440 % 32;
    p.hour = key / 60 % 24;
    p.minute = key % 60;
    return p;
}

std::optional<PlayPosition> parse_row_date_time(std::string_view date_text, std::string_view time_text) {
    // Reads fixed offsets, for example "2024-03-15" and "12:34:56"; a time text without seconds
    // fails the whole parse.
    const auto year = two_digits(date_text, 2);
    const auto month = two_digits(date_text, 5);
    const auto day = two_digits(date_text, 8);
    const auto hour = two_digits(time_text, 0);
    const auto minute = two_digits(time_text, 3);
    const auto second = two_digits(time_text, 6);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    PlayPosition p;
    p.year = *year;
    p.month = *month - 1;
    p.day = *day;
    p.hour = *hour;
    p.minute = *minute;
    p.second = *second;
    return p;
}

std::optional<PlayPosition> parse_row_date_time(std::int32_t& key, std::string_view date_text,
                                                std::string_view time_text) {
    auto p = parse_row_date_time(date_text, time_text);
    // The key is written only on success and is otherwise left unchanged.
    if (p)
        key = minute_key(*p);
    return p;
}

SpeedSetting speed_setting(int slider_position) {
    // Any out-of-range slider position falls back to the normal speed entry.
    if (slider_position < 0 || slider_position >= static_cast<int>(kSpeedTable.size()))
        return kSpeedTable[kNormalSpeedPosition];
    return kSpeedTable[static_cast<std::size_t>(slider_position)];
}

std::string format_g_text(std::int32_t thousandths) {
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(thousandths));
    char buffer[32];
    // For example, -1234 gives "-1.234G " with a trailing space.
    std::snprintf(buffer, sizeof buffer, "%c%" PRId64 ".%03" PRId64 "G ", thousandths > 0 ? '+' : '-',
                  magnitude / 1000, magnitude % 1000);
    return buffer;
}

std::string blank_g_text() {
    return std::string(24, ' ');
}

std::string format_date_text(int century, const PlayPosition& p) {
    char buffer[48];
    // The century and the two-digit year are joined, so 20 and 24 give "2024".
    std::snprintf(buffer, sizeof buffer, "%02d%02d-%02d-%02d", century, p.year, p.month + 1, p.day);
    return buffer;
}

std::string format_time_text(const PlayPosition& p) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "   %02d:%02d:%02d", p.hour, p.minute, p.second);
    return buffer;
}

std::string format_map_coordinate(std::int32_t micro_degrees) {
    // Built from integers so that the locale's decimal separator never enters the script call.
    const std::int64_t v = micro_degrees;
    const std::int64_t magnitude = v < 0 ? -v : v;
    char buffer[32];
    // The sign is written separately so that -500000 keeps it ("-0.500000"); the magnitude is
    // taken in 64 bits, so negating the most negative 32-bit value does not overflow.
    std::snprintf(buffer, sizeof buffer, "%s%" PRId64 ".%06" PRId64, v < 0 ? "-" : "", magnitude / 1000000,
                  magnitude % 1000000);
    return buffer;
}

} // namespace trevik
