#pragma once
// One drive of the drive table: a letter that stands for a mounted volume's folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// FAT attribute bits as the card stores them.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;

struct Drive {
    char letter = 0;            // 'C' for the home folder, 'D' on for volumes
    std::filesystem::path root; // the folder the volume is mounted on
    std::string file_system;    // "FAT32" exactly for FAT32; "FAT", "exFAT", "NTFS", ...
    std::string label;
    bool removable = false;
    bool test_drive = false; // from the TREVIK_DRIVES table
    std::string device_key;  // identifies the volume across refreshes ("major:minor")
    // The block device (or, in the test table, an image file) that format and check work on;
    // empty when none is known.
    std::filesystem::path device;
    // Attribute bytes the test table sets for entries at the root, by name (compared without case).
    std::vector<std::pair<std::string, std::uint32_t>> attribute_overrides;

    // "E:" as the user sees the drive.
    std::string text() const { return std::string(1, letter) + ":"; }
};

} // namespace plat
