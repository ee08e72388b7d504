#pragma once
// A FIFO put where a file is expected holds a plain open() until someone writes to it. The
// watchdog opens the FIFO for writing when the code under test has not come back after a while, so
// that a fault that returns fails the test instead of hanging it.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

class FifoWatchdog {
public:
    explicit FifoWatchdog(std::filesystem::path fifo,
                          std::chrono::seconds patience = std::chrono::seconds(10))
        : fifo_(std::move(fifo)), patience_(patience), thread_([this] { watch(); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // True when something waited on the FIFO until the watchdog let it go.
    bool had_to_release() const { return released_; }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, patience_, [this] { return done_; }))
            return;
        released_ = true;
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }

    std::filesystem::path fifo_;
    std::chrono::seconds patience_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> released_{false};
    std::thread thread_; // last: starts once everything it uses is there
};
