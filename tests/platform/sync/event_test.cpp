/*
 * Checks the event type and wait_any using zero-timeout polls, a timed wait and other threads. A
 * manual event stays signalled until reset. An automatic event is cleared by the wait it releases.
 * wait_any answers the lowest signalled index and clears only that event, and only if it is
 * automatic. The threaded cases show that a wait wakes on a set from another thread, and that four
 * sets on one automatic event release four waiters, one each.
 */
#include "platform/sync/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using plat::Event;

TEST(Event, ManualResetStaysSignalledUntilReset) {
    Event e(Event::Reset::manual);
    // A zero timeout polls: the wait answers at once, whether the event is signalled or not.
    EXPECT_FALSE(e.wait(0ms));
    e.set();
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_TRUE(e.wait(0ms));
    e.reset();
    EXPECT_FALSE(e.wait(0ms));
}

TEST(Event, AutomaticResetReleasesOneWait) {
    Event e(Event::Reset::automatic, true);
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait(0ms));
}

TEST(WaitAny, AnswersTheLowestSignalledIndexAndResetsOnlyAnAutomaticEvent) {
    Event stop(Event::Reset::manual);
    Event go(Event::Reset::automatic);
    Event other(Event::Reset::automatic);
    go.set();
    other.set();
    // go and other are both set, so index 1 wins as the lowest signalled; other, at index 2, is
    // left untouched.
    EXPECT_EQ(plat::wait_any({&stop, &go, &other}, 0ms), 1);
    EXPECT_FALSE(go.is_set());
    EXPECT_TRUE(other.is_set()) << "only the answered event is reset";
    stop.set();
    EXPECT_EQ(plat::wait_any({&stop, &go, &other}, 0ms), 0);
    EXPECT_TRUE(stop.is_set()) << "a manual event stays signalled";
    // Because stop is manual and still set, the same call answers 0 again.
    EXPECT_EQ(plat::wait_any({&stop, &go, &other}, 0ms), 0);
}

TEST(WaitAny, TimesOutWhenNothingIsSignalled) {
    Event a(Event::Reset::manual);
    Event b(Event::Reset::automatic);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plat::wait_any({&a, &b}, 20ms), plat::kWaitTimeout);
    // The timed-out call must have waited for the whole timeout, not returned early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(WaitAny, WakesWhenAnotherThreadSignals) {
    Event a(Event::Reset::manual);
    Event b(Event::Reset::automatic);
    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        b.set();
    });
    EXPECT_EQ(plat::wait_any({&a, &b}, plat::kInfinite), 1);
    setter.join();
    EXPECT_FALSE(b.is_set());
}

TEST(WaitAny, ManyWaitersOnOneAutomaticEventEachTakeOneSignal) {
    Event e(Event::Reset::automatic);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.wait(30s))
                ++released;
        });
    // Each set waits up to 30 s until one more waiter is released, so a set never lands on an
    // event that is still signalled; otherwise two sets could merge into a single release and the
    // count would fall short of 4.
    for (int i = 0; i < 4; ++i) {
        e.set();
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (released.load() <= i && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 4);
}

} // namespace
