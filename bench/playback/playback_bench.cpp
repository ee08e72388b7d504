// Playback in real time through the real control, headless.
//
//   1. A card with a camera's detail (four channels, 1920x1080, 30 pictures a second, textured
//      moving scene with sensor noise, x264 at about 10 Mb/s like a recorder) is written once into
//      the card folder (or an existing one is used); its key-frame sizes and mean bitrate are shown.
//   2. It is played at normal speed for N seconds of wall time, the engine stepped by a 1-ms timer
//      exactly as the main window does: pictures decoded per second (zur_getips), frames pushed
//      per channel, late and dropped frames, process CPU time per played second and peak memory.
//   3. libavcodec alone (one single-threaded decoder per channel) decodes the same frames, one
//      channel after the other, just before and just after the play: the mean of the two is the
//      floor; process CPU / decode CPU is the overhead of the whole pipeline. At the very end the
//      four decoders also run at once, and at once with each picture decoded at its own time as
//      playback gets them (idle cores and cold caches between pictures), each twice; the play is
//      also compared with that last figure, which is what the same decoding costs as played.
//   4. The card is played at the highest speed: seconds of recording per wall second.
//   5. The same for the flat card, on a control of its own (the moving test picture without detail,
//      which libavcodec decodes several times faster), and both cards' figures side by side.
#include "platform/com/com_create.h"
#include "viewer/playback_engine.h"
#include "viewer/zenvo_player.h"

#include "card_writer.h"
#include "data_ctrl.h"
#include "frame_packet.h"
#include "realistic_source.h"
#include "scratch_folders.h"
#include "tool_usage.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace trevik;

namespace {

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

// The machine's CPU time so far, all CPUs together, and the part of it the hypervisor gave to
// others (steal): on a shared virtual machine that makes every figure here move.
struct MachineTime {
    double total = 0;
    double steal = 0;
};

MachineTime machine_time() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    MachineTime t;
    double v = 0;
    for (int i = 0; i < 8 && in >> v; ++i) {
        t.total += v;
        if (i == 7)
            t.steal = v;
    }
    return t;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min) on " + std::to_string(std::thread::hardware_concurrency()) +
           " CPUs";
}

// CPU seconds of every thread of the process by its name, from /proc.
std::map<std::string, double> thread_cpu_by_name() {
    std::map<std::string, double> by_name;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm_in(task.path() / "comm");
        std::string comm;
        std::getline(comm_in, comm);
        std::ifstream stat_in(task.path() / "stat");
        std::string stat;
        std::getline(stat_in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::atof(field.c_str());
            if (i == 15)
                stime = std::atof(field.c_str());
        }
        by_name[comm + ":" + task.path().filename().string()] += (utime + stime) / tick;
    }
    return by_name;
}

constexpr int kMinutes = 2;

constexpr const char* kUsage =
    R"(Usage: playback_bench [CAMERA_CARD [SECONDS [FLAT_CARD | -]]]
Plays a four-channel 1920x1080 card through the player control in real time for SECONDS of wall
time (default 20, at least 2) and then at the highest speed, against libavcodec decoding the same
pictures alone; first on a card with a camera's detail (about 10 Mb/s a channel), then on a flat
card, on a control of its own. Runs without a display.

  CAMERA_CARD  the camera card's folder (default /tmp/trevik-bench-card-1080p-camera)
  FLAT_CARD    the flat card's folder (default /tmp/trevik-bench-card-1080p); "-" for none
  -h, --help   this text

A card folder without a card is written once (two minutes of recordings, about 580 MB for the
camera card) and kept for later runs; an interrupted write leaves nothing behind. The control's
registry lives in a temporary folder removed at the end.
)";

