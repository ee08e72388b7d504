/*
 * Places the card's setup.ini and does the writes that set several keys together. Each writer
 * builds a list of ProfileWrite entries inside a lambda that it hands to write_card_setup, which
 * passes that lambda the file text. battery_key_writes works only on the text it is given.
 * Voltages go through to_chars and from_chars, so the locale never changes a decimal point.
 */
#include "setup_ini.h"

#include "platform/ini/private_profile.h"
#include "setup_default_body.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace setup {

namespace fs = std::filesystem;

// A view over the byte table, sized by the whole array, with no terminator searched for.
std::string_view default_setup_body() {
    return {reinterpret_cast<const char*>(setup_detail::kSetupDefaultBodyBytes),
            sizeof setup_detail::kSetupDefaultBodyBytes};
}

fs::path setup_folder_path(const fs::path& card_root) {
    return card_root / "setup";
}

fs::path setup_ini_path(const fs::path& card_root) {
    return setup_folder_path(card_root) / "setup.ini";
}

SetupFolderResult ensure_setup_folder(const fs::path& card_root, std::string* why) {
    return ensure_card_setup_folder(card_root, default_setup_body(), why);
}

bool write_setup_key(const fs::path& card_root, std::string_view section, std::string_view key,
                     std::string_view value) {
    // The lambda ignores the current text: the single key is written whatever the file holds.
    return write_card_setup(card_root, [&](std::string_view) {
        return std::vector<plat::ProfileWrite>{{std::string(section), std::string(key), std::string(value)}};
    });
}

// 12.25 gives 122.5, which rounds to 123 and prints as "12.3". -0.04 gives -0.0, printed "-0.0"
// and then turned into "0.0". A formatting failure also gives "0.0".
std::string format_voltage(double volts) {
    // Round half away from zero in tenths, as printf does for the values the recorder uses.
    const double tenths = std::round(volts * 10.0);
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, tenths / 10.0, std::chars_format::fixed, 1);
    if (ec != std::errc())
        return "0.0";
    std::string out(buf, end);
    if (out == "-0.0")
        out = "0.0";
    return out;
}

// Leading spaces, tabs and a single '+' are skipped; a '-' is read by from_chars. Parsing stops at
// the first character that is not part of the number, so "12.5V" gives 12.5. Text with no number,
// or a non-finite result, gives 0.
double parse_voltage(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    double value = 0.0;
    auto [ptr, ec] =
        std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::fixed);
    (void)ptr;
    if (ec != std::errc() || !std::isfinite(value))
        return 0.0;
    return value;
}

std::vector<plat::ProfileWrite> battery_key_writes(std::string_view text, std::string_view selected_voltage) {
    constexpr std::string_view kBattery = "BATTERY";
    auto read = [&](std::string_view key, std::string_view default_value) {
        return plat::profile_string_from_text(text, kBattery, key, default_value);
    };
    std::vector<plat::ProfileWrite> writes;
    auto put = [&](const char* key, std::string value) {
        writes.push_back({std::string(kBattery), key, std::move(value)});
    };
    // A missing REVISION counts as "1". It is written only when it is not already "2", so a file
    // at revision 2 gets no write for it.
    if (read("REVISION", "1") != "2")
        put("REVISION", "2");
    const std::string v12 = read("V12", "-1");
    // A file without V12, with a selected voltage of "11.5", gets V12 "1", 12V "11.5" and 24V
    // "23.0".
    if (v12 == "-1") {
        put("V12", "1");
        put("12V", std::string(selected_voltage));
        put("24V", format_voltage(parse_voltage(selected_voltage) * 2.0));
        return writes;
    }
    const std::string threshold = read("THRESHOLD", "-1");
    // V12 is present but THRESHOLD is not: only the REVISION write, if any, is returned.
    if (threshold == "-1")
        return writes;
    // For V12 "1", a threshold of "11.5" gives 24V "23.5". For "0", a threshold of "23.0" stays as
    // 24V, and 12V and THRESHOLD become "11.0". Any other V12 value adds nothing. Every read uses
    // the text as passed in, never these writes.
    if (v12 == "1") {
        put("12V", threshold);
        put("24V", format_voltage(parse_voltage(threshold) + 12.0));
    } else if (v12 == "0") {
        put("24V", threshold);
        const std::string twelve = format_voltage(parse_voltage(threshold) - 12.0);
        put("12V", twelve);
        put("THRESHOLD", twelve);
    }
    return writes;
}

bool update_battery_keys(const fs::path& card_root, std::string_view selected_voltage) {
    return write_card_setup(
        card_root, [&](std::string_view text) { return battery_key_writes(text, selected_voltage); });
}

bool write_default_setup(const fs::path& card_root, std::string* why) {
    struct Entry {
        std::string_view section, key, value;
    };
    static constexpr Entry kEntries[] = {
        {"SYSTEM", "TIMEZONE", "GMT+09:00"}, {"SYSTEM", "LANG", "KO"},          {"SYSTEM", "SPEAKER", "ON"},
        {"SYSTEM", "VOLUME", "13"},          {"MOTION", "THRESHOLD", "NORMAL"}, {"GSENSOR", "PARKING_X", "5"},
        {"GSENSOR", "PARKING_Y", "5"},       {"GSENSOR", "PARKING_Z", "5"},     {"GSENSOR", "DRIVING_X", "5"},
        {"GSENSOR", "DRIVING_Y", "5"},       {"GSENSOR", "DRIVING_Z", "5"},     {"DISPLAY", "PIP", "ON"},
        {"CH1", "FRAMERATE", "30"},          {"CH1", "QUALITY", "SUPER"},       {"CH1", "AUDIO", "ON"},
        {"CH2", "QUALITY", "SUPER"},         {"CH2", "MIRROR", "OFF"},
    };
    // All entries go into one list, so the file is replaced only once.
    std::vector<plat::ProfileWrite> writes;
    for (const Entry& e : kEntries)
        writes.push_back({std::string(e.section), std::string(e.key), std::string(e.value)});
    // One replacement of the file, as the save: a card pulled out meanwhile holds all or nothing.
    return write_card_setup(
        card_root, [&](std::string_view) { return writes; }, why);
}

} // namespace setup
