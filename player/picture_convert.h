// Colour conversion of a decoded planar 4:2:0 picture into the display surface's packed layout with
// libswscale, the decode thread's converter for every layout where it agrees with xvidcore's within
// 2 levels per channel: BGRA (the desktop's 32-bit surface), BGR and YUY2. RGB565 stays with
// xvidcore (xvid_bridge.h): libswscale rounds 16-bit pixels differently, by up to 3 steps of 5 or 6 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nivora {

class PictureConverter {
public:
    PictureConverter();
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // True for the xvidcore colour spaces this converter writes.
    static bool handles(int colorspace);

    // Converts a width x height picture (planes Y, U, V; strides Y and U/V) into out with a stride
    // of width x bytes per pixel of the colour space; BGRA gets an opaque fourth byte. False for a
    // colour space it does not handle, a picture larger than 1920 x 1088 or empty, a width that is
    // not a multiple of 16 (libswscale garbles the rest of such rows; the caller converts those
    // with xvidcore), missing planes, strides narrower than the rows, out too small, or when
    // libswscale refuses; out is then left as it was.
    bool convert(int width, int height, const std::uint8_t* const planes[3], const int strides[2],
                 int colorspace, std::uint8_t* out, std::size_t capacity);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace nivora
