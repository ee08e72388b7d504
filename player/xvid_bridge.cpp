/*
 * Wraps xvidcore for colour conversion and a stream header probe. XvidImage::input either keeps
 * the caller's planes, when they already have the layout xvidcore's internal format takes, or
 * repacks them into its staging buffer; output then converts that picture band by band into a
 * packed buffer, fills an odd last column and row, and sets opacity for BGRA. In the direct case
 * only pointers are kept, so the caller's planes must stay valid until output. xvid_init_once
 * guards the library's global initialisation for both output and the probe, which feeds stream
 * bytes to a short-lived decoder until it reports a video object layer.
 */
#include "player/xvid_bridge.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>
#include <xvid.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nivora {

namespace {

// xvidcore leaves the fourth byte of BGRA 0; the surface reads it as opacity. Sixteen bytes at a
// time: this pass runs over every converted picture.
void make_opaque(std::uint8_t* pixels, std::size_t count) {
    // i counts pixels, not bytes: the SSE2 loop works four pixels per step and the plain loop
    // finishes the remainder, or every pixel when SSE2 is absent.
    std::size_t i = 0;
#if defined(__SSE2__)
    // On x86 each 32-bit lane holds one pixel, and its top byte is the fourth byte in memory.
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= count; i += 4) {
        auto* p = reinterpret_cast<__m128i*>(pixels + i * 4);
        // Unaligned loads and stores, since a band can start at any byte offset.
        _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), alpha));
    }
#endif
    for (; i < count; ++i)
        pixels[i * 4 + 3] = 0xFF;
}

} // namespace

bool xvid_init_once() {
    static std::once_flag once;
    static bool ok = false;
    // Concurrent first callers wait until the lambda finishes; a refused initialisation is not
    // tried again.
    std::call_once(once, [] {
        xvid_gbl_init_t init;
        std::memset(&init, 0, sizeof init);
        init.version = XVID_VERSION;
        ok = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
    });
    return ok;
}

int xvid_bytes_per_pixel(int colorspace, int bits_per_pixel) {
    switch (colorspace) {
    case 8:
    case 16:
    case 32:
    case 1024:
    case 2048:
        return 2;
    case 64:
    case 128:
    case 256:
    case 0x8000:
        return 4;
    case 512:
        return 3;
    default:
        return bits_per_pixel / 8;
    }
}

// Planes repacked when the decoder's chroma stride is not half its luma stride, which is the
// only layout xvidcore's planar input takes.
struct XvidImage::Staging {
    std::vector<std::uint8_t> bytes;
};

XvidImage::XvidImage() : m_staging(std::make_unique<Staging>()) {}
XvidImage::~XvidImage() = default;

bool XvidImage::input(int width, int height, const std::uint8_t* const planes[3], const int strides[2]) {
    // Cleared first, so that every early return below leaves output with no picture to convert.
    m_width = m_height = 0;
    // xvidcore writes past the end of rows narrower than 16 pixels; no H.264 picture is that narrow.
    if (width < 16 || height < 2 || width > kMaxPictureWidth || height > kMaxPictureHeight ||
        planes == nullptr || strides == nullptr || !planes[0] || !planes[1] || !planes[2] ||
        strides[0] < width || strides[1] < (width + 1) / 2)
        return false;
    // For example, width 640 with strides 640 and 320 is taken as it is, with no copy.
    if (strides[1] * 2 == strides[0] && strides[0] % 16 == 0 && width % 2 == 0) {
        m_planes[0] = planes[0];
        m_planes[1] = planes[1];
        m_planes[2] = planes[2];
        m_y_stride = strides[0];
    } else {
        // Width 637 gives a luma stride of 640, a chroma stride of 320 and chroma rows of 319
        // bytes.
        const int stride = (width + 15) & ~15;
        const int chroma_stride = stride / 2;
        // An odd height rounds up: 481 rows need 241 chroma rows.
        const int chroma_rows = (height + 1) / 2;
        auto& buf = m_staging->bytes;
        // The buffer is zero-filled, so the padding columns past the picture hold defined bytes.
        buf.assign(static_cast<std::size_t>(stride) * height +
                       2 * static_cast<std::size_t>(chroma_stride) * chroma_rows,
                   0);
        std::uint8_t* y = buf.data();
        std::uint8_t* u = y + static_cast<std::size_t>(stride) * height;
        std::uint8_t* v = u + static_cast<std::size_t>(chroma_stride) * chroma_rows;
        for (int r = 0; r < height; ++r)
            std::memcpy(y + static_cast<std::size_t>(r) * stride,
                        planes[0] + static_cast<std::size_t>(r) * strides[0],
                        static_cast<std::size_t>(width));
        const auto chroma_width = static_cast<std::size_t>((width + 1) / 2);
        for (int r = 0; r < chroma_rows; ++r) {
            // strides[1] serves as the stride of both the U and the V plane.
            std::memcpy(u + static_cast<std::size_t>(r) * chroma_stride,
                        planes[1] + static_cast<std::size_t>(r) * strides[1], chroma_width);
            std::memcpy(v + static_cast<std::size_t>(r) * chroma_stride,
                        planes[2] + static_cast<std::size_t>(r) * strides[1], chroma_width);
        }
        m_planes[0] = y;
        m_planes[1] = u;
        m_planes[2] = v;
        m_y_stride = stride;
    }
    m_width = width;
    m_height = height;
    return true;
}

