// The date and time stamped on snapshots and captures, in the six styles of zur_settimeformat, and
// the default name of a capture file. Times are seconds since 1970 taken without any time-zone
// shift, as the recorder writes them.
#pragma once

#include <cstdint>
#include <string>

namespace nivora {

// Number of timestamp styles; any other format draws no text.
inline constexpr std::int32_t kTimestampStyles = 6;

// The text of style `format` for t. dlsFlag 1 adds an hour (daylight saving); dlsFlag 2 marks the
// time with an apostrophe right after the hour. Empty for a format outside 0..5.
std::string timestamp_text(std::uint32_t t, std::int32_t dlsFlag, std::int32_t format);

// "%04d-%02d-%02d-%02d%02d%02d.bmp" of t (no daylight adjustment).
std::string capture_file_name(std::uint32_t t);

} // namespace nivora
