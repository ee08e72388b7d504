#include "viewer/file_version.h"

int get_file_version(std::uint32_t& most_significant, std::uint32_t& least_significant) {
    most_significant = (static_cast<std::uint32_t>(TREVIK_VERSION_MAJOR) << 16) |
                       (static_cast<std::uint32_t>(TREVIK_VERSION_MINOR) & 0xFFFF);
    least_significant = (static_cast<std::uint32_t>(TREVIK_VERSION_PATCH + 0) << 16) |
                        (static_cast<std::uint32_t>(TREVIK_VERSION_TWEAK + 0) & 0xFFFF);
    return 1;
}
