/*
 * Turns recording names, list row texts, scan messages, positions and drive lists into the values
 * that the main window's commands use, without touching any window. Dates and times are read at
 * fixed character positions through two_digits, which returns -1 for anything that is not two
 * digits, so short or malformed text yields null rather than a wrong key. single_file_row builds
 * on row_minute_key, and load_minute_keys prepares the keys of many rows for the card load.
 */
#include "viewer/load_rules.h"

#include "card_names.h"
#include "civil_time.h"
#include "play_list_scan.h"

#include <algorithm>
#include <cstdio>

namespace {

// Two decimal digits at pos, or -1.
int two_digits(std::string_view text, std::size_t pos) {
    // A pair that runs past the end, such as pos 8 in "2024-01-0", gives -1 before any character
    // is read.
    if (pos + 2 > text.size())
        return -1;
    const char a = text[pos];
    const char b = text[pos + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

// The number the characters from pos read as (leading digits only); 0 when there are none.
int leading_number(std::string_view text, std::size_t pos) {
    int value = 0;
    // The loop stops at the first non-digit or once value reaches 100000, so the result stays at
    // most 999999.
    for (std::size_t i = pos; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

} // namespace

std::optional<SingleFileRow> single_file_row(std::string_view file_name) {
    if (!trevik::match_recording_name(trevik::naming_kind_default, file_name))
        return std::nullopt;
    SingleFileRow row;
    row.date = card::play_list_date_text(file_name);
    row.time = card::play_list_time_text(file_name);
    const int type = card::play_list_type_of(file_name);
    if (type >= 0)
        row.type_key = std::string(card::kPlayListTypes[static_cast<std::size_t>(type)].text_key);
    // The tile number starts at character 20 and counts from 1; a name with no digits there gives
    // -1.
    row.select_pos = leading_number(file_name, 20) - 1;
    const auto key = row_minute_key(row.date, row.time);
    if (!key)
        return std::nullopt;
    row.minute_key = *key;
    return row;
}

std::optional<std::int32_t> row_minute_key(std::string_view date, std::string_view time) {
    // Positions follow "yyyy-mm-dd": "2024-03-07" reads year 24, month 3 and day 7, and the
    // century digits are skipped.
    const int year = two_digits(date, 2);
    const int month = two_digits(date, 5);
    const int day = two_digits(date, 8);
    const int hour = two_digits(time, 0);
    const int minute = two_digits(time, 3);
    // Month must be at least 1 because it is passed on 0-based; the other fields only need to be
    // digits, and no range is checked here.
    if (year < 0 || month < 1 || day < 0 || hour < 0 || minute < 0)
        return std::nullopt;
    return trevik::minute_key(year, month - 1, day, hour, minute);
}

std::vector<std::int32_t> load_minute_keys(std::span<const std::int32_t> row_keys) {
    std::vector<std::int32_t> keys(row_keys.begin(), row_keys.end());
    std::sort(keys.begin(), keys.end());
    // unique drops only adjacent repeats, so the sort must come first: {5,3,5} becomes {3,5}.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::optional<int> scan_progress_percent(std::int32_t total, std::int32_t done) {
    // A zero total is rejected before the division.
    if (total == 0)
        return std::nullopt;
    // The product is taken in 64 bits so done * 100 cannot overflow; 1 of 3 gives 33 - 1 = 32, and
    // 3 of 3 gives 99.
    const std::int64_t percent = static_cast<std::int64_t>(done) * 100 / total - 1;
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 99));
}

std::string capture_file_name(int year2, int month0, int day, int hour, int minute, int second) {
    char text[64];
    // year2 24, month0 2, day 7 and 13:05:09 give "2024-03-07-130509".
    std::snprintf(text, sizeof text, "20%02d-%02d-%02d-%02d%02d%02d", year2, month0 + 1, day, hour, minute,
                  second);
    return text;
}

std::optional<plat::Drive> drive_holding(const std::filesystem::path& file,
                                         const std::vector<plat::Drive>& drives) {
    const std::filesystem::path target = file.lexically_normal();
    std::optional<plat::Drive> best;
    std::size_t best_depth = 0;
    for (const plat::Drive& d : drives) {
        // Letters up to C and drives without a root are never candidates.
        if (d.letter <= 'C' || d.root.empty())
            continue;
        const std::filesystem::path root = d.root.lexically_normal();
        // Component by component, so /media/card never holds /media/card2/x.
        auto r = root.begin();
        auto t = target.begin();
        std::size_t depth = 0;
        for (; r != root.end() && t != target.end() && *r == *t; ++r, ++t)
            ++depth;
        while (r != root.end() && r->empty())
            ++r; // a trailing separator leaves an empty last component
        // A root counts only when every one of its components matched. The deepest such root wins,
        // so /media/card/sub beats /media/card for a file inside both, and on a tie the earlier
        // drive stays.
        if (r == root.end() && (!best || depth > best_depth)) {
            best = d;
            best_depth = depth;
        }
    }
    return best;
}

bool removal_takes_card(std::uint32_t unit_mask, char card_letter) {
    // Letters outside A..Z would give a negative or too large shift, so they never match; for
    // example, mask 0x10 has bit 4 set and matches 'E'.
    if (card_letter < 'A' || card_letter > 'Z')
        return false;
    return (unit_mask >> (card_letter - 'A')) & 1u;
}
