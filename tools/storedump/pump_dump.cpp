/*
 * Turns the index's state into text lines. pump_step_line formats one frame-pump step and renders
 * the step's second as a civil timestamp through time_text and civil_from_days. dump_hour_log
 * parses one hour's log and lists its per-second samples. Hour positions map to timeline seconds
 * as position * 3600, the same mapping the event spans use, which is how spans_of_hour picks one
 * hour's events from the shared timeline.
 */
#include "pump_dump.h"

#include "event_timeline.h"
#include "hour_log.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace trevik {

namespace fs = std::filesystem;

namespace {

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& year, int& month, int& day) {
    // Traced for z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving
    // day 1, month 1 and year 369 + 1600 + 1 = 1970. Months count from March inside the
    // computation, which is why January and February add one to the year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

std::string time_text(std::int64_t local, std::int32_t millisecond) {
    // Division truncates toward zero, so negatives are floored by hand: local = -1 gives days 0
    // and rest -1, corrected to days -1 and rest 86399, which prints 1969-12-31 23:59:59.
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d.%03d", static_cast<long long>(year),
                  month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60), millisecond);
    return text;
}

std::string relative_text(const fs::path& path, const fs::path& base) {
    std::error_code ec;
    const fs::path rel = fs::relative(path, base, ec);
    return (ec || rel.empty()) ? path.generic_string() : rel.generic_string();
}

std::vector<NaEvent> spans_of_hour(const DataCtrl& index, std::int32_t position) {
    std::vector<NaEvent> events;
    // Takes every span overlapping the hour's 3600 timeline seconds, then keeps only those
    // starting inside it, so a span begun in the hour before is left out. Sorting with NaEventLess
    // is what the std::set_difference in dump_hour_log needs.
    collect_overlapping_events(events, index, position * 3600, position * 3600 + 3599);
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const NaEvent& e) { return e.start / 3600 != position; }),
                 events.end());
    std::sort(events.begin(), events.end(), NaEventLess{});
    return events;
}

} // namespace

std::string pump_step_line(const FramePacket& packet, const DataCtrl& index, int result) {
    if (result < 0) {
        return "end";
    }
    char text[160];
    const DateBytes& d = packet.date;
    // The month is stored from zero, hence + 1. S marks a changed second and G a packet with GPS.
    // The last four digits are the channel-file flags in channel order.
    std::snprintf(text, sizeof text, " v %u %u %u %u a %u d %02d-%02d-%02d %02d:%02d:%02d %c%c f%d%d%d%d",
                  packet.video_size[0], packet.video_size[1], packet.video_size[2], packet.video_size[3],
                  packet.audio_size, d.year, d.month + 1, d.day, d.hour, d.minute, d.second,
                  packet.second_changed ? 'S' : '-', packet.has_gps ? 'G' : '-', index.channel_file_flag[0],
                  index.channel_file_flag[1], index.channel_file_flag[2], index.channel_file_flag[3]);
    return time_text(packet.current_second, packet.millisecond) + text;
}

void dump_hour_log(std::ostream& out, DataCtrl& index, std::int32_t position, const fs::path& base) {
    if (position < 0 || position >= index.hour_count()) {
        out << "log: no hour at position " << position << "\n";
        return;
    }
    const HourListEntry& entry = index.hour_list[static_cast<std::size_t>(position)];
    HourRecord& hour = *entry.record;
    // The snapshot must come before parse_hour_log_once, which adds the hour's logged spans. An
    // hour parsed earlier already holds them in both snapshots, so it lists none.
    const auto before = spans_of_hour(index, position);
    const auto result = parse_hour_log_once(index, position);
    char head[64];
    // The index stores the year as an offset from 2000 and the month from zero: year 24, month 2
    // prints 2024-03.
    std::snprintf(head, sizeof head, "log 20%02d-%02d-%02d %02d hour %d", entry.year, entry.month + 1,
                  entry.day, entry.hour, position);
    out << head << " file " << relative_text(hour_log_path(hour), base);
    if (!result) {
        out << " parsed before\n";
    } else if (!result->opened) {
        out << " not read: " << result->error << "\n";
    } else {
        out << " sentences " << result->parsed << " skipped " << result->skipped << "\n";
    }
    // A slot is the second within the hour, and slot 125 prints as 02:05. Seconds with neither
    // sample are skipped.
    for (std::size_t slot = 0; slot < 3600; ++slot) {
        const SensorSample* s = hour.sensor[slot].get();
        const GpsSample* g = hour.gps[slot].get();
        if (s == nullptr && g == nullptr) {
            continue;
        }
        char line[128];
        int n = std::snprintf(line, sizeof line, "  %02zu:%02zu", slot / 60, slot % 60);
        if (s != nullptr) {
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " g %d %d %d", s->x, s->y,
                               s->z);
        } else {
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " g -");
        }
        if (g != nullptr) {
            std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " gps %d %d %d", g->latitude,
                          g->longitude, g->speed);
        } else {
            std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " gps -");
        }
        out << line << "\n";
    }
    out << "mean " << index.mean_sample.x << " " << index.mean_sample.y << " " << index.mean_sample.z << "\n";
    // The spans the parse added are the hour's logged events.
    auto after = spans_of_hour(index, position);
    std::vector<NaEvent> logged;
    // Both lists use the same NaEventLess order, as set_difference requires.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(logged),
                        NaEventLess{});
    out << "logged events " << logged.size() << "\n";
    for (const NaEvent& e : logged) {
        char line[128];
        std::snprintf(line, sizeof line, "  span %d %d type %d recording %d 20%02d-%02d-%02d %02d:%02d:%02d",
                      e.start, e.end, e.type, e.recording_index, e.year, e.month + 1, e.day, e.hour, e.minute,
                      e.second);
        out << line << "\n";
    }
}

} // namespace trevik
