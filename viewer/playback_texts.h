// Pure helpers of the playback: positions, minute keys of list rows, the speed table and the
// texts of the per-second display.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trevik {

// A playback position: year in the century (0..49 as the hour list holds it), month 0..11, day,
// hour, minute, second and millisecond.
struct PlayPosition {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    friend bool operator==(const PlayPosition&, const PlayPosition&) = default;
};

// ((((year * 12 + month) * 32 + day) * 24 + hour) * 60 + minute).
std::int32_t minute_key(int year, int month, int day, int hour, int minute);
std::int32_t minute_key(const PlayPosition& p);
// The position of a minute key, second 0.
PlayPosition decode_minute_key(std::int32_t key);

// The position of a list row from its date text ("2014-03-15": year within the century from
// digits 3-4, month from 6-7, day from 9-10) and time text ("09:30:12"). Empty for texts too
// short or without digits at those places.
std::optional<PlayPosition> parse_row_date_time(std::string_view date_text, std::string_view time_text);
// The same, also giving the row's minute key.
std::optional<PlayPosition> parse_row_date_time(std::int32_t& key, std::string_view date_text,
                                                std::string_view time_text);

// One position of the speed slider.
struct SpeedSetting {
    int multiplier = 1;
    int divider = 1;
};
inline constexpr std::array<SpeedSetting, 6> kSpeedTable{{{1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}, {30, 1}}};
inline constexpr int kNormalSpeedPosition = 2;
// The slider position's setting; positions outside the table give normal speed.
SpeedSetting speed_setting(int slider_position);

// "%c%d.%03dG ": "-" for 0 and below, "+" above, then |v| / 1000 and |v| mod 1000.
std::string format_g_text(std::int32_t thousandths);
// The text shown for an axis without a sample: 24 blanks.
std::string blank_g_text();
// "%02d%02d-%02d-%02d" of the century, the year in the century, month + 1 and day.
std::string format_date_text(int century, const PlayPosition& p);
// "   %02d:%02d:%02d".
std::string format_time_text(const PlayPosition& p);
// "%.6f" of micro-degrees / 1,000,000 (always with a decimal point).
std::string format_map_coordinate(std::int32_t micro_degrees);

// The map's point while a second has no GPS fix.
inline constexpr std::int32_t kDefaultLatitude = -34397000;
inline constexpr std::int32_t kDefaultLongitude = 120844000;

} // namespace trevik
