/*
 * Builds and queries the recording index. LoadCard walks the recording folder twice: first only to
 * count hour folders for progress, then to check and index every entry through check_card_entry,
 * optionally reading each hour folder's files ahead. LoadRecording instead feeds the four folder
 * levels derived from one file name, then its sibling channel files, through the same checks. Both
 * end in finish_load, which sorts the recordings, numbers the calendar's hours into the hour list
 * and fills the event tree. Timeline seconds count 3600 per hour-list entry, and the sample and
 * time queries index the hour list with them.
 */
#include "data_ctrl.h"

#include "index_read_ahead.h"

#include "card_names.h"
#include "card_tree.h"
#include "civil_time.h"
#include "index_read_ahead.h"
#include "platform/text/path_text.h"

#include "platform/fd/fd_io.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace trevik {

namespace fs = std::filesystem;

namespace {

// The card's recording folder, found without regard to case ("blackbox", "BLACKBOX").
fs::path find_recording_folder(const fs::path& root) {
    const fs::path wanted = plat::path_from_wide(recording_folder_name);
    // An empty folder name means the year folders sit directly under the root.
    if (recording_folder_name.empty()) {
        return root;
    }
    std::error_code ec;
    // An exact-case hit avoids listing the root at all.
    if (fs::is_directory(root / wanted, ec)) {
        return root / wanted;
    }
    // Only ASCII A..Z are folded, so any other letters must match exactly.
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        return text;
    };
    const std::string name = lower(wanted.string());
    std::vector<fs::path> matches;
    // Listing stops at the first error, which leaves the matches gathered so far.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (lower(it->path().filename().string()) == name && it->is_directory(type_ec)) {
            matches.push_back(it->path());
        }
    }
    // Sorting makes the pick repeatable when several names differ only by case, e.g. "BlackBox"
    // comes before "blackbox" because 'B' sorts below 'b'.
    std::sort(matches.begin(), matches.end());
    // With no match the unlisted joined name is still returned, so callers always get a path below
    // root.
    return matches.empty() ? root / wanted : matches.front();
}

// Whether a regular file can be opened for reading there. The open does not block, so that a FIFO
// named like a recording cannot stall the load.
bool can_read_file(const fs::path& path) {
    return bool(plat::open_regular_file(path));
}

// Unlike %, the result is in 0..b-1 for positive b: floor_mod(-1, 60) is 59.
std::int32_t floor_mod(std::int32_t a, std::int32_t b) {
    const std::int32_t r = a % b;
    return r < 0 ? r + b : r;
}

// Rounds toward negative infinity: floor_div(-1, 60) is (-1 - 59) / 60 = -1.
std::int32_t floor_div(std::int32_t a, std::int32_t b) {
    return (a - floor_mod(a, b)) / b;
}

} // namespace

