// A counting semaphore with a maximum, as the player's buffer ring uses it: a count is taken with
// a time-out and given back from another thread; a release beyond the maximum is refused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

class Semaphore {
public:
    Semaphore(std::int32_t initial, std::int32_t maximum) : m_count(initial), m_maximum(maximum) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // True when a count was taken within the time-out.
    bool try_acquire_for(std::chrono::microseconds timeout) {
        std::unique_lock lock(m_lock);
        if (!m_wake.wait_for(lock, timeout, [&] { return m_count > 0; }))
            return false;
        --m_count;
        return true;
    }
    // False (and nothing changes) when the count is already at its maximum.
    bool release() {
        {
            std::lock_guard guard(m_lock);
            if (m_count >= m_maximum)
                return false;
            ++m_count;
        }
        m_wake.notify_one();
        return true;
    }
    std::int32_t count() const {
        std::lock_guard guard(m_lock);
        return m_count;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::int32_t m_count;
    const std::int32_t m_maximum;
};

} // namespace plat
