#include "realistic_source.h"

#include "test_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <stdexcept>

namespace cardgen {

namespace {

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

} // namespace

std::vector<std::uint8_t> normalise_access_unit(const std::uint8_t* data, std::size_t size) {
    // Find every start code (3 or 4 bytes) and the NAL unit after it.
    std::vector<std::pair<std::size_t, std::size_t>> units; // begin, end of the NAL unit
    std::size_t i = 0;
    std::size_t begin = std::string::npos;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (begin != std::string::npos) {
                std::size_t end = i;
                while (end > begin && data[end - 1] == 0) {
                    --end; // the leading zero of a 4-byte start code or trailing zero bytes
                }
                units.emplace_back(begin, end);
            }
            i += 3;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin != std::string::npos && begin < size) {
        units.emplace_back(begin, size);
    }
    std::vector<std::uint8_t> out;
    out.reserve(size + 4 * units.size());
    for (const auto& [b, e] : units) {
        if (b >= e) {
            continue;
        }
        const int type = data[b] & 0x1f;
        if (type == 6 || type == 9) {
            continue;
        }
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), data + b, data + e);
    }
    return out;
}

struct RealisticSource::Impl {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int channel = 0;
    YuvPicture picture;

    Impl(int w, int h) : picture(w, h) {}
    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

RealisticSource::RealisticSource(int channel, int width, int height, int fps, RealisticOptions options)
    : impl_(std::make_unique<Impl>(width, height)) {
    impl_->channel = channel;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        throw std::runtime_error("libavcodec has no libx264 encoder");
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    impl_->ctx = ctx;
    if (!ctx) {
        throw std::runtime_error("out of memory");
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->gop_size = fps;
    ctx->keyint_min = fps;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1; // one output packet per input frame; files are encoded in parallel instead
    av_opt_set(ctx->priv_data, "preset", options.preset.c_str(), 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    av_opt_set_double(ctx->priv_data, "crf", options.crf, 0);
    // Parameter sets before every key frame, no access unit delimiters, no scene-cut key frames.
    av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1:aud=0:scenecut=0:bframes=0", 0);
    const int rc = avcodec_open2(ctx, codec, nullptr);
    if (rc < 0) {
        throw std::runtime_error("cannot open the x264 encoder: " + av_error_text(rc));
    }
    impl_->frame = av_frame_alloc();
    impl_->packet = av_packet_alloc();
    if (!impl_->frame || !impl_->packet) {
        throw std::runtime_error("out of memory");
    }
    impl_->frame->format = AV_PIX_FMT_YUV420P;
    impl_->frame->width = width;
    impl_->frame->height = height;
    if (av_frame_get_buffer(impl_->frame, 0) < 0) {
        throw std::runtime_error("out of memory");
    }
}

RealisticSource::~RealisticSource() = default;

std::vector<std::uint8_t> RealisticSource::frame(int index, const CardTime& time, int millisecond, bool key,
                                                 bool) {
    Impl& d = *impl_;
    draw_test_picture(d.picture, d.channel, time, millisecond, index);
    if (av_frame_make_writable(d.frame) < 0) {
        throw std::runtime_error("out of memory");
    }
    const int w = d.picture.width;
    const int h = d.picture.height;
    for (int y = 0; y < h; ++y) {
        std::memcpy(d.frame->data[0] + static_cast<std::ptrdiff_t>(y) * d.frame->linesize[0],
                    d.picture.y.data() + static_cast<std::size_t>(y) * w, w);
    }
    for (int y = 0; y < h / 2; ++y) {
        std::memcpy(d.frame->data[1] + static_cast<std::ptrdiff_t>(y) * d.frame->linesize[1],
                    d.picture.cb.data() + static_cast<std::size_t>(y) * (w / 2), w / 2);
        std::memcpy(d.frame->data[2] + static_cast<std::ptrdiff_t>(y) * d.frame->linesize[2],
                    d.picture.cr.data() + static_cast<std::size_t>(y) * (w / 2), w / 2);
    }
    d.frame->pts = index;
    d.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int rc = avcodec_send_frame(d.ctx, d.frame);
    if (rc < 0) {
        throw std::runtime_error("x264 encoder refused a frame: " + av_error_text(rc));
    }
    rc = avcodec_receive_packet(d.ctx, d.packet);
    if (rc < 0) {
        throw std::runtime_error("x264 encoder gave no packet for frame " + std::to_string(index) + ": " +
                                 av_error_text(rc));
    }
    std::vector<std::uint8_t> au =
        normalise_access_unit(d.packet->data, static_cast<std::size_t>(d.packet->size));
    av_packet_unref(d.packet);
    if (key != (first_nal_type(au) == 7)) {
        throw std::runtime_error("x264 encoder did not place a key frame at frame " + std::to_string(index));
    }
    if (au.size() % 2 != 0) {
        au.push_back(0); // trailing_zero_8bits: keeps media chunks even-sized
    }
    return au;
}

VideoSourceFactory realistic_source_factory(RealisticOptions options) {
    return [options](int channel, const CardTime&, int width, int height,
                     int fps) -> std::unique_ptr<VideoSource> {
        return std::make_unique<RealisticSource>(channel, width, height, fps, options);
    };
}

void quiet_encoder_logs() {
    av_log_set_level(AV_LOG_ERROR);
}

} // namespace cardgen
