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
// libswscale converts rows in SIMD steps of this many pixels and garbles the rest of a row, so
// only widths of whole steps are taken (every size the recorders use).
constexpr int kStepPixels = 16;
} // namespace

struct BgraConverter::Context {
    SwsContext* sws = nullptr;
    SwsContext* scaler = nullptr;
    std::vector<std::uint8_t> scratch;
    ~Context() {
        sws_freeContext(sws);
        sws_freeContext(scaler);
    }
};

BgraConverter::BgraConverter() : m_context(std::make_unique<Context>()) {}
BgraConverter::~BgraConverter() = default;

bool BgraConverter::convert(int width, int height, const std::uint8_t* const planes[3], const int strides[2],
                            std::uint8_t* out, std::size_t capacity) {
    if (width <= 0 || height <= 0 || width > kMaxPictureWidth || height > kMaxPictureHeight ||
        planes == nullptr || strides == nullptr || !planes[0] || !planes[1] || !planes[2] || out == nullptr ||
        strides[0] < width || strides[1] < (width + 1) / 2 || width % kStepPixels != 0)
        return false;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    if (capacity < row * static_cast<std::size_t>(height))
        return false;
    // Same size in and out: libswscale takes its unscaled colour-conversion path; the context is
    // kept while the size stays.
    m_context->sws = sws_getCachedContext(m_context->sws, width, height, AV_PIX_FMT_YUV420P, width, height,
                                          AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (m_context->sws == nullptr)
        return false;
    const int in_strides[3] = {strides[0], strides[1], strides[1]};
    const int out_strides[1] = {static_cast<int>(row)};
    // libswscale's SIMD rows run in whole blocks of pixels and may write up to a block past the
    // end of a row: into the next row, which it writes afterwards, but past the last row only
    // where the buffer has room. Otherwise the picture goes through a scratch block first.
    const std::size_t last_row_end =
        row * static_cast<std::size_t>(height - 1) +
        static_cast<std::size_t>((width + kBlockPixels - 1) / kBlockPixels) * kBlockPixels * 4;
    if (capacity >= last_row_end) {
        std::uint8_t* out_planes[1] = {out};
        if (sws_scale(m_context->sws, planes, in_strides, 0, height, out_planes, out_strides) != height)
            return false;
    } else {
        m_context->scratch.resize(last_row_end);
        std::uint8_t* scratch_planes[1] = {m_context->scratch.data()};
        if (sws_scale(m_context->sws, planes, in_strides, 0, height, scratch_planes, out_strides) != height)
            return false;
        std::memcpy(out, m_context->scratch.data(), row * static_cast<std::size_t>(height));
    }
    return true;
}

bool BgraConverter::scale(int width, int height, const std::uint8_t* const planes[3], const int strides[2],
                          int out_width, int out_height, std::uint8_t* out, int out_stride) {
    if (width <= 0 || height <= 0 || width > kMaxPictureWidth || height > kMaxPictureHeight ||
        planes == nullptr || strides == nullptr || !planes[0] || !planes[1] || !planes[2] || out == nullptr ||
        strides[0] < width || strides[1] < (width + 1) / 2 || out_width <= 0 || out_height <= 0 ||
        out_width > 8192 || out_height > 8192 || out_stride < out_width * 4)
        return false;
    m_context->scaler =
        sws_getCachedContext(m_context->scaler, width, height, AV_PIX_FMT_YUV420P, out_width, out_height,
                             AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (m_context->scaler == nullptr)
        return false;
    const int in_strides[3] = {strides[0], strides[1], strides[1]};
    std::uint8_t* out_planes[1] = {out};
    const int out_strides[1] = {out_stride};
    return sws_scale(m_context->scaler, planes, in_strides, 0, height, out_planes, out_strides) == out_height;
}

} // namespace nivora