void write_card_once(const fs::path& root, bool camera_detail, bench::ScratchFolders& scratch) {
    if (fs::exists(root / "blackbox"))
        return;
    std::printf("writing the %s card into %s (once)...\n", camera_detail ? "camera" : "flat", root.c_str());
    std::fflush(stdout);
    cardgen::quiet_encoder_logs();
    cardgen::CardSpec plan;
    plan.channels = 4;
    plan.minutes.clear();
    for (int m = 0; m < kMinutes; ++m)
        plan.minutes.push_back(m);
    plan.seconds = 60;
    plan.fps = 30;
    plan.width = 1920;
    plan.height = 1080;
    plan.setup_ini = false;
    cardgen::RealisticOptions options;
    options.camera_detail = camera_detail;
    plan.video = cardgen::realistic_source_factory(options);
    // Few encoders at once: the machine is shared.
    plan.jobs = camera_detail ? 4 : 2;
    const fs::path partial = root.string() + ".partial";
    fs::remove_all(partial);
    scratch.add(partial);
    cardgen::write_card(partial, plan);
    fs::rename(partial, root);
    scratch.keep(partial);
}

// Key-frame sizes and mean bitrate of the whole card, as the pump reads it at normal speed (sizes
// only: holding the frames would raise the peak memory measured later).
void print_card_figures(DataCtrl& index, int fps) {
    auto packet = std::make_unique<FramePacket>();
    index.play_speed = 1;
    std::vector<std::size_t> keys;
    std::size_t bytes = 0;
    std::array<std::size_t, 4> counts{};
    if (index.SeekTime(0, 0, *packet, 14, 2, 15, 9) == 0) {
        do {
            for (std::size_t c = 0; c < 4; ++c) {
                const std::uint32_t n = packet->video_size[c];
                if (n <= 4)
                    continue;
                bytes += n;
                ++counts[c];
                if ((packet->video[c][4] & 0x1F) == 7)
                    keys.push_back(n);
            }
        } while (index.ReadFrames(packet->cursor, *packet, false) == 0);
    }
    index.CloseChannelFiles(*packet);
    const int channels =
        static_cast<int>(std::count_if(counts.begin(), counts.end(), [](auto n) { return n > 0; }));
    if (keys.empty() || channels == 0) {
        std::printf("  no key frames read\n");
        return;
    }
    std::sort(keys.begin(), keys.end());
    std::size_t frames = 0;
    for (auto n : counts)
        frames += n;
    const double seconds = static_cast<double>(frames) / channels / fps;
    std::printf(
        "  %.0f s on %d channels; key frames: %zu, %.0f KB smallest, %.0f KB median, %.0f KB largest; "
        "mean bitrate %.2f Mb/s per channel\n",
        seconds, channels, keys.size(), keys.front() / 1024.0, keys[keys.size() / 2] / 1024.0,
        keys.back() / 1024.0, static_cast<double>(bytes) * 8 / seconds / channels / 1e6);
}

// The peak memory counter (VmHWM) starts again from the present use, after the memory the
// benchmark's own measurements freed (the decoders of "libavcodec alone" and their threads) has
// gone back to the system.
void reset_peak_memory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CPU seconds libavcodec needs to decode channel c's frames of a 1x play of the first `seconds`
// seconds, one single-threaded decoder. The frames are read from the pump and only the decoder's
// calls are timed, so that nothing is held in memory.
double decode_channel_alone(DataCtrl& index, std::size_t c, int seconds, long& pictures, bool paced = false) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, codec, nullptr);
    auto packet = std::make_unique<FramePacket>();
    double cpu = 0;
    index.play_speed = 1;
    if (index.SeekTime(0, 0, *packet, 14, 2, 15, 9) == 0) {
        const std::int64_t end = packet->current_second + seconds;
        const auto begun = std::chrono::steady_clock::now();
        const std::int64_t first_ms = packet->current_second * 1000 + packet->millisecond;
        do {
            const std::uint32_t n = packet->video_size[c];
            if (n <= 4)
                continue;
            if (paced)
                std::this_thread::sleep_until(begun +
                                              std::chrono::milliseconds(packet->current_second * 1000 +
                                                                        packet->millisecond - first_ms));
            const double start = thread_cpu_seconds();
            pkt->data = packet->video[c].data();
            pkt->size = static_cast<int>(n);
            if (avcodec_send_packet(ctx, pkt) == 0)
                while (avcodec_receive_frame(ctx, frame) == 0)
                    ++pictures;
            cpu += thread_cpu_seconds() - start;
        } while (index.ReadFrames(packet->cursor, *packet, false) == 0 && packet->current_second < end);
    }
    index.CloseChannelFiles(*packet);
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return cpu;
}

