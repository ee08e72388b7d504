// The ALSA backend: the sound card's default device, fed signed 16-bit samples converted from
// the buffer's format with the volume applied, written without blocking so that reset and close
// are answered within a few milliseconds.
#pragma once

#include "platform/audio/queued_wave_out.h"

#include <string>
#include <vector>

struct _snd_pcm;

namespace plat {

class AlsaWaveOut final : public QueuedWaveOut {
public:
    // no_device when ALSA has no playback device (the name comes from TREVIK_ALSA_DEVICE,
    // "default" unless set); error then names the device and ALSA's reason.
    static MmResult open(std::unique_ptr<WaveOut>& device, const WaveFormat& format, WaveOutProc proc,
                         std::string* error = nullptr);
    ~AlsaWaveOut() override;
    std::string_view backend_name() const override { return "alsa"; }

protected:
    void play(const std::uint8_t* data, std::size_t length) override;

private:
    AlsaWaveOut(const WaveFormat& format, WaveOutProc proc, _snd_pcm* pcm);

    _snd_pcm* m_pcm;
    std::vector<std::int16_t> m_samples; // device thread only
};

} // namespace plat