// Orders the recordings, places every hour on the timeline and fills the event tree.
int finish_load(DataCtrl& index, ScanContext& context) {
    auto& recordings = index.recordings;
    recordings.reserve(context.recordings.size());
    // The scan list holds the latest start first, so walking it backwards yields ascending start
    // order.
    for (auto it = context.recordings.rbegin(); it != context.recordings.rend(); ++it) {
        recordings.push_back(std::move(*it));
    }
    // Only the moved-from null pointers remain, so clearing frees nothing.
    context.recordings.clear();

    const RecordingRecord* first = nullptr;
    const RecordingRecord* last = nullptr;
    // A recording with no frame in any channel is kept but cannot bound the timeline; its
    // name_second is zeroed, which also puts its event at second 0 of its minute.
    for (auto& r : recordings) {
        bool has_frames = false;
        for (int c = 0; c < channel_count; ++c) {
            has_frames = has_frames || r->frame_count(c) > 0;
        }
        if (!has_frames) {
            r->name_second = 0;
            continue;
        }
        if (first == nullptr) {
            first = r.get();
        }
        last = r.get();
    }
    // An empty scan makes the load return 0.
    if (recordings.empty()) {
        return 0;
    }
    if (first == nullptr) {
        // No channel of any recording held a frame: the recordings still bound the timeline.
        first = recordings.front().get();
        last = recordings.back().get();
    }
    index.first_moment = first->start + first->name_second;
    index.first_date = {first->year, first->month,  first->day,
                        first->hour, first->minute, first->name_second};
    index.last_moment = last->start + last->end_second;
    // Floored modulo keeps the second in 0..59 even for a negative moment.
    const std::int64_t last_second = (index.last_moment % 60 + 60) % 60;
    index.last_date = {last->year, last->month,  last->day,
                       last->hour, last->minute, static_cast<std::uint8_t>(last_second)};

    // Resets the frame pump's baseline to the same values the fields start with.
    index.baseline_x = -1000.0;
    index.baseline_y = 0.0;
    index.baseline_z = 0.0;

    // max guards the reserve against a negative counter.
    index.hour_list.reserve(static_cast<std::size_t>(std::max(0, context.hour_folders_done)));
    // Visiting year, month, day and hour in ascending order makes the hour list chronological.
    for (int y = 0; y < calendar_years; ++y) {
        for (int m = 0; m < 12; ++m) {
            const MonthRecord* month = index.calendar[y][m].get();
            if (month == nullptr) {
                continue;
            }
            for (int d = 0; d < 32; ++d) {
                const DayRecord* day = month->days[d].get();
                if (day == nullptr) {
                    continue;
                }
                for (int h = 0; h < 24; ++h) {
                    HourRecord* hour = day->hours[h].get();
                    if (hour == nullptr) {
                        continue;
                    }
                    // Stored plus one so 0 means not yet placed; the third hour found gets 3, and
                    // hour_position_of turns it back into 2.
                    hour->position_plus_one = static_cast<std::int32_t>(index.hour_list.size()) + 1;
                    index.hour_list.push_back({static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(m),
                                               static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(h),
                                               hour});
                }
            }
        }
    }
    // Each recording belongs to the hour folder its date names.
    for (std::size_t j = 0; j < recordings.size(); ++j) {
        const RecordingRecord& r = *recordings[j];
        HourRecord* hour = index.find_hour_record(r.year, r.month, r.day, r.hour);
        if (hour == nullptr) {
            continue;
        }
        // Recordings are visited in ascending index, so first_recording keeps the lowest index of
        // the minute; the event loop reads first_recording onward as one run of count recordings,
        // which relies on recordings of one minute lying next to each other.
        const std::size_t m = r.minute;
        if (hour->recording_count[m] == 0) {
            hour->first_recording[m] = static_cast<std::int32_t>(j);
        }
        // The count stops at 255, so further recordings of that minute get no event.
        if (hour->recording_count[m] < 255) {
            ++hour->recording_count[m];
        }
        hour->lowest_minute = std::min<std::uint8_t>(hour->lowest_minute, r.minute);
        hour->highest_minute = std::max<std::uint8_t>(hour->highest_minute, r.minute);
    }

    // The timeline runs from the first recording's first second to the last recording's end, each
    // taken at its own hour's position, so empty hours at either end do not shift it.
    const std::int32_t first_position = std::max(0, index.hour_position_of(*first));
    const std::int32_t last_position = std::max(0, index.hour_position_of(*last));
    // Example: first recording in hour position 0 at minute 5, second 12 gives timeline_start 0 *
    // 3600 + 300 + 12 = 312; max(0, ...) places an unplaced hour at position 0.
    index.timeline_start = first_position * 3600 + first->minute * 60 + first->name_second;
    index.timeline_end = last_position * 3600 + last->minute * 60 + last->end_second;
    // Keeps the range non-negative, e.g. when the last recording's end_second lies below the first
    // one's second in the same minute.
    index.timeline_end = std::max(index.timeline_end, index.timeline_start);

    // The tree is rebuilt from scratch on every load.
    tree::splay_clear(index.event_tree);
    for (std::size_t p = 0; p < index.hour_list.size(); ++p) {
        const HourListEntry& entry = index.hour_list[p];
        const HourRecord& hour = *entry.record;
        for (int m = 0; m < 60; ++m) {
            const auto first_index =
                static_cast<std::size_t>(hour.first_recording[static_cast<std::size_t>(m)]);
            const std::size_t n = hour.recording_count[static_cast<std::size_t>(m)];
            // A minute with count 0 runs no iteration, whatever first_recording holds; the size
            // check stops a run at the end of the list.
            for (std::size_t k = first_index; k < first_index + n && k < recordings.size(); ++k) {
                const RecordingRecord& r = *recordings[k];
                NaEvent event;
                // time is the calendar value of the hour entry's date, while start and end are
                // timeline seconds: position 2, minute 10 gives minute_start (2 * 60 + 10) * 60 =
                // 7800.
                event.time = local_time_of(entry.year, entry.month, entry.day, entry.hour, m, r.name_second);
                event.year = entry.year;
                event.month = entry.month;
                event.day = entry.day;
                event.hour = entry.hour;
                event.minute = static_cast<std::uint8_t>(m);
                event.second = r.name_second;
                event.type = r.type[0];
                event.recording_index = 0;
                const std::int32_t minute_start = (static_cast<std::int32_t>(p) * 60 + m) * 60;
                event.start = minute_start + r.name_second;
                event.end = minute_start + r.end_second;
                index.insert_event(event);
            }
        }
    }
    // Reached only with at least one recording, whether or not it has frames.
    return 1;
}

