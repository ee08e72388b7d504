// The control's one-millisecond timer: it counts ticks and, once a second, reports the pictures
// the decode threads produced in that second to the control window (WM_ZUR_IPS). The report is
// posted, never waited for, so that the timer thread cannot hold up a window that is destroying
// the timer.
#pragma once

#include "platform/timer/timer_event.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace nivora {

// The once-a-second report to the control window: wParam = pictures decoded in that second.
inline constexpr int WM_ZUR_IPS = 0x0400 + 210;

class CMMTimer {
public:
    // Hands a message to the control window's queue (PostMessage); must return at once.
    using PostMessage = std::function<void(int message, std::uintptr_t wparam, std::intptr_t lparam)>;

    static constexpr std::uint64_t kTicksPerReport = 1000;

    // resolution in milliseconds, clamped into what the timer device allows (0: its smallest).
    CMMTimer(std::uint32_t resolution, PostMessage post);
    // Kills the timer; a tick that is running ends first, and no report comes after.
    ~CMMTimer();
    CMMTimer(const CMMTimer&) = delete;
    CMMTimer& operator=(const CMMTimer&) = delete;

    // Clears the counters and starts the timer event: the first tick after `delay` ms, then every
    // `delay` ms unless one_shot. False when it could not start.
    bool Start(std::uint32_t delay, bool one_shot);
    // Runs on the timer thread.
    void OnTick() { OnTicks(1); }
    // n ticks at once: the report comes when the count passes a multiple of kTicksPerReport. A
    // periodic timer is woken once per report and counts that second's ticks in one call, so that
    // it costs nothing between reports.
    void OnTicks(std::uint64_t n);
    // Called by the decode threads for every decoded picture.
    void add_picture() { m_pictures.fetch_add(1); }

    std::uint64_t ticks() const { return m_ticks.load(); }
    std::uint32_t period() const { return m_period; }

private:
    std::mutex m_lock; // guards starting and killing the timer event
    std::atomic<std::uint64_t> m_ticks{0};
    std::atomic<std::int32_t> m_pictures{0};
    const PostMessage m_post;
    std::uint32_t m_period = 0;
    bool m_period_begun = false;
    std::unique_ptr<plat::TimerEvent> m_event;
};

} // namespace nivora
