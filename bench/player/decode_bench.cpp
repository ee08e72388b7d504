// Decode-thread cost on a realistic 1920x1080 stream.
//
//   1. libavcodec alone decodes the access units on one thread (the floor);
//   2. one decode thread pops them from a channel buffer, decodes, converts to BGRA and stores;
//   3. four decode threads run at once on four channels.
//
// The stream is encoded here with libx264 (main profile, no B-frames, a key frame with its
// parameter sets every 30 pictures, 8 Mbit/s like a recorder's front camera) from a moving,
// textured synthetic scene. Figures are thread CPU time per picture, pictures per second and
// resident memory.
#include "player/decode_thread.h"
#include "player/h264_decoder.h"
#include "tool_usage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

using namespace nivora;
using namespace std::chrono_literals;

namespace {

using AccessUnits = std::vector<std::vector<std::uint8_t>>;

constexpr const char* kUsage =
    "Usage: nivora_decode_bench [PICTURES]\n"
    "Encodes PICTURES pictures of a moving 1920x1080 scene with libx264 in memory (default 300, at\n"
    "least 30; nothing is written), then measures the CPU per picture of libavcodec alone, of one\n"
    "decode thread (decode, BGRA conversion, store) and of four decode threads at once.\n"
    "  -h, --help  this text\n";

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min) on " + std::to_string(std::thread::hardware_concurrency()) +
           " CPUs";
}

// A drive-like scene: a sky-to-road gradient, a textured road whose stripes move towards the
// viewer, a few moving blocks and fine noise, so that every picture has real detail to code.
void draw_scene(AVFrame* f, int n) {
    const int w = f->width;
    const int h = f->height;
    // The seed depends only on n, so picture n gets the same noise on every run while neighbouring
    // pictures differ.
    std::uint32_t seed = 1234567u + static_cast<std::uint32_t>(n) * 7919u;
    // A linear congruential step; bits 24..27 of the new seed give 0..15, shifted to -8..7.
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 24) & 15) - 8;
    };
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
        for (int x = 0; x < w; ++x) {
            int v;
            // Upper half, the sky: brightness falls from 180 at the top towards 150 at mid-height,
            // plus 6 on alternate cells of a 97x61 checkerboard.
            if (y < h / 2) {
                v = 180 - y * 60 / h + ((x / 97 + y / 61) % 2) * 6;
            } else {
                const int depth = y - h / 2;
                // The offset from the centre column is scaled by 64/(depth+8), so stripes are
                // narrow near the horizon and widen towards the bottom. At depth 0 one 32-step
                // cycle spans 4 pixels; at depth 532 it spans about 270. Adding n*3 moves them
                // each picture, and the brighter band is 4 of the 32 steps.
                const int stripe = ((x - w / 2) * 64 / (depth + 8) + n * 3 + depth / 3) & 31;
                v = 70 + (stripe < 4 ? 120 : 0) + ((x * 13 + y * 7 + n) % 23);
            }
            for (int b = 0; b < 6; ++b) {
                // Block b moves right by 3+b pixels per picture and wraps modulo w-200, so its
                // 160-pixel width always ends inside the picture. Its row stays fixed in the
                // middle third.
                const int bx = (b * 311 + n * (3 + b)) % (w - 200);
                const int by = h / 3 + (b * 97) % (h / 3);
                if (x >= bx && x < bx + 160 && y >= by && y < by + 90)
                    v = 40 + b * 30 + ((x ^ y) & 15);
            }
            // Clamped to 16..235, the limited luma range of YUV420P.
            row[x] = static_cast<std::uint8_t>(std::clamp(v + noise(), 16, 235));
        }
    }
    // Planes 1 and 2 are the half-size 4:2:0 chroma planes. They get opposite offsets of -6..5
    // around 128, and the pattern shifts once every four pictures.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y) {
            std::uint8_t* row = f->data[p] + static_cast<std::ptrdiff_t>(y) * f->linesize[p];
            for (int x = 0; x < w / 2; ++x)
                row[x] =
                    static_cast<std::uint8_t>(128 + (p == 1 ? 1 : -1) * ((x / 40 + y / 30 + n / 4) % 12 - 6));
        }
}

