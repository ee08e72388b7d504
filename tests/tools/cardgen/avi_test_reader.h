// Test helper: reads a recording AVI file the way the card reader does (header walk over the first
// 512 bytes, idx1 after the movi list, or a scan of the movi list).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cardgen_test {

struct IndexEntry {
    std::string fourcc;
    std::uint8_t flags = 0;
    int millisecond = 0;
    int second = 0;
    std::uint32_t offset = 0; // chunk header
    std::uint32_t size = 0;
};

struct ScannedChunk {
    std::string fourcc;
    std::uint32_t offset = 0; // chunk header
    std::uint32_t size = 0;   // as the header says
    bool complete = true;     // the whole payload lies within the file
};

struct AviFile {
    std::vector<std::uint8_t> bytes;
    bool riff_ok = false;
    std::uint32_t movi_start = 0; // offset of the first media chunk as the header walk finds it
    std::uint32_t walk_end = 0;   // where the walk stopped: where idx1 is expected
    bool has_idx1 = false;
    std::vector<IndexEntry> index;
    std::vector<ScannedChunk> chunks; // scan of the movi list from movi_start

    std::uint32_t u32(std::size_t at) const;
    std::string fourcc(std::size_t at) const;
    std::vector<std::uint8_t> payload(const ScannedChunk& c) const;
};

AviFile read_avi(const std::filesystem::path& path);
AviFile parse_avi(std::vector<std::uint8_t> bytes);

std::string read_text(const std::filesystem::path& path);

} // namespace cardgen_test
