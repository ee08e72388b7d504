#pragma once
// What the settings dialog's save writes into "setup/setup.ini", taken from the pages' controls,
// and the key values of the controls' positions.

#include "viewer/language.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

// Key value of a slider position; an empty text for a position outside the key's set.
std::string motion_threshold_text(int position); // 0 "OFF", 1 "LOW", 2 "NORMAL", 3 "HIGH"
std::string quality_text(int position);          // 0 "STANDARD", 1 "HIGH", 2 "SUPER"
std::string resolution_text(int position);       // 0 "360x240", 1 "720x480"
// WIFI TIMEOUT of the delay list's position: 0 "5", 1 "30", 2 "60", 3 "120"; anything else "30".
std::string wifi_timeout_text(int index);
// SYSTEM TIMEZONE of a zone entry: its first ten characters without the opening parenthesis
// ("(GMT+09:00) Osaka, ..." gives "GMT+09:00").
std::string timezone_value(std::string_view zone_entry);
// A voltage item ("12.0 V") without its last two characters.
std::string voltage_of_item(std::string_view item);

// The pages' values as the save reads them. A list without a selection is nullopt: its key is then
// left as the file has it.
struct SetupValues {
    std::string driver_name;
    std::string driver_number;
    bool buzzer_on = true;
    std::optional<std::string> timezone_entry;
    int motion_position = 2;
    // Texts of the value labels: DRIVING_X, DRIVING_Y, DRIVING_Z, PARKING_X, PARKING_Y, PARKING_Z.
    std::array<std::string, 6> gsensor{"5", "5", "5", "5", "5", "5"};
    bool cutoff_off = false;
    std::optional<std::string> voltage_item;   // "12.0 V"
    std::optional<std::string> timeout_item;   // "12"
    std::string timeout_none_text;             // IDS_CAPTION_COMBO_TIMEOUT_0TIME: saved as "0"
    std::optional<std::string> partition_item; // "A"
    std::array<int, 4> resolution_position{1, 1, 1, 1};
    bool audio_on = true;
    std::array<int, 4> quality_position{2, 2, 2, 2};
    std::array<std::string, 4> framerate{"30", "30", "30", "30"};
    std::array<bool, 4> mirror{false, false, false, false};
    int wifi_index = 1; // -1: no selection
};

// The GSENSOR keys in the order of SetupValues::gsensor.
inline constexpr std::array<std::string_view, 6> kGsensorKeys{"DRIVING_X", "DRIVING_Y", "DRIVING_Z",
                                                              "PARKING_X", "PARKING_Y", "PARKING_Z"};
inline constexpr std::array<std::string_view, 4> kChannelSections{"CH1", "CH2", "CH3", "CH4"};

// Writes every key the save writes, in the save's order, with the battery keys' revision, in one
// replacement of the card's setup.ini, read and written from the card alone (card_setup_file.h).
// Returns false, with the reason in why (when given), when the file could not be read or written
// there, or when a key was left out because its value would break the file (the remaining keys are
// still written).
bool save_setup(const std::filesystem::path& card_root, const SetupValues& values,
                std::string* why = nullptr);

} // namespace setup
