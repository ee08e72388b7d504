#include "player/decode_thread.h"

#include "player/h264_decoder.h"
#include "player/picture_convert.h"
#include "player/stream_probe.h"
#include "player/xvid_bridge.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

namespace nivora {

static_assert(DecodeThread::kWorkBufferBytes >= kMaxStreamFrameBytes + kDecoderInputPadding);

namespace {

// A key frame carries its picture parameter set within this many bytes of its start.
constexpr std::size_t kKeyFramePpsWindow = 32;

bool starts_with_sps(const std::uint8_t* bytes, std::size_t length) {
    return length > 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1 &&
           (bytes[4] & 0x1F) == 7;
}

} // namespace

void DecodeThread::start() {
    if (m_slot.thread.joinable())
        return;
    m_slot.running.store(1);
    m_slot.thread = std::thread([this] { run(); });
}

void DecodeThread::stop() {
    m_slot.running.store(0);
    if (m_slot.thread.joinable())
        m_slot.thread.join();
    m_slot.thread = std::thread();
}

bool DecodeThread::nap(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return m_slot.running.load() == 1;
}

void DecodeThread::run() {
    // Named for profilers and the playback benchmark's per-thread figures.
    const std::string name = "nivora-decode" + std::to_string(m_tile);
    pthread_setname_np(pthread_self(), name.c_str());
    xvid_init_once();
    if (!nap(10))
        return;

    H264DecoderHandle decoder;
    int decoder_width = 0;
    int decoder_height = 0;
    std::int32_t last_channel = -1;
    std::int32_t last_device = -1;
    bool decode_enabled = false;
    std::int32_t frame_counter = 0;
    std::unique_ptr<std::uint8_t[]> work;
    H264NalState nal;
    // Conversion buffer, sized for the largest picture; handed to the frame store by swapping.
    std::unique_ptr<std::uint8_t[]> converted;
    int picture_width = 0;
    int picture_height = 0;
    int picture_bpp = 0;
    PictureConverter converter;
    XvidImage image;

    while (m_slot.running.load() == 1) {
        const TileBinding binding = m_owner.tile_binding(m_tile);
        if (binding.stream_channel != last_channel || binding.device_channel != last_device) {
            decode_enabled = false;
            last_channel = binding.stream_channel;
            last_device = binding.device_channel;
        }
        if (binding.stream_channel < 0 || binding.device_channel < 0) {
            nap(10);
            continue;
        }
        if (!binding.primary || binding.stream_channel >= m_owner.max_split_mode()) {
            // Nothing to decode until the binding changes: look again as an unbound tile does.
            nap(10);
            continue;
        }
        if (!work) {
            work = alloc_retry(kWorkBufferBytes);
            if (!work) {
                nap(10);
                continue;
            }
        }
        if (!m_owner.has_control()) {
            m_slot.running.store(0);
            break;
        }
        StreamFrameHeader header;
        if (m_owner.pop_stream_frame(binding.stream_channel, header, work.get(), kMaxStreamFrameBytes) != 0) {
            // Asleep until the host pushes: polling every millisecond costs more than decoding.
            m_owner.wait_stream_frame(binding.stream_channel, kIdleWait);
            continue;
        }
        const std::size_t length = header.size;
        if (length > kMaxStreamFrameBytes)
            continue; // never the case: the buffer refuses what does not fit
        std::memset(work.get() + length, 0, kDecoderInputPadding);
        const std::uint8_t* frame = work.get();

        if (starts_with_sps(frame, length)) {
            const long pps = find_pps_start(frame, length, kKeyFramePpsWindow);
            if (pps < 4) {
                // The pictures up to the next key frame refer to this one: none of them decodes.
                decode_enabled = false;
                continue;
            }
            h264_unescape_nal(nal, frame + 4, static_cast<std::size_t>(pps) - 4);
            int width = 0;
            int height = 0;
            if (h264_parse_sps_size(nal, width, height) == 0 && width > 0 && height > 0) {
                if (width > kMaxPictureWidth || height > kMaxPictureHeight) {
                    // Larger than a tile holds: wait for a key frame of a size we show.
                    h264_decoder_destroy(decoder);
                    decoder_width = decoder_height = 0;
                    decode_enabled = false;
                    continue;
                }
                if (!decoder || width != decoder_width || height != decoder_height) {
                    h264_decoder_destroy(decoder);
                    decoder = h264_decoder_create(H264DecoderAttributes::for_size(width, height));
                    decoder_width = decoder ? width : 0;
                    decoder_height = decoder ? height : 0;
                }
            }
            frame_counter = 1;
            decode_enabled = true;
        } else if (const std::int32_t limit = m_owner.frame_limit(m_tile);
                   limit >= kMaxFrameLimit || limit > frame_counter) {
            // At the highest limit a group longer than 30 pictures (a key frame every two seconds
            // or more) is decoded whole, instead of freezing after its first second.
            frame_counter = std::min(frame_counter + 1, kMaxFrameLimit);
        } else {
            decode_enabled = false;
            continue;
        }
        if (!decoder || !decode_enabled)
            continue;

        bool dropped = false;
        FrameStore& waiting_store = m_owner.frame_store(m_tile);
        while (waiting_store.fresh() && m_slot.running.load() == 1) {
            // A slice nothing refers to may go while the display is behind; others must wait,
            // asleep until the render thread takes the picture.
            if (length > 4 && frame[4] == 0x01) {
                dropped = true;
                break;
            }
            waiting_store.wait_taken(kIdleWait);
        }
        if (dropped || m_slot.running.load() != 1)
            continue;

        H264DecodedPicture picture;
        const int result = h264_decoder_decode(*decoder, frame, length, picture);
        if (result == kDecodeNoPicture)
            continue;
        if (result == kDecodeUnusable) {
            h264_decoder_destroy(decoder);
            decoder_width = decoder_height = 0;
            continue;
        }
        if (result == kDecodePicture) {
            const int width = picture.width;
            const int height = map_picture_height(picture.height - picture.crop_bottom);
            if (width <= 0 || height <= 0 || width > kMaxPictureWidth || height > kMaxPictureHeight)
                continue;
            m_owner.picture_decoded();
            const SurfaceFormat surface = m_owner.surface_format();
            const int bpp = xvid_bytes_per_pixel(surface.xvid_colorspace, surface.bits_per_pixel);
            if (bpp <= 0 || bpp > 4)
                continue;
            if (!converted) {
                converted = alloc_retry(FrameStore::kPixelBytes);
                if (!converted) {
                    decode_enabled = false;
                    picture_width = picture_height = 0;
                    nap(10);
                    continue;
                }
            }
            if (width != picture_width || height != picture_height || bpp != picture_bpp) {
                picture_width = width;
                picture_height = height;
                picture_bpp = bpp;
                m_owner.picture_size_changed(m_tile, width, height);
            }
            const int strides[2] = {picture.y_stride, picture.uv_stride};
            // libswscale where it has the surface's layout; xvidcore for the others, and for
            // widths libswscale refuses.
            const bool by_converter =
                PictureConverter::handles(surface.xvid_colorspace) &&
                converter.convert(width, height, picture.planes, strides, surface.xvid_colorspace,
                                  converted.get(), FrameStore::kPixelBytes);
            if (!by_converter &&
                (!image.input(width, height, picture.planes, strides) ||
                 !image.output(converted.get(), FrameStore::kPixelBytes, surface.xvid_colorspace, bpp)))
                continue;
        }
        if (picture_width == 0)
            continue; // no earlier picture to show again
        FrameStore& store = m_owner.frame_store(m_tile);
        const bool stored = result == kDecodePicture
                                ? store.store_swap(m_tile, binding.device_channel, picture_width,
                                                   picture_height, picture_bpp, converted)
                                : store.refresh(); // the previous picture again
        if (stored)
            m_owner.picture_stored(m_tile);
    }
}

} // namespace nivora
