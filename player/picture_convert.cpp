#include "player/picture_convert.h"

#include "player/xvid_bridge.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace nivora {

namespace {
// The widest run of pixels libswscale's converters write at once.
constexpr int kBlockPixels = 64;
// libswscale converts rows in SIMD steps of this many pixels and garbles the rest of a row.
constexpr int kStepPixels = 16;

struct Layout {
    AVPixelFormat format;
    int bytes_per_pixel;
};

bool layout_of(int colorspace, Layout& out) {
    switch (colorspace) {
    case kCspBgra:
        out = {AV_PIX_FMT_BGRA, 4};
        return true;
    case kCspBgr:
        out = {AV_PIX_FMT_BGR24, 3};
        return true;
    case kCspYuy2:
        out = {AV_PIX_FMT_YUYV422, 2};
        return true;
    default:
        return false;
    }
}
} // namespace

struct PictureConverter::Context {
    SwsContext* sws = nullptr;
    std::vector<std::uint8_t> scratch;
    ~Context() { sws_freeContext(sws); }
};

PictureConverter::PictureConverter() : m_context(std::make_unique<Context>()) {}
PictureConverter::~PictureConverter() = default;

bool PictureConverter::handles(int colorspace) {
    Layout layout{};
    return layout_of(colorspace, layout);
}

bool PictureConverter::convert(int width, int height, const std::uint8_t* const planes[3],
                               const int strides[2], int colorspace, std::uint8_t* out,
                               std::size_t capacity) {
    Layout layout{};
    if (!layout_of(colorspace, layout) || width <= 0 || height <= 0 || width > kMaxPictureWidth ||
        height > kMaxPictureHeight || planes == nullptr || strides == nullptr || !planes[0] || !planes[1] ||
        !planes[2] || out == nullptr || strides[0] < width || strides[1] < (width + 1) / 2 ||
        width % kStepPixels != 0)
        return false;
    const std::size_t row =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(layout.bytes_per_pixel);
    if (capacity < row * static_cast<std::size_t>(height))
        return false;
    // Same size in and out: libswscale takes its unscaled colour-conversion path; the context is
    // kept while the size and layout stay.
    m_context->sws = sws_getCachedContext(m_context->sws, width, height, AV_PIX_FMT_YUV420P, width, height,
                                          layout.format, SWS_POINT, nullptr, nullptr, nullptr);
    if (m_context->sws == nullptr)
        return false;
    const int in_strides[3] = {strides[0], strides[1], strides[1]};
    const int out_strides[1] = {static_cast<int>(row)};
    // libswscale's SIMD rows run in whole blocks of pixels and may write up to a block past the
    // end of a row: into the next row, which it writes afterwards, but past the last row only
    // where the buffer has room. Otherwise the picture goes through a scratch block first.
    const std::size_t last_row_end = row * static_cast<std::size_t>(height - 1) +
                                     static_cast<std::size_t>((width + kBlockPixels - 1) / kBlockPixels) *
                                         kBlockPixels * static_cast<std::size_t>(layout.bytes_per_pixel);
    std::uint8_t* target = out;
    if (capacity < last_row_end) {
        m_context->scratch.resize(last_row_end);
        target = m_context->scratch.data();
    }
    std::uint8_t* out_planes[1] = {target};
    if (sws_scale(m_context->sws, planes, in_strides, 0, height, out_planes, out_strides) != height)
        return false;
    if (target != out)
        std::memcpy(out, target, row * static_cast<std::size_t>(height));
    return true;
}

} // namespace nivora
