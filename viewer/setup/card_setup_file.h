#pragma once
// The card's files as the settings dialog and its pages read and write them: from the card alone.
// "setup" and "setup/setup.ini" are opened below the card's folder without following a link and
// without stepping onto another file system or mount (the format reads them the same way), the file
// only as a plain file of bounded size and without blocking; the new file is written through the
// same open "setup" folder. What leads out of the card is refused with its reason, and nothing on
// the card or outside it changes.

#include "platform/ini/private_profile.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Far more than the recorder's settings ever take (the default body is under 2 KB), and still
// enough for a damaged file whose other lines the save keeps.
inline constexpr std::size_t kMaxSetupIniBytes = 16 * 1024 * 1024;

// The card's "setup/setup.ini" as read from the card alone.
struct CardSetupText {
    std::optional<std::string> bytes; // nullopt: the card has no such file (or no card root)
    std::string error;                // not empty: the file could not be read from the card; why
};

// Reads card root / "setup/setup.ini". An empty card root reads no file.
CardSetupText read_card_setup(const std::filesystem::path& card_root);

// Reads "setup/setup.ini" below the card's folder open as root: the one reader of the card's
// settings, for the settings dialog and the format alike. A card without a "setup" folder (none, or
// a file of that name) has no such file. with_openat2 false takes the way of kernels without openat2
// (a step at a time).
CardSetupText read_card_setup_at(int root, bool with_openat2 = true);

// A value of the card's settings as the pages read it: a missing file, section or key gives the
// default; an empty default reads "N/A" (as read_ini_string). No card at all (an empty card root)
// gives the default as it is.
std::string card_setup_value(const std::filesystem::path& card_root, const CardSetupText& text,
                             std::string_view section, std::string_view key, std::string_view default_value);

// What a save writes, from the file's text as the card holds it ("" when it has none).
using SetupWrites = std::function<std::vector<plat::ProfileWrite>(std::string_view before)>;

// Sets the keys writes_for gives in card root / "setup/setup.ini", in one replacement of the file
// through the card's "setup" folder as opened from the card alone; the file is made when the folder
// has none. False with the reason in why (when given) when the settings lead out of the card, the file
// cannot be read or written, or a key was left out because its value would break the file (the
// others are written then, as write_private_profile_strings does).
bool write_card_setup(const std::filesystem::path& card_root, const SetupWrites& writes_for,
                      std::string* why = nullptr);

// What ensure_card_setup_folder did.
enum class SetupFolderResult {
    Existed,      // "setup" was there already (folder or file): nothing was written
    Created,      // the folder was created and the default body written
    CreateFailed, // the folder or the body could not be written
};

// When the card has no entry "setup", creates the folder and writes body as "setup/setup.ini"
// through it; an existing "setup" (a file, a link) is left alone.
SetupFolderResult ensure_card_setup_folder(const std::filesystem::path& card_root, std::string_view body,
                                           std::string* why = nullptr);

// Makes the file name (at the card's root, not a link's target) new with bytes through the card's
// folder. False with the reason in why (when given).
bool write_card_root_file(const std::filesystem::path& card_root, std::string_view name,
                          std::string_view bytes, std::string* why = nullptr);

// The line that tells the user that the card's settings were not saved, with the reason.
std::string card_setup_not_saved_text(const std::string& why);

} // namespace setup