// The four channels one after the other: the floor the playback is measured against.
double decode_alone(DataCtrl& index, int seconds, long& pictures) {
    pictures = 0;
    double cpu = 0;
    for (std::size_t c = 0; c < 4; ++c)
        cpu += decode_channel_alone(index, c, seconds, pictures);
    return cpu;
}

// The four channels at once, each on a thread of its own as the decode threads run: how much the
// decoders slow each other down by sharing the caches and the memory; paced, each picture is
// decoded at its own time as in playback, the caches going cold in between.
double decode_alone_at_once(const fs::path& card, int seconds, bool paced) {
    std::array<double, 4> cpu{};
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < 4; ++c) {
        threads.emplace_back([&, c] {
            DataCtrl index;
            long pictures = 0;
            if (index.LoadCard(card, {}) == 1)
                cpu[c] = decode_channel_alone(index, c, seconds, pictures, paced);
        });
    }
    for (auto& t : threads)
        t.join();
    return cpu[0] + cpu[1] + cpu[2] + cpu[3];
}

struct PlayResult {
    double wall = 0;
    double cpu = 0;
    double ui_cpu = 0; // the user-interface thread alone: the engine, the pump and the pushes
    double stream_seconds = 0;
    std::vector<int> ips;
    std::map<std::string, double> threads; // CPU seconds per thread name while playing
    PlaybackStats stats;
    long peak_kib = 0;
    double steal_percent = 0; // of the machine's CPU time during the play
};

// The card's own pump, noting when it last read something and whether it reached the end.
class EndWatchingSource final : public FrameSource {
public:
    EndWatchingSource(DataCtrl& index, FramePacket& packet) : m_store(index, packet) {}
    DataCtrl& Index() override { return m_store.Index(); }
    FramePacket& Packet() override { return m_store.Packet(); }
    int SeekTime(const PlayPosition& p) override { return m_store.SeekTime(p); }
    int ReadFrames(bool key_frames_only) override {
        const int r = m_store.ReadFrames(key_frames_only);
        if (r == 0 && wall != nullptr)
            last_read = wall->elapsed();
        at_end = at_end || r != 0;
        return r;
    }
    int NextFrames() override { return m_store.NextFrames(); }
    void CloseChannelFiles() override { m_store.CloseChannelFiles(); }

    const QElapsedTimer* wall = nullptr;
    qint64 last_read = 0; // wall milliseconds
    bool at_end = false;

private:
    StoreFrameSource m_store;
};

