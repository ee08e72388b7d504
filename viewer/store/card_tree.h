// The card's folder tree (year, month, day and hour folders with the recording files) and the
// checks every visited entry passes before the recording index takes it in.
#pragma once

#include "data_ctrl.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace trevik {

class IndexReadAhead;

// Working record of one card or recording load.
struct ScanContext {
    ScanProgress progress;
    std::tm time{}; // year (two digits), month (0-based), day and hour of the folder being visited
    std::int32_t recording_count = 0;
    // Recordings found so far, latest start first.
    std::list<std::unique_ptr<RecordingRecord>> recordings;
    std::int32_t hour_folders_total = 0;
    std::int32_t hour_folders_done = 0;
    std::vector<std::int32_t> accepted_minute_keys; // ascending; empty accepts every minute
    std::int32_t hour_minute_key = 0;
    std::int64_t hour_start = 0;
    int naming_kind = 4;
    HourRecord* hour = nullptr; // record of the hour folder being visited
    std::filesystem::path hour_folder;
    // Reads the files of the hour folder being visited ahead of the walk; null: one by one.
    IndexReadAhead* read_ahead = nullptr;
};

// What the name of an accepted recording file says.
struct AcceptedFile {
    int channel = 0;
    int minute = 0;
    int second = 0;
    char type_letter = 0;
};

// Visits the tree below root in sorted name order: levels 1..4 are the year, month, day and hour
// folders, level 5 the ".avi" files of an hour folder. A folder is entered only when visit
// returns true for it.
// stray, when given, hears of the entries of the wrong kind, which are not visited: anything but a
// folder at levels 1..4, and a ".avi" entry that is not a regular file at level 5.
// files_ahead, when given, hears of the files of an hour folder before they are visited.
void walk_card_tree(
    const std::filesystem::path& root,
    const std::function<bool(int level, const std::filesystem::path& path)>& visit,
    const std::function<void(int level, const std::filesystem::path& path)>& stray = {},
    const std::function<void(const std::vector<std::filesystem::path>& files)>& files_ahead = {});

// Has the context's read-ahead read those of the files that the indexing pass will accept.
void read_files_ahead(const std::vector<std::filesystem::path>& files, const ScanContext& context);

// The reason a stray entry of a level is turned away.
std::string stray_entry_reason(int level, const std::filesystem::path& path);

// The indexing pass: checks a folder (levels 1..4; true lets the walk enter it) or a recording
// file (level 5, registered and indexed when it passes). A rejected entry is reported to the
// index's rejection sink and leaves no trace.
bool check_card_entry(DataCtrl& index, int level, const std::filesystem::path& path, ScanContext& context);

// The counting pass: enters levels 1..3 and counts the hour folders without entering them.
bool count_hour_folders(int level, const std::filesystem::path& path, std::int32_t& counter);

// Finds the recording of the given start with a channel of the given name second, or inserts a
// new one in start order. Returns the record and whether it is new.
std::pair<RecordingRecord*, bool> find_or_add_recording(std::list<std::unique_ptr<RecordingRecord>>& list,
                                                        int name_second, std::int64_t start);

} // namespace trevik
