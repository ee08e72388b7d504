// Dragging the graph: the press holds playback, each move shifts the current second by the share
// of the visible span the pointer travelled (to the right goes back in time), and the release
// re-opens playback at the new second.
#pragma once

#include "graph_geometry.h"
#include "graph_host.h"

#include <cstdint>

namespace trevik {

// Key-state flag of a held left button in a mouse message.
inline constexpr std::uint32_t kMouseLeftButton = 0x0001;

class GraphDrag {
public:
    // host may be null (a graph without a main dialog).
    void press(GraphHost* host, int x, std::uint32_t flags);
    // Moves current by the drag since the anchor, within the timeline range. Returns true when a
    // step of at least one second was applied (and the host was told).
    bool move(GraphHost* host, int x, std::uint32_t flags, std::int32_t& current, std::int32_t span,
              int width, const GraphRange& timeline, bool page_mode);
    void release(GraphHost* host, int x, std::uint32_t flags);

    int anchor_x() const { return anchor_x_; }
    std::uint32_t last_flags() const { return last_flags_; }

private:
    int anchor_x_ = 0;
    std::uint32_t last_flags_ = 0;
};

} // namespace trevik
