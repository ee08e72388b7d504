#pragma once
// Where the update checker looks for updates and what it trusts: settings of the build, except the
// publisher's public key, which is a file installed beside the program.

#include "platform/folders/held_folder.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct UpdateSettings {
    std::string viewer_manifest_url;   // ".../update/client/<marker>update.txt"
    std::string firmware_manifest_url; // ".../update/firmware/<marker>update.txt"
    std::string model_marker;          // "tarsel_bendro_eng/"
    std::string home_page_url;
    // "$XDG_CACHE_HOME/<model>/download" (or under ~/.cache), made 0700 for the user alone; empty
    // when the user has no cache folder.
    std::filesystem::path download_folder;
    std::filesystem::path public_key_file; // "<program folder>/<model>_update_key.pem"
    // The executable's folder as held since the start, the key read through it by its file name;
    // null: the key is read from public_key_file's folder as it is when the window opens.
    const plat::HeldFolder* public_key_folder = nullptr;
    // The folder a drive letter stands for; nullopt when the drive is not there.
    std::function<std::optional<std::filesystem::path>(char)> card_root;

    // The values this program was built with.
    static UpdateSettings from_build();
};

// The manifest address below a server: server + "/update/" + area + "/" + marker + "update.txt".
std::string manifest_url(const std::string& server, const std::string& area, const std::string& marker);

// The recorder's firmware version on a card: [SYSTEM] VERSION of "setup/setup.ini" below the root
// (names matched without regard to case); "N/A" when the file or the key is missing.
std::string read_card_firmware_version(const std::filesystem::path& card_root);