PlayResult play(DataCtrl& index, FramePacket& packet, ZenvoPlayer& player, int speed_position,
                double wall_seconds) {
    NullPlaybackView view;
    SteadyPlaybackClock clock;
    EndWatchingSource source{index, packet};
    PlaybackEngine engine{source, &player, view, clock};
    engine.SetRows({minute_key(14, 2, 15, 9, 0)});
    engine.SetPosition({14, 2, 15, 9, 0, 0, 0});
    engine.SetPlaying(true);
    engine.SetStopped(false);
    engine.SetTransportState();
    engine.OnSpeedSliderReleased(speed_position);

    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { engine.RunPlaybackStep(); });
    PlayResult r;
    // The re-open: the first frames, then the clock starts.
    engine.RunPlaybackStep();
    const std::int64_t stream_start = packet.current_second * 1000 + packet.millisecond;
    reset_peak_memory();
    const auto threads_start = thread_cpu_by_name();
    const double cpu_start = process_cpu_seconds();
    const double ui_cpu_start = thread_cpu_seconds();
    const MachineTime machine_start = machine_time();
    QElapsedTimer wall;
    wall.start();
    // The window's own event loop runs the timers, as the main dialog's message loop does.
    QEventLoop loop;
    QTimer each_second;
    QObject::connect(&each_second, &QTimer::timeout, [&] { r.ips.push_back(player.zur_getips()); });
    QTimer watch;
    source.wall = &wall;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const std::int64_t now = packet.current_second * 1000 + packet.millisecond;
        // Past the end of the recordings (the last key frame of a card whose key frames are rare
        // lies before the end checked here), or stopped: stop measuring.
        if (wall.elapsed() >= wall_seconds * 1000 || engine.State() != kStatePlaying || source.at_end ||
            now - stream_start >= (kMinutes * 60 - 2) * 1000)
            loop.quit();
    });
    timer.start(1);
    each_second.start(1000);
    watch.start(10);
    loop.exec();
    r.ui_cpu = thread_cpu_seconds() - ui_cpu_start;
    r.threads = thread_cpu_by_name();
    for (const auto& [name, seconds] : threads_start)
        r.threads[name] -= seconds;
    timer.stop();
    r.wall = static_cast<double>(source.at_end ? source.last_read : wall.elapsed()) / 1000.0;
    r.cpu = process_cpu_seconds() - cpu_start;
    r.stream_seconds =
        static_cast<double>(packet.current_second * 1000 + packet.millisecond - stream_start) / 1000.0;
    r.stats = engine.Stats();
    r.peak_kib = status_kib("VmHWM:");
    const MachineTime machine_end = machine_time();
    if (machine_end.total > machine_start.total)
        r.steal_percent =
            100.0 * (machine_end.steal - machine_start.steal) / (machine_end.total - machine_start.total);
    engine.ResetPlayback();
    return r;
}

struct CardFigures {
    std::string name;
    fs::path card;
    double played_seconds = 0;
    double max_rate = 0;
    double ratio = 0;
    double cpu_per_second = 0;
    double decode_per_second = 0;
    double paced_per_second = 0; // libavcodec alone, four at once, each picture at its time
    long late = 0;
    long dropped = 0;
    long peak_kib = 0;
};

