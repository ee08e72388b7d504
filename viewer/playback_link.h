// What the G-sensor graph needs of the playback: while the user drags its cursor it holds the
// playback (graph drag), then sets the timeline second, moves the position there and re-opens.
#pragma once

namespace trevik {

class PlaybackLink {
public:
    virtual int PlaybackState() const = 0;
    virtual void SetPlaybackState(int state) = 0;
    // The position as an absolute second of the loaded timeline, -1 when not set.
    virtual int TimelineSecond() const = 0;
    virtual void SetTimelineSecond(int second) = 0;
    // Timeline second -> position.
    virtual void UpdateCurrentDateTime() = 0;
    // Seeks the store to the position without pushing, and shows that second's G-sensor values.
    virtual void SeekCurrentSecond() = 0;

protected:
    ~PlaybackLink() = default;
};

} // namespace trevik