// Returns the encoded access units in output order, one vector per packet. The result is empty
// when libx264 is missing or cannot be opened, and main then exits with 1.
AccessUnits encode_stream(int pictures) {
    AccessUnits units;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        std::fprintf(stderr, "libx264 encoder not available\n");
        return units;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 1920;
    c->height = 1080;
    c->time_base = {1, 30};
    c->framerate = {30, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // A key frame every 30 pictures. With scenecut=0 x264 never inserts extra ones, and
    // repeat-headers puts the parameter sets in front of each key frame.
    c->gop_size = 30;
    c->max_b_frames = 0;
    c->bit_rate = 8'000'000;
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    // zerolatency removes the encoder's lookahead, so packets come out as pictures go in rather
    // than in a burst at the end.
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "main", 0);
    av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:aud=0:scenecut=0", 0);
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_open2(c, codec, nullptr) == 0) {
        f->format = c->pix_fmt;
        f->width = c->width;
        f->height = c->height;
        av_frame_get_buffer(f, 0);
        auto drain = [&] {
            while (avcodec_receive_packet(c, pkt) == 0) {
                units.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        };
        for (int n = 0; n < pictures; ++n) {
            // The encoder may still hold a reference to the previous buffer; this gives the frame
            // a buffer of its own before it is drawn over.
            av_frame_make_writable(f);
            draw_scene(f, n);
            f->pts = n;
            if (avcodec_send_frame(c, f) == 0)
                drain();
        }
        // A null frame puts the encoder into flush mode, and the last drain collects whatever it
        // still holds.
        avcodec_send_frame(c, nullptr);
        drain();
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return units;
}

// libavcodec alone: the same access units, one thread, low delay; CPU seconds for all pictures.
double decode_alone(const AccessUnits& units, int& pictures) {
    // 1088 is 1080 rounded up to a whole number of 16-pixel macroblock rows.
    H264DecoderHandle decoder = h264_decoder_create(H264DecoderAttributes::for_size(1920, 1088));
    // Every access unit is assumed to fit in kMaxStreamFrameBytes; the extra kDecoderInputPadding
    // bytes hold the zeroed padding after it.
    std::vector<std::uint8_t> buffer(kMaxStreamFrameBytes + kDecoderInputPadding);
    pictures = 0;
    const double start = thread_cpu_seconds();
    for (const auto& au : units) {
        std::memcpy(buffer.data(), au.data(), au.size());
        // The padding after each unit is zeroed again because the buffer still holds bytes of the
        // previous, possibly longer, unit.
        std::memset(buffer.data() + au.size(), 0, kDecoderInputPadding);
        H264DecodedPicture picture;
        // Only kDecodePicture counts. The resulting count becomes the number of pictures each
        // decode thread in run_threads must store.
        if (h264_decoder_decode(*decoder, buffer.data(), au.size(), picture) == kDecodePicture)
            ++pictures;
    }
    return thread_cpu_seconds() - start;
}

// The engine side for the benchmark: tile t shows channel t; each stored picture is taken at
// once, as a display keeping up would.
class BenchEngine final : public DecodeOwner {
public:
    explicit BenchEngine(int tiles) : m_tiles(tiles) {}
    TileBinding tile_binding(int tile) override { return {tile, 0, tile, true}; }
    std::int32_t frame_limit(int) override { return 30; }
    std::int32_t max_split_mode() override { return 4; }
    bool has_control() override { return true; }
    int pop_stream_frame(int channel, StreamFrameHeader& h, std::uint8_t* payload,
                         std::size_t capacity) override {
        auto& t = m_tile[static_cast<std::size_t>(channel)];
        // cpu_start stays at -1 until the first pop on this channel, which starts both the CPU and
        // the wall clock for that tile.
        if (t.cpu_start < 0) {
            t.cpu_start = thread_cpu_seconds();
            t.wall_start = std::chrono::steady_clock::now();
        }
        return streams.PopStreamFrame(channel, h, payload, capacity);
    }
    FrameStore& frame_store(int tile) override { return stores.at(static_cast<std::size_t>(tile)); }
    SurfaceFormat surface_format() override { return {}; }
    void picture_size_changed(int, int, int) override {}
    void picture_decoded() override {}
    void picture_stored(int tile) override {
        // Clearing fresh takes the stored picture at once, as a display that keeps up would.
        stores.at(static_cast<std::size_t>(tile)).access([](auto, auto, auto, auto, bool& fresh) {
            fresh = false;
        });
        auto& t = m_tile[static_cast<std::size_t>(tile)];
        // pictures is atomic because run_threads polls it from the main thread while it is
        // incremented here. cpu_end and wall_end are read only after the threads are stopped.
        ++t.pictures;
        t.cpu_end = thread_cpu_seconds();
        t.wall_end = std::chrono::steady_clock::now();
    }

    struct TileFigures {
        double cpu_start = -1;
        double cpu_end = 0;
        std::chrono::steady_clock::time_point wall_start;
        std::chrono::steady_clock::time_point wall_end;
        std::atomic<int> pictures{0};
    };
    TileFigures& figures(int tile) { return m_tile[static_cast<std::size_t>(tile)]; }

    ChannelStreams streams;
    std::array<FrameStore, 4> stores;

private:
    int m_tiles;
    std::array<TileFigures, 4> m_tile;
};

// Feeds the units into a channel, keeping a few frames queued as the viewer's playback does
// (blocking mode: nothing is dropped, so every picture is decoded).
void feed(ChannelStreams& streams, int channel, const AccessUnits& units) {
    // The feeder waits while more than 256 KiB is queued on the channel, so decoding never runs
    // dry and the queue stays small.
    constexpr std::int32_t kAhead = 256 * 1024;
    for (const auto& au : units) {
        while (streams.channel(channel).queued_bytes() > kAhead)
            std::this_thread::sleep_for(1ms);
        // A non-zero return means the unit was not taken. It is retried every millisecond, so no
        // unit is skipped.
        while (streams.SetStreamData(channel, 0, 0, static_cast<std::int32_t>(au.size()), au.data()) != 0)
            std::this_thread::sleep_for(1ms);
    }
}

struct RunResult {
    // Each array has room for four tiles; entries past count stay zero.
    double cpu_per_picture_ms[4] = {};
    double pictures_per_second[4] = {};
    int pictures[4] = {};
    long rss_kib = 0;
};

// Starts count decode threads, each on its own channel with its own feeder. It waits until every
// tile has stored expected pictures, or until 300 s have passed, and derives the figures from each
// tile's first pop and last store.
RunResult run_threads(int count, const AccessUnits& units, int expected) {
    BenchEngine engine(count);
    engine.streams.set_buffer_mode(kBlockingMode);
    std::vector<std::unique_ptr<DecodeThread>> threads;
    std::vector<std::thread> feeders;
    for (int t = 0; t < count; ++t) {
        threads.push_back(std::make_unique<DecodeThread>(engine, t));
        threads.back()->start();
        feeders.emplace_back(feed, std::ref(engine.streams), t, std::cref(units));
    }
    RunResult r;
    const auto until = std::chrono::steady_clock::now() + 300s;
    for (;;) {
        bool done = true;
        for (int t = 0; t < count; ++t)
            done = done && engine.figures(t).pictures.load() >= expected;
        if (done || std::chrono::steady_clock::now() > until)
            break;
        // Resident memory is sampled every 20 ms while waiting, and the peak is kept.
        r.rss_kib = std::max(r.rss_kib, status_kib("VmRSS:"));
        std::this_thread::sleep_for(20ms);
    }
    // Feeders are joined before the decode threads are stopped, so every unit has been handed over
    // by then.
    for (auto& f : feeders)
        f.join();
    for (auto& t : threads)
        t->stop();
    for (int t = 0; t < count; ++t) {
        auto& fig = engine.figures(t);
        const int n = fig.pictures.load();
        r.pictures[t] = n;
        // For example, 300 pictures over 1.5 s of thread CPU give 5 ms per picture. A tile that
        // stored nothing reports 0.
        r.cpu_per_picture_ms[t] = n ? (fig.cpu_end - fig.cpu_start) * 1000.0 / n : 0;
        const double wall = std::chrono::duration<double>(fig.wall_end - fig.wall_start).count();
        r.pictures_per_second[t] = wall > 0 ? n / wall : 0;
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("nivora_decode_bench", kUsage);
    // A returned value is the exit code to end with, before any benchmarking.
    if (const auto stop = usage.check_values_only(argc, argv, 0, 1))
        return *stop;
    // Without an argument the count is 300. A missing argument always passes the check below, so
    // argv[1] in the message exists whenever it is printed.
    const std::optional<int> given = argc > 1 ? tool_cli::to_int(argv[1]) : 300;
    // 30 is one key-frame interval of the encoded stream.
    if (!given || *given < 30)
        return usage.refuse(std::string("PICTURES is a number of 30 or more, not '") + argv[1] + "'");
    const int pictures = *given;
    std::printf("encoding %d pictures of 1920x1080 with libx264...\n", pictures);
    const AccessUnits units = encode_stream(pictures);
    if (units.empty())
        return 1;
    std::size_t bytes = 0;
    for (const auto& u : units)
        bytes += u.size();
    // Takes the NAL type from the byte after a four-byte start code; with repeated headers 7, a
    // sequence parameter set, is expected.
    std::printf("stream: %zu access units, %.1f kB on average, first NAL type %d\n", units.size(),
                bytes / 1000.0 / units.size(), units[0].size() > 4 ? units[0][4] & 0x1F : -1);

    // Alternate the two measurements and keep each one's best round: the machine may be busy with
    // other work, which only ever adds time.
    int alone_pictures = 0;
    // Its result is discarded; only later rounds count.
    decode_alone(units, alone_pictures); // warm-up: caches, allocator, CPU clocks
    double alone_ms = 1e9;
    double thread_ms = 1e9;
    double thread_rate = 0;
    const long rss_before = status_kib("VmRSS:");
    for (int round = 0; round < 3; ++round) {
        const double alone = decode_alone(units, alone_pictures);
        // max(1, ...) keeps the division defined when no picture was decoded.
        alone_ms = std::min(alone_ms, alone * 1000.0 / std::max(1, alone_pictures));
        const RunResult one = run_threads(1, units, alone_pictures);
        // The wall rate is kept from the same round as the best CPU figure.
        if (one.cpu_per_picture_ms[0] < thread_ms) {
            thread_ms = one.cpu_per_picture_ms[0];
            thread_rate = one.pictures_per_second[0];
        }
        std::printf("round %d: libavcodec alone %.2f ms, one decode thread %.2f ms CPU per picture\n",
                    round + 1, alone * 1000.0 / std::max(1, alone_pictures), one.cpu_per_picture_ms[0]);
    }
    std::printf("libavcodec alone:        %7.2f ms CPU per picture (%d pictures, best of 3)\n", alone_ms,
                alone_pictures);
    std::printf("one decode thread:       %7.2f ms CPU per picture (best of 3; %.1f pictures/s wall)\n",
                thread_ms, thread_rate);
    std::printf("ratio thread / alone:    %7.2f (goal 1.4 or less)\n", thread_ms / alone_ms);

    // The four-thread run happens once, with no best-of-three.
    const RunResult four = run_threads(4, units, alone_pictures);
    bool all = true;
    for (int t = 0; t < 4; ++t) {
        // Each tile must store at least 30 pictures a second, the stream's frame rate.
        const bool ok = four.pictures_per_second[t] >= 30.0;
        all = all && ok;
        std::printf(
            "four threads, tile %d:    %7.2f ms CPU per picture, %5.1f pictures/s (%s 30/s), %d pictures\n",
            t, four.cpu_per_picture_ms[t], four.pictures_per_second[t], ok ? "sustains" : "below",
            four.pictures[t]);
    }
    std::printf("four threads sustain 30 pictures/s each: %s\n", all ? "yes" : "no");
    // What each thread would reach with a core of its own: its CPU per picture plus the 7 ms the
    // thread sleeps per picture (3 + 3 + 1) while it polls.
    for (int t = 0; t < 4; ++t)
        std::printf("tile %d with a core of its own: %.0f pictures/s\n", t,
                    1000.0 / (four.cpu_per_picture_ms[t] + 7.0));
    // The load average shows whether other work on the machine may have weighed on the figures.
    std::printf("machine load while measuring: %s\n", load_average().c_str());
    // KiB are divided by 1024 in integers, so the figures are rounded down to whole MiB.
    std::printf("resident memory: %ld MiB before the threads, %ld MiB peak with four threads (stream copy "
                "included: %.0f MiB)\n",
                rss_before / 1024, four.rss_kib / 1024, bytes / 1048576.0);
    return 0;
}
