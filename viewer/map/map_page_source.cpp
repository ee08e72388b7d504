#include "map_page_source.h"

#include "map_library.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The size of a regular file this user may read; nothing for anything else.
std::optional<std::uint64_t> readable_size(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), R_OK) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool holds(const fs::path& file, std::string_view bytes) {
    // Whatever else lies in the page's place is not read whole.
    const auto size = readable_size(file);
    if (!size || *size != bytes.size())
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !in.bad() && text == bytes;
}

} // namespace

bool leaflet_usable(const fs::path& folder) {
    const fs::path leaflet = folder / kLeafletFolder;
    return readable_size(leaflet / "leaflet.js") && readable_size(leaflet / "leaflet.css");
}

MapPageSource choose_map_page(const fs::path& page_file, const fs::path& module_directory,
                              std::string_view page) {
    MapPageSource source;
    source.base = page_file.parent_path() / "";
    if (leaflet_usable(source.base)) {
        source.leaflet_usable = true;
    } else if (!module_directory.empty() && leaflet_usable(module_directory)) {
        // The page goes where Leaflet is; the file beside the program would find none.
        source.base = module_directory / "";
        source.leaflet_usable = true;
        return source;
    }
    if (holds(page_file, page))
        source.file = page_file;
    return source;
}

bool map_page_stands(const MapPageSource& source, std::string_view page) {
    if (!source.file.empty() && !holds(source.file, page))
        return false;
    return !source.leaflet_usable || leaflet_usable(source.base);
}
