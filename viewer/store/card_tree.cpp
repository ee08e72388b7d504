/*
 * Walks a card's folder tree depth first as year, month, day and hour folders (levels 1 to 4) and
 * recording files (level 5), building recording records as it goes. walk_level lists each folder
 * in sorted name order, reports strays and asks a visit callback whether to descend.
 * check_card_entry, used as that callback, writes each folder's number into the shared
 * ScanContext, so a file is checked against the folders above it. Accepted files join or create a
 * RecordingRecord and are indexed from a read-ahead result or read directly.
 */
#include "card_tree.h"

#include "avi_indexer.h"
#include "card_names.h"
#include "civil_time.h"
#include "index_read_ahead.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>
#include <system_error>

namespace trevik {

namespace fs = std::filesystem;

namespace {

using StrayVisit = std::function<void(int level, const fs::path& path)>;
using FilesAhead = std::function<void(const std::vector<fs::path>& files)>;

bool has_avi_extension(const fs::path& path) {
    // "*.avi" as the recorder's own file system matches it: without regard to case.
    const std::string ext = path.extension().string();
    // OR-ing 0x20 lowercases an ASCII letter, so ".AVI" and ".aVi" pass; only a, v, i and their
    // capitals map onto those values.
    return ext.size() == 4 && ext[0] == '.' && (ext[1] | 0x20) == 'a' && (ext[2] | 0x20) == 'v' &&
           (ext[3] | 0x20) == 'i';
}

void sort_by_name(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
}

// Entries of a folder in sorted name order, so that results never depend on the order the file
// system lists them: the folders (or, with folders false, the regular ".avi" files), and apart
// from them the entries of the wrong kind. An unreadable folder lists as empty.
std::vector<fs::path> sorted_entries(const fs::path& folder, bool folders, std::vector<fs::path>* strays) {
    std::vector<fs::path> result;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return result;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        // Links are followed; a link that leads nowhere (or in a loop) is of no kind.
        std::error_code type_ec;
        bool wanted = false;
        bool stray = false;
        if (folders) {
            wanted = it->is_directory(type_ec);
            stray = !wanted;
        } else if (has_avi_extension(it->path())) {
            wanted = it->is_regular_file(type_ec);
            stray = !wanted;
        }
        if (wanted) {
            result.push_back(it->path());
        } else if (stray && strays != nullptr) {
            strays->push_back(it->path());
        }
    }
    sort_by_name(result);
    if (strays != nullptr) {
        sort_by_name(*strays);
    }
    return result;
}

void walk_level(const fs::path& folder, int level,
                const std::function<bool(int level, const fs::path& path)>& visit, const StrayVisit& stray,
                const FilesAhead& files_ahead) {
    std::vector<fs::path> strays;
    // Levels 1 to 4 list folders and level 5 lists files. Strays are reported first, then the
    // whole level-5 list goes to files_ahead before visit sees any entry, so their index reads can
    // be queued before check_file takes them one by one.
    const auto entries = sorted_entries(folder, level < 5, stray ? &strays : nullptr);
    for (const auto& path : strays) {
        stray(level, path);
    }
    if (level == 5 && files_ahead) {
        files_ahead(entries);
    }
    for (const auto& entry : entries) {
        if (visit(level, entry) && level < 5) {
            walk_level(entry, level + 1, visit, stray, files_ahead);
        }
    }
}

// Reads a run of decimal digits; a value beyond what the calendar could ever hold reads as -1.
std::int64_t read_folder_number(const std::string& digits) {
    std::int64_t value = 0;
    // Leading zeros are allowed: "05" and "5" both read 5.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return -1;
    }
    return value;
}

