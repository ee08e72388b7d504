#pragma once
// The map pages as the browser gets them: from memory (MapPageServer), with Leaflet read through
// held folders and put into the page itself, so the browser loads nothing of it by path.

#include "map_library.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// The most a page may hold, measured as the data: address it would make (Chromium takes no longer
// address): a page stays one the browser could be given in any way.
inline constexpr std::size_t kMapPageAddressMax = 2 * 1024 * 1024;

// The tags by which our pages name Leaflet's style sheet and script beside themselves.
inline constexpr std::string_view kLeafletStyleTag = R"(<link rel="stylesheet" href="leaflet/leaflet.css">)";
inline constexpr std::string_view kLeafletScriptTag = R"(<script src="leaflet/leaflet.js"></script>)";

struct MapPageSource {
    // The page to show: with Leaflet inside it, else without any Leaflet (it then shows its own
    // "Cannot connect to map data").
    std::string html;
    // The folder the page stands for, with a trailing separator; nothing is read from it.
    std::filesystem::path base;
    // Leaflet is inside html.
    bool leaflet_usable = false;
    // Where Leaflet was read from, or why the page is without it.
    std::string from;
    std::string why;
};

// page with its Leaflet tags replaced by library's style sheet and script in the page itself: the
// style sheet's pictures and the default marker's as data: addresses. Without library, or when a
// piece is missing (a tag not in the page, a picture the style sheet names that was not read, a
// style sheet or script that would end its element early, a page too large for the browser's
// address), the page without Leaflet's tags, with the reason in why. base is left empty.
MapPageSource compose_map_page(std::string_view page, const MapLibrary* library);

// page composed with the first judged Leaflet of folders (find_map_library), shown at base.
MapPageSource choose_map_page(std::string_view page, std::span<const plat::HeldFolder* const> folders,
                              const std::filesystem::path& base);

// The length of the data: address QtWebEngine would make of html, at its longest (percent-encoded
// or base64, whichever is longer), with the "data:" heading.
std::size_t map_page_address_length(std::string_view html);
