// What a card holds as a test compares it before and after a format or a check: its file system
// (FAT type and cluster size from the boot sector), its label bytes and every file with a hash of
// its bytes. Read straight from the device or image, because mtools cannot read a small FAT32
// volume (a 300 MB card with 32 KB clusters has fewer clusters than mtools accepts for FAT32).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace card_test {

struct CardState {
    // "FAT32", "FAT16", "FAT12", or "none" when the boot sector is no FAT boot sector (a wiped card).
    std::string fat_type = "none";
    std::uint32_t cluster_bytes = 0;
    std::string label; // the root folder's volume entry, else the boot sector's; blanks cut
    // "/setup/setup.ini" -> hash of the bytes, for every file.
    std::map<std::string, std::size_t> files;
    std::string error; // why the files could not all be read; "" when they could
    // Boot sector bytes a format's wipe clears: byte 0, bytes 82-89 (the FAT32 type text) and the
    // 55AA mark.
    unsigned char jump = 0;
    std::string type_text;
    unsigned signature = 0;
};

CardState read_card_state(const std::filesystem::path& device);

// For the table of results: "FAT32, 32 KB clusters, label "TARSEL"" (bytes beyond ASCII in hex).
std::string describe(const CardState& state);
// The files' names and a short form of their hashes: "setup.ini #12345, ..." or "(none)".
std::string describe_files(const CardState& state);

} // namespace card_test
