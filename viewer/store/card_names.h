// Naming rules of the card: recording type codes, channel letters, the letter tables and the
// two recording file-name rules.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trevik {

// Type code of a recording or logged event, written as two letters in file names.
enum EventType : std::uint8_t {
    event_driving_normal = 0,
    event_parking_normal = 1,
    event_driving_motion = 2,
    event_parking_motion = 3,
    event_driving_shock = 4,
    event_parking_shock = 5,
};

// "F", "B", "L", "R": the letter of each camera channel by index.
inline constexpr std::string_view channel_letters = "FBLR";

// Naming kind 4 is the one every index uses; the older rule stays for cards of earlier recorders.
inline constexpr int naming_kind_default = 4;

using LetterTable = std::array<std::pair<char, std::uint8_t>, 6>;

// The two type letters of kind-4 names; string i stands for the letter 'A' + i.
inline constexpr std::array<std::string_view, 6> file_event_code_table = {"DN", "DM", "DS", "PN", "PM", "PS"};
inline constexpr LetterTable letter_event_map_a_to_f = {
    {{'A', 0}, {'B', 2}, {'C', 4}, {'D', 1}, {'E', 3}, {'F', 5}}};
inline constexpr LetterTable letter_event_map_iame = {
    {{'I', 0}, {'A', 5}, {'M', 3}, {'E', 4}, {0, 0}, {0, 0}}};
inline constexpr LetterTable letter_event_map_mepa = {
    {{'M', 0}, {'E', 4}, {'P', 3}, {'A', 5}, {0, 0}, {0, 0}}};

// Looks a letter up from the front of a table; a letter not in it yields 0.
std::uint8_t lookup_letter(const LetterTable& table, char letter);

// The letter table of a naming kind.
const LetterTable& letter_table_of(int naming_kind);

// Fields of a recording file name that matched its naming rule as a whole.
struct RecordingName {
    std::string type_text;    // kind 4: the two letters ("DS"); older kinds: the type letter
    char type_letter = 0;     // the letter looked up in the kind's letter table
    std::string channel_text; // kind 4: the channel letter; older kinds: the channel digits
    std::string date_text;    // yyyymmdd
    std::string time_text;    // hhmmss
    std::int32_t date = 0;
    std::int32_t time = 0;
};

// Matches a whole file name against the rule of the naming kind (case-sensitive):
// kind 4 "(\d{8})_(\d{6})_([DP])([NMS])([FBLR])\.avi", other kinds
// "([MEPA])DR(\d+)_(\d{8})_(\d{6})\.avi".
std::optional<RecordingName> match_recording_name(int naming_kind, std::string_view name);

// True when the whole text is a run of decimal digits.
bool is_decimal_number(std::string_view text);

// Orders two recording paths by the 16 characters of their file names from the first "20":
// for kind-4 names the start time, whatever the type and channel. Returns -1, 0 or 1.
int compare_recording_names(const std::filesystem::path& a, const std::filesystem::path& b);

// Name of the card folder that holds the year folders: "blackbox", or empty when the card was
// recognised by the recorder's files at its root and the year folders lie there.
extern std::wstring recording_folder_name;

} // namespace trevik
