#pragma once
// Where the program lives and where the files "beside the program" go.

#include <filesystem>
#include <string>
#include <string_view>

// Full path of the running executable.
std::filesystem::path get_module_path();

// The executable's folder, without a trailing separator. Libraries shipped with the program
// (nivora.so) are loaded from here by absolute path.
std::filesystem::path get_module_directory();

// The folder of every file the viewer keeps beside itself (map page, language file, settings,
// logo, password file, "test.prop"), with a trailing separator: the executable's folder when it is
// writable, else the per-user data folder "$XDG_DATA_HOME/<model name>/" (created on demand).
std::filesystem::path get_exe_folder();

// --- the rules above as pure functions ---

// A module path cut after its last backslash, else after its last slash, else unchanged.
std::string folder_of_module_path(std::string_view module_path);

// "$XDG_DATA_HOME/<model>/" when XDG_DATA_HOME is an absolute path, else "$HOME/.local/share/<model>/"
// when HOME is one; else empty (no folder of the user's own).
std::filesystem::path per_user_data_folder(const char* xdg_data_home, const char* home);

// The program folder given the executable's folder and whether it may be written.
std::filesystem::path choose_program_folder(const std::filesystem::path& module_directory, bool writable,
                                            const std::filesystem::path& per_user_folder);
