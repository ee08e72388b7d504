// The vehicle of a generated card, as its GPS receiver logs it: it drives around a circle of 3 km
// radius at about 32 knots during the seconds of driving recordings and stands where it stopped
// during parking ones, so that each position follows on from the one before, across minutes,
// hours and days.
#pragma once

#include "card_writer.h"

#include <cstdint>

namespace cardgen {

struct GpsFix {
    double latitude;  // degrees, north positive
    double longitude; // degrees, east positive
    double speed;     // knots, as logged
};

// The fix at card time `serial` after `driven_seconds` of driving since the track began. The
// logged speed wavers by 1.5 knots around the speed driven; a parked vehicle logs 0.
GpsFix track_fix(std::int64_t driven_seconds, std::int64_t serial, bool parking);

// The seconds of the plan's driving recordings in the hours before `hour`: where the track of
// that hour goes on from.
std::int64_t driven_seconds_before(const CardSpec& plan, const CardTime& hour);

} // namespace cardgen
