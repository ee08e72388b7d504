// The play list's card scan without widgets: which front-camera recordings of a card's recording
// folder are listed, with what date, time and type, in what order and under what number.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace card {

// The type codes a scan recognises, in the order they are tried, with their language-text keys.
struct PlayListType {
    std::string_view code;     // "DN", ... as written in file names
    std::string_view text_key; // language-text key of the type column
    bool parking;
    char event; // 'N' normal, 'M' motion, 'S' shock
};
inline constexpr std::array<PlayListType, 6> kPlayListTypes = {{
    {"DN", "IDS_CAPTION_MODE_DRIVING_NORMAL_TARSEL", false, 'N'},
    {"DM", "IDS_CAPTION_MODE_DRIVING_MOTION_TARSEL", false, 'M'},
    {"DS", "IDS_CAPTION_MODE_DRIVING_SHOCK_TARSEL", false, 'S'},
    {"PN", "IDS_CAPTION_MODE_PARKING_NORMAL_TARSEL", true, 'N'},
    {"PM", "IDS_CAPTION_MODE_PARKING_MOTION_TARSEL", true, 'M'},
    {"PS", "IDS_CAPTION_MODE_PARKING_SHOCK_TARSEL", true, 'S'},
}};

// Smallest file the play list shows; smaller files are recordings the recorder never finished.
inline constexpr std::uintmax_t kMinPlayListFileSize = 1024;

// The filter row of the play-list page.
struct PlayListFilters {
    bool all = true;
    bool parking = false; // the Parking radio button is chosen (else Driving)
    bool normal = true;
    bool motion = true;
    bool shock = true;

    // Whether a recording of type index t (into kPlayListTypes) passes.
    bool accepts(std::size_t t) const;
};

// One recording found by a scan.
struct PlayListFile {
    std::string type_text;      // language text of its type
    std::string date_time_text; // "2013-05-21 14:00:00"
    std::string file_name;      // "20130521_140000_DNF.avi"
    std::filesystem::path full_path;
    bool chosen = false;
};

// One row of the play list: number, date, time, type and file name, and its check mark.
struct PlayListRow {
    std::array<std::string, 5> columns;
    bool checked = false;
};

// The card's "Blackbox" folder below the drive root, found without regard to case.
std::optional<std::filesystem::path> find_play_list_folder(const std::filesystem::path& drive_root);

// The number of entries below a folder, folders counted into and never counted themselves.
// Symbolic links count as entries and are not followed; unreadable folders count nothing.
int CountFiles(const std::filesystem::path& folder);

// Index into kPlayListTypes of the first type whose code the file name contains, or -1.
int play_list_type_of(std::string_view file_name);

// The date ("2013-05-21") and time ("14:00:00") texts taken from the fixed positions of a
// recording's file name (characters 0-7 and 9-14); a shorter name gives shorter texts.
std::string play_list_date_text(std::string_view file_name);
std::string play_list_time_text(std::string_view file_name);

// True when a's date-and-time text is smaller than b's.
bool compare_play_list_files(const PlayListFile& a, const PlayListFile& b);

// Progress of a scan in percent (0..99), given after every accepted file.
using ScanProgress = std::function<void(int percent)>;

// Walks the four folder levels (year, month, day, hour) below the recording folder in name order,
// without following symbolic links, and returns the accepted front-camera recordings sorted by
// date and time (stably, so equal times keep their walk order). type_texts holds the text of
// each type of kPlayListTypes. file_total is the CountFiles figure used for the progress.
std::vector<PlayListFile> scan_recording_folder(const std::filesystem::path& folder,
                                                const PlayListFilters& filters,
                                                const std::array<std::string, 6>& type_texts, int file_total,
                                                const ScanProgress& progress = {});

// "%03d" of a running number: 7 gives "007", 1234 gives "1234".
std::string play_list_number_text(int number);

// The rows the play list shows for sorted scan records: numbered from 001, all checked.
std::vector<PlayListRow> play_list_rows(const std::vector<PlayListFile>& files);

} // namespace card
