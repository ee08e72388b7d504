/*
 * Reads the local clock and formats it in two ways: as the twelve-digit text written to the card's
 * "time.txt" and as display text. It also holds the list of time zone entries and finds a saved
 * SYSTEM TIMEZONE value in it. write_time_txt joins the formatting with the card file write.
 */
#include "time_file.h"

#include "card_setup_file.h"
#include "setup_ini.h"

#include <cstdio>
#include <ctime>
#include <system_error>

namespace setup {

ClockTime local_clock_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r counts years from 1900 and months from 0, hence the corrections below.
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<std::string> format_time_txt(const ClockTime& t) {
    // Only the last two digits of the year are written, so only years 2000 to 2099 fit.
    const int fields[] = {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second};
    for (int f : fields)
        if (f < 0 || f > 99)
            return std::nullopt;
    std::string text;
    for (int f : fields) {
        text += static_cast<char>('0' + f / 10);
        // Each field becomes two digits: a minute of 7 gives "07".
        text += static_cast<char>('0' + f % 10);
    }
    // The text always ends with a space after the twelve digits.
    text += ' ';
    return text;
}

std::string format_clock_text(const ClockTime& t) {
    char buf[64];
    // The year is not padded; every other field gets two digits.
    std::snprintf(buf, sizeof buf, "%d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

bool write_time_txt(const std::filesystem::path& card_root, const ClockTime& t) {
    if (card_root.empty())
        return false;
    const std::optional<std::string> text = format_time_txt(t);
    if (!text)
        return false;
    std::error_code ec;
    // The error code keeps a failure, such as an existing folder, from throwing; only the file
    // write decides the result.
    std::filesystem::create_directory(setup_folder_path(card_root), ec);
    return write_card_root_file(card_root, "time.txt", *text);
}

const std::array<std::string_view, 32>& time_zone_texts() {
    static constexpr std::array<std::string_view, 32> kZones{
        "(GMT-12:00) Eniwetok, Kwajalein",
        "(GMT-11:00) Midway Island, Samoa",
        "(GMT-10:00) Hawaii",
        "(GMT-09:00) Alaska",
        "(GMT-08:00) Pacific Time (US & Canada), Tijuana",
        "(GMT-07:00) Mountain Time (US & Canada), Arizona",
        "(GMT-06:00) Central Time (US & Canada), Mexico City",
        "(GMT-05:00) Eastern Time (US & Canada), Bogota, Lima, Quito",
        "(GMT-04:00) Atlantic Time (Canada), Caracas, La Paz",
        "(GMT-03:30) Newfoundland",
        "(GMT-03:00) Brassila, Buenos Aires, Georgetown, Falkland Is",
        "(GMT-02:00) Mid-Atlantic, Ascension Is, St. Helena",
        "(GMT-01:00) Azores, Cape Verde Islands",
        "(GMT+00:00) Casablanca, Dublin, Edinburgh, London, Lisbon, Monrovia",
        "(GMT+01:00) Amsterdam, Berlin, Brussels, Madrid, Paris, Rome",
        "(GMT+02:00) Cairo, Helsinki, Kaliningrad, South Africa",
        "(GMT+03:00) Baghdad, Riyadh, Nairobi",
        "(GMT+03:30) Tehran",
        "(GMT+04:00) Abu Dhabi, Baku, Moscow, Muscat, Tbilisi",
        "(GMT+04:30) Kabul",
        "(GMT+05:00) Ekaterinburg, Islamabad, Karachi, Tashkent",
        "(GMT+05:30) Bombay, Calcutta, Madras, New Delhi",
        "(GMT+05:45) Katmandu",
        "(GMT+06:00) Almaty, Colombo, Dhaka, Novosibirsk",
        "(GMT+06:30) Rangoon",
        "(GMT+07:00) Bangkok, Hanoi, Jakarta",
        "(GMT+08:00) Beijing, Hong Kong, Perth, Singapore, Taipei",
        "(GMT+09:00) Osaka, Sapporo, Seoul, Tokyo, Yakutsk",
        "(GMT+09:30) Adelaide, Darwin",
        "(GMT+10:00) Canberra, Guam, Melbourne, Sydney",
        "(GMT+11:00) Magadan, New Caledonia, Solomon Islands, Vladivostok",
        "(GMT+12:00) Auckland, Welington, fiji, Marshall Island",
    };
    return kZones;
}

// timezone_value turns the entry at index 27 into "GMT+09:00", which finds index 27 again.
int time_zone_selection(std::string_view timezone) {
    int selection = -1;
    const auto& zones = time_zone_texts();
    // Later matches win: "GMT+09" matches indexes 27 and 28 and gives 28. No match leaves -1.
    for (std::size_t i = 0; i < zones.size(); ++i)
        if (zones[i].find(timezone) != std::string_view::npos)
            selection = static_cast<int>(i);
    return selection;
}

} // namespace setup