DataCtrl::DataCtrl() = default;

DataCtrl::~DataCtrl() {
    // Empties the calendar and the event tree through Clear before the members are destroyed.
    Clear();
}

void DataCtrl::note_rejection(const fs::path& path, const std::string& reason) {
    // Kept even without a sink, so a caller of LoadRecording can read last_rejection after a 0.
    last_rejection_text = reason;
    if (rejection_sink) {
        rejection_sink(path, reason);
    }
}

int DataCtrl::LoadCard(const fs::path& root, const ScanProgress& progress,
                       std::span<const std::int32_t> minute_keys) {
    // Clearing first means an empty load leaves nothing of the previous card.
    Clear();
    card_root = root;
    blackbox_path = find_recording_folder(root);
    // An empty single_recording_folder marks the index as a card load.
    single_recording_folder.clear();

    std::int32_t total = 0;
    // The counting pass opens no hour folder, so the total is known, and reported, before indexing
    // starts.
    walk_card_tree(blackbox_path,
                   [&](int level, const fs::path& path) { return count_hour_folders(level, path, total); });
    hour_folders_total = total;
    if (progress) {
        progress(total, 0);
    }

    ScanContext context;
    context.progress = progress;
    context.hour_folders_total = total;
    context.accepted_minute_keys.assign(minute_keys.begin(), minute_keys.end());
    // Sorted ascending as ScanContext expects; an empty span accepts every minute.
    std::sort(context.accepted_minute_keys.begin(), context.accepted_minute_keys.end());
    context.naming_kind = naming_kind;
    // The read-ahead lives only for this load; the context points at it, and stays null when
    // read_threads is 0 or less.
    std::optional<IndexReadAhead> read_ahead;
    if (read_threads > 0) {
        read_ahead.emplace(read_threads);
        context.read_ahead = &*read_ahead;
    }
    // The indexing pass: visit checks and indexes each entry, stray reports entries of the wrong
    // kind with their reason, and files_ahead hands each hour folder's file list to the read-ahead
    // before its files are visited.
    walk_card_tree(
        blackbox_path,
        [&](int level, const fs::path& path) { return check_card_entry(*this, level, path, context); },
        [&](int level, const fs::path& path) { note_rejection(path, stray_entry_reason(level, path)); },
        [&](const std::vector<fs::path>& files) { read_files_ahead(files, context); });
    return finish_load(*this, context);
}

