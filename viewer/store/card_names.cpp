/*
 * Parses recording file names under the two naming rules, turns their type letters into event
 * codes and orders recording paths by the start time spelled in their names. match_recording_name
 * picks the rule by naming kind and returns fields only when the whole name matches. The
 * type_letter it returns is then passed through letter_table_of and lookup_letter to get an
 * EventType value.
 */
#include "card_names.h"

#include <algorithm>

namespace trevik {

std::wstring recording_folder_name = L"blackbox";

// The key != 0 test keeps the {0, 0} padding of the shorter tables from matching a zero letter; a
// letter found nowhere returns 0, the same code each table gives its first letter.
std::uint8_t lookup_letter(const LetterTable& table, char letter) {
    for (const auto& [key, value] : table) {
        if (key == letter && key != 0) {
            return value;
        }
    }
    return 0;
}

// Kind 4 gets the A-F table that match_kind4's type letters index, kind 2 the I/A/M/E table, and
// every other kind the M/E/P/A table.
const LetterTable& letter_table_of(int naming_kind) {
    if (naming_kind == 4) {
        return letter_event_map_a_to_f;
    }
    if (naming_kind == 2) {
        return letter_event_map_iame;
    }
    return letter_event_map_mepa;
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_digit);
}

// Callers pass only the 8-digit date or the 6-digit time, so the value stays at most 99999999 and
// fits int32.
std::int32_t to_int(std::string_view digits) {
    std::int32_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<RecordingName> match_kind4(std::string_view name) {
    // yyyymmdd_hhmmss_TTC.avi: exactly 23 characters
    if (name.size() != 23 || name[8] != '_' || name[15] != '_' || name.substr(19) != ".avi") {
        return std::nullopt;
    }
    const auto date = name.substr(0, 8);
    const auto time = name.substr(9, 6);
    if (!all_digits(date) || !all_digits(time)) {
        return std::nullopt;
    }
    const char drive = name[16];
    const char kind = name[17];
    const char channel = name[18];
    if ((drive != 'D' && drive != 'P') || (kind != 'N' && kind != 'M' && kind != 'S') ||
        channel_letters.find(channel) == std::string_view::npos) {
        return std::nullopt;
    }
    RecordingName result;
    result.type_text = std::string{drive, kind};
    // Drive and kind were checked above, so their pair is always one of the six table strings;
    // "20240131_235959_DSF.avi" gives "DS" at index 2, letter 'C', which letter_event_map_a_to_f
    // maps to 4.
    const auto code = std::find(file_event_code_table.begin(), file_event_code_table.end(), result.type_text);
    result.type_letter = static_cast<char>('A' + (code - file_event_code_table.begin()));
    result.channel_text = std::string(1, channel);
    result.date_text = std::string(date);
    result.time_text = std::string(time);
    result.date = to_int(date);
    result.time = to_int(time);
    return result;
}

std::optional<RecordingName> match_older(std::string_view name) {
    // [MEPA]DR\d+_\d{8}_\d{6}.avi
    if (name.size() < 23 || std::string_view("MEPA").find(name[0]) == std::string_view::npos ||
        name.substr(1, 2) != "DR" || name.substr(name.size() - 4) != ".avi") {
        return std::nullopt;
    }
    // For "MDR0_20240131_235959.avi" the body is "0_20240131_235959", 17 characters, the shortest
    // the next check lets through.
    const auto body = name.substr(3, name.size() - 7); // digits_yyyymmdd_hhmmss
    if (body.size() < 1 + 1 + 8 + 1 + 6) {
        return std::nullopt;
    }
    // Fields are cut from the end, so the channel takes every digit before the date.
    const auto time = body.substr(body.size() - 6);
    const auto date = body.substr(body.size() - 15, 8);
    const auto channel = body.substr(0, body.size() - 16);
    if (body[body.size() - 7] != '_' || body[body.size() - 16] != '_' || channel.empty() ||
        !all_digits(channel) || !all_digits(date) || !all_digits(time)) {
        return std::nullopt;
    }
    RecordingName result;
    result.type_text = std::string(1, name[0]);
    result.type_letter = name[0];
    result.channel_text = std::string(channel);
    result.date_text = std::string(date);
    result.time_text = std::string(time);
    result.date = to_int(date);
    result.time = to_int(time);
    return result;
}

} // namespace

bool is_decimal_number(std::string_view text) {
    return !text.empty() && all_digits(text);
}

std::optional<RecordingName> match_recording_name(int naming_kind, std::string_view name) {
    return naming_kind == 4 ? match_kind4(name) : match_older(name);
}

namespace {

std::string sort_key(const std::filesystem::path& path) {
    // Recorders write plain ASCII names; a name is keyed by its bytes as the file system spells
    // them, with Windows separators treated like ours.
    std::string text = path.string();
    const auto slash = text.find_last_of("/\\");
    if (slash != std::string::npos) {
        text = text.substr(slash + 1);
    }
    // "20240131_235959_DSF.avi" keys as "20240131_235959_" and "MDR0_20240131_235959.avi" as
    // "20240131_235959.", so keys compare by date, then time; a name without "20" is keyed from
    // its start.
    const auto from = text.find("20");
    if (from != std::string::npos) {
        text = text.substr(from);
    }
    return text.substr(0, std::min<std::size_t>(16, text.size()));
}

} // namespace

int compare_recording_names(const std::filesystem::path& a, const std::filesystem::path& b) {
    const int order = sort_key(a).compare(sort_key(b));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace trevik
