#pragma once
// One drive of the drive table: a letter that stands for a mounted volume's folder, or for a card the
// system does not mount (no file system it knows, or one left unmounted), which has no folder.

#include <cstdint>
#include <filesystem>
#include <optional>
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

// The file-system name of a drive that holds none Windows knows (wiped, raw, foreign), as Windows
// shows it.
inline constexpr const char* kRawFileSystem = "RAW";

struct Drive {
    char letter = 0;            // 'C' for the home folder, 'D' on for volumes
    std::filesystem::path root; // the folder the volume is mounted on; empty when it is not mounted
    std::string file_system;    // "FAT32" exactly for FAT32; "FAT", "exFAT", "NTFS", ...
    std::string label;
    bool removable = false;
    bool test_drive = false; // from the TREVIK_DRIVES table
    std::string device_key;  // identifies the volume across refreshes ("major:minor")
    // The block device (or, in the test table, an image file) that format and check work on;
    // empty when none is known.
    std::filesystem::path device;
    // The device's size, when the table knows it (a drive without a folder has no volume to ask).
    std::optional<std::uint64_t> size_bytes;
    // Attribute bytes the test table sets for entries at the root, by name (compared without case).
    std::vector<std::pair<std::string, std::uint32_t>> attribute_overrides;

    // "E:" as the user sees the drive.
    std::string text() const { return std::string(1, letter) + ":"; }
    // Whether files can be reached on the drive at all.
    bool mounted() const { return !root.empty(); }
    bool raw() const { return file_system == kRawFileSystem; }
};

} // namespace plat
