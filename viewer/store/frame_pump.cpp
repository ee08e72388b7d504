/*
 * Drives playback through the recording index. step_forward or step_backward picks the next frame
 * time across the four channels and moves each channel's cursor through its recordings.
 * read_forward or read_backward then copies each enabled channel's frame at that time into the
 * packet's fixed slots, together with channel 0's audio and the GPS sample of a changed second.
 * SeekTime normalises a clock time, places every cursor with locate_recording and reads one
 * key-frame step. Cursor and packet persist between calls, and positions are clamped before each
 * use.
 */
#include "frame_pump.h"

#include "civil_time.h"

#include "platform/fd/fd_io.h"

#include <algorithm>

namespace trevik {

namespace fs = std::filesystem;

bool ChannelFileHandle::open(const fs::path& path) {
    // Any earlier file is closed first, so a failed or empty-path open leaves the handle closed.
    close();
    if (path.empty()) {
        return false;
    }
    fd_ = plat::open_regular_file(path);
    return is_open();
}

void ChannelFileHandle::close() {
    fd_.reset();
}

bool ChannelFileHandle::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    // A short read, including one that stops at end of file, counts as failure.
    return plat::read_at(fd_.get(), offset, out, n) == n;
}

void FrameCursor::close_files() {
    for (auto& f : file) {
        f.close();
    }
    // Forgetting failed opens lets every channel retry on its next frame.
    open_failed = {};
}

// The slots are sized once here. Reads copy into them without resizing, so each read checks its
// size against the slot first.
FramePacket::FramePacket() : audio(audio_slot_bytes) {
    for (auto& slot : video) {
        slot.resize(video_slot_bytes);
    }
}

