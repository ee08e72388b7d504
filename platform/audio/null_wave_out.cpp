#include "platform/audio/null_wave_out.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace plat {

namespace {

// The device thread looks at reset and close at least this often while it plays.
constexpr std::int64_t kSliceNs = 5'000'000;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

NullWaveOut::NullWaveOut(const WaveFormat& format, WaveOutProc proc, Options options)
    : QueuedWaveOut(format, std::move(proc)), m_options(options) {
    start_thread();
}

NullWaveOut::~NullWaveOut() {
    stop_thread();
}

MmResult NullWaveOut::write(WaveHeader& header) {
    const MmResult result = QueuedWaveOut::write(header);
    if (result == MmResult::ok && m_options.record) {
        std::lock_guard guard(m_record_lock);
        m_lengths.push_back(header.buffer_length);
        m_bytes.insert(m_bytes.end(), header.data, header.data + header.buffer_length);
    }
    return result;
}

void NullWaveOut::release(int count) {
    m_release.fetch_add(count);
}

std::vector<std::uint32_t> NullWaveOut::written_lengths() const {
    std::lock_guard guard(m_record_lock);
    return m_lengths;
}

std::vector<std::uint8_t> NullWaveOut::written_bytes() const {
    std::lock_guard guard(m_record_lock);
    return m_bytes;
}

void NullWaveOut::play(const std::uint8_t*, std::size_t length) {
    if (m_options.hold) {
        for (;;) {
            int credits = m_release.load();
            if (credits > 0 && m_release.compare_exchange_weak(credits, credits - 1))
                return;
            if (cancelled())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Buffers follow each other without gaps, as on a sound card: each ends one play time after
    // the previous one, or after now when the device ran dry.
    const std::uint32_t rate = std::max<std::uint32_t>(format().avg_bytes_per_sec, 1);
    const auto duration = static_cast<std::int64_t>(length) * 1'000'000'000 / rate;
    const std::int64_t end = std::max(now_ns(), m_clock_ns) + duration;
    for (;;) {
        const std::int64_t now = now_ns();
        if (now >= end)
            break;
        if (cancelled()) {
            m_clock_ns = now;
            return;
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(end - now, kSliceNs)));
    }
    m_clock_ns = end;
}

} // namespace plat