bool XvidImage::output(std::uint8_t* out, std::size_t capacity, int colorspace, int bytes_per_pixel) {
    if (m_width == 0 || out == nullptr || bytes_per_pixel <= 0)
        return false;
    const std::size_t row = static_cast<std::size_t>(m_width) * bytes_per_pixel;
    if (capacity < row * m_height)
        return false;
    if (!xvid_init_once())
        return false;
    // Two rows at a time: an odd last row is repeated from the one above it.
    const int even_height = m_height & ~1;
    // For example, 637 x 481 converts 636 x 480; the last column and row are filled afterwards.
    const int even_width = m_width & ~1;
    // Converted in bands of rows, so that the opacity pass below finds each band still in cache.
    constexpr int kBandRows = 8;
    // Holds on both input paths, since each keeps the chroma stride at half the luma stride.
    const int chroma_stride = m_y_stride / 2;
    // kBandRows is even and so is every top, so top / 2 is the exact chroma row of each band.
    for (int top = 0; top < even_height && even_width > 0; top += kBandRows) {
        const int rows = std::min(kBandRows, even_height - top);
        xvid_gbl_convert_t convert;
        std::memset(&convert, 0, sizeof convert);
        convert.version = XVID_VERSION;
        convert.input.csp = XVID_CSP_INTERNAL;
        convert.input.plane[0] =
            const_cast<std::uint8_t*>(m_planes[0] + static_cast<std::ptrdiff_t>(top) * m_y_stride);
        convert.input.plane[1] =
            const_cast<std::uint8_t*>(m_planes[1] + static_cast<std::ptrdiff_t>(top / 2) * chroma_stride);
        convert.input.plane[2] =
            const_cast<std::uint8_t*>(m_planes[2] + static_cast<std::ptrdiff_t>(top / 2) * chroma_stride);
        convert.input.stride[0] = m_y_stride;
        convert.output.csp = colorspace;
        // Each band writes only its own rows of out, at a stride of exactly width x bytes per
        // pixel with no padding.
        convert.output.plane[0] = out + static_cast<std::size_t>(top) * row;
        convert.output.stride[0] = static_cast<int>(row);
        convert.width = even_width;
        convert.height = rows;
        convert.interlacing = 0;
        if (xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr) < 0)
            return false;
        if (colorspace == kCspBgra)
            make_opaque(out + static_cast<std::size_t>(top) * row, static_cast<std::size_t>(m_width) * rows);
    }
    if (even_width != m_width)
        for (int r = 0; r < even_height; ++r) {
            std::uint8_t* p = out + r * row + static_cast<std::size_t>(even_width) * bytes_per_pixel;
            std::memcpy(p, p - bytes_per_pixel, static_cast<std::size_t>(bytes_per_pixel));
        }
    if (even_height != m_height && m_height > 1)
        std::memcpy(out + (m_height - 1) * row, out + (m_height - 2) * row, row);
    if (colorspace == kCspBgra && even_height != m_height && m_height > 1)
        make_opaque(out + static_cast<std::size_t>(m_height - 1) * row, static_cast<std::size_t>(m_width));
    return true;
}

int xvid_probe_vol_size(const std::uint8_t* bytes, std::size_t length, int& width, int& height) {
    // The cap also keeps the length within the int that frame.length takes.
    if (bytes == nullptr || length == 0 || length > (1u << 24) || !xvid_init_once())
        return 1;
    // xvidcore's bit reader looks ahead by whole words: give it zeroed room behind the data.
    std::vector<std::uint8_t> padded(length + 64, 0);
    std::memcpy(padded.data(), bytes, length);

    xvid_dec_create_t create;
    std::memset(&create, 0, sizeof create);
    create.version = XVID_VERSION;
    // Past this point every path reaches the destroy call below, so the handle is never kept.
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || create.handle == nullptr)
        return 1;
    xvid_dec_frame_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.version = XVID_VERSION;
    frame.bitstream = padded.data();
    frame.length = static_cast<int>(length);
    frame.output.csp = XVID_CSP_NULL;
    xvid_dec_stats_t stats;
    std::memset(&stats, 0, sizeof stats);
    stats.version = XVID_VERSION;
    int result = 1;
    // Header-only: the decoder stops after a video object layer and reports its size.
    for (int pass = 0; pass < 4 && frame.length > 0; ++pass) {
        const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
        // No progress or an error ends the search with result 1.
        if (used <= 0)
            break;
        // An object layer ends the search even when its size is zero; width and height are only
        // written on success.
        if (stats.type == XVID_TYPE_VOL) {
            if (stats.data.vol.width > 0 && stats.data.vol.height > 0) {
                width = stats.data.vol.width;
                height = stats.data.vol.height;
                result = 0;
            }
            break;
        }
        if (stats.type > 0)
            break; // a picture came before any object layer
        frame.bitstream = static_cast<std::uint8_t*>(frame.bitstream) + used;
        frame.length -= used;
    }
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    return result;
}

} // namespace nivora
