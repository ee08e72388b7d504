// What the graph does to the window that hosts it (the main dialog): while the user drags the
// chart it holds playback in the graph-drag state and moves the host's timeline second; on release
// the host re-opens the recordings at that second.
#pragma once

#include <cstdint>

namespace trevik {

// Playback states the graph sets (the host's state machine numbers them so).
inline constexpr int kPlaybackReopen = 2;
inline constexpr int kPlaybackGraphDrag = 5;

class GraphHost {
public:
    virtual void SetPlaybackState(int state) = 0;
    // The host's current timeline second.
    virtual void SetTimelineSecond(std::int32_t second) = 0;
    // Recomputes the host's date and time from its timeline second.
    virtual void UpdateCurrentDateTime() = 0;
    // Seeks the recordings to the host's date and time without pushing frames.
    virtual void SeekCurrentSecond() = 0;

protected:
    ~GraphHost() = default;
};

} // namespace trevik
