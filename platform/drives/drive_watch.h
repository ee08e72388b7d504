#pragma once
// The removal watch: notices when drives of the drive table go away and reports the unit mask of
// the letters gone (bit 0 = A), as the device-change message of Windows did.

#include "platform/drives/drive.h"
#include "platform/fd/unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace plat {

// Remembers the last table seen and tells which letters the next one lost.
class RemovalTracker {
public:
    explicit RemovalTracker(std::vector<Drive> initial = {}) : last_(std::move(initial)) {}

    // The unit mask of the letters in the last table and not in now; now becomes the last table.
    std::uint32_t update(std::vector<Drive> now);

private:
    std::vector<Drive> last_;
};

// A thread that checks the drive table whenever the mount table changes (the kernel flags
// /proc/self/mountinfo) and at every interval (the test table, udev properties), and calls
// on_removed with the mask of removed letters. The callback runs on the watch's thread: a window
// must forward it to its own thread (a queued invocation). Stopping wakes the thread at once.
class DriveWatch {
public:
    using RemovedCallback = std::function<void(std::uint32_t unit_mask)>;
    using TableSource = std::function<std::vector<Drive>()>;

    // Watches the process-wide drive table.
    explicit DriveWatch(RemovedCallback on_removed,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
    // Watches the tables a source gives (tests, other tables); the first one is read here.
    DriveWatch(TableSource source, RemovedCallback on_removed, std::chrono::milliseconds interval);
    ~DriveWatch();

    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;

    // Stops the thread and waits for it; no callback runs after it returns. Safe to call twice, and
    // from the callback itself (the thread then ends after the callback returns).
    void stop();

private:
    void start(bool watch_mounts);
    void run();

    std::function<std::uint32_t()> poll_;
    RemovedCallback on_removed_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> stopping_{false};
    plat::UniqueFd wake_fd_;  // eventfd written by stop()
    plat::UniqueFd mount_fd_; // /proc/self/mountinfo, raises POLLPRI when mounts change
    std::thread thread_;
};

} // namespace plat
