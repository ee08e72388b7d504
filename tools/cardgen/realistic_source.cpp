#include "realistic_source.h"

#include "test_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace cardgen {

namespace {

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// A fast generator for texture and sensor noise (xorshift64).
struct Xorshift {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

struct Octave {
    int cell;      // pixels from one lattice value to the next
    int amplitude; // values lie in -amplitude..amplitude
};

// A texture of w x h that repeats seamlessly: value noise summed over several cell sizes, the
// finest of them a pixel or two wide like leaves, gravel or asphalt, around `base`.
std::vector<std::uint8_t> scene_texture(int w, int h, std::uint64_t seed,
                                        std::initializer_list<Octave> octaves, int base) {
    std::vector<int> sum(static_cast<std::size_t>(w) * h, base);
    Xorshift rng{seed};
    for (const Octave& o : octaves) {
        const int gx = std::max(1, w / o.cell);
        const int gy = std::max(1, h / o.cell);
        std::vector<int> lattice(static_cast<std::size_t>(gx) * gy);
        for (int& v : lattice)
            v = static_cast<int>(rng.next() % static_cast<std::uint64_t>(2 * o.amplitude + 1)) - o.amplitude;
        for (int y = 0; y < h; ++y) {
            const double fy = static_cast<double>(y) * gy / h;
            const int y0 = static_cast<int>(fy);
            const int y1 = (y0 + 1) % gy;
            const double ty = fy - y0;
            for (int x = 0; x < w; ++x) {
                const double fx = static_cast<double>(x) * gx / w;
                const int x0 = static_cast<int>(fx);
                const int x1 = (x0 + 1) % gx;
                const double tx = fx - x0;
                const double top = lattice[static_cast<std::size_t>(y0) * gx + x0] * (1 - tx) +
                                   lattice[static_cast<std::size_t>(y0) * gx + x1] * tx;
                const double bottom = lattice[static_cast<std::size_t>(y1) * gx + x0] * (1 - tx) +
                                      lattice[static_cast<std::size_t>(y1) * gx + x1] * tx;
                sum[static_cast<std::size_t>(y) * w + x] +=
                    static_cast<int>(std::lround(top * (1 - ty) + bottom * ty));
            }
        }
    }
    std::vector<std::uint8_t> out(sum.size());
    std::transform(sum.begin(), sum.end(), out.begin(),
                   [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 16, 235)); });
    return out;
}

// One plane of the picture: the plane as drawn, averaged with the texture seen through a camera
// at (ox, oy) (whole pixels plus sixteenths, wrapping around the texture), plus sensor noise of
// about `noise` levels.
void add_scene(std::uint8_t* plane, int w, int h, const std::vector<std::uint8_t>& texture, double ox,
               double oy, bool average, int noise, Xorshift& rng) {
    const double fx = std::floor(ox);
    const double fy = std::floor(oy);
    const int ix = ((static_cast<int>(fx) % w) + w) % w;
    const int iy = ((static_cast<int>(fy) % h) + h) % h;
    const int ax = static_cast<int>((ox - fx) * 16);
    const int ay = static_cast<int>((oy - fy) * 16);
    std::vector<std::uint8_t> r0(static_cast<std::size_t>(w) + 1), r1(r0.size());
    auto wrapped_row = [&](int row, std::vector<std::uint8_t>& out) {
        const std::uint8_t* src = texture.data() + static_cast<std::size_t>(row) * w;
        std::copy(src + ix, src + w, out.begin());
        std::copy(src, src + ix + 1, out.begin() + (w - ix));
    };
    const int mask = noise * 2 + 1;
    for (int y = 0; y < h; ++y) {
        wrapped_row((y + iy) % h, r0);
        wrapped_row((y + iy + 1) % h, r1);
        std::uint8_t* line = plane + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int top = r0[x] * (16 - ax) + r0[x + 1] * ax;
            const int bottom = r1[x] * (16 - ax) + r1[x + 1] * ax;
            const int scene = (top * (16 - ay) + bottom * ay + 128) >> 8;
            int v = average ? (line[x] + scene + 1) / 2 : line[x] + scene - 128;
            if (noise > 0) {
                // Two uniform draws make a bell-shaped error, as a sensor's is.
                const std::uint64_t r = rng.next();
                v += static_cast<int>(r % mask) + static_cast<int>((r >> 16) % mask) - 2 * noise;
            }
            line[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

} // namespace

long camera_bitrate(int width, int height) {
    return std::lround(10'000'000.0 * width * height / (1920.0 * 1080.0));
}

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
    int fps = 30;
    YuvPicture picture;
    // Camera detail: the scene's luma and chroma textures and the sensor's noise.
    bool camera = false;
    std::vector<std::uint8_t> scene_y, scene_c;
    Xorshift noise{1};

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
    impl_->fps = std::max(1, fps);
    impl_->camera = options.camera_detail;
    if (impl_->camera) {
        const auto seed = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(channel + 1);
        impl_->scene_y = scene_texture(width, height, seed, {{96, 38}, {24, 24}, {6, 16}, {2, 12}}, 128);
        impl_->scene_c =
            scene_texture(width / 2, height / 2, seed ^ 0xC0FFEE, {{48, 14}, {12, 8}, {3, 5}}, 128);
        impl_->noise.state = seed | 1;
    }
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
    // Key frames come only where the card writer asks for them (its key interval may be longer
    // than a second): x264's own interval is set beyond any recording's length.
    ctx->gop_size = 1 << 30;
    ctx->keyint_min = fps;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1; // one output packet per input frame; files are encoded in parallel instead
    if (options.camera_detail) {
        // A recorder's encoder: constant bitrate within a one-second buffer, deblocking on.
        const long rate = camera_bitrate(width, height);
        ctx->bit_rate = rate;
        ctx->rc_max_rate = rate;
        ctx->rc_buffer_size = static_cast<int>(rate);
        av_opt_set(ctx->priv_data, "preset", "superfast", 0);
    } else {
        av_opt_set(ctx->priv_data, "preset", options.preset.c_str(), 0);
        av_opt_set_double(ctx->priv_data, "crf", options.crf, 0);
    }
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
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
    if (d.camera) {
        // The car drives on: the scene slides by about five pixels a picture while the camera
        // shakes a little; no two pictures line up on whole pixels.
        const double t = static_cast<double>(index) / d.fps;
        const double ox = 5.3 * index + 97.0 * d.channel;
        const double oy =
            6.0 * std::sin(2 * std::numbers::pi * 0.9 * t) + 2.5 * std::sin(2 * std::numbers::pi * 2.3 * t);
        const int w = d.picture.width;
        const int h = d.picture.height;
        add_scene(d.picture.y.data(), w, h, d.scene_y, ox, oy, true, 3, d.noise);
        add_scene(d.picture.cb.data(), w / 2, h / 2, d.scene_c, ox / 2, oy / 2, false, 1, d.noise);
        add_scene(d.picture.cr.data(), w / 2, h / 2, d.scene_c, ox / 2 + 31, oy / 2 + 17, false, 1, d.noise);
    }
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
