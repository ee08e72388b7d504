// A file's bytes written whole or read whole, for tests that lay out or look at a card's files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace card_test {

// Writes bytes to the file p, making its folders.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The file's bytes; "" when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace card_test
