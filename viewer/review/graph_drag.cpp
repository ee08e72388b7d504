/*
 * Carries a pointer drag across press, move and release, keeping the x of the last applied step as
 * the anchor. Press puts the host into the drag playback state. Each move applies whole seconds to
 * the caller's current second. Release seeks the host and reopens playback there.
 */
#include "graph_drag.h"

namespace trevik {

void GraphDrag::press(GraphHost* host, int x, std::uint32_t flags) {
    anchor_x_ = x;
    last_flags_ = flags;
    if (host != nullptr) {
        host->SetPlaybackState(kPlaybackGraphDrag);
    }
}

bool GraphDrag::move(GraphHost* host, int x, std::uint32_t flags, std::int32_t& current, std::int32_t span,
                     int width, const GraphRange& timeline, bool page_mode) {
    last_flags_ = flags;
    if ((flags & kMouseLeftButton) == 0) {
        return false;
    }
    int dx = x - anchor_x_;
    if (page_mode) {
        // Page mode flips the sign, so dragging right moves the current second forward instead of
        // back.
        dx = -dx;
    }
    const std::int32_t step = drag_step(span, dx, width);
    // A step under one second keeps the anchor, so slow moves add up.
    if (step == 0) {
        return false;
    }
    current =
        static_cast<std::int32_t>(clamp_to(std::int64_t{current} - step, timeline.minimum, timeline.maximum));
    if (host != nullptr) {
        host->SetTimelineSecond(current);
    }
    // The anchor moves only after a step is applied, and the pixels truncated away by drag_step
    // are not carried into the next move.
    anchor_x_ = x;
    return true;
}

void GraphDrag::release(GraphHost* host, int x, std::uint32_t flags) {
    anchor_x_ = x;
    last_flags_ = flags;
    if (host != nullptr) {
        host->UpdateCurrentDateTime();
        host->SeekCurrentSecond();
        host->SetPlaybackState(kPlaybackReopen);
    }
}

} // namespace trevik
