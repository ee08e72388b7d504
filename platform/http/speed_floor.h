#pragma once
// The speed floor of a transfer: the bytes received over a sliding window of time, so that a server
// sending a burst now and then, or a byte now and then, ends as stalled once the window's average
// stays under the floor. A burst does not start the count again; only the bytes inside the window
// count.

#include <chrono>
#include <deque>
#include <utility>

namespace plat {

class SpeedFloor {
public:
    using Duration = std::chrono::steady_clock::duration;

    SpeedFloor(std::chrono::milliseconds window, long min_bytes_per_second);

    // Notes that `total` bytes had come when the transfer had been under way for `elapsed`; true
    // once a whole window has passed and the last window brought fewer bytes than the floor asks.
    bool below(Duration elapsed, long long total);

private:
    Duration window_;
    long long bytes_per_window_;
    // (time, bytes received by then), one at least every resolution; the first one is at or before
    // the window's start.
    std::deque<std::pair<Duration, long long>> samples_;
};

} // namespace plat
