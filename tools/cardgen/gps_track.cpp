/*
 * Computes where the card's vehicle is and how fast it goes for a given second. track_fix turns
 * the seconds driven so far into a point on a 3 km circle that starts at the centre coordinates.
 * driven_seconds_before supplies those seconds for the start of an hour, so each hour's track
 * picks up where the previous hours of driving left off.
 */
#include "gps_track.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace cardgen {

namespace {

constexpr double kCentreLat = 37.5665;
constexpr double kCentreLon = 126.9780;
constexpr double kRadiusM = 3000.0;
constexpr double kSpeedKnots = 32.0;
constexpr double kMetresPerKnotSecond = 1852.0 / 3600.0;
constexpr double kMetresPerDegree = 111320.0;

} // namespace

GpsFix track_fix(std::int64_t driven_seconds, std::int64_t serial, bool parking) {
    // Metres covered at 32 knots, about 16.46 m/s; for example, 60 s gives about 987.7 m, which
    // becomes an angle of about 0.329 rad on the 3000 m radius.
    const double travelled = kSpeedKnots * kMetresPerKnotSecond * static_cast<double>(driven_seconds);
    const double angle = travelled / kRadiusM;
    const double north = kRadiusM * std::sin(angle);
    // At angle 0 both offsets are 0, so the track begins exactly at the centre coordinates, and
    // the circle's own centre lies 3 km east of it.
    const double east = kRadiusM * (1.0 - std::cos(angle));
    const double lat = kCentreLat + north / kMetresPerDegree;
    // A degree of longitude shrinks with the cosine of the latitude, so the east offset is divided
    // by that scale taken at the centre latitude.
    const double lon =
        kCentreLon + east / (kMetresPerDegree * std::cos(kCentreLat * std::numbers::pi / 180.0));
    const double speed = parking ? 0.0 : kSpeedKnots + 1.5 * std::sin(static_cast<double>(serial) / 17.0);
    return {lat, lon, speed};
}

std::int64_t driven_seconds_before(const CardSpec& plan, const CardTime& hour) {
    // Duplicate minutes in the plan are counted once. A minute with no entry in plan.types counts
    // as driving.
    const std::set<int> minutes(plan.minutes.begin(), plan.minutes.end());
    const auto driving_minutes = std::count_if(minutes.begin(), minutes.end(), [&](int minute) {
        const auto it = plan.types.find(minute);
        return it == plan.types.end() || !is_parking(it->second);
    });
    std::set<std::int64_t> earlier; // each hour of the card once
    const std::int64_t start = CardTime{hour.year, hour.month, hour.day, hour.hour, 0, 0}.serial();
    for (const CardTime& h : plan.hours) {
        const std::int64_t s = CardTime{h.year, h.month, h.day, h.hour, 0, 0}.serial();
        if (s < start) {
            earlier.insert(s);
        }
    }
    // Each earlier distinct hour adds the driving minutes times the seconds per recording; for
    // example, 2 earlier hours × 4 driving minutes × 60 s gives 480 s.
    return static_cast<std::int64_t>(earlier.size()) * driving_minutes * plan.seconds;
}

} // namespace cardgen
