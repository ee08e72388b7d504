#include "updater/update_settings.h"

#include "platform/drives/drive_table.h"
#include "platform/drives/file_attributes.h"
#include "platform/folders/user_folders.h"
#include "viewer/language.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <cstdlib>

std::string manifest_url(const std::string& server, const std::string& area, const std::string& marker) {
    std::string base = server;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/update/" + area + "/" + marker + "update.txt";
}

UpdateSettings UpdateSettings::from_build() {
    UpdateSettings s;
    s.model_marker = TREVIK_UPDATE_MODEL_MARKER;
    s.viewer_manifest_url = manifest_url(TREVIK_UPDATE_SERVER, "client", s.model_marker);
    s.firmware_manifest_url = manifest_url(TREVIK_UPDATE_SERVER, "firmware", s.model_marker);
    s.home_page_url = TREVIK_UPDATE_HOME_PAGE;
    // A private folder of the user's cache, never a shared one: nobody else can swap the installer
    // between its check and its start.
    if (auto cache = plat::cache_home())
        s.download_folder = *cache / kModelName / "download";
    // Beside the executable itself, not in the per-user folder: whoever installed the program
    // decides whom it trusts.
    s.public_key_file = get_module_directory() / (kModelName + "_update_key.pem");
    s.public_key_folder = &module_folder();
    s.card_root = [](char letter) -> std::optional<std::filesystem::path> {
        if (auto drive = plat::drive_table().find(letter))
            return drive->root;
        return std::nullopt;
    };
    return s;
}

std::string read_card_firmware_version(const std::filesystem::path& card_root) {
    auto setup = plat::find_entry_nocase(card_root, "setup");
    if (!setup)
        return "N/A";
    auto ini_path = plat::find_entry_nocase(*setup, "setup.ini");
    if (!ini_path)
        return "N/A";
    IniFile ini(*ini_path);
    return read_ini_string({}, ini, "SYSTEM", "VERSION");
}
