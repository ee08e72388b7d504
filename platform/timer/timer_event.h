// The multimedia timer in place of timeSetEvent: a thread of its own that calls back at a fixed
// period. Deadlines are absolute on the monotonic clock, so the period does not drift with the
// time the callback takes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

// The periods the timer thread can keep, in milliseconds (timeGetDevCaps).
struct TimerCaps {
    std::uint32_t period_min = 1;
    std::uint32_t period_max = 1000000;
};
TimerCaps timer_get_dev_caps();

class TimerEvent {
public:
    enum class Kind { periodic, one_shot };
    using Callback = std::function<void()>;

    // Calls `callback` on the timer thread `delay_ms` after the start and, when periodic, every
    // `delay_ms` after that. A delay below one millisecond counts as one.
    TimerEvent(std::uint32_t delay_ms, Kind kind, Callback callback);
    // Kills the timer.
    ~TimerEvent();
    TimerEvent(const TimerEvent&) = delete;
    TimerEvent& operator=(const TimerEvent&) = delete;

    // Stops the timer: no callback starts after this returns, and a callback that was running has
    // ended (unless kill is called from the callback itself, which only stops later calls).
    void kill();
    std::uint32_t delay_ms() const { return m_delay_ms; }

    // When the thread falls this far behind (a suspended machine, a long callback) it starts
    // counting again from now instead of calling back for every missed period at once.
    static constexpr std::uint32_t kMaxLagMs = 1000;

private:
    struct State {
        std::atomic<bool> stop{false};
        // Wakes the sleeping thread at once when the timer is killed.
        std::mutex lock;
        std::condition_variable wake;
        Callback callback;
    };
    static void run(std::shared_ptr<State> state, std::uint32_t delay_ms, Kind kind);

    const std::uint32_t m_delay_ms;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace plat
