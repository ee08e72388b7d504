/*
 * Turns the settings' capture folder text into a native path. It falls back to the default capture
 * folder when that text is empty, cannot be mapped, or is not a usable save folder.
 */
#include "viewer/capture_folder.h"

#include "viewer/folder_helpers.h"
#include "viewer/language.h"

#include "platform/folders/user_folders.h"

#include <algorithm>
#include <string>

std::optional<std::filesystem::path> native_folder(std::string_view text) {
    if (text.size() >= 2 && (text[0] == 'c' || text[0] == 'C') && text[1] == ':') {
        const std::optional<std::filesystem::path> home = plat::home_folder();
        if (!home)
            return std::nullopt;
        std::string rest(text.substr(2));
        std::replace(rest.begin(), rest.end(), '\\', '/');
        // "C:\Video\Cap" becomes "Video/Cap" under the home folder; a bare "C:" gives the home
        // folder itself.
        rest.erase(0, rest.find_first_not_of('/'));
        return rest.empty() ? *home : *home / rest;
    }
    return std::filesystem::path(std::string(text));
}

std::optional<std::filesystem::path> capture_folder_setting(const std::filesystem::path& settings_file) {
    return capture_folder_setting(IniFile(settings_file));
}

std::optional<std::filesystem::path> capture_folder_setting(const IniFile& settings) {
    // By its bytes: the folder the setting names, whatever its name holds.
    const std::filesystem::path saved = read_ini_path({}, settings, "CAPTURE", "SAVEPATH");
    if (!saved.empty()) {
        const std::optional<std::filesystem::path> folder = native_folder(saved.native());
        // A folder that fails the check is not reported; the default is used instead.
        if (folder && is_valid_save_folder(*folder))
            return folder;
    }
    return get_default_capture_folder();
}
