// The one-millisecond timer: a report every thousandth tick with the pictures counted since the
// last one, and a timer that stops cleanly while reports are being made.
#include "player/mm_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nivora::CMMTimer;

struct Posted {
    int message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

// Collects posted messages under a lock, because a started timer posts from its own thread. copy()
// hands back a snapshot, so the test reads without racing the poster.
struct Mailbox {
    std::mutex lock;
    std::vector<Posted> posted;
    CMMTimer::PostMessage post() {
        return [this](int m, std::uintptr_t w, std::intptr_t l) {
            std::lock_guard guard(lock);
            posted.push_back({m, w, l});
        };
    }
    std::vector<Posted> copy() {
        std::lock_guard guard(lock);
        return posted;
    }
};

// Seven pictures are added; then 999 ticks post nothing, and the thousandth tick posts WM_ZUR_IPS
// with wparam 7 and lparam 0.
TEST(CMMTimer, EveryThousandthTickReportsThePicturesOfThatSecond) {
    Mailbox box;
    CMMTimer timer(0, box.post());
    EXPECT_EQ(timer.period(), 1u);
    for (int i = 0; i < 7; ++i)
        timer.add_picture();
    for (int i = 0; i < 999; ++i)
        timer.OnTick();
    EXPECT_TRUE(box.copy().empty());
    timer.OnTick();
    ASSERT_EQ(box.copy().size(), 1u);
    EXPECT_EQ(box.copy()[0].message, nivora::WM_ZUR_IPS);
    EXPECT_EQ(box.copy()[0].wparam, 7u);
    EXPECT_EQ(box.copy()[0].lparam, 0);

    // The count starts again from zero.
    timer.add_picture();
    for (int i = 0; i < 1000; ++i)
        timer.OnTick();
    for (int i = 0; i < 1000; ++i)
        timer.OnTick();
    const auto posted = box.copy();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[1].wparam, 1u);
    EXPECT_EQ(posted[2].wparam, 0u);
    EXPECT_EQ(timer.ticks(), 3000u);
}

// Batches post once when the running total crosses a thousand. 999 then 2 reach 1001 and post; 0
// then 998 reach 1999 and post nothing; 1000 more reach 2999 and post the second report.
TEST(CMMTimer, TicksCountedInBatchesReportOncePerThousand) {
    Mailbox box;
    CMMTimer timer(0, box.post());
    timer.add_picture();
    timer.OnTicks(999);
    EXPECT_TRUE(box.copy().empty());
    timer.OnTicks(2); // passes 1000
    ASSERT_EQ(box.copy().size(), 1u);
    EXPECT_EQ(box.copy()[0].wparam, 1u);
    timer.OnTicks(0);
    timer.OnTicks(998); // reaches 1999
    EXPECT_EQ(box.copy().size(), 1u);
    timer.OnTicks(1000); // passes 2000
    EXPECT_EQ(box.copy().size(), 2u);
    EXPECT_EQ(timer.ticks(), 2999u);
}

// A resolution of 0 becomes 1, a resolution of 5 is kept, and a huge one is cut to the device's
// period_max.
TEST(CMMTimer, ResolutionIsClampedToTheDevice) {
    EXPECT_EQ(CMMTimer(0, {}).period(), 1u);
    EXPECT_EQ(CMMTimer(5, {}).period(), 5u);
    EXPECT_EQ(CMMTimer(5000000, {}).period(), plat::timer_get_dev_caps().period_max);
}

// A started timer runs in real time. Its first report, carrying the three pictures, must come
// within 30 s and after at least 1000 ticks, and once the timer is destroyed it posts nothing more
// for 1.1 s.
TEST(CMMTimer, RunningTimerReportsOnceASecondAndStopsWhenDestroyed) {
    Mailbox box;
    auto timer = std::make_unique<CMMTimer>(0, box.post());
    ASSERT_TRUE(timer->Start(1, false));
    for (int i = 0; i < 3; ++i)
        timer->add_picture();
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (box.copy().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    const auto first = box.copy();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].wparam, 3u);
    EXPECT_GE(timer->ticks(), 1000u);
    timer.reset();
    const std::size_t after = box.copy().size();
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(box.copy().size(), after);
}

// The report sleeps for 100 ms. Destroying the timer while that report runs must wait for it to
// finish, so report_done is already set when reset returns.
TEST(CMMTimer, DestroyingTheTimerDuringAReportWaitsForItOnly) {
    std::atomic<bool> in_report{false};
    std::atomic<bool> report_done{false};
    auto timer = std::make_unique<CMMTimer>(0, [&](int, std::uintptr_t, std::intptr_t) {
        in_report.store(true);
        std::this_thread::sleep_for(100ms);
        report_done.store(true);
    });
    ASSERT_TRUE(timer->Start(1, false));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!in_report.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(in_report.load());
    timer.reset();
    EXPECT_TRUE(report_done.load());
}

} // namespace
