// Audio output in place of winmm's waveOut: a device is opened for one format with a callback,
// takes prepared buffers in order, plays them and hands each back through the callback (done)
// on the device's own thread. Two backends: ALSA, and a null device that plays into nothing at
// the format's pace, used when no sound device opens (as on a build server).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace plat {

enum class MmResult {
    ok,
    error,         // the device failed
    bad_format,    // a format no backend can play
    no_device,     // no device could be opened
    still_playing, // the buffer (or a buffer of the device) is queued
    unprepared,    // the buffer was not prepared
};

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_ALAW = 6;
inline constexpr std::uint16_t WAVE_FORMAT_MULAW = 7;

struct WaveFormat {
    std::uint16_t format_tag = WAVE_FORMAT_PCM;
    std::uint16_t channels = 1;
    std::uint32_t samples_per_sec = 8000;
    std::uint32_t avg_bytes_per_sec = 8000;
    std::uint16_t block_align = 1;
    std::uint16_t bits_per_sample = 8;
};

// True for what the backends play: 8- or 16-bit PCM, 8-bit mu-law or A-law; one or two channels;
// block alignment and byte rate consistent with the rest.
bool wave_format_supported(const WaveFormat& format);

// Header flags, as waveOut keeps them.
inline constexpr std::uint32_t WHDR_DONE = 0x01;
inline constexpr std::uint32_t WHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

struct WaveHeader {
    std::uint8_t* data = nullptr;
    std::uint32_t buffer_length = 0;
    // Written by the host and by the device thread.
    std::atomic<std::uint32_t> flags{0};
};

enum class WaveOutMessage { open, close, done };
// The device callback. `done` comes on the device's thread once per written buffer (played, or
// returned by reset), after the buffer has left the queue.
using WaveOutProc = std::function<void(WaveOutMessage, WaveHeader*)>;

class WaveOut {
public:
    virtual ~WaveOut() = default;
    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;

    MmResult prepare(WaveHeader& header);
    // still_playing while the buffer is queued.
    MmResult unprepare(WaveHeader& header);
    // Queues a prepared buffer behind the others.
    virtual MmResult write(WaveHeader& header) = 0;
    // Stops playing and returns every queued buffer (each with its done callback) before answering.
    virtual MmResult reset() = 0;
    // Low word left, high word right, 0..0xFFFF each; a mono device uses the low word.
    virtual MmResult set_volume(std::uint32_t volume);
    std::uint32_t volume() const { return m_volume.load(); }
    // still_playing while buffers are queued; then the device closes and calls back `close`.
    // Destroying a device stops it whatever it holds, and no callback comes after that.
    virtual MmResult close() = 0;
    virtual std::string_view backend_name() const = 0;
    const WaveFormat& format() const { return m_format; }

protected:
    WaveOut(const WaveFormat& format, WaveOutProc proc) : m_format(format), m_proc(std::move(proc)) {}
    // Marks a buffer played and tells the owner.
    void finish(WaveHeader& header);
    void notify(WaveOutMessage message) {
        if (m_proc)
            m_proc(message, nullptr);
    }

private:
    const WaveFormat m_format;
    const WaveOutProc m_proc;
    std::atomic<std::uint32_t> m_volume{0xFFFFFFFFu};
};

enum class WaveOutBackend {
    automatic, // ALSA's default device; the null device when that does not open, or when the
               // environment variable TREVIK_AUDIO is "null"
    alsa,
    null,
};

// Opens a device for `format` (waveOutOpen with WAVE_MAPPER). bad_format for a format no backend
// plays; no_device when the chosen backend has no device. When the automatic choice falls back to
// the null device because ALSA's device did not open, fallback (when given) says why; it is
// emptied otherwise.
MmResult wave_out_open(std::unique_ptr<WaveOut>& device, const WaveFormat& format, WaveOutProc proc,
                       WaveOutBackend backend = WaveOutBackend::automatic, std::string* fallback = nullptr);

} // namespace plat
