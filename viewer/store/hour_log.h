// Parser of the recorder's hour log "log.txt": per-second G-sensor and GPS samples of the hour and
// the logged events. Sentences are "$" type "," fields "*" checksum; a damaged sentence is skipped
// alone.
#pragma once

#include "data_ctrl.h"
#include "records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trevik {

// Fields of a twelve-digit yymmddhhmmss timestamp (month 1-based, as written).
struct LogTimestamp {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
};

LogTimestamp split_timestamp(std::int64_t stamp);

// ddmm.mmmm (or dddmm.mmmm) to micro-degrees, truncated towards zero; empty when the result does
// not fit 32 bits.
std::optional<std::int32_t> ddmm_to_microdegrees(double value);

// What one parse did, for the caller and the dump tool; the index itself only keeps the samples.
struct HourLogResult {
    bool opened = false;
    std::string error;        // why the log was not read
    std::int32_t parsed = 0;  // sentences handled (of any type)
    std::int32_t skipped = 0; // damaged sentences passed over
};

// Largest log read; a recorder writes a few megabytes an hour.
inline constexpr std::uintmax_t max_hour_log_bytes = 64u << 20;

// Reads the log at path into the hour's samples and the event tree. hour_position is the hour's
// place in the hour list, so that event spans are timeline seconds. A log that cannot be read
// changes nothing.
HourLogResult parse_hour_log(DataCtrl& index, const std::filesystem::path& path, HourRecord& hour,
                             std::int32_t hour_position, EventTree& events);

// The same over a log already in memory.
HourLogResult parse_hour_log_text(DataCtrl& index, std::string_view text, HourRecord& hour,
                                  std::int32_t hour_position, EventTree& events);

// The hour's "log.txt" in the folder the hour was found in (looked up without regard to case).
std::filesystem::path hour_log_path(const HourRecord& hour);

// Parses the log of the hour at a position of the hour list unless it was parsed already, and
// marks it parsed (also when it could not be read). Empty when the position is outside the list or
// the hour was parsed before.
std::optional<HourLogResult> parse_hour_log_once(DataCtrl& index, std::int32_t hour_position);

} // namespace trevik
