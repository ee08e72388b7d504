/*
 * Wraps libavcodec's H.264 decoder behind an opaque handle. h264_decoder_create finds the codec,
 * allocates the context, frame and packet, sets single-threaded low-delay decoding and the coded
 * size, and opens it. h264_decoder_decode sends one access unit and at once asks for one frame. It
 * maps libavcodec's results onto kDecodePicture, kDecodeNoPicture, kDecodeUnusable or -1, and
 * exposes the frame's planes without copying. The planes belong to decoder.frame, so they last
 * only until the next decode unrefs it.
 */
#include "player/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <climits>

namespace nivora {

// The packet points straight at the caller's bytes, so the caller's padding must cover what
// libavcodec may read past the end.
static_assert(kDecoderInputPadding >= AV_INPUT_BUFFER_PADDING_SIZE);

class H264Decoder {
public:
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~H264Decoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

void H264DecoderDeleter::operator()(H264Decoder* decoder) const {
    std::default_delete<H264Decoder>{}(decoder);
}

H264DecoderHandle h264_decoder_create(const H264DecoderAttributes& attributes) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr)
        return nullptr;
    // Once the handle owns the object, every early return below frees whatever was already
    // allocated through ~H264Decoder.
    H264DecoderHandle decoder(std::make_unique<H264Decoder>().release());
    decoder->context = avcodec_alloc_context3(codec);
    decoder->frame = av_frame_alloc();
    decoder->packet = av_packet_alloc();
    if (!decoder->context || !decoder->frame || !decoder->packet)
        return nullptr;
    AVCodecContext* c = decoder->context;
    // One thread per decoder, and each access unit gives its picture at once.
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // The sizes are in macroblocks: words[2] = 120 gives a width of 1920.
    c->width = static_cast<int>(attributes.words[2] * 16);
    c->height = static_cast<int>(attributes.words[3] * 16);
    if (avcodec_open2(c, codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

int h264_decoder_decode(H264Decoder& decoder, const std::uint8_t* bytes, std::size_t length,
                        H264DecodedPicture& picture) {
    // This bound keeps the length, plus its padding, within the int size that the packet carries.
    if (bytes == nullptr || length == 0 || length > INT_MAX - kDecoderInputPadding)
        return -1;
    av_packet_unref(decoder.packet);
    decoder.packet->data = const_cast<std::uint8_t*>(bytes);
    decoder.packet->size = static_cast<int>(length);
    int rc = avcodec_send_packet(decoder.context, decoder.packet);
    // The packet borrows the caller's bytes only for the send and is cleared right after, so it
    // never refers to them later.
    decoder.packet->data = nullptr;
    decoder.packet->size = 0;
    // EAGAIN means a frame must be read out first; this access unit is dropped.
    if (rc == AVERROR(EAGAIN)) {
        // A picture is still waiting: take it below and let this unit go.
    } else if (rc == AVERROR(ENOMEM) || rc == AVERROR_EOF) {
        return kDecodeUnusable;
    } else if (rc < 0) {
        return -1;
    }
    av_frame_unref(decoder.frame);
    rc = avcodec_receive_frame(decoder.context, decoder.frame);
    if (rc == AVERROR(EAGAIN))
        return kDecodeNoPicture;
    if (rc < 0)
        return rc == AVERROR(ENOMEM) ? kDecodeUnusable : -1;
    const AVFrame* f = decoder.frame;
    // Only planar 4:2:0 with equal chroma strides is accepted, since the picture carries a single
    // uv_stride.
    if ((f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) ||
        f->linesize[1] != f->linesize[2] || f->linesize[0] <= 0 || f->linesize[1] <= 0)
        return -1;
    picture.planes[0] = f->data[0];
    picture.planes[1] = f->data[1];
    picture.planes[2] = f->data[2];
    picture.width = f->width;
    picture.height = f->height;
    picture.y_stride = f->linesize[0];
    picture.uv_stride = f->linesize[1];
    picture.crop_bottom = 0; // libavcodec has already applied the stream's cropping
    return kDecodePicture;
}

void h264_decoder_destroy(H264DecoderHandle& decoder) {
    decoder.reset();
}

} // namespace nivora
