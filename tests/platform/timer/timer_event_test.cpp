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
    std::atomic<int> ticks{0};
    const auto start = Clock::now();
    TimerEvent timer(1, TimerEvent::Kind::periodic, [&] { ticks.fetch_add(1); });
    std::this_thread::sleep_for(300ms);
    timer.kill();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Never more ticks than milliseconds; a loaded machine may lag, but not by most of them.
    EXPECT_LE(ticks.load(), elapsed + 1);
    EXPECT_GE(ticks.load(), elapsed / 4);
}

TEST(TimerEvent, OneShotCallsBackOnce) {
    std::atomic<int> ticks{0};
    TimerEvent timer(20, TimerEvent::Kind::one_shot, [&] { ticks.fetch_add(1); });
    const auto deadline = Clock::now() + 5s;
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
    const auto deadline = Clock::now() + 5s;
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
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(TimerEvent, DeviceCapsAllowOneMillisecond) {
    const plat::TimerCaps caps = plat::timer_get_dev_caps();
    EXPECT_EQ(caps.period_min, 1u);
    EXPECT_GE(caps.period_max, 1000u);
}

} // namespace
