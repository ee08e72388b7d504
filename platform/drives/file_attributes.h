#pragma once
// FAT attributes and case-blind names of entries at a drive's root.

#include "platform/drives/drive.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace plat {

// The entry of that name in the folder, matched without regard to case (an exact match first);
// nullopt when there is none or the folder cannot be read.
std::optional<std::filesystem::path> find_entry_nocase(const std::filesystem::path& folder,
                                                       std::string_view name);

// The attribute byte of an entry at the drive's root: the test table's override when it names the
// entry; on a real FAT volume the file system's own attributes; otherwise 0x20 for a file and 0x10
// for a folder. nullopt when the entry does not exist.
std::optional<std::uint32_t> root_entry_attributes(const Drive& drive, std::string_view name);

} // namespace plat
