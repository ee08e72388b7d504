/*
 * Decodes H.264 access units one at a time with libavcodec and returns each picture as tightly
 * packed 8-bit Y, Cb and Cr planes. The constructor opens a single-threaded, low-delay decoder,
 * which is strict by default. decode() pushes one packet, pulls at most one frame and records any
 * failure in error_, which is cleared at the start of each call. Impl owns the codec context,
 * packet and frame, which are reused across calls and freed together; sha256_hex is a separate
 * libavutil helper.
 */
#include "h264_test_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <cstring>
#include <stdexcept>

namespace cardgen_test {

struct H264TestDecoder::Impl {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
};

namespace {

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

} // namespace

// impl_ is constructed before the body runs, so if a throw leaves the constructor, its destructor
// still frees the context allocated so far.
H264TestDecoder::H264TestDecoder(bool strict) : impl_(std::make_unique<Impl>()) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        throw std::runtime_error("no H.264 decoder");
    }
    impl_->ctx = avcodec_alloc_context3(codec);
    // One thread and low delay make each access unit's picture come out of the same call, which
    // decode() relies on by receiving only once.
    impl_->ctx->thread_count = 1;
    impl_->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (strict) {
        impl_->ctx->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;
    }
    if (avcodec_open2(impl_->ctx, codec, nullptr) < 0) {
        throw std::runtime_error("cannot open the H.264 decoder");
    }
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
}

H264TestDecoder::~H264TestDecoder() = default;

std::optional<Picture> H264TestDecoder::decode(const std::vector<std::uint8_t>& au) {
    error_.clear();
    av_packet_unref(impl_->packet);
    if (av_new_packet(impl_->packet, static_cast<int>(au.size())) < 0) {
        error_ = "out of memory";
        return std::nullopt;
    }
    std::memcpy(impl_->packet->data, au.data(), au.size());
    int rc = avcodec_send_packet(impl_->ctx, impl_->packet);
    if (rc < 0) {
        error_ = "send: " + av_error_text(rc);
        return std::nullopt;
    }
    rc = avcodec_receive_frame(impl_->ctx, impl_->frame);
    // EAGAIN only means the decoder has no picture yet, so error_ stays empty and the caller sees
    // nothing and no error.
    if (rc == AVERROR(EAGAIN)) {
        return std::nullopt;
    }
    if (rc < 0) {
        error_ = "receive: " + av_error_text(rc);
        return std::nullopt;
    }
    const AVFrame* f = impl_->frame;
    // The picture is still returned, so callers must check error() even when they get a value.
    if (f->decode_error_flags != 0) {
        error_ = "decode error flags " + std::to_string(f->decode_error_flags);
    }
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
        error_ = "unexpected pixel format " + std::to_string(f->format);
        return std::nullopt;
    }
    Picture p;
    p.width = f->width;
    p.height = f->height;
    // Copies h rows of w bytes and drops libav's row padding: linesize may exceed w, but the
    // packed result never does.
    auto copy_plane = [](const AVFrame* fr, int plane, int w, int h) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
        for (int row = 0; row < h; ++row) {
            std::memcpy(out.data() + static_cast<std::size_t>(row) * w,
                        fr->data[plane] + static_cast<std::ptrdiff_t>(row) * fr->linesize[plane], w);
        }
        return out;
    };
    p.y = copy_plane(f, 0, p.width, p.height);
    p.cb = copy_plane(f, 1, p.width / 2, p.height / 2);
    p.cr = copy_plane(f, 2, p.width / 2, p.height / 2);
    av_frame_unref(impl_->frame);
    return p;
}

// Each digest byte becomes two hex characters, high nibble first, so 0xA5 becomes "a5" and the
// 32-byte digest becomes 64 characters.
std::string sha256_hex(const std::string& bytes) {
    struct AVSHA* sha = av_sha_alloc();
    av_sha_init(sha, 256);
    av_sha_update(sha, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                  static_cast<unsigned>(bytes.size()));
    std::uint8_t digest[32];
    av_sha_final(sha, digest);
    av_free(sha);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

} // namespace cardgen_test
