// One format of a card from start to end, as the options dialog's worker runs it: the card's
// settings kept outside the card first, the format, the card made ready for the recorder again,
// and the message that tells the user how it ended.
#pragma once

#include "card_format.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace card {

struct FormatJobInput {
    char letter = 0;
    std::string label; // already cut by format_label
    bool quick = true;
    // Where the card's "setup/setup.ini" is kept while the card is formatted; empty for the
    // user's data folder.
    std::filesystem::path settings_folder;
    std::string default_setup; // written when the card had no settings of its own
};

struct FormatJobResult {
    bool completed = false; // formatted, folders and settings in place: "Format completed."
    bool erased = false;    // what was on the card is gone (formatted, even if something after failed)
    std::string message;    // why it did not complete, as the user reads it; "" when completed
    std::optional<std::filesystem::path> settings_copy; // the kept copy, when it is still needed
    std::optional<std::string> label_read;              // the label read back after the format
};

// The folder the card's settings are kept in during a format: "<data folder>/<model>/card settings";
// empty when the user has no data folder of their own.
std::filesystem::path default_settings_folder();

// Copies the card's settings into folder (made private) under a new name; the copy's path, or
// nullopt with the reason.
std::optional<std::filesystem::path> keep_settings_copy(const std::filesystem::path& folder, char letter,
                                                        const std::string& bytes, std::string* error);

FormatJobResult run_format_job(const FormatJobInput& input, VolumeFormatter& formatter,
                               const std::function<void(int)>& progress);

} // namespace card
