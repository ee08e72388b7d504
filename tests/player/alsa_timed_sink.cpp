// A sound card for ALSA's plugin loader, for the tests: it takes samples at the rate it was set
// to, in real time, and underruns as a card does when its writer falls behind.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

namespace {

// State of one opened PCM: the ioplug header sits inside it and points back through private_data,
// so each callback recovers it with sink_of.
struct TimedSink {
    snd_pcm_ioplug_t io{};
    std::int64_t start_ns = 0;
    snd_pcm_uframes_t written = 0; // frames handed over since start
    bool running = false;
};

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

TimedSink* sink_of(snd_pcm_ioplug_t* io) {
    return static_cast<TimedSink*>(io->private_data);
}

int sink_start(snd_pcm_ioplug_t* io) {
    TimedSink* s = sink_of(io);
    s->start_ns = now_ns();
    s->running = true;
    return 0;
}

int sink_stop(snd_pcm_ioplug_t* io) {
    sink_of(io)->running = false;
    return 0;
}

int sink_prepare(snd_pcm_ioplug_t* io) {
    TimedSink* s = sink_of(io);
    // Clearing written together with running means a restart after an underrun measures against
    // frames written since that start only.
    s->running = false;
    s->written = 0;
    return 0;
}

snd_pcm_sframes_t sink_pointer(snd_pcm_ioplug_t* io) {
    TimedSink* s = sink_of(io);
    // Before start, or after stop or prepare, the play position stays at 0 and no underrun is
    // reported.
    if (!s->running) {
        return 0;
    }
    // Frames a real card would have played since start at the set rate; for example, 0.25 s after
    // start at 8000 Hz gives 2000.
    const auto played =
        static_cast<snd_pcm_uframes_t>((now_ns() - s->start_ns) * std::int64_t{io->rate} / 1000000000);
    if (played > s->written) {
        return -EPIPE; // everything written has been played: the card ran dry
    }
    // The position wraps at the ring's size; with a 1600-frame buffer, 2000 frames played gives
    // 400.
    return static_cast<snd_pcm_sframes_t>(played % io->buffer_size);
}

snd_pcm_sframes_t sink_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                                snd_pcm_uframes_t size) {
    // The samples themselves are dropped; only the frame count is kept, for sink_pointer to
    // compare against.
    sink_of(io)->written += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int sink_poll_revents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
    std::uint64_t ticks = 0;
    // Reading the timer clears its expiry count so the descriptor is not left readable; the result
    // is ignored and room to write is always reported.
    [[maybe_unused]] const auto n = read(io->poll_fd, &ticks, sizeof ticks);
    *revents = POLLOUT;
    return 0;
}

int sink_close(snd_pcm_ioplug_t* io) {
    TimedSink* s = sink_of(io);
    close(io->poll_fd);
    delete s;
    return 0;
}

// The table is built once, and any callback not set here stays null.
const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = sink_start;
    c.stop = sink_stop;
    c.pointer = sink_pointer;
    c.transfer = sink_transfer;
    c.close = sink_close;
    c.prepare = sink_prepare;
    c.poll_revents = sink_poll_revents;
    return c;
}();

} // namespace

extern "C" {

// Entry point for a PCM of type trevik_timed. It accepts playback only, allocates the sink with
// its 5 ms timer, and registers it with ioplug. It then limits the hardware to interleaved signed
// 16-bit little-endian, 1 to 2 channels, 8000 to 48000 Hz, periods of 64 bytes to 64 KiB and 2 to
// 64 periods.
SND_PCM_PLUGIN_DEFINE_FUNC(trevik_timed) {
    (void)root;
    (void)conf;
    if (stream != SND_PCM_STREAM_PLAYBACK) {
        return -EINVAL;
    }
    auto* s = new (std::nothrow) TimedSink;
    if (s == nullptr) {
        return -ENOMEM;
    }
    // The poll descriptor wakes the writer every 5 ms to look for room.
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec every{{0, 5000000}, {0, 5000000}};
    // If timerfd_create fails, timerfd_settime is never called, so errno holds the cause from
    // whichever call failed.
    if (timer < 0 || timerfd_settime(timer, 0, &every, nullptr) < 0) {
        delete s;
        return -errno;
    }
    s->io.version = SND_PCM_IOPLUG_VERSION;
    s->io.name = "trevik timed sink";
    s->io.callback = &kCallbacks;
    s->io.private_data = s;
    s->io.poll_fd = timer;
    s->io.poll_events = POLLIN;
    int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
    if (err < 0) {
        close(timer);
        delete s;
        return err;
    }
    const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        // Once created, the PCM is torn down through ioplug, which ends in sink_close, closing the
        // timer and freeing the sink.
        snd_pcm_ioplug_delete(&s->io);
        return err;
    }
    *pcmp = s->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(trevik_timed);

} // extern "C"
