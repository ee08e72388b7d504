/*
 * Reads Leaflet's script, style sheet and listed pictures into memory through held folders, and
 * picks the first of several folders that yields all of them. read_map_library stops at the first
 * file or folder that cannot be read, leaving that fault in why. find_map_library passes over
 * null, empty and repeated folders, keeps each failing folder's fault, and reports them only when
 * no folder succeeds.
 */
#include "map_library.h"

#include <sys/stat.h>

// A linear search by exact name where the first match wins; the pointer stays valid only while
// this library and its images are unchanged.
const std::string* MapLibrary::image(std::string_view name) const {
    for (const MapImage& i : images)
        if (i.name == name)
            return &i.bytes;
    return nullptr;
}

std::optional<MapLibrary> read_map_library(const plat::HeldFolder& folder, std::string* why) {
    const plat::HeldFolder leaflet = folder.open_folder(kLeafletFolder, why);
    if (!leaflet)
        return std::nullopt;
    MapLibrary library;
    library.from = leaflet.path().string();
    auto script = leaflet.read_file("leaflet.js", kLeafletScriptMax, why);
    if (!script)
        return std::nullopt;
    auto style = leaflet.read_file("leaflet.css", kLeafletStyleMax, why);
    if (!style)
        return std::nullopt;
    library.script = std::move(*script);
    library.style = std::move(*style);
    const plat::HeldFolder images = leaflet.open_folder("images", why);
    if (!images)
        return std::nullopt;
    // Every listed picture is required: one missing or over kLeafletImageMax fails the whole
    // library, so any library returned here has each name of kLeafletImages.
    for (std::string_view name : kLeafletImages) {
        auto bytes = images.read_file(name, kLeafletImageMax, why);
        if (!bytes)
            return std::nullopt;
        library.images.push_back({std::string(name), std::move(*bytes)});
    }
    return library;
}

namespace {

// Two holders are one folder when their open descriptors share device and inode, whatever paths
// named them; if either fstat fails they count as different.
bool same_folder(const plat::HeldFolder& a, const plat::HeldFolder& b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a.fd(), &sa) == 0 && ::fstat(b.fd(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

std::optional<MapLibrary> find_map_library(std::span<const plat::HeldFolder* const> folders,
                                           std::string* why) {
    std::string faults;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const plat::HeldFolder* folder = folders[i];
        if (folder == nullptr || !*folder)
            continue;
        bool seen = false;
        // Only earlier usable entries are compared. In {A, B} where B is A under another path and
        // A failed, B is skipped, so the same fault is not read and reported twice.
        for (std::size_t j = 0; j < i && !seen; ++j)
            seen = folders[j] != nullptr && *folders[j] && same_folder(*folders[j], *folder);
        if (seen)
            continue;
        std::string fault;
        if (auto library = read_map_library(*folder, &fault))
            return library;
        faults += (faults.empty() ? "" : "; ") + fault;
    }
    // When every entry was null, empty or a repeat, no fault was collected and the general message
    // is given instead.
    if (why)
        *why = faults.empty() ? std::string("no folder holds the map library") : faults;
    return std::nullopt;
}
