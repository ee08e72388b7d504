// The recording index of one card or one single recording: a calendar of hour folders, the
// recordings with their per-channel frame indexes, the samples of the hour logs and the event tree.
#pragma once

#include "drive_records.h"
#include "na_event.h"
#include "records.h"
#include "splay_tree.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace trevik {

// Card-scan progress: the private window message the main dialog listens to, and the callback
// that carries its two values (wParam hour folders in total, lParam hour folders done).
inline constexpr unsigned WM_CARD_SCAN_PROGRESS = 0x159;
using ScanProgress = std::function<void(std::int32_t total, std::int32_t done)>;

// Told about every folder or file the load turned away, with the reason.
using RejectionSink = std::function<void(const std::filesystem::path& path, const std::string& reason)>;

using EventTree = tree::splay_tree<NaEvent, NaEventLess, NaEventEqual>;

struct FrameCursor;
struct FramePacket;

inline constexpr int calendar_years = 50; // 2000 .. 2049

class DataCtrl {
public:
    DataCtrl();
    virtual ~DataCtrl();
    DataCtrl(const DataCtrl&) = delete;
    DataCtrl& operator=(const DataCtrl&) = delete;

    // Indexes the card below card_root (its recording folder, see recording_folder_name). With
    // keys, only files whose minute key is among them are taken. Returns 1 when at least one
    // recording was indexed, else 0.
    int LoadCard(const std::filesystem::path& card_root, const ScanProgress& progress,
                 std::span<const std::int32_t> minute_keys = {});
    // Indexes one recording file and its sibling channel files. Returns 1 or 0; on 0,
    // last_rejection() tells why.
    int LoadRecording(const std::filesystem::path& file, const ScanProgress& progress);
    void Clear();

    const SensorSample* GetSensorSample(std::int32_t second) const;
    const GpsSample* GetGpsSample(std::int32_t second) const;
    // Fills minute and second always, the date and hour only for a second inside the hour list.
    void GetSecondTime(std::int32_t second, DateBytes& date) const;

    // The calendar's hour record, created with its missing levels. Null for a date outside the
    // calendar.
    HourRecord* get_hour_record(int year, int month, int day, int hour);
    // The calendar's hour record when it exists.
    HourRecord* find_hour_record(int year, int month, int day, int hour) const;
    // Position of a recording's hour in the hour list, -1 before a load placed it.
    std::int32_t hour_position_of(const RecordingRecord& recording) const;

    // Inserts a span into the event tree.
    void insert_event(const NaEvent& event);

    // Frame pump (frame_pump.cpp). SeekTime places the packet's cursor at a moment (the second
    // may lie in -60..119) and fills the packet from the nearest key frames; ReadFrames and
    // NextFrames make one step in the direction of the play speed. Each returns 0, or -1 when no
    // recording lies in that direction.
    int SeekTime(int second, int minute, FramePacket& packet, int year, int month, int day, int hour);
    int ReadFrames(FrameCursor& cursor, FramePacket& packet, bool key_frames_only);
    int NextFrames(FramePacket& packet);
    // Closes the four channel files of the packet's cursor (playback reset, load, clear).
    void CloseChannelFiles(FramePacket& packet);

    void set_rejection_sink(RejectionSink sink) { rejection_sink = std::move(sink); }
    const std::string& last_rejection() const { return last_rejection_text; }
    // Called by the checks for every rejected entry.
    void note_rejection(const std::filesystem::path& path, const std::string& reason);

    // Reads the GPS lines of every hour log below the recording folder into one drive record per
    // day with movement (drive_records.cpp). Returns the day count.
    int BuildDriveRecords();
    std::int32_t drive_day_count() const { return static_cast<std::int32_t>(drive_days.size()); }

    // Bytes held by the frame and audio indexes, the recordings and the calendar.
    std::size_t index_memory_bytes() const;

    // Folder of the recording opened with LoadRecording; empty after LoadCard.
    std::filesystem::path single_recording_folder;
    std::filesystem::path card_root;
    // The folder that holds the year folders (card root joined with the recording folder).
    std::filesystem::path blackbox_path;

    SensorSample mean_sample;
    std::int64_t first_moment = 0;
    DateBytes first_date;
    std::int64_t last_moment = 0;
    DateBytes last_date;

    std::vector<HourListEntry> hour_list;
    std::int32_t hour_folders_total = 0;
    std::int32_t timeline_start = 0;
    std::int32_t timeline_end = 0;
    int naming_kind = 4;
    // Recording files a card load reads at once, beside its walk; 0 reads them one by one.
    int read_threads = 4;
    EventTree event_tree;
    std::array<std::array<std::unique_ptr<MonthRecord>, 12>, calendar_years> calendar;
    std::vector<std::unique_ptr<RecordingRecord>> recordings; // ascending start

    // State of the frame pump.
    std::array<std::filesystem::path, 4> current_file;
    std::array<std::int32_t, 4> channel_file_flag{1, 1, 1, 1};
    double baseline_x = -1000.0;
    double baseline_y = 0.0;
    double baseline_z = 0.0;
    std::int32_t play_speed = 1;
    std::int32_t fast_threshold = 1;
    std::int32_t audio_flag = 0;
    std::array<std::int32_t, 4> channel_enable{1, 1, 1, 1};

    // Drive records of the last BuildDriveRecords, in calendar order; days with movement beyond
    // the table's room are counted, not kept.
    std::vector<std::unique_ptr<DriveDayRecord>> drive_days;
    std::int32_t drive_days_dropped = 0;

    std::int32_t hour_count() const { return static_cast<std::int32_t>(hour_list.size()); }
    std::int32_t recording_count() const { return static_cast<std::int32_t>(recordings.size()); }

private:
    RejectionSink rejection_sink;
    std::string last_rejection_text;
};

} // namespace trevik