// Levels 1 to 3 store their number into context.time, and later levels read it; any other level is
// handled as an hour folder. The year is the folder number itself (folder "24" gives tm_year 24),
// and the month is stored zero-based.
std::string check_folder(DataCtrl& index, int level, const fs::path& path, ScanContext& context) {
    const std::string name = path.filename().string();
    if (!is_decimal_number(name)) {
        return "the name of this folder is not a number [" + name + "].";
    }
    const std::int64_t n = read_folder_number(name);
    switch (level) {
    case 1:
        // The calendar holds the years 2000 to 2049 only.
        if (n < 0 || n >= calendar_years) {
            return "year should be in range of 0 ~ 49 but " + name + ".";
        }
        context.time.tm_year = static_cast<int>(n);
        return {};
    case 2:
        if (n < 1 || n > 12) {
            return "month should be in range of 1 ~ 12 but " + name + ".";
        }
        context.time.tm_mon = static_cast<int>(n - 1);
        return {};
    case 3:
        // Bounded by days_in_month of the year and month that this branch's level-1 and level-2
        // folders stored.
        if (n < 0 || n > days_in_month(context.time)) {
            return "day is out of range [" + name + "].";
        }
        context.time.tm_mday = static_cast<int>(n);
        return {};
    default:
        break;
    }
    if (n < 0 || n > 23) {
        return "hour should be in range of 0 ~ 23 but " + name + ".";
    }
    context.time.tm_hour = static_cast<int>(n);
    const std::tm& t = context.time;
    context.hour = index.get_hour_record(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour);
    // Hour folders reading the same number, such as "05" and "5", share one hour record, which
    // keeps the first folder's path while hour_folder follows the current one.
    if (context.hour->folder.empty()) {
        context.hour->folder = path;
    }
    context.hour_folder = path;
    // Minute 0 of the hour, so check_file_name can add a file's minute to it, just as check_file
    // adds minute * 60 to hour_start.
    context.hour_minute_key = minute_key(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, 0);
    context.hour_start = local_time_of(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, 0, 0);
    ++context.hour_folders_done;
    if (context.progress) {
        context.progress(context.hour_folders_total, context.hour_folders_done);
    }
    return {};
}

// The checks of a recording file's name against its hour folder and the chosen minutes.
std::string check_file_name(const fs::path& path, const ScanContext& context, AcceptedFile& accepted) {
    const std::string name = path.filename().string();
    const auto fields = match_recording_name(context.naming_kind, name);
    if (!fields) {
        return "this file has incorrect name format [" + name + "].";
    }
    int channel = 0;
    if (context.naming_kind == 4) {
        // The matcher limited the letter to "FBLR", so the index is 0 (F) to 3 (R).
        channel = static_cast<int>(channel_letters.find(fields->channel_text[0]));
    } else {
        const std::int64_t number = read_folder_number(fields->channel_text);
        if (number < 0 || number > 3) {
            return "this file has incorrect channel number [" + fields->channel_text + "].";
        }
        channel = static_cast<int>(number);
    }
    if (channel < 0 || channel >= channel_count) {
        return "this file has incorrect channel number [" + fields->channel_text + "].";
    }
    const std::tm& t = context.time;
    // For date 20240131, / 10000 % 100 is 24, matched against the year folder's number; / 100 %
    // 100 is 1, against tm_mon + 1; % 100 is 31. Time 235959 gives hour 23, minute 59 and second
    // 59.
    if ((fields->date / 10000) % 100 != t.tm_year) {
        return "year mismatch.";
    }
    if ((fields->date / 100) % 100 != t.tm_mon + 1) {
        return "month mismatch.";
    }
    if (fields->date % 100 != t.tm_mday) {
        return "day mismatch.";
    }
    if (fields->time / 10000 != t.tm_hour) {
        return "hour mismatch.";
    }
    const int minute = (fields->time / 100) % 100;
    if (minute > 59) {
        return "wrong minute value.";
    }
    const int second = fields->time % 100;
    if (second > 59) {
        return "wrong second value.";
    }
    // An empty key list accepts every minute; otherwise the keys must be sorted for binary_search.
    if (!context.accepted_minute_keys.empty() &&
        !std::binary_search(context.accepted_minute_keys.begin(), context.accepted_minute_keys.end(),
                            context.hour_minute_key + minute)) {
        return "this file has invalid timestamp.";
    }
    accepted = {channel, minute, second, fields->type_letter};
    return {};
}