int DataCtrl::LoadRecording(const fs::path& file, const ScanProgress& progress) {
    Clear();
    single_recording_folder = file.parent_path();
    // A bare file name has no parent, so the current folder stands in.
    if (single_recording_folder.empty()) {
        single_recording_folder = ".";
    }
    // A single recording fills exactly one hour folder.
    hour_folders_total = 1;
    if (progress) {
        progress(0, 0);
    }

    ScanContext context;
    context.progress = progress;
    context.naming_kind = naming_kind;
    const std::string name = file.filename().string();
    const auto fields = match_recording_name(naming_kind, name);
    // A name that does not match the naming kind is rejected with the name in the reason.
    if (!fields) {
        note_rejection(file, "this file has incorrect name format [" + name + "].");
        return 0;
    }
    const int date = fields->date;
    const int time = fields->time;
    // Example: date 240315 and time 142530 give folder texts "24", "03", "15" and "14".
    const int levels[4] = {(date / 10000) % 100, (date / 100) % 100, date % 100, time / 10000};
    for (int level = 1; level <= 4; ++level) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", levels[level - 1]);
        // The four level paths are built from the name rather than read from disk; the first one
        // that fails the checks empties the index and makes the load return 0.
        if (!check_card_entry(*this, level, single_recording_folder / text, context)) {
            Clear();
            return 0;
        }
    }
    // A passed level 4 has set context.hour; the real folder replaces the built hour path there
    // and in the context.
    context.hour->folder = single_recording_folder;
    context.hour_folder = single_recording_folder;

    // Every channel's name is rebuilt from the matched fields in the layout of the naming kind, so
    // the opened file is itself checked again as one of them.
    for (int channel = 0; channel < channel_count; ++channel) {
        std::string sibling;
        if (naming_kind == 4) {
            sibling = fields->date_text + "_" + fields->time_text + "_" + fields->type_text +
                      channel_letters[static_cast<std::size_t>(channel)] + ".avi";
        } else {
            sibling = fields->type_text + "DR" + std::to_string(channel) + "_" + fields->date_text + "_" +
                      fields->time_text + ".avi";
        }
        const fs::path path = single_recording_folder / sibling;
        // A missing or unreadable sibling is skipped without a rejection.
        if (can_read_file(path)) {
            check_card_entry(*this, 5, path, context);
        }
    }
    return finish_load(*this, context);
}

void DataCtrl::Clear() {
    recordings.clear();
    // Resetting a month frees its days and hours with it.
    for (auto& year : calendar) {
        for (auto& month : year) {
            month.reset();
        }
    }
    hour_list.clear();
    tree::splay_clear(event_tree);
    timeline_start = 0;
    timeline_end = 0;
    first_moment = 0;
    last_moment = 0;
    first_date = {};
    last_date = {};
}

HourRecord* DataCtrl::get_hour_record(int year, int month, int day, int hour) {
    // Indexes outside the calendar return null before anything is created; in range, missing
    // month, day and hour records are created on the way down.
    if (year < 0 || year >= calendar_years || month < 0 || month >= 12 || day < 0 || day >= 32 || hour < 0 ||
        hour >= 24) {
        return nullptr;
    }
    auto& month_record = calendar[static_cast<std::size_t>(year)][static_cast<std::size_t>(month)];
    if (!month_record) {
        month_record = std::make_unique<MonthRecord>();
    }
    auto& day_record = month_record->days[static_cast<std::size_t>(day)];
    if (!day_record) {
        day_record = std::make_unique<DayRecord>();
    }
    auto& hour_record = day_record->hours[static_cast<std::size_t>(hour)];
    if (!hour_record) {
        hour_record = std::make_unique<HourRecord>();
    }
    return hour_record.get();
}

