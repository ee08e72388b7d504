#include "platform/http/speed_floor.h"

#include <algorithm>

namespace plat {
namespace {

// Samples closer than this are not kept: the window holds a few hundred at most, however often a
// transfer reports.
constexpr std::chrono::milliseconds kResolution{100};

} // namespace

SpeedFloor::SpeedFloor(std::chrono::milliseconds window, long min_bytes_per_second)
    : window_(std::max(window, std::chrono::milliseconds(1))),
      bytes_per_window_(std::max(1LL, static_cast<long long>(min_bytes_per_second) * window.count() / 1000)) {
    samples_.emplace_back(Duration::zero(), 0);
}

bool SpeedFloor::below(Duration elapsed, long long total) {
    if (elapsed - samples_.back().first >= kResolution)
        samples_.emplace_back(elapsed, total);
    if (elapsed < window_)
        return false;
    // The newest sample at or before the window's start is where the window's bytes are counted from.
    while (samples_.size() >= 2 && samples_[1].first <= elapsed - window_)
        samples_.pop_front();
    return total - samples_.front().second < bytes_per_window_;
}

} // namespace plat
