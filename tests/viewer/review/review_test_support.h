// A recording index built by hand: hours laid end to end from 2014-03-15 09:00, with samples and
// events placed at chosen timeline seconds.
#pragma once

#include "data_ctrl.h"
#include "records.h"

#include <cstdint>
#include <memory>

namespace trevik::testing {

inline void add_hours(DataCtrl& store, int count, int first_hour = 9) {
    for (int h = 0; h < count; ++h) {
        const int hour = first_hour + h;
        HourRecord* record = store.get_hour_record(14, 2, 15, hour);
        record->position_plus_one = store.hour_count() + 1;
        store.hour_list.push_back({14, 2, 15, static_cast<std::uint8_t>(hour), record});
    }
}

inline HourRecord& hour_of(DataCtrl& store, std::int32_t second) {
    return *store.hour_list.at(static_cast<std::size_t>(second / 3600)).record;
}

inline void set_sensor(DataCtrl& store, std::int32_t second, std::int32_t x, std::int32_t y, std::int32_t z) {
    hour_of(store, second).sensor[static_cast<std::size_t>(second % 3600)] =
        std::make_unique<SensorSample>(SensorSample{x, y, z});
}

inline void set_speed(DataCtrl& store, std::int32_t second, std::int32_t speed) {
    hour_of(store, second).gps[static_cast<std::size_t>(second % 3600)] =
        std::make_unique<GpsSample>(GpsSample{37000000, 127000000, speed});
}

inline void add_event(DataCtrl& store, std::int32_t start, std::int32_t end, std::uint8_t type) {
    NaEvent event;
    event.start = start;
    event.end = end;
    event.type = type;
    store.insert_event(event);
}

} // namespace trevik::testing
