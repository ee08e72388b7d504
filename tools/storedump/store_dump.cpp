/*
 * Writes the loaded index as plain text in a fixed order: hours, recordings with each present
 * channel, first and last dates, timeline bounds, event spans and rejected entries. Paths go
 * through relative_text against base. Fixed-width fields go through format, one snprintf wrapper.
 */
#include "store_dump.h"

#include "card_names.h"
#include "event_timeline.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace trevik {

namespace fs = std::filesystem;

namespace {

std::string relative_text(const fs::path& path, const fs::path& base) {
    // Empty paths, such as a channel without a file, print as "-". Otherwise the path prints
    // relative to base, or whole when that fails.
    if (path.empty()) {
        return "-";
    }
    std::error_code ec;
    const fs::path rel = fs::relative(path, base, ec);
    return (ec || rel.empty()) ? path.generic_string() : rel.generic_string();
}

// Always passes six ints. The pattern prints only those it names, so unused ones stay zero and are
// ignored.
std::string format(const char* pattern, int a, int b = 0, int c = 0, int d = 0, int e = 0, int f = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b, c, d, e, f);
    return text;
}

std::string date_text(int year, int month0, int day, int hour, int minute, int second) {
    // The year is the offset from 2000 and the month counts from zero: year 24, month0 2, day 5
    // gives 2024-03-05.
    return format("20%02d-%02d-%02d %02d:%02d:%02d", year, month0 + 1, day, hour, minute, second);
}

} // namespace

void dump_index(std::ostream& out, const DataCtrl& index, const std::vector<RejectedEntry>& rejected,
                const fs::path& base) {
    out << "hour folders " << index.hour_folders_total << "\n";
    out << "hours " << index.hour_count() << "\n";
    for (std::size_t p = 0; p < index.hour_list.size(); ++p) {
        const HourListEntry& e = index.hour_list[p];
        const HourRecord& h = *e.record;
        out << "  hour " << p << " " << format("20%02d-%02d-%02d %02d", e.year, e.month + 1, e.day, e.hour)
            << " timeline " << p * 3600;
        // A lowest minute above the highest marks an hour with no minute recorded.
        if (h.lowest_minute <= h.highest_minute) {
            // int{} prints these fields as numbers, even where their type is a character type.
            out << " minutes " << int{h.lowest_minute} << ".." << int{h.highest_minute};
        } else {
            out << " empty";
        }
        out << " folder " << relative_text(h.folder, base) << "\n";
    }
    out << "recordings " << index.recording_count() << "\n";
    for (std::size_t j = 0; j < index.recordings.size(); ++j) {
        const RecordingRecord& r = *index.recordings[j];
        out << "  recording " << j << " "
            << date_text(r.year, r.month, r.day, r.hour, r.minute, r.name_second) << " hour "
            << index.hour_position_of(r) << " start " << int{r.name_second} << " end " << int{r.end_second}
            << " audio " << r.audio_count() << "\n";
        for (int c = 0; c < channel_count; ++c) {
            if (!r.has_channel(c)) {
                continue;
            }
            const auto& video = r.video[static_cast<std::size_t>(c)];
            out << "    " << channel_letters[static_cast<std::size_t>(c)] << " type "
                << int{r.type[static_cast<std::size_t>(c)]} << " second "
                << int{r.channel_name_second[static_cast<std::size_t>(c)]} << " frames " << video.size();
            if (!video.empty()) {
                // Counts only frames marked frame_kind_key. First and last are the times of the
                // first and last index entries.
                const auto keys = std::count_if(video.begin(), video.end(), [](const FrameIndexEntry& f) {
                    return f.kind == frame_kind_key;
                });
                out << " keys " << keys << " first " << video.front().time << " last " << video.back().time;
            }
            out << " file " << relative_text(r.channel_path[static_cast<std::size_t>(c)], base) << "\n";
        }
    }
    if (index.recording_count() > 0) {
        out << "first "
            << date_text(index.first_date.year, index.first_date.month, index.first_date.day,
                         index.first_date.hour, index.first_date.minute, index.first_date.second)
            << "\n";
        out << "last "
            << date_text(index.last_date.year, index.last_date.month, index.last_date.day,
                         index.last_date.hour, index.last_date.minute, index.last_date.second)
            << "\n";
    }
    out << "timeline " << index.timeline_start << " " << index.timeline_end << "\n";
    std::vector<NaEvent> events;
    // Uses a range over nearly all of int32 so the listing covers the whole timeline. Sorting
    // gives a stable order for golden tests.
    collect_overlapping_events(events, index, std::numeric_limits<std::int32_t>::min() + 61,
                               std::numeric_limits<std::int32_t>::max());
    std::sort(events.begin(), events.end(), NaEventLess{});
    out << "events " << events.size() << "\n";
    for (const NaEvent& e : events) {
        out << "  span " << e.start << " " << e.end << " type " << int{e.type} << " recording "
            << e.recording_index << " " << date_text(e.year, e.month, e.day, e.hour, e.minute, e.second)
            << "\n";
    }
    out << "rejected " << rejected.size() << "\n";
    for (const auto& r : rejected) {
        out << "  " << relative_text(r.path, base) << ": " << r.reason << "\n";
    }
}

} // namespace trevik
