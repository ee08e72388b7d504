// Colour conversion of a decoded planar 4:2:0 picture into packed BGRA with libswscale. For the
// desktop's 32-bit surface this is the decode thread's conversion: libswscale's SIMD path does it in
// about half the time xvidcore takes, and it writes the opaque fourth byte itself. The other
// surface layouts keep xvidcore's conversion (xvid_bridge.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nivora {

class BgraConverter {
public:
    BgraConverter();
    ~BgraConverter();
    BgraConverter(const BgraConverter&) = delete;
    BgraConverter& operator=(const BgraConverter&) = delete;

    // Converts a width x height picture (planes Y, U, V; strides Y and U/V) into out with a stride
    // of width x 4 bytes, fourth byte 0xFF. False for a picture larger than 1920 x 1088 or empty, a
    // width that is not a multiple of 16 (the caller converts those with xvidcore), missing planes, strides
    // narrower than the rows, out smaller than width x height x 4, or when libswscale refuses; out is then
    // left as it was.
    bool convert(int width, int height, const std::uint8_t* const planes[3], const int strides[2],
                 std::uint8_t* out, std::size_t capacity);

    // Scales the picture to out_width x out_height pixels while converting it, taking the nearest
    // pixel as an unfiltered stretch does: only the pixels shown are converted. out has a stride
    // of out_stride bytes and room for out_height rows plus kScaleSlackBytes behind the last
    // pixel (libswscale writes whole blocks). False when refused; out is then untouched.
    bool scale(int width, int height, const std::uint8_t* const planes[3], const int strides[2],
               int out_width, int out_height, std::uint8_t* out, int out_stride);
    static constexpr int kScaleSlackBytes = 256;

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace nivora
