// The frame pump: turns the recordings' frame indexes into one stream of frames in time order for
// all four channels. The DataCtrl members SeekTime, ReadFrames, NextFrames and CloseChannelFiles
// are its entry points; the steps below are what they are made of.
#pragma once

#include "data_ctrl.h"
#include "frame_packet.h"

#include <cstdint>

namespace trevik {

// A frame time in milliseconds: (recording start + entry time / 1000) seconds and the entry's
// millisecond, kept as one number so that times compare directly.
using FrameTime = std::int64_t;

FrameTime frame_time(const RecordingRecord& recording, std::int32_t entry_time);

// Closes the channel's file and opens the one of the recording at the channel's recording position
// (the path the recording was indexed from). On failure the channel's current file name is emptied
// and its channel-file flag cleared. Returns whether a file is open.
bool open_channel_file(DataCtrl& index, FrameCursor& cursor, int channel);

// Moves the cursor to the next frame time of the enabled channels; returns the channel that owns
// it and sets target, or -1 when no enabled channel has a frame left. Disabled channels are kept
// in step so that they can be enabled at any moment.
int step_forward(DataCtrl& index, FrameCursor& cursor, bool key_frames_only, FrameTime& target);
// The same backwards, over key frames.
int step_backward(DataCtrl& index, FrameCursor& cursor, FrameTime& target);

// How much of the time from `since` to the picture the channel's last step delivered (the one
// before its cursor) has no picture for more than a second: seconds missing from a recording or
// lying between two recordings. 0 when the channel delivered nothing at its cursor.
FrameTime time_without_pictures(const DataCtrl& index, const FrameCursor& cursor, int channel,
                                FrameTime since);

// Chooses the recording and the frame positions for a seek to a moment (two-digit year, 0-based
// month), forwards or backwards by the sign of the play speed, and opens the channel files.
// Hours without recordings are passed over. 0, or -1 when no recording lies in that direction.
int locate_recording(DataCtrl& index, FrameCursor& cursor, int year, int month, int day, int hour, int minute,
                     int second);

// Carries a second outside 0..59 by one step into the date (two-digit year, 0-based month); the
// second must lie in -60..119.
void add_seconds(int& year, int& month, int& day, int& hour, int& minute, int& second);

} // namespace trevik
