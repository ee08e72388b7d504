#pragma once
// The recorder's clock file "time.txt" at the card root and the time zones of the time page.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

struct ClockTime {
    int year = 2000; // four digits
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The PC's local time now.
ClockTime local_clock_now();

// The 13 bytes of "time.txt": year - 2000, month, day, hour, minute, second as two digits each and
// one blank. nullopt when a field does not fit two digits (years outside 2000..2099), since the
// recorder would set a wrong clock.
std::optional<std::string> format_time_txt(const ClockTime& t);

// The text of the time page's clock: "%d/%02d/%02d %02d:%02d:%02d".
std::string format_clock_text(const ClockTime& t);

// Creates card root / "setup" when missing, then replaces card root / "time.txt" with the clock
// text. Returns whether the file was written.
bool write_time_txt(const std::filesystem::path& card_root, const ClockTime& t);

// The 32 zone texts of the time page, in list order.
const std::array<std::string_view, 32>& time_zone_texts();

// The zone a SYSTEM TIMEZONE value selects: the last text that contains the value; -1 when none.
int time_zone_selection(std::string_view timezone);

} // namespace setup
