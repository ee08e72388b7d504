// The timer thread: a periodic event ticks about once a millisecond, a one-shot event once, and
// killing it stops it for good, waits for a running callback and answers promptly.
#include "platform/timer/timer_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plat::TimerEvent;

TEST(TimerEvent, PeriodicTicksFollowTheClock) {
    // Never more ticks than milliseconds in any window. A loaded machine may starve the timer
    // thread for a while, so the lower bound needs only one window of several to hold.
    bool kept_pace = false;
    for (int window = 0; window < 8 && !kept_pace; ++window) {
        std::atomic<int> ticks{0};
        const auto start = Clock::now();
        TimerEvent timer(1, TimerEvent::Kind::periodic, [&] { ticks.fetch_add(1); });
        std::this_thread::sleep_for(300ms);
        timer.kill();
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_LE(ticks.load(), elapsed + 1) << "window " << window;
        kept_pace = ticks.load() >= elapsed / 4;
    }
    EXPECT_TRUE(kept_pace) << "the timer fell behind by most of its ticks in every window";
}

TEST(TimerEvent, OneShotCallsBackOnce) {
    std::atomic<int> ticks{0};
    TimerEvent timer(20, TimerEvent::Kind::one_shot, [&] { ticks.fetch_add(1); });
    const auto deadline = Clock::now() + 30s;
    while (ticks.load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks.load(), 1);
}

TEST(TimerEvent, KillWaitsForTheRunningCallbackAndStopsLaterOnes) {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    TimerEvent timer(1, TimerEvent::Kind::periodic, [&] {
        started.fetch_add(1);
        std::this_thread::sleep_for(50ms);
        finished.fetch_add(1);
    });
    while (started.load() == 0)
        std::this_thread::sleep_for(1ms);
    timer.kill();
    EXPECT_EQ(started.load(), finished.load());
    const int after = started.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(started.load(), after);
}

TEST(TimerEvent, KillFromItsOwnCallbackDoesNotHang) {
    std::atomic<int> ticks{0};
    std::atomic<int> killed_at{0};
    std::atomic<TimerEvent*> self{nullptr};
    auto timer = std::make_unique<TimerEvent>(1, TimerEvent::Kind::periodic, [&] {
        const int n = ticks.fetch_add(1) + 1;
        if (TimerEvent* t = self.load()) {
            killed_at.store(n);
            t->kill();
        }
    });
    self.store(timer.get());
    const auto deadline = Clock::now() + 30s;
    while (killed_at.load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(killed_at.load(), 0);
    EXPECT_EQ(ticks.load(), killed_at.load());
    timer.reset();
}

TEST(TimerEvent, ALongPeriodIsKilledPromptly) {
    auto timer = std::make_unique<TimerEvent>(60000, TimerEvent::Kind::periodic, [] {});
    const auto start = Clock::now();
    timer.reset();
    // Far below the period, generous for a loaded machine.
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(TimerEvent, DeviceCapsAllowOneMillisecond) {
    const plat::TimerCaps caps = plat::timer_get_dev_caps();
    EXPECT_EQ(caps.period_min, 1u);
    EXPECT_GE(caps.period_max, 1000u);
}

} // namespace
