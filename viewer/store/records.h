// Records of the recording index: hours of the calendar, recordings with their frame indexes,
// and the per-second samples of the hour logs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace trevik {

inline constexpr int channel_count = 4;
inline constexpr std::uint8_t no_name_second = 255;

// G-sensor sample of one second, thousandths of g relative to the low-pass baseline.
struct SensorSample {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};

// GPS sample of one second: micro-degrees (negative south and west), speed as int(v * 180 + 50).
struct GpsSample {
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    std::int32_t speed = 0;
};

inline constexpr std::uint8_t frame_kind_key = 7;
inline constexpr std::uint8_t frame_kind_scanned = 1;

// Largest payload offset a frame entry holds: 32 GiB, beyond any recording a card can keep.
inline constexpr std::uint64_t max_frame_offset = (std::uint64_t{1} << 35) - 1;

// One video frame of a channel file, packed into 12 bytes: a card holds millions of them.
struct FrameIndexEntry {
    std::int32_t time = 0;       // milliseconds from the start of the recording's minute
    std::uint32_t size : 21 = 0; // payload bytes, at most the 1 MiB frame slot
    std::uint32_t kind : 8 = 0;  // 7 key frame, 1 scanned frame, else the index flag byte
    std::uint32_t offset_high : 3 = 0;
    std::uint32_t offset_low = 0;

    // File offset of the payload.
    std::uint64_t offset() const { return std::uint64_t{offset_high} << 32 | offset_low; }
    void set_offset(std::uint64_t value) {
        offset_low = static_cast<std::uint32_t>(value);
        offset_high = static_cast<std::uint32_t>(value >> 32) & 7u;
    }
};
static_assert(sizeof(FrameIndexEntry) == 12);

// One audio chunk of channel 0.
struct AudioIndexEntry {
    std::int32_t time = 0; // time of the key frame before the chunk
    std::uint32_t size = 0;
    std::uint64_t offset = 0;
};

// One recording: the channel files, up to four, that start in the same second.
struct RecordingRecord {
    std::int64_t start = 0; // local time value of the start of the recording's minute
    std::uint8_t name_second = 0;
    std::uint8_t end_second = 0; // one past the second of the last key frame
    std::uint8_t parking_event_count = 0;
    std::uint8_t driving_event_count = 0;
    std::uint8_t year = 0;  // two digits
    std::uint8_t month = 0; // 0-based
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::array<std::array<std::int32_t, 60>, channel_count> frames_per_second{};
    std::array<std::uint8_t, channel_count> type{};
    std::array<std::uint8_t, channel_count> channel_name_second{no_name_second, no_name_second,
                                                                no_name_second, no_name_second};
    std::vector<AudioIndexEntry> audio;
    std::array<std::vector<FrameIndexEntry>, channel_count> video;
    // The file each channel was indexed from: later readers open exactly this file.
    std::array<std::filesystem::path, channel_count> channel_path;
    std::int32_t first_parking_event = 0;
    std::int32_t first_driving_event = 0;

    std::int32_t frame_count(int channel) const {
        return static_cast<std::int32_t>(video[static_cast<std::size_t>(channel)].size());
    }
    std::int32_t audio_count() const { return static_cast<std::int32_t>(audio.size()); }
    bool has_channel(int channel) const {
        return channel_name_second[static_cast<std::size_t>(channel)] != no_name_second;
    }
};

// One hour folder of the calendar.
struct HourRecord {
    std::uint8_t lowest_minute = 60;
    std::uint8_t highest_minute = 0;
    std::array<std::int32_t, 60> first_recording{}; // positions in the recording array
    std::array<std::uint8_t, 60> recording_count{};
    std::uint8_t gps_lowest_minute = 60;
    std::uint8_t gps_highest_minute = 0;
    std::array<std::unique_ptr<GpsSample>, 3600> gps; // minute * 60 + second
    std::uint8_t sensor_lowest_minute = 60;
    std::uint8_t sensor_highest_minute = 0;
    std::array<std::unique_ptr<SensorSample>, 3600> sensor;
    std::int32_t position_plus_one = 0; // 0 until a load has placed the hour
    bool log_parsed = false;
    // The folder the hour was found in (it holds the hour's "log.txt").
    std::filesystem::path folder;
};

struct DayRecord {
    std::array<std::unique_ptr<HourRecord>, 24> hours;
};

struct MonthRecord {
    std::array<std::unique_ptr<DayRecord>, 32> days;
};

struct HourListEntry {
    std::uint8_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    HourRecord* record = nullptr;
};

// Date of a moment as the index shows it: two-digit year, 0-based month.
struct DateBytes {
    std::uint8_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    bool operator==(const DateBytes&) const = default;
};

} // namespace trevik