std::string check_file(const fs::path& path, ScanContext& context) {
    AcceptedFile accepted;
    if (std::string reason = check_file_name(path, context, accepted); !reason.empty()) {
        return reason;
    }
    const int channel = accepted.channel;
    const int minute = accepted.minute;
    const int second = accepted.second;
    const std::tm& t = context.time;
    if (context.hour == nullptr) {
        return "this file lies outside an hour folder.";
    }

    // A recording is found by its minute's start (the seconds dropped) and by the second in its
    // name, so channel files of one minute with the same second share a record.
    auto [recording, is_new] =
        find_or_add_recording(context.recordings, second, context.hour_start + std::int64_t{minute} * 60);
    if (is_new) {
        recording->name_second = static_cast<std::uint8_t>(second);
        recording->year = static_cast<std::uint8_t>(t.tm_year);
        recording->month = static_cast<std::uint8_t>(t.tm_mon);
        recording->day = static_cast<std::uint8_t>(t.tm_mday);
        recording->hour = static_cast<std::uint8_t>(t.tm_hour);
        recording->minute = static_cast<std::uint8_t>(minute);
        ++context.recording_count;
    }
    const auto c = static_cast<std::size_t>(channel);
    recording->type[c] = lookup_letter(letter_table_of(context.naming_kind), accepted.type_letter);
    recording->channel_name_second[c] = static_cast<std::uint8_t>(second);
    recording->channel_path[c] = path;
    std::string diagnostics;
    // Without a read-ahead, or when take yields nothing for this path, the file is indexed here,
    // before the walk moves on.
    std::optional<ChannelIndex> read =
        context.read_ahead != nullptr ? context.read_ahead->take(path, diagnostics) : std::nullopt;
    if (read) {
        std::ostream& out = avi_diagnostic_stream != nullptr ? *avi_diagnostic_stream : std::cerr;
        // The diagnostics the read-ahead collected as text are written ahead of those
        // apply_channel_index writes for the same file.
        out << diagnostics;
        apply_channel_index(channel, *recording, path, second, std::move(*read), out);
    } else {
        index_avi_recording(channel, *recording, path, second);
    }
    return {};
}

} // namespace

void walk_card_tree(const fs::path& root, const std::function<bool(int level, const fs::path& path)>& visit,
                    const StrayVisit& stray, const FilesAhead& files_ahead) {
    walk_level(root, 1, visit, stray, files_ahead);
}

// Runs the same name check that check_file runs, so only names that would pass are queued; context
// must describe the hour folder holding these files, since the check reads context.time and
// hour_minute_key.
void read_files_ahead(const std::vector<fs::path>& files, const ScanContext& context) {
    if (context.read_ahead == nullptr) {
        return;
    }
    std::vector<IndexReadAhead::File> wanted;
    wanted.reserve(files.size());
    for (const fs::path& path : files) {
        AcceptedFile accepted;
        if (check_file_name(path, context, accepted).empty()) {
            wanted.push_back({accepted.channel, path});
        }
    }
    context.read_ahead->queue(std::move(wanted));
}

std::string stray_entry_reason(int level, const fs::path& path) {
    const std::string name = path.filename().string();
    return level < 5 ? "this entry is not a folder [" + name + "]."
                     : "this entry is not a file [" + name + "].";
}

// A rejected entry is noted with its reason and returns false, so walk_level does not descend into
// it.
bool check_card_entry(DataCtrl& index, int level, const fs::path& path, ScanContext& context) {
    const std::string reason =
        level < 5 ? check_folder(index, level, path, context) : check_file(path, context);
    if (reason.empty()) {
        return true;
    }
    index.note_rejection(path, reason);
    return false;
}

// A visit callback that counts level-4 folders without descending into them; it does not check
// their names, so every folder at that level counts.
bool count_hour_folders(int level, const fs::path&, std::int32_t& counter) {
    if (level == 4) {
        ++counter;
        return false;
    }
    return level >= 1 && level <= 3;
}

// The list is kept with the newest start first and, within one start, by name second from high to
// low; a record with the same start is reused when any of its channels has this name second.
// Starts [3600, 3000] and a new 3300 stop at 3000, giving [3600, 3300, 3000]; seconds [20, 10] at
// one start and a new 15 give [20, 15, 10].
std::pair<RecordingRecord*, bool> find_or_add_recording(std::list<std::unique_ptr<RecordingRecord>>& list,
                                                        int name_second, std::int64_t start) {
    auto insert_at = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const RecordingRecord& r = **it;
        if (r.start == start) {
            if (std::find(r.channel_name_second.begin(), r.channel_name_second.end(), name_second) !=
                r.channel_name_second.end()) {
                return {it->get(), false};
            }
            // The scan goes on past the insertion point through the rest of this start's records,
            // so a matching record later in that run is still found.
            if (r.name_second < name_second && insert_at == list.end()) {
                insert_at = it;
            }
        } else if (r.start < start) {
            if (insert_at == list.end()) {
                insert_at = it;
            }
            break;
        }
    }
    auto record = std::make_unique<RecordingRecord>();
    record->start = start;
    record->name_second = static_cast<std::uint8_t>(name_second);
    RecordingRecord* result = record.get();
    list.insert(insert_at, std::move(record));
    return {result, true};
}

} // namespace trevik
