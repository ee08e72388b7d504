// The part both backends share: a queue of written buffers and the device thread that plays them
// in order, hands each back, and answers reset and close.
#pragma once

#include "platform/audio/wave_out.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace plat {

class QueuedWaveOut : public WaveOut {
public:
    MmResult write(WaveHeader& header) override;
    MmResult reset() override;
    MmResult close() override;
    // Buffers written and not yet handed back.
    std::size_t queued_count() const;

protected:
    QueuedWaveOut(const WaveFormat& format, WaveOutProc proc) : WaveOut(format, std::move(proc)) {}
    // A derived device calls stop_thread in its destructor, before its own members go.
    ~QueuedWaveOut() override = default;
    void start_thread();
    // Stops the device thread at once; queued buffers are dropped without callbacks.
    void stop_thread();
    // Runs on the device thread: plays one buffer and returns when it has been played, or early
    // once cancelled() turns true (then whatever the device still holds is dropped).
    virtual void play(const std::uint8_t* data, std::size_t length) = 0;
    bool cancelled() const { return m_cancel.load(); }

private:
    void run();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<WaveHeader*> m_queue;
    WaveHeader* m_current = nullptr; // being played by the device thread
    bool m_quit = false;
    bool m_closed = false;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

} // namespace plat
