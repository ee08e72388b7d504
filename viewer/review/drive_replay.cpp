/*
 * Builds the map-page script calls for a driving day from its fixed array of slots, where an empty
 * slot holds no sample. drive_route_calls walks every slot at once to draw the whole day, while
 * DriveReplay walks the filled slots one timer tick at a time. Reset stores the day and counts its
 * samples, each Step moves m_slot to the next filled slot and m_step on by one, and Seek sets both
 * from a slider percentage. Only a pointer to the day is kept, so Step and Seek read the record
 * the caller passed to Reset.
 */
#include "drive_replay.h"

#include "drive_texts.h"
#include "viewer/text_helpers.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace trevik {
namespace {

// slot must lie in 0..drive_slot_count-1, as every caller's loop keeps it; a null result marks an
// empty slot.
const DriveSlotSample* sample_at(const DriveDayRecord& day, int slot) {
    return day.points[static_cast<std::size_t>(slot)].get();
}

// Truncates toward zero to whole millionths of a degree before formatting, e.g. 37.1234567 becomes
// 37123456 and -37.1234567 becomes -37123456.
std::string dms(double degrees, bool is_latitude) {
    return format_dms_text(static_cast<std::int64_t>(std::trunc(degrees * 1000000.0)), is_latitude);
}

ScriptRequest call(const char* function, std::vector<std::string> args) {
    return {function, std::move(args)};
}

// The text comes first and the sample's latitude and longitude follow, e.g. createMarker("start",
// lat, lon).
ScriptRequest call_with_text(const char* function, std::string text, const DriveSlotSample& sample) {
    std::vector<std::string> args{std::move(text)};
    for (std::string& a : drive_position_args(sample)) {
        args.push_back(std::move(a));
    }
    return {function, std::move(args)};
}

} // namespace

std::vector<std::string> drive_position_args(const DriveSlotSample& sample) {
    return {drive_coordinate_text(sample.latitude), drive_coordinate_text(sample.longitude)};
}

int drive_sample_count(const DriveDayRecord& day) {
    int count = 0;
    for (int slot = 0; slot < drive_slot_count; ++slot) {
        count += sample_at(day, slot) != nullptr ? 1 : 0;
    }
    return count;
}

// Example: samples in slots 3 (break), 4, 5 (break) and 6 give the three clearing calls, start and
// centre at 3, addPoly at 4, start and centre at 5, end at 4, addPoly at 6, then end at 6. A break
// sample gets markers but no addPoly.
std::vector<ScriptRequest> drive_route_calls(const DriveDayRecord& day) {
    std::vector<ScriptRequest> calls{call("removeMarker", {}), call("removePoly", {}),
                                     call("removePolyFront", {})};
    const DriveSlotSample* previous = nullptr;
    for (int slot = 0; slot < drive_slot_count; ++slot) {
        const DriveSlotSample* sample = sample_at(day, slot);
        if (sample == nullptr) {
            continue;
        }
        if ((day.states[static_cast<std::size_t>(slot)] & drive_point_break) != 0) {
            calls.push_back(call_with_text("createMarker", "start", *sample));
            calls.push_back(call("setCenter", drive_position_args(*sample)));
            // The end marker of the earlier trip is pushed after the new trip's start marker; the
            // first trip has no earlier sample to end.
            if (previous != nullptr) {
                calls.push_back(call_with_text("createMarker", "end", *previous));
            }
        } else {
            calls.push_back(call("addPoly", drive_position_args(*sample)));
        }
        previous = sample;
    }
    if (previous != nullptr) {
        calls.push_back(call_with_text("createMarker", "end", *previous));
    }
    return calls;
}

void DriveReplay::Reset(const DriveDayRecord* day) {
    m_day = day;
    // m_slot -1 makes the next Step only place the first sample instead of showing one.
    m_sampleCount = day != nullptr ? drive_sample_count(*day) : 0;
    m_step = 0;
    m_slot = -1;
}

ReplayStep DriveReplay::Step(bool time_labels, bool& marker_request) {
    ReplayStep r;
    // Once every counted step is done, or with nothing to replay, the step comes back empty: no
    // calls, no texts and slider -1.
    if (m_day == nullptr || m_sampleCount <= 0 || m_step >= m_sampleCount) {
        return r;
    }
    const DriveDayRecord& day = *m_day;
    if (m_slot < 0) {
        // The first tick only starts the replay line.
        for (int slot = 0; slot < drive_slot_count; ++slot) {
            if (const DriveSlotSample* sample = sample_at(day, slot)) {
                m_slot = slot;
                r.route_calls.push_back(call("addPolyFront", drive_position_args(*sample)));
                break;
            }
        }
        return r;
    }
    // Searches only after the current slot. With n samples the starting tick places sample 1, the
    // next n-1 ticks show samples 2..n, and the n-th tick after the start finds no slot, only
    // counts and finishes.
    int found = -1;
    for (int slot = m_slot + 1; slot < drive_slot_count; ++slot) {
        if (sample_at(day, slot) != nullptr) {
            found = slot;
            break;
        }
    }
    // With no later sample, m_slot moves past the last slot so every further search finds nothing.
    m_slot = found >= 0 ? found : drive_slot_count;
    if (found >= 0) {
        const DriveSlotSample& sample = *sample_at(day, found);
        const std::vector<std::string> position = drive_position_args(sample);
        r.route_calls.push_back(call_with_text("setMarker", "car", sample));
        r.route_calls.push_back(call("addPolyFront", position));
        r.route_calls.push_back(call("setCenter", position));
        r.has_texts = true;
        r.date = drive_date_text(day);
        r.time = drive_clock_text(drive_sample_second(day, found));
        r.latitude = dms(sample.latitude, true);
        r.longitude = dms(sample.longitude, false);
        // Uses the step count before the increment, e.g. step 3 of 12 samples gives 25.
        r.slider = m_step * 100 / m_sampleCount;
        // With time labels off the marker is still created, with an empty text.
        r.route_calls.push_back(call_with_text("createMarker", time_labels ? r.time : std::string(), sample));
        // The caller's flag is cleared here, so one request adds one marker and one address
        // lookup.
        if (marker_request) {
            r.route_calls.push_back(call("addMarker", position));
            r.address_calls.push_back(call("displayAddress", position));
            marker_request = false;
        }
    }
    ++m_step;
    if (m_step >= m_sampleCount) {
        r.finished = true;
        if (time_labels) {
            r.route_calls.push_back(call("createMarker", {"", "-34.397", "120.844"}));
        }
    }
    return r;
}

std::vector<ScriptRequest> DriveReplay::Seek(int position) {
    if (m_day == nullptr || m_sampleCount <= 0) {
        return {};
    }
    // Integer division: 12 samples at position 50 give m_step 6 and wanted 7, so m_slot becomes
    // the slot of the eighth sample and the next Step shows the ninth.
    m_step = m_sampleCount * position / 100;
    // The replay goes on behind the sample after the slider's point; past the end it stays on the
    // day's last sample, so that what is left ends the replay at the next tick.
    const int wanted = std::min(m_step + 1, m_sampleCount - 1);
    int index = 0;
    for (int slot = 0; slot < drive_slot_count; ++slot) {
        if (sample_at(*m_day, slot) == nullptr) {
            continue;
        }
        m_slot = slot;
        if (index++ == wanted) {
            break;
        }
    }
    // Only the replay line is cleared; the route drawn by drive_route_calls stays.
    return {call("removePolyFront", {})};
}

} // namespace trevik
