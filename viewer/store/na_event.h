// One span on the recording timeline: a recording's own seconds or a logged event's minute.
#pragma once

#include <cstdint>

namespace trevik {

struct NaEvent {
    std::int64_t time = 0;  // local time value of the span's start
    std::uint8_t year = 0;  // two digits
    std::uint8_t month = 0; // 0-based
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t type = 0; // EventType
    std::int32_t recording_index = 0;
    std::int32_t start = 0; // timeline seconds
    std::int32_t end = 0;
};

// Spans order by start, then by end; two spans with the same start and end are the same span.
struct NaEventLess {
    bool operator()(const NaEvent& a, const NaEvent& b) const {
        return a.start < b.start || (a.start == b.start && a.end < b.end);
    }
};

struct NaEventEqual {
    bool operator()(const NaEvent& a, const NaEvent& b) const { return a.start == b.start && a.end == b.end; }
};

} // namespace trevik
