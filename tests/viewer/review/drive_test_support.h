// Day records built by hand for the driving-record tests.
#pragma once

#include "viewer/store/drive_records.h"

#include <memory>
#include <vector>

namespace drive_test {

// One hand-placed sample: slot indexes the record's per-slot arrays, and slot * 10 + offset is its
// second of the day, so slot 8639 with offset 5 is second 86395.
struct Point {
    int slot;
    double latitude;
    double longitude;
    bool trip_start = false;
    int offset = 0;
};

// Builds a day record with a sample in each listed slot. The first and last points set the day's
// first and last second, so points must come in slot order. An empty list leaves both seconds
// untouched.
inline std::unique_ptr<trevik::DriveDayRecord> make_day(const std::vector<Point>& points, int year = 24,
                                                        int month = 2, int day = 5) {
    auto record = std::make_unique<trevik::DriveDayRecord>();
    record->year = static_cast<std::uint8_t>(year);
    record->month = static_cast<std::uint8_t>(month);
    record->day = static_cast<std::uint8_t>(day);
    for (const Point& p : points) {
        const auto i = static_cast<std::size_t>(p.slot);
        record->points[i] =
            std::make_unique<trevik::DriveSlotSample>(trevik::DriveSlotSample{p.latitude, p.longitude, 0.0});
        record->offsets[i] = static_cast<std::int8_t>(p.offset);
        // A point that starts a trip is stored as a break, and every other point as moving.
        record->states[i] = p.trip_start ? trevik::drive_point_break : trevik::drive_point_moving;
    }
    if (!points.empty()) {
        record->first_second = points.front().slot * 10 + points.front().offset;
        record->last_second = points.back().slot * 10 + points.back().offset;
    }
    return record;
}

// One trip of n samples from slot first, ten seconds apart, heading north-east.
inline std::vector<Point> trip(int first, int n, double latitude = 37.5, double longitude = 127.0) {
    std::vector<Point> points;
    for (int i = 0; i < n; ++i) {
        points.push_back({first + i, latitude + i * 0.001, longitude + i * 0.001, i == 0});
    }
    return points;
}

} // namespace drive_test