namespace {

std::size_t at(int channel) {
    return static_cast<std::size_t>(channel);
}

bool enabled(const DataCtrl& index, int channel) {
    return index.channel_enable[at(channel)] != 0;
}

RecordingRecord* recording_at(const DataCtrl& index, std::int32_t position) {
    if (position < 0 || position >= index.recording_count()) {
        return nullptr;
    }
    return index.recordings[static_cast<std::size_t>(position)].get();
}

std::int32_t size_of(const std::vector<FrameIndexEntry>& v) {
    return static_cast<std::int32_t>(v.size());
}

const FrameIndexEntry& entry(const std::vector<FrameIndexEntry>& v, std::int32_t position) {
    return v[static_cast<std::size_t>(position)];
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // Rounds toward negative infinity: -1500 / 1000 gives -2, where plain division gives -1. b
    // must not be zero.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Moves a channel to another recording: its file is opened, and it starts at the given frame (and
// channel 0 at the given audio entry).
void enter_recording(DataCtrl& index, FrameCursor& cursor, int channel, std::int32_t position, bool at_end) {
    cursor.recording[at(channel)] = position;
    // For a position with no recording this only closes the file and leaves open_failed unset.
    open_channel_file(index, cursor, channel);
    const RecordingRecord* r = recording_at(index, position);
    // At the end the cursor sits on the last frame, or on -1 when the recording is empty or
    // missing; otherwise it starts at 0.
    cursor.frame[at(channel)] = at_end ? (r != nullptr ? r->frame_count(channel) - 1 : -1) : 0;
    if (channel == 0) {
        cursor.audio = at_end ? (r != nullptr ? r->audio_count() - 1 : -1) : 0;
    }
}

// The date of a frame: the recording's minute carried by the frame's seconds, so that a frame
// stored past the end of its minute shows the minute it belongs to.
DateBytes date_of_frame(const RecordingRecord& r, std::int32_t entry_time) {
    int year = r.year, month = r.month, day = r.day, hour = r.hour, minute = r.minute;
    // entry_time is in milliseconds, and the loops carry whole minutes. 61500 gives 61 seconds,
    // one carry and second 1; -500 gives -1, one borrow and second 59.
    std::int64_t seconds = floor_div(entry_time, 1000);
    while (seconds >= 60) {
        int carry = 60;
        add_seconds(year, month, day, hour, minute, carry);
        seconds -= 60;
    }
    while (seconds < 0) {
        int carry = -60;
        add_seconds(year, month, day, hour, minute, carry);
        seconds += 60;
    }
    return DateBytes{static_cast<std::uint8_t>(year),   static_cast<std::uint8_t>(month),
                     static_cast<std::uint8_t>(day),    static_cast<std::uint8_t>(hour),
                     static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(seconds)};
}

// Reads a frame into the channel's slot. A file that cannot be opened, a frame larger than the
// slot or a short read deliver nothing.
bool deliver_frame(DataCtrl& index, FrameCursor& cursor, FramePacket& packet, int channel,
                   const FrameIndexEntry& e) {
    ChannelFileHandle& file = cursor.file[at(channel)];
    // After a failed open, the channel delivers nothing until it enters another recording.
    if (!file.is_open() && !cursor.open_failed[at(channel)]) {
        open_channel_file(index, cursor, channel);
    }
    if (!file.is_open() || e.size > video_slot_bytes) {
        return false;
    }
    if (!file.read_at(e.offset(), packet.video[at(channel)].data(), e.size)) {
        return false;
    }
    // video_size is set only after a full read, so a failed frame keeps the 0 the caller set.
    packet.video_size[at(channel)] = e.size;
    return true;
}

void deliver_audio(DataCtrl& index, FrameCursor& cursor, FramePacket& packet, const AudioIndexEntry& e) {
    ChannelFileHandle& file = cursor.file[0];
    if (!file.is_open() && !cursor.open_failed[0]) {
        open_channel_file(index, cursor, 0);
    }
    if (!file.is_open() || e.size > audio_slot_bytes) {
        return;
    }
    if (file.read_at(e.offset, packet.audio.data(), e.size)) {
        packet.audio_size = e.size;
    }
}

// What every step ends with: the time, the second-changed flag and the second's GPS sample.
void finish_step(const DataCtrl& index, FramePacket& packet, FrameTime target, bool changed) {
    // The floor keeps millisecond in 0..999 for negative times too: -1500 gives second -2 and
    // millisecond 500.
    const std::int64_t second = floor_div(target, 1000);
    packet.current_second = second;
    packet.millisecond = static_cast<std::int32_t>(target - second * 1000);
    packet.has_gps = false;
    // The GPS lookup runs only on a new second. Otherwise gps keeps its old pointer, but has_gps
    // is false.
    if (changed) {
        const DateBytes& d = packet.date;
        const HourRecord* hour = index.find_hour_record(d.year, d.month, d.day, d.hour);
        packet.gps = nullptr;
        // packet.date was set in this step only if some frame was delivered; otherwise it still
        // holds an earlier date. The sample index minute * 60 + second lies in 0..3599.
        if (hour != nullptr && d.minute < 60 && d.second < 60) {
            packet.gps = hour->gps[static_cast<std::size_t>(d.minute * 60 + d.second)].get();
        }
        packet.has_gps = packet.gps != nullptr;
    }
    packet.second_changed = changed;
}

int read_forward(DataCtrl& index, FrameCursor& cursor, FramePacket& packet, bool key_frames_only) {
    // Audio is delivered only at normal speed with audio on, but the audio cursor below advances
    // at every speed, keeping it level with the video.
    const bool read_audio = index.play_speed == 1 && index.audio_flag != 0;
    packet.audio_size = 0;
    FrameTime target = 0;
    if (step_forward(index, cursor, key_frames_only, target) < 0) {
        return -1;
    }
    // Compared with the previous step's second; a step within the same second leaves the date and
    // GPS untouched.
    const bool changed = floor_div(target, 1000) != packet.current_second;
    bool dated = false;
    for (int c = 0; c < channel_count; ++c) {
        packet.video_size[at(c)] = 0;
        const RecordingRecord* r = recording_at(index, cursor.recording[at(c)]);
        if (r == nullptr) {
            continue;
        }
        const auto& video = r->video[at(c)];
        std::int32_t& f = cursor.frame[at(c)];
        // A cursor left at -1 by a backward run is brought back to the first frame.
        f = std::max(f, 0);
        // Frames of a channel whose file cannot be opened are walked past all the same, so that
        // the other channels go on.
        for (; f < size_of(video) && frame_time(*r, entry(video, f).time) <= target; ++f) {
            const FrameIndexEntry& e = entry(video, f);
            // Frames before the target are passed over and only frames exactly at the target are
            // read. The loop stops on the first later frame, where the next step resumes.
            if (frame_time(*r, e.time) != target || !enabled(index, c)) {
                continue;
            }
            deliver_frame(index, cursor, packet, c, e);
            // The date comes from the first frame delivered in this step, whichever channel it is
            // on.
            if (changed && !dated) {
                packet.date = date_of_frame(*r, e.time);
                dated = true;
            }
        }
    }
    if (const RecordingRecord* r = recording_at(index, cursor.recording[0])) {
        cursor.audio = std::max(cursor.audio, 0);
        // Every audio entry up to the target is consumed, whether or not it is read.
        for (; cursor.audio < r->audio_count(); ++cursor.audio) {
            const AudioIndexEntry& a = r->audio[static_cast<std::size_t>(cursor.audio)];
            if (frame_time(*r, a.time) > target) {
                break;
            }
            if (read_audio) {
                deliver_audio(index, cursor, packet, a);
            }
        }
    }
    finish_step(index, packet, target, changed);
    return 0;
}

int read_backward(DataCtrl& index, FrameCursor& cursor, FramePacket& packet) {
    packet.audio_size = 0;
    FrameTime target = 0;
    if (step_backward(index, cursor, target) < 0) {
        return -1;
    }
    const bool changed = floor_div(target, 1000) != packet.current_second;
    bool dated = false;
    for (int c = 0; c < channel_count; ++c) {
        packet.video_size[at(c)] = 0;
        const RecordingRecord* r = recording_at(index, cursor.recording[at(c)]);
        if (r == nullptr) {
            continue;
        }
        const auto& video = r->video[at(c)];
        std::int32_t& f = cursor.frame[at(c)];
        // A cursor past the end is pulled back to the last frame.
        f = std::min(f, size_of(video) - 1);
        for (; f >= 0 && frame_time(*r, entry(video, f).time) >= target; --f) {
            const FrameIndexEntry& e = entry(video, f);
            if (frame_time(*r, e.time) != target || !enabled(index, c)) {
                continue;
            }
            deliver_frame(index, cursor, packet, c, e);
            if (changed && !dated) {
                packet.date = date_of_frame(*r, e.time);
                dated = true;
            }
        }
    }
    if (const RecordingRecord* r = recording_at(index, cursor.recording[0])) {
        // Going backward, audio is never delivered; the cursor only moves back past entries later
        // than the target.
        cursor.audio = std::min(cursor.audio, r->audio_count() - 1);
        while (cursor.audio >= 0 &&
               frame_time(*r, r->audio[static_cast<std::size_t>(cursor.audio)].time) > target) {
            --cursor.audio;
        }
    }
    finish_step(index, packet, target, changed);
    return 0;
}

constexpr std::int32_t hour_key(int year, int month, int day, int hour) {
    // A linear key in date order, with at most 32 days a month and 24 hours a day: year 1, month
    // 0, day 5, hour 3 gives ((12 * 32 + 5) * 24) + 3 = 9339.
    return ((year * 12 + month) * 32 + day) * 24 + hour;
}

struct Placement {
    // -1 until a recording is chosen.
    std::int32_t recording = -1;
    std::array<std::int32_t, channel_count> frame{};
    std::int32_t audio = 0;
};

// The recording of an hour's minute and the positions at or after the second, when one of its
// channels has a key frame there.
bool place_in_minute_forward(const DataCtrl& index, const HourRecord& hour, int minute, int second,
                             Placement& out) {
    const std::int32_t first = hour.first_recording[static_cast<std::size_t>(minute)];
    const std::int32_t count = hour.recording_count[static_cast<std::size_t>(minute)];
    // The minute's recordings are positions first through first + count - 1, clipped to the
    // recording array.
    for (std::int32_t j = first; j < first + count && j < index.recording_count(); ++j) {
        const RecordingRecord& r = *index.recordings[static_cast<std::size_t>(j)];
        bool found = false;
        for (int c = 0; c < channel_count; ++c) {
            const auto& video = r.video[at(c)];
            std::int32_t f = 0;
            // Each channel stops on its first key frame whose whole second is at or after the
            // wanted one. A channel without one is left past its end.
            while (f < size_of(video) &&
                   (entry(video, f).kind != frame_kind_key || entry(video, f).time / 1000 < second)) {
                ++f;
            }
            out.frame[at(c)] = f;
            // One channel is enough; the first recording of the minute with such a frame wins.
            found = found || f < size_of(video);
        }
        if (found) {
            out.recording = j;
            std::int32_t a = 0;
            // Audio starts at the first entry of that second or later, or past the end when there
            // is none.
            while (a < r.audio_count() && r.audio[static_cast<std::size_t>(a)].time / 1000 < second) {
                ++a;
            }
            out.audio = a;
            return true;
        }
    }
    return false;
}

bool place_in_minute_backward(const DataCtrl& index, const HourRecord& hour, int minute, int second,
                              Placement& out) {
    const std::int32_t first = hour.first_recording[static_cast<std::size_t>(minute)];
    const std::int32_t count = hour.recording_count[static_cast<std::size_t>(minute)];
    // Scans the minute's recordings from the last, and each channel from its last frame, for the
    // latest key frame at or before the second; -1 marks none.
    for (std::int32_t j = std::min(first + count, index.recording_count()) - 1; j >= first; --j) {
        const RecordingRecord& r = *index.recordings[static_cast<std::size_t>(j)];
        bool found = false;
        for (int c = 0; c < channel_count; ++c) {
            const auto& video = r.video[at(c)];
            std::int32_t f = size_of(video) - 1;
            while (f >= 0 &&
                   (entry(video, f).kind != frame_kind_key || entry(video, f).time / 1000 > second)) {
                --f;
            }
            out.frame[at(c)] = f;
            found = found || f >= 0;
        }
        if (found) {
            out.recording = j;
            std::int32_t a = r.audio_count() - 1;
            while (a >= 0 && r.audio[static_cast<std::size_t>(a)].time / 1000 > second) {
                --a;
            }
            out.audio = a;
            return true;
        }
    }
    return false;
}

// Starts a placement at the first (or last) frames of a recording.
Placement whole_recording(const DataCtrl& index, std::int32_t j, bool at_end) {
    Placement p;
    p.recording = j;
    // Forward placements keep every index at 0. At the end they take the last frame and audio
    // entry, or -1 for an empty index.
    if (at_end && j >= 0 && j < index.recording_count()) {
        const RecordingRecord& r = *index.recordings[static_cast<std::size_t>(j)];
        for (int c = 0; c < channel_count; ++c) {
            p.frame[at(c)] = r.frame_count(c) - 1;
        }
        p.audio = r.audio_count() - 1;
    }
    return p;
}

bool hour_is_empty(const HourRecord& hour) {
    // Minutes outside 0..59, or a lowest minute above the highest, mean the hour has nothing to
    // play.
    return hour.lowest_minute > 59 || hour.highest_minute > 59 || hour.lowest_minute > hour.highest_minute;
}

bool locate_forward(const DataCtrl& index, int year, int month, int day, int hour, int minute, int second,
                    Placement& out) {
    const std::int32_t wanted = hour_key(year, month, day, hour);
    // Entries are taken in list order, and the first later hour that is not empty wins, entered at
    // its lowest minute.
    for (const HourListEntry& e : index.hour_list) {
        const std::int32_t key = hour_key(e.year, e.month, e.day, e.hour);
        if (key < wanted || e.record == nullptr || hour_is_empty(*e.record)) {
            continue; // earlier, or an hour without recordings
        }
        const HourRecord& h = *e.record;
        // In the wanted hour, the wanted second is tried first, then the first later minute with
        // recordings from its start. If both fail, the scan goes on to later hours.
        if (key == wanted) {
            if (place_in_minute_forward(index, h, minute, second, out)) {
                return true;
            }
            for (int m = minute + 1; m < 60; ++m) {
                if (h.recording_count[static_cast<std::size_t>(m)] > 0) {
                    out = whole_recording(index, h.first_recording[static_cast<std::size_t>(m)], false);
                    return true;
                }
            }
            continue;
        }
        out = whole_recording(index, h.first_recording[h.lowest_minute], false);
        return true;
    }
    return false;
}

bool locate_backward(const DataCtrl& index, int year, int month, int day, int hour, int minute, int second,
                     Placement& out) {
    const std::int32_t wanted = hour_key(year, month, day, hour);
    for (auto it = index.hour_list.rbegin(); it != index.hour_list.rend(); ++it) {
        const HourListEntry& e = *it;
        const std::int32_t key = hour_key(e.year, e.month, e.day, e.hour);
        if (key > wanted || e.record == nullptr || hour_is_empty(*e.record)) {
            continue;
        }
        const HourRecord& h = *e.record;
        // The last recording position of minute m.
        auto last_of_minute = [&](int m) {
            return h.first_recording[static_cast<std::size_t>(m)] +
                   h.recording_count[static_cast<std::size_t>(m)] - 1;
        };
        if (key == wanted) {
            if (place_in_minute_backward(index, h, minute, second, out)) {
                return true;
            }
            for (int m = minute - 1; m >= 0; --m) {
                if (h.recording_count[static_cast<std::size_t>(m)] > 0) {
                    out = whole_recording(index, last_of_minute(m), true);
                    return true;
                }
            }
            continue;
        }
        // An earlier hour is entered at the end of its highest minute's last recording.
        out = whole_recording(index, last_of_minute(h.highest_minute), true);
        return true;
    }
    return false;
}

} // namespace

FrameTime frame_time(const RecordingRecord& recording, std::int32_t entry_time) {
    // start is in whole seconds and entry times in milliseconds: start 100 with entry 250 gives
    // 100250.
    return recording.start * 1000 + entry_time;
}

bool open_channel_file(DataCtrl& index, FrameCursor& cursor, int channel) {
    ChannelFileHandle& file = cursor.file[at(channel)];
    // The file is closed and open_failed cleared before any check, so a missing recording leaves
    // the channel closed but still retryable.
    file.close();
    cursor.open_failed[at(channel)] = false;
    const RecordingRecord* r = recording_at(index, cursor.recording[at(channel)]);
    if (r == nullptr) {
        return false;
    }
    const fs::path& path = r->channel_path[at(channel)];
    if (file.open(path)) {
        index.current_file[at(channel)] = path;
        return true;
    }
    // A failed open clears the channel's file name and file flag in the index, and open_failed
    // stops further tries.
    index.current_file[at(channel)].clear();
    index.channel_file_flag[at(channel)] = 0;
    cursor.open_failed[at(channel)] = true;
    return false;
}

FrameTime time_without_pictures(const DataCtrl& index, const FrameCursor& cursor, int channel,
                                FrameTime since) {
    // A recording runs at one picture a second or more; a longer distance between two pictures is
    // time the recorder did not record.
    constexpr FrameTime picture_gap = 1000;
    // A step passes at most a minute of pictures, even over key frames a minute apart.
    constexpr int look_back_limit = 60 * 60 + 8;
    // Going back from the frame before the cursor, sums the time after since that falls in gaps of
    // more than a second between neighbouring pictures. Pictures at 10000 and 13000 with since
    // 11000 add 13000 - 11000 = 2000.
    if (channel < 0 || channel >= channel_count) {
        return 0;
    }
    std::int32_t r = cursor.recording[at(channel)];
    std::int32_t f = cursor.frame[at(channel)] - 1;
    const RecordingRecord* rec = recording_at(index, r);
    if (rec == nullptr || f < 0 || f >= rec->frame_count(channel)) {
        return 0;
    }
    FrameTime later = frame_time(*rec, entry(rec->video[at(channel)], f).time);
    FrameTime missing = 0;
    for (int n = 0; n < look_back_limit && later > since; ++n) {
        // Below the first frame, the walk moves to the previous recording's last frame. Empty
        // recordings are passed by repeating, and each crossing also counts toward the limit.
        while (--f < 0) {
            rec = recording_at(index, --r);
            if (rec == nullptr || ++n >= look_back_limit) {
                return missing;
            }
            f = rec->frame_count(channel);
        }
        const FrameTime earlier = frame_time(*rec, entry(rec->video[at(channel)], f).time);
        if (later - earlier > picture_gap) {
            // A gap that starts before since is counted only from since on.
            missing += later - std::max(earlier, since);
        }
        later = earlier;
    }
    return missing;
}

int step_forward(DataCtrl& index, FrameCursor& cursor, bool key_frames_only, FrameTime& target) {
    bool changed = false;
    for (int c = 0; c < channel_count; ++c) {
        if (!enabled(index, c)) {
            continue;
        }
        if (cursor.recording[at(c)] < 0 && index.recording_count() > 0) {
            enter_recording(index, cursor, c, 0, false); // back at the start after a backward run
        }
        // A channel moves to later recordings until it has a frame, a key frame when
        // key_frames_only is set. Past the last recording it has none and is ignored below.
        while (const RecordingRecord* r = recording_at(index, cursor.recording[at(c)])) {
            const auto& video = r->video[at(c)];
            std::int32_t& f = cursor.frame[at(c)];
            f = std::max(f, 0);
            if (key_frames_only) {
                while (f < size_of(video) && entry(video, f).kind != frame_kind_key) {
                    ++f;
                }
            }
            if (f < size_of(video)) {
                break;
            }
            enter_recording(index, cursor, c, cursor.recording[at(c)] + 1, false);
            // changed notes that some enabled channel crossed into another recording.
            changed = true;
        }
    }

    int winner = -1;
    for (int c = 0; c < channel_count; ++c) {
        const RecordingRecord* r = recording_at(index, cursor.recording[at(c)]);
        if (!enabled(index, c) || r == nullptr) {
            continue;
        }
        const FrameTime t = frame_time(*r, entry(r->video[at(c)], cursor.frame[at(c)]).time);
        // The earliest next frame among enabled channels sets target, and the lower channel wins
        // ties. target is written nowhere else.
        if (winner < 0 || t < target) {
            winner = c;
            target = t;
        }
    }
    if (winner < 0) {
        return -1;
    }

    // Disabled channels are carried along: their frames up to target are skipped, so they stay in
    // place for when they are enabled again.
    for (int c = 0; c < channel_count; ++c) {
        if (enabled(index, c)) {
            continue;
        }
        if (changed) {
            // After an enabled channel crossed recordings, a disabled one restarts at frame 0 of
            // its own recording.
            cursor.frame[at(c)] = 0;
        }
        while (const RecordingRecord* r = recording_at(index, cursor.recording[at(c)])) {
            const auto& video = r->video[at(c)];
            std::int32_t& f = cursor.frame[at(c)];
            f = std::max(f, 0);
            while (f < size_of(video) && frame_time(*r, entry(video, f).time) <= target) {
                ++f;
            }
            if (f < size_of(video)) {
                break;
            }
            enter_recording(index, cursor, c, cursor.recording[at(c)] + 1, false);
        }
    }
    // The winning channel, or -1 when no enabled channel has a frame left.
    return winner;
}

int step_backward(DataCtrl& index, FrameCursor& cursor, FrameTime& target) {
    bool changed = false;
    for (int c = 0; c < channel_count; ++c) {
        if (!enabled(index, c)) {
            continue;
        }
        // Backward steps always go by key frames. A cursor past the last recording restarts at the
        // end of the last one.
        if (cursor.recording[at(c)] >= index.recording_count() && index.recording_count() > 0) {
            enter_recording(index, cursor, c, index.recording_count() - 1, true);
        }
        while (const RecordingRecord* r = recording_at(index, cursor.recording[at(c)])) {
            const auto& video = r->video[at(c)];
            std::int32_t& f = cursor.frame[at(c)];
            f = std::min(f, size_of(video) - 1);
            while (f >= 0 && entry(video, f).kind != frame_kind_key) {
                --f;
            }
            if (f >= 0) {
                break;
            }
            enter_recording(index, cursor, c, cursor.recording[at(c)] - 1, true);
            changed = true;
        }
    }

    int winner = -1;
    for (int c = 0; c < channel_count; ++c) {
        const RecordingRecord* r = recording_at(index, cursor.recording[at(c)]);
        if (!enabled(index, c) || r == nullptr) {
            continue;
        }
        const FrameTime t = frame_time(*r, entry(r->video[at(c)], cursor.frame[at(c)]).time);
        // Going backward, the latest frame time wins.
        if (winner < 0 || t > target) {
            winner = c;
            target = t;
        }
    }
    if (winner < 0) {
        return -1;
    }

    for (int c = 0; c < channel_count; ++c) {
        if (enabled(index, c)) {
            continue;
        }
        if (changed) {
            // After a crossing, a disabled channel restarts at its recording's last frame and then
            // drops frames later than target. For channel 0 the audio cursor is pulled back too.
            const RecordingRecord* r = recording_at(index, cursor.recording[at(c)]);
            cursor.frame[at(c)] = r != nullptr ? r->frame_count(c) - 1 : -1;
        }
        while (const RecordingRecord* r = recording_at(index, cursor.recording[at(c)])) {
            const auto& video = r->video[at(c)];
            std::int32_t& f = cursor.frame[at(c)];
            f = std::min(f, size_of(video) - 1);
            while (f >= 0 && frame_time(*r, entry(video, f).time) > target) {
                --f;
            }
            if (c == 0) {
                cursor.audio = std::min(cursor.audio, r->audio_count() - 1);
                while (cursor.audio >= 0 &&
                       frame_time(*r, r->audio[static_cast<std::size_t>(cursor.audio)].time) > target) {
                    --cursor.audio;
                }
            }
            if (f >= 0) {
                break;
            }
            enter_recording(index, cursor, c, cursor.recording[at(c)] - 1, true);
        }
    }
    return winner;
}

int locate_recording(DataCtrl& index, FrameCursor& cursor, int year, int month, int day, int hour, int minute,
                     int second) {
    // Fields are in the index's form: year below calendar_years, month 0..11, day up to 31 with 0
    // passing, and hour, minute and second in their clock ranges.
    if (year < 0 || year >= calendar_years || month < 0 || month > 11 || day < 0 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return -1;
    }
    Placement placement;
    // A negative play_speed searches back for the latest key frame at or before the time;
    // otherwise the search goes forward for the first one at or after it.
    const bool found = index.play_speed < 0
                           ? locate_backward(index, year, month, day, hour, minute, second, placement)
                           : locate_forward(index, year, month, day, hour, minute, second, placement);
    if (!found || placement.recording < 0 || placement.recording >= index.recording_count()) {
        return -1;
    }
    for (int c = 0; c < channel_count; ++c) {
        // Every channel goes to the same recording. A channel without a key frame there keeps a
        // position off its frames, which the next step moves on from.
        cursor.recording[at(c)] = placement.recording;
        cursor.frame[at(c)] = placement.frame[at(c)];
        open_channel_file(index, cursor, c);
    }
    cursor.audio = placement.audio;
    return 0;
}

void add_seconds(int& year, int& month, int& day, int& hour, int& minute, int& second) {
    auto month_length = [&](int y, int m) {
        std::tm t{};
        t.tm_year = y;
        t.tm_mon = m;
        return days_in_month(t);
    };
    // Carries at most one minute: seconds in -60..119 come out in 0..59, with the carry rippling
    // through minute, hour, day, month and year. 31 December 23:59 with second 75 becomes 1
    // January of the next year, 00:00:15.
    if (second >= 60) {
        second -= 60;
        if (++minute == 60) {
            minute = 0;
            if (++hour == 24) {
                hour = 0;
                if (++day > month_length(year, month)) {
                    day = 1;
                    if (++month == 12) {
                        month = 0;
                        ++year;
                    }
                }
            }
        }
    } else if (second < 0) {
        second += 60;
        if (--minute == -1) {
            minute = 59;
            if (--hour == -1) {
                hour = 23;
                // Borrowing from day 1 moves to the previous month, whose length becomes the day.
                if (--day == 0) {
                    if (--month == -1) {
                        month = 11;
                        --year;
                    }
                    day = month_length(year, month);
                }
            }
        }
    }
}

int DataCtrl::ReadFrames(FrameCursor& cursor, FramePacket& packet, bool key_frames_only) {
    return play_speed < 0 ? read_backward(*this, cursor, packet)
                          : read_forward(*this, cursor, packet, key_frames_only);
}

int DataCtrl::NextFrames(FramePacket& packet) {
    // Key frames only when playing backward or faster than fast_threshold.
    return ReadFrames(packet.cursor, packet, play_speed < 0 || play_speed > fast_threshold);
}

int DataCtrl::SeekTime(int second, int minute, FramePacket& packet, int year, int month, int day, int hour) {
    // Only seconds that add_seconds can normalise with one carry are accepted.
    if (second < -60 || second > 119) {
        return -1;
    }
    add_seconds(year, month, day, hour, minute, second);
    FrameCursor& cursor = packet.cursor;
    if (locate_recording(*this, cursor, year, month, day, hour, minute, second) < 0) {
        return -1;
    }
    // The first step after placing reads key frames only, whatever the speed.
    if (ReadFrames(cursor, packet, true) < 0) {
        return -1;
    }
    // Every channel shows a picture right after a seek: one that had no frame at the target shows
    // its next key frame (its previous one backwards) without moving past it.
    const bool backward = play_speed < 0;
    for (int c = 0; c < channel_count; ++c) {
        const RecordingRecord* r = recording_at(*this, cursor.recording[at(c)]);
        if (packet.video_size[at(c)] != 0 || r == nullptr) {
            continue;
        }
        const auto& video = r->video[at(c)];
        std::int32_t f = cursor.frame[at(c)];
        if (backward) {
            f = std::min(f, size_of(video) - 1);
            while (f >= 0 && entry(video, f).kind != frame_kind_key) {
                --f;
            }
            if (f < 0) {
                continue;
            }
        } else {
            f = std::max(f, 0);
            while (f < size_of(video) && entry(video, f).kind != frame_kind_key) {
                ++f;
            }
            if (f >= size_of(video)) {
                continue;
            }
        }
        cursor.frame[at(c)] = f;
        const FrameIndexEntry& e = entry(video, f);
        ChannelFileHandle& file = cursor.file[at(c)];
        // No file is opened here; a disabled channel, or one whose file is closed, stays without a
        // picture.
        if (enabled(*this, c) && file.is_open() && e.size <= video_slot_bytes &&
            file.read_at(e.offset(), packet.video[at(c)].data(), e.size)) {
            packet.video_size[at(c)] = e.size;
        }
    }
    return 0;
}

void DataCtrl::CloseChannelFiles(FramePacket& packet) {
    // Closes every channel and clears open_failed; the index's current file names are cleared as
    // well.
    packet.cursor.close_files();
    for (auto& name : current_file) {
        name.clear();
    }
}

} // namespace trevik
