/*
 * Checks formats, manages the prepared and in-queue flags of buffer headers, and picks a backend.
 * wave_out_open validates the format, chooses ALSA or the null device, and leaves the device in
 * its out parameter. prepare must come before write, and finish is how a backend hands a buffer
 * back. unprepare is refused while the buffer is queued.
 */
#include "platform/audio/wave_out.h"

#include "platform/audio/alsa_wave_out.h"
#include "platform/audio/null_wave_out.h"

#include <cstdlib>
#include <cstring>

namespace plat {

bool wave_format_supported(const WaveFormat& f) {
    if (f.channels < 1 || f.channels > 2)
        return false;
    if (f.samples_per_sec < 1000 || f.samples_per_sec > 192000)
        return false;
    switch (f.format_tag) {
    case WAVE_FORMAT_PCM:
        if (f.bits_per_sample != 8 && f.bits_per_sample != 16)
            return false;
        break;
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
        if (f.bits_per_sample != 8)
            return false;
        break;
    default:
        return false;
    }
    // For example, stereo 16-bit at 44100 gives a block of 4, so block_align must be 4 and
    // avg_bytes_per_sec must be 176400.
    const std::uint32_t block = f.channels * (f.bits_per_sample / 8u);
    return f.block_align == block && f.avg_bytes_per_sec == f.samples_per_sec * block;
}

MmResult WaveOut::prepare(WaveHeader& header) {
    if (header.data == nullptr || header.buffer_length == 0)
        return MmResult::error;
    if (header.flags.load() & WHDR_INQUEUE)
        return MmResult::still_playing;
    header.flags.fetch_or(WHDR_PREPARED);
    return MmResult::ok;
}

MmResult WaveOut::unprepare(WaveHeader& header) {
    if (header.flags.load() & WHDR_INQUEUE)
        return MmResult::still_playing;
    header.flags.fetch_and(~WHDR_PREPARED);
    return MmResult::ok;
}

MmResult WaveOut::set_volume(std::uint32_t volume) {
    m_volume.store(volume);
    return MmResult::ok;
}

void WaveOut::finish(WaveHeader& header) {
    std::uint32_t flags = header.flags.load();
    // Clears WHDR_INQUEUE and sets WHDR_DONE in one atomic step before the callback, so the
    // callback already sees the buffer as done and not queued.
    while (!header.flags.compare_exchange_weak(flags, (flags & ~WHDR_INQUEUE) | WHDR_DONE)) {
    }
    if (m_proc)
        m_proc(WaveOutMessage::done, &header);
}

MmResult wave_out_open(std::unique_ptr<WaveOut>& device, const WaveFormat& format, WaveOutProc proc,
                       WaveOutBackend backend, std::string* fallback) {
    // The device is emptied first, so it stays empty on every failure.
    device.reset();
    if (fallback != nullptr)
        fallback->clear();
    if (!wave_format_supported(format))
        return MmResult::bad_format;
    if (backend == WaveOutBackend::automatic) {
        // Only automatic reads TREVIK_AUDIO; an explicit backend is kept as given.
        const char* choice = std::getenv("TREVIK_AUDIO");
        if (choice != nullptr && std::strcmp(choice, "null") == 0)
            backend = WaveOutBackend::null;
    }
    if (backend != WaveOutBackend::null) {
        const MmResult result = AlsaWaveOut::open(device, format, proc, fallback);
        // With automatic, an ALSA failure falls through to the null device and fallback keeps
        // ALSA's reason. With alsa, the failure is returned and fallback is cleared.
        if (result == MmResult::ok || backend == WaveOutBackend::alsa) {
            if (fallback != nullptr)
                fallback->clear();
            return result;
        }
    }
    // proc went to ALSA as a by-value copy, so it is still here to move into the null device.
    device = std::make_unique<NullWaveOut>(format, std::move(proc), NullWaveOut::Options{});
    return MmResult::ok;
}

} // namespace plat
