// exit() while threads of the control run: the listed threads are stopped by an exit handler
// before the static objects made earlier (Qt's, in the viewer) are destroyed; an owner taken off
// the list is left alone. Each case ends its own process, as a death test.
#include "player/threads_at_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A thread that works until told to stop, as the render thread does.
struct Worker {
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::thread thread;
    void start() {
        thread = std::thread([this] {
            running = true;
            while (!stop)
                std::this_thread::sleep_for(1ms);
            running = false;
        });
        while (!running)
            std::this_thread::sleep_for(1ms);
    }
    void join() {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

// Stands for a static object the worker uses, made before the worker started: when exit()
// destroys it, the worker must have ended.
struct StaticObject {
    const Worker* worker = nullptr;
    ~StaticObject() {
        if (worker != nullptr && worker->running) {
            std::fputs("a listed thread still ran when the static objects went\n", stderr);
            std::_Exit(3);
        }
    }
};

class ThreadsAtExitTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadsAtExitTest, ExitStopsListedThreadsBeforeEarlierStaticObjectsGo) {
    EXPECT_EXIT(
        {
            static StaticObject used;
            // Never destroyed: exit() does not unwind, as in the viewer.
            auto* worker = new Worker;
            worker->start();
            used.worker = worker;
            nivora::ThreadsAtExit::add(worker, [worker] { worker->join(); });
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
}

TEST_F(ThreadsAtExitTest, AnOwnerTakenOffTheListIsNotStoppedAtExit) {
    EXPECT_EXIT(
        {
            int owner = 0;
            nivora::ThreadsAtExit::add(&owner, [] { std::_Exit(5); });
            nivora::ThreadsAtExit::remove(&owner);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
