// What the card manager hands to the main dialog when the user confirms the play list: the ticked
// rows, as rows of the main dialog's recording list and as PlayListEntry records.
#pragma once

#include "play_list_scan.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace card {

// One chosen recording. The texts are held in fixed buffers by the main dialog's records, so each
// arrives cut to the length below (whole characters, never half of one).
struct PlayListEntry {
    static constexpr std::size_t kTextChars = 19; // date, time, type
    static constexpr std::size_t kPathChars = 39; // file name

    std::string number; // running number of the ticked row, at least three digits
    std::string date;
    std::string time;
    std::string type;
    std::string path; // the recording's file name

    bool operator==(const PlayListEntry&) const = default;
};

// The first max_chars characters of a UTF-8 text.
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

// Builds the record of the k-th ticked row from the row's columns 1 to 4.
PlayListEntry make_play_list_entry(int k, const std::array<std::string, 5>& columns);

// The part of the main dialog the card manager writes into.
class PlayListTarget {
public:
    // Deletes every row of the main dialog's recording list.
    virtual void ClearRecordingList() = 0;
    // Appends one row (number, date, time, type, file name) at the end of the recording list.
    virtual void AppendRecordingRow(const std::array<std::string, 5>& columns) = 0;
    // The main dialog's PlayListEntry records, which it owns.
    virtual std::vector<PlayListEntry>& PlayListEntries() = 0;

protected:
    ~PlayListTarget() = default;
};

// Refills the target from the play list's rows: the list and the records are emptied, then every
// checked row is appended in list order, numbered as the play list numbers its rows.
// Returns the number of rows handed over.
int hand_over_checked_rows(const std::vector<PlayListRow>& rows, PlayListTarget& target);

} // namespace card