// Never creates anything; returns null at the first missing level.
HourRecord* DataCtrl::find_hour_record(int year, int month, int day, int hour) const {
    if (year < 0 || year >= calendar_years || month < 0 || month >= 12 || day < 0 || day >= 32 || hour < 0 ||
        hour >= 24) {
        return nullptr;
    }
    const auto& month_record = calendar[static_cast<std::size_t>(year)][static_cast<std::size_t>(month)];
    if (!month_record) {
        return nullptr;
    }
    const auto& day_record = month_record->days[static_cast<std::size_t>(day)];
    if (!day_record) {
        return nullptr;
    }
    return day_record->hours[static_cast<std::size_t>(hour)].get();
}

std::int32_t DataCtrl::hour_position_of(const RecordingRecord& recording) const {
    const HourRecord* hour = find_hour_record(recording.year, recording.month, recording.day, recording.hour);
    // position_plus_one 0, meaning not yet placed, gives -1.
    return hour != nullptr ? hour->position_plus_one - 1 : -1;
}

void DataCtrl::insert_event(const NaEvent& event) {
    event_tree.root = tree::splay_insert(event, event_tree);
}

const SensorSample* DataCtrl::GetSensorSample(std::int32_t second) const {
    // Negative seconds are rejected before dividing, since truncating division would map -1 to
    // hour 0; 7265 reads hour-list entry 2, slot 65.
    if (second < 0 || second / 3600 >= hour_count()) {
        return nullptr;
    }
    const HourRecord* hour = hour_list[static_cast<std::size_t>(second / 3600)].record;
    return hour != nullptr ? hour->sensor[static_cast<std::size_t>(second % 3600)].get() : nullptr;
}

const GpsSample* DataCtrl::GetGpsSample(std::int32_t second) const {
    if (second < 0 || second / 3600 >= hour_count()) {
        return nullptr;
    }
    const HourRecord* hour = hour_list[static_cast<std::size_t>(second / 3600)].record;
    return hour != nullptr ? hour->gps[static_cast<std::size_t>(second % 3600)].get() : nullptr;
}

void DataCtrl::GetSecondTime(std::int32_t second, DateBytes& date) const {
    // Floored arithmetic keeps negative seconds in range: -1 gives second 59 and minute 59.
    date.second = static_cast<std::uint8_t>(floor_mod(second, 60));
    date.minute = static_cast<std::uint8_t>(floor_mod(floor_div(second, 60), 60));
    // Outside the hour list the date and hour fields keep whatever the caller put there.
    if (second < 0 || second / 3600 >= hour_count()) {
        return;
    }
    const HourListEntry& entry = hour_list[static_cast<std::size_t>(second / 3600)];
    date.year = entry.year;
    date.month = entry.month;
    date.day = entry.day;
    date.hour = entry.hour;
}

std::size_t DataCtrl::index_memory_bytes() const {
    // Sums reserved capacities, so the figure covers memory allocated, not only memory in use.
    std::size_t bytes = sizeof(DataCtrl);
    for (const auto& r : recordings) {
        bytes += sizeof(RecordingRecord) + r->audio.capacity() * sizeof(AudioIndexEntry);
        for (int c = 0; c < channel_count; ++c) {
            bytes += r->video[static_cast<std::size_t>(c)].capacity() * sizeof(FrameIndexEntry);
            bytes += r->channel_path[static_cast<std::size_t>(c)].native().capacity();
        }
    }
    bytes += recordings.capacity() * sizeof(recordings[0]);
    for (const auto& year : calendar) {
        for (const auto& month : year) {
            if (!month) {
                continue;
            }
            bytes += sizeof(MonthRecord);
            for (const auto& day : month->days) {
                if (!day) {
                    continue;
                }
                bytes += sizeof(DayRecord);
                for (const auto& hour : day->hours) {
                    if (hour) {
                        bytes += sizeof(HourRecord) + hour->folder.native().capacity();
                    }
                }
            }
        }
    }
    bytes += hour_list.capacity() * sizeof(HourListEntry);
    bytes += event_tree.nodes.capacity() * sizeof(EventTree::node);
    return bytes;
}

} // namespace trevik
