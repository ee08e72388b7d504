// The H.264 decoder of a channel: libavcodec on one thread, low delay, at most one picture per
// access unit. Create, decode and destroy as the decode thread uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nivora {

// Bytes of zeroes the decoder may read past the end of an access unit.
inline constexpr std::size_t kDecoderInputPadding = 64;

struct H264DecoderAttributes {
    std::uint32_t words[8] = {}; // 2: width in macroblocks, 3: height in macroblocks, 4: reference pictures
    static H264DecoderAttributes for_size(int width, int height) {
        H264DecoderAttributes a;
        a.words[2] = static_cast<std::uint32_t>(width / 16);
        a.words[3] = static_cast<std::uint32_t>(height / 16);
        a.words[4] = 2;
        return a;
    }
};

// A decoded planar 4:2:0 picture; valid until the next decode call on the same decoder.
struct H264DecodedPicture {
    const std::uint8_t* planes[3] = {};
    int width = 0;
    int height = 0;
    int y_stride = 0;
    int uv_stride = 0;
    int crop_bottom = 0; // rows to drop at the bottom
};

class H264Decoder;
struct H264DecoderDeleter {
    void operator()(H264Decoder* decoder) const;
};
using H264DecoderHandle = std::unique_ptr<H264Decoder, H264DecoderDeleter>;

inline constexpr int kDecodePicture = 0;
inline constexpr int kDecodeNoPicture = -2;
inline constexpr int kDecodeUnusable = -3;

// Null when the decoder cannot be opened.
H264DecoderHandle h264_decoder_create(const H264DecoderAttributes& attributes);
// bytes must be followed by kDecoderInputPadding readable bytes (their content is not used).
// 0 picture delivered, -2 no picture this time, -3 the decoder is unusable, other values: no new
// picture.
int h264_decoder_decode(H264Decoder& decoder, const std::uint8_t* bytes, std::size_t length,
                        H264DecodedPicture& picture);
void h264_decoder_destroy(H264DecoderHandle& decoder);

} // namespace nivora
