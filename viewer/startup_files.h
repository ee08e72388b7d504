#pragma once
// The files start-up keeps beside the program, as pure rules over a held folder.

#include "platform/folders/held_folder.h"

#include <cstdint>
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
    // Why the language file was not written (then nothing else is tried); empty when it was.
    std::string why;
};

// Writes the map page and the language file (every start), then, only when the language file
// could be written, creates the settings file holding one blank when it does not exist and writes
// the logo's bytes (logo_bytes(), nothing when empty) when no logo a read would take, of exactly
// kLogoFileLength bytes, is there. Every file is written through the held folder, only where its
// read would take it (write_program_file), to a temporary file and renamed; an existing settings
// file is never touched, readable or not.
StartupFileResult write_startup_files(const plat::HeldFolder& folder, std::string_view map_page,
                                      std::string_view language_file,
                                      const std::function<std::string()>& logo_bytes);
