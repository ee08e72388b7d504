#pragma once

#include <filesystem>
#include <string>

// Leaflet's script, style sheet and images live in this folder beside the map pages; the build
// puts it beside the executable.
inline constexpr const char* kLeafletFolder = "leaflet";

// The map pages are written into the program folder, which is the per-user data folder when the
// executable's own folder is read-only. Leaflet must sit beside them there too: when the two
// folders differ, this copies the executable's Leaflet folder into the program folder (files that
// are missing, of another size or older). True when Leaflet is in place; otherwise false with the
// reason in error.
bool install_map_library(const std::filesystem::path& program_folder,
                         const std::filesystem::path& module_directory, std::string& error);
