// xvidcore bridges: colour conversion of decoded 4:2:0 pictures into the display surface's packed
// layout, and the MPEG-4 object-layer size probe. xvidcore decodes no picture here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nivora {

// xvidcore's output colour spaces as the surface names them.
inline constexpr int kCspYuy2 = 8;
inline constexpr int kCspBgra = 64;
inline constexpr int kCspBgr = 512;
inline constexpr int kCspRgb565 = 2048;

// The largest picture the tiles hold.
inline constexpr int kMaxPictureWidth = 1920;
inline constexpr int kMaxPictureHeight = 1088;

// Initialises xvidcore once per process; false when it refused.
bool xvid_init_once();
// Bytes per pixel of a packed colour space: 2 for 8, 16, 32, 1024, 2048; 4 for 64, 128, 256, 0x8000;
// 3 for 512; otherwise bits_per_pixel / 8.
int xvid_bytes_per_pixel(int colorspace, int bits_per_pixel);

// A tile's staging image: takes a planar 4:2:0 picture and converts it out.
class XvidImage {
public:
    XvidImage();
    ~XvidImage();
    XvidImage(const XvidImage&) = delete;
    XvidImage& operator=(const XvidImage&) = delete;

    // Takes the picture's planes (Y, U, V) and strides (Y, U/V). False for a picture larger than
    // 1920 x 1088, narrower than 16 pixels or lower than 2 rows, or missing planes; nothing is read then.
    bool input(int width, int height, const std::uint8_t* const planes[3], const int strides[2]);
    // Converts the last input into out (width x height pixels, stride width x bytes per pixel).
    // BGRA output gets an opaque fourth byte. False when there is no input or xvidcore refused.
    bool output(std::uint8_t* out, std::size_t capacity, int colorspace, int bytes_per_pixel);

private:
    struct Staging;
    std::unique_ptr<Staging> m_staging;
    int m_width = 0;
    int m_height = 0;
    const std::uint8_t* m_planes[3] = {};
    int m_y_stride = 0;
};

// 0 with the width and height of the first video object layer in bytes (both non-zero), 1 otherwise.
int xvid_probe_vol_size(const std::uint8_t* bytes, std::size_t length, int& width, int& height);

} // namespace nivora
