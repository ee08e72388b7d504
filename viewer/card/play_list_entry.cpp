/*
 * Turns the play list's ticked rows into what the main dialog keeps. hand_over_checked_rows
 * empties the target's recording list and its PlayListEntry records. It then goes through each
 * checked row in list order, appending a renumbered list row and a record built by
 * make_play_list_entry, whose texts cut_to_chars shortens to whole UTF-8 characters.
 */
#include "play_list_entry.h"

namespace card {

std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // A UTF-8 character starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The loop stops at the lead byte of the first character past the limit, so a kept
            // character keeps all its continuation bytes. "aé" with max_chars 1 stops at the lead
            // byte of "é" and gives "a"; max_chars 0 gives an empty text.
            if (chars == max_chars) {
                break;
            }
            ++chars;
        }
        ++i;
    }
    return std::string(text.substr(0, i));
}

PlayListEntry make_play_list_entry(int k, const std::array<std::string, 5>& columns) {
    PlayListEntry e;
    e.number = play_list_number_text(k);
    e.date = cut_to_chars(columns[1], PlayListEntry::kTextChars);
    e.time = cut_to_chars(columns[2], PlayListEntry::kTextChars);
    e.type = cut_to_chars(columns[3], PlayListEntry::kTextChars);
    e.path = cut_to_chars(columns[4], PlayListEntry::kPathChars);
    return e;
}

int hand_over_checked_rows(const std::vector<PlayListRow>& rows, PlayListTarget& target) {
    target.ClearRecordingList();
    std::vector<PlayListEntry>& entries = target.PlayListEntries();
    entries.clear();
    int k = 1;
    for (const PlayListRow& row : rows) {
        if (!row.checked) {
            continue;
        }
        std::array<std::string, 5> columns = row.columns;
        // The number the play list shows in row k - 1, which numbers its rows from 001.
        const std::size_t shown = static_cast<std::size_t>(k - 1);
        // Example: with rows 001 to 003 and only 001 and 003 checked, row 003 is handed over
        // second and takes "002", the number shown in rows[1].
        columns[0] = shown < rows.size() ? rows[shown].columns[0] : play_list_number_text(k);
        target.AppendRecordingRow(columns);
        entries.push_back(make_play_list_entry(k, row.columns));
        ++k;
    }
    return k - 1;
}

} // namespace card
