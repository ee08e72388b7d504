#include "platform/audio/alsa_wave_out.h"

#include "platform/audio/sample_convert.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>

namespace plat {

namespace {

// How much sound the card holds ahead of the player; the player's own ring adds to it.
constexpr unsigned kLatencyUs = 200'000;
// The longest the device thread waits for room before it looks at reset and close again.
constexpr int kWaitMs = 10;

} // namespace

MmResult AlsaWaveOut::open(std::unique_ptr<WaveOut>& device, const WaveFormat& format, WaveOutProc proc,
                           std::string* error) {
    const char* chosen = std::getenv("TREVIK_ALSA_DEVICE");
    const bool from_environment = chosen != nullptr && *chosen != '\0';
    const char* name = from_environment ? chosen : "default";
    const auto fail = [&](const char* step, int code) {
        if (error != nullptr)
            *error = std::string("the sound device \"") + name + "\"" +
                     (from_environment ? " (TREVIK_ALSA_DEVICE)" : "") + " " + step + ": " +
                     snd_strerror(code);
        return MmResult::no_device;
    };
    snd_pcm_t* pcm = nullptr;
    if (const int code = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); code < 0)
        return fail("cannot be opened", code);
    if (const int code = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                            format.channels, format.samples_per_sec, 1, kLatencyUs);
        code < 0) {
        snd_pcm_close(pcm);
        return fail("does not take the sound's format", code);
    }
    device.reset(new AlsaWaveOut(format, std::move(proc), pcm));
    return MmResult::ok;
}

AlsaWaveOut::AlsaWaveOut(const WaveFormat& format, WaveOutProc proc, _snd_pcm* pcm)
    : QueuedWaveOut(format, std::move(proc)), m_pcm(pcm) {
    start_thread();
}

AlsaWaveOut::~AlsaWaveOut() {
    stop_thread();
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
}

void AlsaWaveOut::play(const std::uint8_t* data, std::size_t length) {
    convert_to_s16(format(), data, length, volume(), m_samples);
    const std::size_t channels = format().channels;
    std::size_t done = 0;
    const std::size_t frames = m_samples.size() / channels;
    while (done < frames) {
        if (cancelled()) {
            snd_pcm_drop(m_pcm);
            snd_pcm_prepare(m_pcm);
            return;
        }
        const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, m_samples.data() + done * channels, frames - done);
        if (n == -EAGAIN) {
            snd_pcm_wait(m_pcm, kWaitMs);
            continue;
        }
        if (n < 0) {
            // An underrun (the host sent nothing for a while) or a suspend: recover and go on;
            // a device that cannot recover loses this buffer.
            if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0)
                return;
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace plat
