#include "map_page_source.h"

#include "map_library.h"

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool readable_file(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), R_OK) == 0;
}

bool holds(const fs::path& file, std::string_view bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !in.bad() && text == bytes;
}

} // namespace

bool leaflet_usable(const fs::path& folder) {
    const fs::path leaflet = folder / kLeafletFolder;
    return readable_file(leaflet / "leaflet.js") && readable_file(leaflet / "leaflet.css");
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
