/*
 * Formats a recorder time, turned into calendar fields by time_to_systemtime, as one of six
 * date-and-time styles, and builds a capture file name from the same fields. The daylight flag
 * either shifts the time before conversion or marks the formatted text afterwards.
 */
#include "player/timestamp_text.h"

#include "player/stream_probe.h"

#include <cstdio>

namespace nivora {

namespace {

// Where dlsFlag 2 puts its mark: after the ten-character date, the four blanks and the hour.
constexpr std::size_t kDaylightMarkIndex = 16;

} // namespace

std::string timestamp_text(std::uint32_t t, std::int32_t dlsFlag, std::int32_t format) {
    // The shift comes before conversion, so an hour added just before midnight also moves the
    // date.
    if (dlsFlag == 1)
        t += 3600;
    SystemTime st;
    time_to_systemtime(t, st);
    const int y = st.year, mo = st.month, d = st.day, h = st.hour, mi = st.minute, s = st.second;
    char text[64] = {};
    switch (format) {
    case 0:
        std::snprintf(text, sizeof text, "%d-%02d-%02d    %02d:%02d:%02d", y, mo, d, h, mi, s);
        break;
    case 1:
        std::snprintf(text, sizeof text, "%02d-%02d-%d    %02d:%02d:%02d", mo, d, y, h, mi, s);
        break;
    case 2:
        std::snprintf(text, sizeof text, "%02d-%02d-%d    %02d:%02d:%02d", d, mo, y, h, mi, s);
        break;
    case 3:
        std::snprintf(text, sizeof text, "%d/%02d/%02d    %02d:%02d:%02d", y, mo, d, h, mi, s);
        break;
    case 4:
        std::snprintf(text, sizeof text, "%02d/%02d/%d    %02d:%02d:%02d", mo, d, y, h, mi, s);
        break;
    case 5:
        std::snprintf(text, sizeof text, "%02d/%02d/%d    %02d:%02d:%02d", d, mo, y, h, mi, s);
        break;
    default:
        return {};
    }
    std::string out(text);
    // Each style's date part is ten characters when the year has four digits, so index 16 falls
    // right after the two hour digits; the size check keeps insert from throwing on a shorter
    // string.
    if (dlsFlag == 2 && out.size() >= kDaylightMarkIndex)
        out.insert(kDaylightMarkIndex, 1, '\'');
    return out;
}

std::string capture_file_name(std::uint32_t t) {
    SystemTime st;
    time_to_systemtime(t, st);
    char name[64] = {};
    // The fields are widened to int to match the %d conversions.
    std::snprintf(name, sizeof name, "%04d-%02d-%02d-%02d%02d%02d.bmp", int{st.year}, int{st.month},
                  int{st.day}, int{st.hour}, int{st.minute}, int{st.second});
    return name;
}

} // namespace nivora
