#pragma once
// What the four-channel recorder page shows for a card's "setup/setup.ini": the controls' positions,
// label texts, list items and selections, derived from the keys with the page's defaults and its
// rules for values outside a key's set. The page widget only puts this on screen.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The integer at the start of a text ("15" → 15, "7x" → 7, "abc" → 0), with an optional sign,
// saturated to the int range.
int leading_int(std::string_view text);

// Frame-rate slider position of a FRAMERATE value: 1 gives 0, else value / 5, held within 0..6.
int framerate_position(std::string_view value);
// Frame-rate label text of a slider position: "1" at 0, else five times the position.
std::string framerate_label(int position);

// Language keys of the motion label: for a THRESHOLD value (as the page is filled) and for a
// slider position (as the slider moves).
std::string_view motion_fill_label_key(std::string_view threshold_upper);
std::string_view motion_move_label_key(int position);
// Language key and suffix of a quality label ("IDS_CAPTION_SETUP_ENCQUAL_SUPER", "(H)").
struct LabelText {
    std::string_view key;
    std::string_view suffix;
};
LabelText quality_label(int position);
std::string_view resolution_label_key(int position);

// The cut-off voltage list: items ("12.0 V") and the selected index (-1: none).
struct VoltageList {
    std::vector<std::string> items;
    int selection = -1;
};
// From BATTERY REVISION, V12, THRESHOLD, 12V and 24V as read ("-1" for a missing REVISION or V12).
VoltageList battery_voltage_list(std::string_view revision, std::string_view v12, std::string_view threshold,
                                 std::string_view volts12, std::string_view volts24);

struct ChannelSetup {
    int quality_position = 2;
    bool quality_label_set = true; // false: the label keeps its template text "SUPER"
    int framerate_position = 6;
    std::string framerate_label = "30";
    int resolution_position = 1;
    bool resolution_label_set = true; // false: the label keeps its template text "720X480"
    bool mirror = false;
};

struct BlackBoxSetup {
    int buzzer_choice = 1; // 0 off, 1 on
    int motion_position = 2;
    std::string_view motion_label_key = "IDS_CAPTION_NORMAL";
    // DRIVING_X, DRIVING_Y, DRIVING_Z, PARKING_X, PARKING_Y, PARKING_Z.
    std::array<int, 6> shock_position{5, 5, 5, 5, 5, 5};
    std::array<std::string, 6> shock_label{"5", "5", "5", "5", "5", "5"};
    bool cutoff_off = false;
    VoltageList voltage;
    std::vector<std::string> timeout_items{"6", "12", "24", "48"};
    int timeout_selection = 1;
    int partition_selection = 0;        // 0..3 for "A".."D"
    std::string partition_letter = "A"; // exactly as read, for the partition bar
    std::array<ChannelSetup, 4> channels;
    bool audio = true;
};

// Reads every key the page shows from card root / "setup/setup.ini"; an empty card root reads no
// file and gives the defaults.
BlackBoxSetup load_black_box_setup(const std::filesystem::path& card_root);

} // namespace setup
