#pragma once
// The folder captured pictures are saved in, as every capture command and the settings dialog read
// it: one setting, one fallback.

#include "viewer/language.h"

#include <filesystem>
#include <optional>
#include <string_view>

// The CAPTURE / SAVEPATH folder of the viewer's settings file, read by its bytes, when it is a
// folder the user may save into (is_valid_save_folder); else get_default_capture_folder(). A text
// "C:\X" (a Windows settings file, the default texts) names X in the home folder. None when
// neither gives a folder (no home folder).
std::optional<std::filesystem::path> capture_folder_setting(const std::filesystem::path& settings_file);
// The same from a settings file however it is read (the viewer's: config_file()).
std::optional<std::filesystem::path> capture_folder_setting(const IniFile& settings);

// A folder text of the settings or language file as a native path: "C:\X\Y" is home / "X/Y" (none
// without a home folder), any other text the path of its bytes.
std::optional<std::filesystem::path> native_folder(std::string_view text);
