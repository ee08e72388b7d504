#pragma once
// The rules of the main window's load, removal, capture and update commands that need no window:
// the list row of one opened recording, the load progress, the capture file name, the minute keys
// handed to the card load, which drive holds a file, and whether a removal takes the card away.

#include "platform/drives/drive.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The card the main window has loaded. A card chosen in the card manager may be flushed before
// the next one is loaded; a volume that merely holds an opened recording is never touched.
struct LoadedCardRoot {
    char letter = 0;            // 0 when nothing is remembered
    std::filesystem::path root; // the drive's mount folder
    bool chosen_card = false;   // chosen in the card manager (flushed at the next card choice)

    bool empty() const { return letter == 0; }
    // "E:\" as the user sees it.
    std::string text() const { return empty() ? std::string() : std::string(1, letter) + ":\\"; }
};

// The list row of one recording opened from a file: "yyyy-mm-dd", "hh:mm:ss", the language key of
// its type (empty when the name holds none) and the tile the control is asked to select (-1 for
// every name of the current rule). Null when the name does not follow the recording rule; the
// fixed positions are then never read.
struct SingleFileRow {
    std::string date;
    std::string time;
    std::string type_key;
    int select_pos = -1;
    std::int32_t minute_key = 0;
};
std::optional<SingleFileRow> single_file_row(std::string_view file_name);

// Minute key of a list row's date ("yyyy-mm-dd") and time ("hh:mm:ss") texts; null for texts too
// short or not made of digits where the digits stand.
std::optional<std::int32_t> row_minute_key(std::string_view date, std::string_view time);

// The keys the card load accepts: ascending, each once.
std::vector<std::int32_t> load_minute_keys(std::span<const std::int32_t> row_keys);

// Progress bar position for a scan message: done * 100 / total - 1 within 0..99; null for a total
// of 0 (the message is ignored).
std::optional<int> scan_progress_percent(std::int32_t total, std::int32_t done);

// "yyyy-mm-dd-hhmmss" of a position (year in the century, month 0..11).
std::string capture_file_name(int year2, int month0, int day, int hour, int minute, int second);

// The volume of the drive table (D on; the home folder C is no volume) that holds a file: the one
// with the longest mount folder that contains it.
std::optional<plat::Drive> drive_holding(const std::filesystem::path& file,
                                         const std::vector<plat::Drive>& drives);

// True when the unit mask of removed letters (bit 0 = A) holds the card's letter.
bool removal_takes_card(std::uint32_t unit_mask, char card_letter);

// Device-change events as the removal watch reports them.
inline constexpr std::uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
