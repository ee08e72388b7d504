/*
 * Runs a device thread that takes written buffers off a queue in order, hands each to the derived
 * device's play, then marks it done and calls back. write, reset and close run on the caller's
 * thread and share the queue, the current buffer and the quit and closed flags under m_lock.
 * m_wake wakes the thread for new buffers and wakes reset once the current buffer is handed back.
 * start_thread runs after the derived device is built, and stop_thread runs before it goes.
 */
#include "platform/audio/queued_wave_out.h"

#include <vector>

namespace plat {

void QueuedWaveOut::start_thread() {
    m_thread = std::thread(&QueuedWaveOut::run, this);
    notify(WaveOutMessage::open);
}

void QueuedWaveOut::stop_thread() {
    {
        std::lock_guard guard(m_lock);
        m_quit = true;
        // Cancel makes a play in progress return early so the join below does not wait out the
        // buffer. Dropped buffers lose WHDR_INQUEUE but never gain WHDR_DONE.
        m_cancel.store(true);
        for (WaveHeader* h : m_queue)
            h->flags.fetch_and(~WHDR_INQUEUE);
        m_queue.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

MmResult QueuedWaveOut::write(WaveHeader& header) {
    if (!(header.flags.load() & WHDR_PREPARED))
        return MmResult::unprepared;
    std::lock_guard guard(m_lock);
    if (m_closed || m_quit)
        return MmResult::error;
    if (header.flags.load() & WHDR_INQUEUE)
        return MmResult::still_playing;
    std::uint32_t flags = header.flags.load();
    // One atomic step clears WHDR_DONE and sets WHDR_INQUEUE together. A failed compare reloads
    // flags and retries, so bits changed meanwhile by another thread survive.
    while (!header.flags.compare_exchange_weak(flags, (flags & ~WHDR_DONE) | WHDR_INQUEUE)) {
    }
    m_queue.push_back(&header);
    m_wake.notify_all();
    return MmResult::ok;
}

MmResult QueuedWaveOut::reset() {
    std::deque<WaveHeader*> returned;
    {
        std::unique_lock lock(m_lock);
        if (m_closed)
            return MmResult::error;
        // The queue is taken first, so the device thread cannot start another of these buffers
        // while the current one is cancelled.
        returned.swap(m_queue);
        if (m_current != nullptr) {
            m_cancel.store(true);
            // Returns only after run has called finish on the current buffer and cleared
            // m_current. Cancel is then lowered so later buffers play in full.
            m_wake.wait(lock, [&] { return m_current == nullptr; });
            m_cancel.store(false);
        }
    }
    for (WaveHeader* h : returned)
        finish(*h);
    return MmResult::ok;
}

MmResult QueuedWaveOut::close() {
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return MmResult::error;
        // Close refuses while any buffer is queued or playing, so the caller resets first.
        if (!m_queue.empty() || m_current != nullptr)
            return MmResult::still_playing;
        m_closed = true;
    }
    stop_thread();
    notify(WaveOutMessage::close);
    return MmResult::ok;
}

std::size_t QueuedWaveOut::queued_count() const {
    std::lock_guard guard(m_lock);
    // For example, two queued buffers and one playing give 3.
    return m_queue.size() + (m_current != nullptr ? 1 : 0);
}

void QueuedWaveOut::run() {
    for (;;) {
        WaveHeader* header = nullptr;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            header = m_queue.front();
            m_queue.pop_front();
            // Set under the lock, so reset and close see the buffer as in flight from the moment
            // it leaves the queue.
            m_current = header;
        }
        play(header->data, header->buffer_length);
        // The callback runs before the buffer stops counting as current, so that reset answers
        // only once every buffer it returns has been handed back.
        finish(*header);
        {
            std::lock_guard guard(m_lock);
            m_current = nullptr;
        }
        m_wake.notify_all();
    }
}

} // namespace plat
