// One format of a card from start to end, as the options dialog's worker runs it: the card's
// settings kept outside the card first, the format, the card made ready for the recorder again,
// and the message that tells the user how it ended.
#pragma once

#include "card_format.h"
#include "card_settings_source.h"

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
    // Found before the user was asked; found by the job when not given. The settings are read
    // through it when the user has answered, and only from the card's own file system.
    std::optional<SettingsSource> source;
    // The user was told that the card's settings cannot be kept and went on: the card gets the
    // default settings. Without it such a card is not formatted.
    bool settings_loss_agreed = false;
};

struct FormatJobResult {
    bool completed = false; // formatted, folders and settings in place
    // What was on the card is gone or damaged: the new file system was written, wholly or in part
    // (even if something after failed).
    bool erased = false;
    // Why it did not complete, as the user reads it; "" when it completed as asked ("Format
    // completed."). A completed format that could not keep the card's settings says so here.
    std::string message;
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