// Plays one card at 1x and at Max through the control and prints what it saw.
CardFigures bench_card(const char* name, const fs::path& card, int seconds, QWidget& host) {
    CardFigures figures;
    figures.name = name;
    figures.card = card;
    // A control of its own for each card, so that one card's figures carry nothing of the other's.
    ZenvoPlayer player;
    if (!player.Create(QRect(317, 53, 728, 416), &host, 1000)) {
        std::fprintf(stderr, "cannot create the control\n");
        return figures;
    }
    set_up_player_at_creation(player, {u"Front camera", u"Rear camera", u"Left camera", u"Right camera"});
    set_up_player_after_load(player);
    DataCtrl index;
    if (index.LoadCard(card, {}) != 1) {
        std::fprintf(stderr, "no recording in %s\n", card.c_str());
        return figures;
    }
    std::printf("\n=== %s card %s\n", name, card.c_str());
    print_card_figures(index, 30);
    index.audio_flag = 1;
    auto packet = std::make_unique<FramePacket>();
    malloc_trim(0);
    const long rss_loaded = status_kib("VmRSS:");

    long pictures_before = 0;
    const double decode_before = decode_alone(index, seconds, pictures_before);
    const PlayResult normal = play(index, *packet, player, kNormalSpeedPosition, seconds);
    std::printf("\n1x for %.1f s wall: %.2f s of recording played\n", normal.wall, normal.stream_seconds);
    std::printf("  frames pushed per channel per second:");
    for (std::int64_t n : normal.stats.video_pushed)
        std::printf(" %.1f", static_cast<double>(n) / normal.wall);
    std::printf("\n  zur_getips each second:");
    for (int v : normal.ips)
        std::printf(" %d", v);
    std::printf("\n  late ticks %lld, retries %lld, dropped after retry %lld, dropped non-reference %lld, "
                "resyncs %lld\n",
                static_cast<long long>(normal.stats.late_ticks), static_cast<long long>(normal.stats.retries),
                static_cast<long long>(normal.stats.dropped_timed_out),
                static_cast<long long>(normal.stats.dropped_non_reference),
                static_cast<long long>(normal.stats.resyncs));
    std::printf("  lag behind the wall clock at the end: %.0f ms\n",
                (normal.wall - normal.stream_seconds) * 1000.0);
    std::printf("  CPU time the hypervisor gave to others during the play (steal): %.1f %%\n",
                normal.steal_percent);
    const double cpu_per_second = normal.cpu / normal.stream_seconds;
    std::printf("  process CPU %.2f s, %.3f s per played second (user-interface thread %.3f s per played "
                "second)\n",
                normal.cpu, cpu_per_second, normal.ui_cpu / normal.stream_seconds);

    std::printf("  CPU per played second by thread:");
    for (const auto& [name, seconds] : normal.threads)
        if (seconds > 0.005 * normal.stream_seconds)
            std::printf(" %s %.3f,", name.c_str(), seconds / normal.stream_seconds);
    std::printf("\n");

    long pictures = 0;
    const double decode_after = decode_alone(index, static_cast<int>(normal.stream_seconds + 0.5), pictures);
    // The floor before the play covered the seconds asked for; a play that fell behind or reached
    // the end covered fewer: counted for the pictures the play covered.
    const double before_played = pictures_before > 0 ? decode_before * static_cast<double>(pictures) /
                                                           static_cast<double>(pictures_before)
                                                     : 0.0;
    // The machine's speed drifts between runs: the floor is taken on both sides of the play.
    const double decode_per_second = (before_played + decode_after) / 2 / normal.stream_seconds;
    std::printf("\nlibavcodec alone, one channel after the other: %ld pictures (%ld before the play); %.3f s "
                "per played second before the play, %.3f after, mean %.3f\n",
                pictures, pictures_before, before_played / normal.stream_seconds,
                decode_after / normal.stream_seconds, decode_per_second);
    std::printf("overhead ratio (process CPU / decode alone): %.2f\n", cpu_per_second / decode_per_second);
    figures.ratio = cpu_per_second / decode_per_second;
    figures.played_seconds = normal.stream_seconds;
    figures.cpu_per_second = cpu_per_second;
    figures.decode_per_second = decode_per_second;
    figures.late = static_cast<long>(normal.stats.late_ticks);
    figures.dropped = static_cast<long>(normal.stats.dropped_timed_out + normal.stats.dropped_non_reference);
    figures.peak_kib = normal.peak_kib;
    std::printf("peak memory: VmHWM %ld KiB (after the load %ld KiB)\n", normal.peak_kib, rss_loaded);

    // The card lasts four seconds at Max: played three times over from its start.
    PlayResult fastest;
    for (int pass = 0; pass < 3; ++pass) {
        const PlayResult r = play(index, *packet, player, 5, 5.0);
        fastest.wall += r.wall;
        fastest.stream_seconds += r.stream_seconds;
        fastest.ips.insert(fastest.ips.end(), r.ips.begin(), r.ips.end());
        for (const auto& [name, seconds] : r.threads)
            fastest.threads[name] += seconds;
        for (std::size_t c = 0; c < 4; ++c)
            fastest.stats.video_pushed[c] += r.stats.video_pushed[c];
        fastest.stats.retries += r.stats.retries;
        fastest.stats.dropped_timed_out += r.stats.dropped_timed_out;
        fastest.stats.late_ticks += r.stats.late_ticks;
    }
    figures.max_rate = fastest.stream_seconds / fastest.wall;
    std::printf("\nMax for %.1f s wall: %.1f s of recording, %.1f seconds of recording per wall second\n",
                fastest.wall, fastest.stream_seconds, fastest.stream_seconds / fastest.wall);
    std::printf("  key frames pushed per channel:");
    for (std::int64_t n : fastest.stats.video_pushed)
        std::printf(" %lld", static_cast<long long>(n));
    std::printf("; retries %lld, dropped after retry %lld, late ticks %lld\n",
                static_cast<long long>(fastest.stats.retries),
                static_cast<long long>(fastest.stats.dropped_timed_out),
                static_cast<long long>(fastest.stats.late_ticks));
    // Every key frame pushed is decoded and shown: four channels of 30 a second.
    std::printf("  zur_getips each second:");
    for (int v : fastest.ips)
        std::printf(" %d", v);
    std::printf("\n  CPU per wall second by thread:");
    for (const auto& [name, seconds] : fastest.threads)
        if (seconds > 0.005 * fastest.wall)
            std::printf(" %s %.3f,", name.c_str(), seconds / fastest.wall);
    std::printf("\n");

    index.CloseChannelFiles(*packet);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("playback_bench", kUsage);
    if (const auto stop = usage.check_values_only(argc, argv, 0, 3))
        return *stop;
    const fs::path card = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/trevik-bench-card-1080p-camera");
    const std::optional<int> seconds_given = argc > 2 ? tool_cli::to_int(argv[2]) : 20;
    if (!seconds_given || *seconds_given < 2)
        return usage.refuse(std::string("SECONDS is a number of 2 or more, not '") + argv[2] + "'");
    const int seconds = *seconds_given;
    const std::string flat_arg = argc > 3 ? argv[3] : "/tmp/trevik-bench-card-1080p";
    // Before QApplication and the encoders start their threads, so that an interrupted run still
    // removes what it wrote.
    bench::ScratchFolders scratch;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        write_card_once(card, true, scratch);
        if (flat_arg != "-")
            write_card_once(flat_arg, false, scratch);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "playback_bench: cannot write the card: %s\n", e.what());
        return 1;
    }
    std::printf("machine load: %s\n", load_average().c_str());

    // The control, registered into a registry of the benchmark's own.
    const fs::path registry = scratch.make("trevik-bench-registry");
    ::setenv("TREVIK_REGISTRY_DIR", registry.c_str(), 1);
    void* library = ::dlopen(NIVORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    auto reg = library ? reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"))
                       : nullptr;
    if (reg == nullptr || reg() != plat::S_OK) {
        std::fprintf(stderr, "cannot register %s\n", NIVORA_SO_PATH);
        return 1;
    }
    QWidget host;
    host.resize(1050, 730);
    host.show();
    std::vector<CardFigures> all{bench_card("camera", card, seconds, host)};
    if (flat_arg != "-")
        all.push_back(bench_card("flat", flat_arg, seconds, host));
    // Last, as their threads leave memory behind that would count in a later card's peak.
    // Each card twice, taking turns, so that a passing load weighs on both cards alike.
    for (int round = 0; round < 2; ++round) {
        for (CardFigures& f : all) {
            if (f.played_seconds <= 0)
                continue;
            std::printf("\n%s card, libavcodec alone (round %d):\n", f.name.c_str(), round + 1);
            for (const bool paced : {false, true}) {
                const double at_once =
                    decode_alone_at_once(f.card, static_cast<int>(f.played_seconds + 0.5), paced) /
                    f.played_seconds;
                if (paced)
                    f.paced_per_second += at_once / 2;
                std::printf("  the four decoders at once%s: %.3f s per played second (playback %.3f, ratio "
                            "%.2f)\n",
                            paced ? ", each picture at its time" : "", at_once, f.cpu_per_second,
                            f.cpu_per_second / at_once);
            }
        }
    }
    std::printf(
        "\n1x ratio: process CPU of the play / libavcodec alone, one channel after the other (mean of "
        "before and after)\nas played: the same / libavcodec alone, four at once, each picture at its "
        "time (mean of two rounds)\n");
    std::printf("\n%-8s %10s %9s %10s %13s %13s %13s %6s %8s %8s\n", "card", "Max (s/s)", "1x ratio",
                "as played", "CPU/played s", "decode alone", "as played", "late", "dropped", "peak MB");
    for (const CardFigures& f : all)
        std::printf("%-8s %10.1f %9.2f %10.2f %13.3f %13.3f %13.3f %6ld %8ld %8.0f\n", f.name.c_str(),
                    f.max_rate, f.ratio, f.paced_per_second > 0 ? f.cpu_per_second / f.paced_per_second : 0.0,
                    f.cpu_per_second, f.decode_per_second, f.paced_per_second, f.late, f.dropped,
                    f.peak_kib / 1024.0);
    return 0;
}
