/*
 * Runs one thread that, after each wake-up (the interval's timeout, a mount-table change, or
 * stop()), calls a poll function and hands any nonzero removal mask to the callback. The first
 * constructor polls the process-wide table, whose refresh() holds the last list; the second feeds
 * its own RemovalTracker from a source. Both take the baseline before start() launches the thread,
 * so the thread reports only later losses.
 */
#include "platform/drives/drive_watch.h"

#include "platform/drives/drive_table.h"
#include "platform/drives/drive_table_parse.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

std::uint32_t RemovalTracker::update(std::vector<Drive> now) {
    std::uint32_t mask = removed_letters_mask(last_, now);
    last_ = std::move(now);
    return mask;
}

DriveWatch::DriveWatch(RemovedCallback on_removed, std::chrono::milliseconds interval)
    : poll_([] { return drive_table().refresh(); }), on_removed_(std::move(on_removed)), interval_(interval) {
    // The baseline: removals before the watch started are not reported.
    drive_table().refresh();
    start(true);
}

DriveWatch::DriveWatch(TableSource source, RemovedCallback on_removed, std::chrono::milliseconds interval)
    : on_removed_(std::move(on_removed)), interval_(interval) {
    auto tracker = std::make_shared<RemovalTracker>(source());
    // The shared pointer keeps the lambda copyable, as std::function needs, while the tracker's
    // last table lives on across calls.
    poll_ = [tracker, source = std::move(source)] { return tracker->update(source()); };
    start(false);
}

void DriveWatch::start(bool watch_mounts) {
    wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd_)
        std::perror("drive watch: eventfd (stopping waits for the next poll)");
    if (watch_mounts) {
        mount_fd_.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!mount_fd_)
            std::perror("drive watch: /proc/self/mountinfo (polling only)");
    }
    thread_ = std::thread([this] { run(); });
}

DriveWatch::~DriveWatch() {
    stop();
}

void DriveWatch::stop() {
    stopping_ = true;
    if (wake_fd_) {
        const std::uint64_t one = 1;
        // Writing 1 makes the eventfd readable, so poll() in run() returns at once; if the write
        // fails, the thread sees stopping_ at its next timeout.
        [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
    }
    // A thread cannot join itself, so stop() called from the callback only sets the flag, and the
    // loop ends after the callback returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void DriveWatch::run() {
    // An interval of zero or less becomes 1 ms, since poll() would spin at 0 and block for good at
    // a negative value.
    const int timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, interval_.count()));
    // A negative descriptor is ignored by poll().
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {mount_fd_.get(), POLLPRI, 0}};
    while (!stopping_) {
        // Without an eventfd the wait is cut short so that stop() still returns soon.
        const int wait_ms = wake_fd_ ? timeout_ms : std::min(timeout_ms, 50);
        if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) {
            std::perror("drive watch: poll");
            ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
        }
        if (stopping_)
            break;
        // A throwing poll or callback is reported, and the loop goes on.
        try {
            if (const std::uint32_t mask = poll_())
                on_removed_(mask);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "drive watch: %s\n", e.what());
        }
    }
}

} // namespace plat
