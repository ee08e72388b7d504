#pragma once
// Leaflet, the map pages' script library, read through a held folder and judged as it is read: the
// pages get its bytes from memory, so the browser never opens a file of it by path, and nothing
// another user could have put in its place runs in a page.

#include "platform/folders/held_folder.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Leaflet's script, style sheet and images live in this folder beside the program; the build puts
// it beside the executable.
inline constexpr const char* kLeafletFolder = "leaflet";

// The most any one of Leaflet's files may hold: its script (the full, unminified one is about
// 430 KB), its style sheet and each picture.
inline constexpr std::uint64_t kLeafletScriptMax = 1024 * 1024;
inline constexpr std::uint64_t kLeafletStyleMax = 256 * 1024;
inline constexpr std::uint64_t kLeafletImageMax = 64 * 1024;

// The pictures the pages need: those of the style sheet and of the default marker.
inline constexpr std::string_view kLeafletImages[] = {"layers.png", "layers-2x.png", "marker-icon.png",
                                                      "marker-icon-2x.png", "marker-shadow.png"};

struct MapImage {
    std::string name; // as in kLeafletImages
    std::string bytes;
};

// Leaflet as read, with where it was read from (for messages).
struct MapLibrary {
    std::string script;
    std::string style;
    std::vector<MapImage> images;
    std::string from;

    // The bytes of the picture name; nullptr when it was not read.
    const std::string* image(std::string_view name) const;
};

// Leaflet from folder's "leaflet" subfolder: the subfolder and its "images" held and judged as
// plat::HeldFolder judges them, and every file read through them (a plain file of the user or
// root, no group or other write, not a link, bounded). Nothing when any of them fails, with the
// first fault in why.
std::optional<MapLibrary> read_map_library(const plat::HeldFolder& folder, std::string* why = nullptr);

// Leaflet from the first of folders that holds a judged one (empty holders and a folder that is
// the same as an earlier one are passed over). Nothing when none does, with each folder's fault in
// why, joined by "; ".
std::optional<MapLibrary> find_map_library(std::span<const plat::HeldFolder* const> folders,
                                           std::string* why = nullptr);
