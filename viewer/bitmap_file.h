#pragma once
// Bitmap files with the 12-byte core header, 24 bits per pixel, bottom row first.

#include <cstdint>
#include <filesystem>
#include <string>

// Pixels as a device holds them: rows top-down, stride bytes apart, each pixel starting with its
// blue, green and red bytes.
struct BitmapView {
    int width = 0;
    int height = 0;
    int stride = 0;
    int bytes_per_pixel = 4;
    const std::uint8_t* bits = nullptr;
};

// The file's bytes; rows are padded to four bytes as readers expect. Empty when the size does not
// fit the core header (1..65535 each way) or the view is inconsistent.
std::string encode_core_bitmap(const BitmapView& bitmap);

// Writes the file through a temporary file and a rename. Returns false when nothing was written.
bool write_bitmap_file(const BitmapView& bitmap, const std::filesystem::path& path);
