// The device that plays into nothing: it takes each buffer for as long as the sound would last,
// so that a host that paces itself on finished buffers runs at the same speed as with a sound
// card. It can also hold its buffers until told to finish them, and keep what it was given.
#pragma once

#include "platform/audio/queued_wave_out.h"

#include <vector>

namespace plat {

class NullWaveOut final : public QueuedWaveOut {
public:
    struct Options {
        // Buffers finish only through release(), never by themselves.
        bool hold = false;
        // Keep the length and bytes of every written buffer.
        bool record = false;
    };

    NullWaveOut(const WaveFormat& format, WaveOutProc proc, Options options);
    ~NullWaveOut() override;

    MmResult write(WaveHeader& header) override;
    std::string_view backend_name() const override { return "null"; }

    // With hold: lets the next `count` buffers finish.
    void release(int count);
    // With record: the lengths of the written buffers in order, and all their bytes.
    std::vector<std::uint32_t> written_lengths() const;
    std::vector<std::uint8_t> written_bytes() const;

protected:
    void play(const std::uint8_t* data, std::size_t length) override;

private:
    const Options m_options;
    mutable std::mutex m_record_lock;
    std::vector<std::uint32_t> m_lengths;
    std::vector<std::uint8_t> m_bytes;
    std::atomic<int> m_release{0};
    std::int64_t m_clock_ns = 0; // device thread only: when the last buffer ends
};

} // namespace plat
