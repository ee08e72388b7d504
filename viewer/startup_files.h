#pragma once
// The files start-up keeps beside the program, as pure rules over a folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// The exact length of a "LOGO_1.bmp" start-up accepts as it is.
inline constexpr std::uintmax_t kLogoFileLength = 6220826;
inline constexpr const char* kLogoFileName = "LOGO_1.bmp";
inline constexpr const char* kMapPageName = "map.html";

struct StartupFileResult {
    bool map_written = false;
    bool language_written = false;
    bool config_created = false;
    bool logo_written = false;
};

// Writes the map page and the language file (every start), then, only when the language file
// could be written, creates the settings file holding one blank when it does not exist and writes
// the logo through write_logo(path) when the file is missing or not exactly kLogoFileLength bytes.
// Every file is written to a temporary file and renamed; an existing settings file is never
// touched, readable or not.
StartupFileResult write_startup_files(const std::filesystem::path& folder, std::string_view map_page,
                                      std::string_view language_file,
                                      const std::function<bool(const std::filesystem::path&)>& write_logo);
