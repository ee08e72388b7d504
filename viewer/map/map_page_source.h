#pragma once
// Where the main window's map page comes from, and whether Leaflet is there for it.

#include <filesystem>
#include <string_view>

struct MapPageSource {
    // The page beside the program, when that file holds the program's own page; empty when the
    // page is shown from memory (it could not be written there, or another page is in its place).
    std::filesystem::path file;
    // The folder the page's relative addresses ("leaflet/leaflet.js") resolve in, with a trailing
    // separator.
    std::filesystem::path base;
    // Leaflet's script and style sheet can be read in base: the page shows a map, else its own
    // "Cannot connect to map data".
    bool leaflet_usable = false;
};

// Whether folder/leaflet holds Leaflet's script and style sheet as files this user can read.
bool leaflet_usable(const std::filesystem::path& folder);

// page_file (the page beside the program) when it holds page and Leaflet is beside it; else page
// from memory, resolved in the first folder with a usable Leaflet: the page file's folder (a copy
// from an earlier start counts), then the executable's own folder; with none, in the page file's
// folder. Folders end with a separator.
MapPageSource choose_map_page(const std::filesystem::path& page_file,
                              const std::filesystem::path& module_directory, std::string_view page);

// Whether a page shown as source chose still shows as it did: its file still holds page and its
// Leaflet is still there. Not so once the folder was renamed or removed while the program runs.
bool map_page_stands(const MapPageSource& source, std::string_view page);
