#pragma once
// The recorder's configuration file "setup/setup.ini" on the card: its place, the default body
// written to a card that has none, and the writers that touch more than one key (battery voltage
// keys, factory values). Every key is read and written one at a time through the INI layer, so
// lines the PC side does not know stay in the file.

#include "card_setup_file.h"
#include "platform/ini/private_profile.h"
#include "viewer/language.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The default body, byte for byte (1729 bytes, LF line ends, no line end after the last line).
std::string_view default_setup_body();

// card root / "setup" and card root / "setup" / "setup.ini".
std::filesystem::path setup_folder_path(const std::filesystem::path& card_root);
std::filesystem::path setup_ini_path(const std::filesystem::path& card_root);

// When the card has no entry "setup" at all, creates the folder and writes the default body as
// "setup/setup.ini" (from the card alone, see card_setup_file.h). An existing "setup" (even a plain
// file or a link) is left alone.
SetupFolderResult ensure_setup_folder(const std::filesystem::path& card_root, std::string* why = nullptr);

// Writes one key into the card's setup.ini. Returns whether the file was written.
bool write_setup_key(const std::filesystem::path& card_root, std::string_view section, std::string_view key,
                     std::string_view value);

// A voltage as the recorder stores it: one decimal ("%.1f"), independent of the locale.
std::string format_voltage(double volts);
// The decimal number at the start of the text (0 when there is none), independent of the locale.
double parse_voltage(std::string_view text);

// Brings the battery keys to revision 2 after THRESHOLD was written with the selected voltage
// text: REVISION "2"; for a file without V12 it records a 12-volt system (12V = the voltage, 24V =
// twice the voltage); otherwise it moves THRESHOLD into the key of the system V12 names and keeps
// THRESHOLD on the 12-volt scale, in the card's setup.ini. Returns false when a write failed.
bool update_battery_keys(const std::filesystem::path& card_root, std::string_view selected_voltage);
// The same keys as writes to apply to text, the file's contents after THRESHOLD was set.
std::vector<plat::ProfileWrite> battery_key_writes(std::string_view text, std::string_view selected_voltage);

// The factory values of the settings dialog's Default button, in the card's setup.ini; every other
// key keeps its value. Returns false, with the reason in why (when given), when a write failed.
bool write_default_setup(const std::filesystem::path& card_root, std::string* why = nullptr);

} // namespace setup
