#include "platform/timer/timer_event.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace plat {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// The last stretch of a wait is slept on the monotonic clock itself, for an exact deadline.
constexpr std::int64_t kSliceNs = 10 * kNsPerMs;

std::int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

void sleep_until_ns(std::int64_t deadline) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(deadline % kNsPerSecond);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

TimerCaps timer_get_dev_caps() {
    return TimerCaps{};
}

TimerEvent::TimerEvent(std::uint32_t delay_ms, Kind kind, Callback callback)
    : m_delay_ms(delay_ms == 0 ? 1 : delay_ms), m_state(std::make_shared<State>()) {
    m_state->callback = std::move(callback);
    m_thread = std::thread(&TimerEvent::run, m_state, m_delay_ms, kind);
}

TimerEvent::~TimerEvent() {
    kill();
}

void TimerEvent::kill() {
    {
        std::lock_guard guard(m_state->lock);
        m_state->stop.store(true);
    }
    m_state->wake.notify_all();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach(); // the thread holds its own share of the state and ends after this call
    else
        m_thread.join();
}

void TimerEvent::run(std::shared_ptr<State> state, std::uint32_t delay_ms, Kind kind) {
    const std::int64_t period = static_cast<std::int64_t>(delay_ms) * kNsPerMs;
    std::int64_t due = now_ns() + period;
    while (!state->stop.load()) {
        const std::int64_t now = now_ns();
        if (now < due) {
            if (due - now > kSliceNs) {
                // A long wait sleeps on the stop signal, so that kill answers at once without the
                // thread waking in between.
                std::unique_lock guard(state->lock);
                state->wake.wait_for(guard, std::chrono::nanoseconds(due - now - kSliceNs),
                                     [&] { return state->stop.load(); });
            } else {
                sleep_until_ns(due);
            }
            continue;
        }
        state->callback();
        if (kind == Kind::one_shot)
            return;
        due += period;
        if (now_ns() - due > static_cast<std::int64_t>(kMaxLagMs) * kNsPerMs)
            due = now_ns() + period;
    }
}

} // namespace plat
