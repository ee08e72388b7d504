// Test helper: decodes H.264 access units with libavcodec the way the player does (one thread,
// low delay) and reads back the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cardgen_test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, cb, cr; // tightly packed planes, chroma at half size
    std::uint8_t luma(int x, int yy) const { return y[static_cast<std::size_t>(yy) * width + x]; }
    std::uint8_t chroma_b(int x, int yy) const { return cb[static_cast<std::size_t>(yy) * (width / 2) + x]; }
    std::uint8_t chroma_r(int x, int yy) const { return cr[static_cast<std::size_t>(yy) * (width / 2) + x]; }
};

class H264TestDecoder {
public:
    // strict: every bitstream irregularity the decoder notices is an error.
    explicit H264TestDecoder(bool strict = true);
    ~H264TestDecoder();
    H264TestDecoder(const H264TestDecoder&) = delete;
    H264TestDecoder& operator=(const H264TestDecoder&) = delete;

    // Decodes one access unit; returns the picture it gives (at most one), or nothing. Sets
    // error() when the decoder reports one.
    std::optional<Picture> decode(const std::vector<std::uint8_t>& au);
    const std::string& error() const { return error_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

// SHA-256 of bytes as lower-case hex (libavutil).
std::string sha256_hex(const std::string& bytes);

} // namespace cardgen_test
