/*
 * Scans a card's recording folder for the play list. find_play_list_folder locates "Blackbox", and
 * CountFiles gives the entry total that scales the progress. scan_recording_folder walks the year,
 * month, day and hour folders in name order and keeps the front-camera files that pass the link,
 * duplicate, size and filter checks, sorted by their date-and-time text. play_list_rows numbers
 * those records into checked rows. Every folder read goes through sorted_entries, so read errors
 * only shorten what is found.
 */
#include "play_list_scan.h"

#include "card_names.h"
#include "platform/drives/file_attributes.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace card {

namespace {

// The entries of a folder in name order, so a scan never depends on the order the file system
// lists them in. An unreadable folder gives what could be read (usually nothing).
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error at opening or while stepping ends the loop, and the entries read before it are
    // kept.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

// A real folder: symbolic links are never followed, so a link cannot lead the walk off the card
// or round in a loop.
bool is_real_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    // symlink_status describes the link itself, so a link to a folder does not count as a folder
    // here.
    const fs::file_status st = entry.symlink_status(ec);
    return !ec && fs::is_directory(st);
}

bool is_link(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_symlink(ec);
}

// The sub-folders of a folder, in name order.
std::vector<fs::path> sub_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const fs::directory_entry& e : sorted_entries(folder)) {
        if (is_real_folder(e)) {
            out.push_back(e.path());
        }
    }
    return out;
}

// CString::Insert: an index past the end appends.
void insert_at(std::string& text, std::size_t index, char c) {
    text.insert(std::min(index, text.size()), 1, c);
}

std::string mid(std::string_view text, std::size_t first, std::size_t count) {
    // A start at or past the end gives an empty text instead of the out_of_range that substr would
    // throw. The count is cut to what remains.
    if (first >= text.size()) {
        return {};
    }
    return std::string(text.substr(first, count));
}

// The front-camera file of each type.
constexpr std::array<std::string_view, 6> kFrontCameraCodes = {"DNF", "DMF", "DSF", "PNF", "PMF", "PSF"};

bool is_front_camera_name(std::string_view name) {
    return std::any_of(kFrontCameraCodes.begin(), kFrontCameraCodes.end(),
                       [&](std::string_view code) { return name.find(code) != std::string_view::npos; });
}

} // namespace

bool PlayListFilters::accepts(std::size_t t) const {
    if (all) {
        return true;
    }
    // An index outside kPlayListTypes passes only while All is ticked.
    if (t >= kPlayListTypes.size()) {
        return false;
    }
    const PlayListType& type = kPlayListTypes[t];
    // Parking types pass only while Parking is chosen, and driving types only while Driving is;
    // after that the event flag decides. With Parking chosen and only shock ticked, "PS" (index 5)
    // passes and "PN" does not.
    if (type.parking != parking) {
        return false;
    }
    switch (type.event) {
    case 'N':
        return normal;
    case 'M':
        return motion;
    case 'S':
        return shock;
    default:
        return false;
    }
}

std::optional<fs::path> find_play_list_folder(const fs::path& drive_root) {
    std::optional<fs::path> folder = plat::find_entry_nocase(drive_root, "Blackbox");
    std::error_code ec;
    // A link named like the folder is refused even when it points to a folder, and so is a path
    // whose type cannot be read.
    if (!folder || fs::is_symlink(*folder, ec) || !fs::is_directory(*folder, ec)) {
        return std::nullopt;
    }
    return folder;
}

int CountFiles(const fs::path& folder) {
    int total = 0;
    for (const fs::directory_entry& e : sorted_entries(folder)) {
        // Every non-folder entry is counted, links included, so the total can exceed the number of
        // files the scan accepts.
        if (is_real_folder(e)) {
            total += CountFiles(e.path());
        } else {
            ++total;
        }
    }
    return total;
}

int play_list_type_of(std::string_view file_name) {
    for (std::size_t t = 0; t < kPlayListTypes.size(); ++t) {
        // When a name holds more than one code, the earlier entry of kPlayListTypes wins.
        if (file_name.find(kPlayListTypes[t].code) != std::string_view::npos) {
            return static_cast<int>(t);
        }
    }
    return -1;
}

std::string play_list_date_text(std::string_view file_name) {
    // Example: "20130521_140000_DNF.avi" gives "20130521", then "2013-0521", then "2013-05-21".
    // The second dash goes at index 7 because the first dash has already shifted the month.
    std::string date = mid(file_name, 0, 8);
    insert_at(date, 4, '-');
    insert_at(date, 7, '-');
    return date;
}

std::string play_list_time_text(std::string_view file_name) {
    // Characters 9-14 skip the separator at index 8: "140000" becomes "14:0000" and then
    // "14:00:00".
    std::string time = mid(file_name, 9, 6);
    insert_at(time, 2, ':');
    insert_at(time, 5, ':');
    return time;
}

bool compare_play_list_files(const PlayListFile& a, const PlayListFile& b) {
    // Byte order of UTF-8 text is the order of its characters.
    return std::lexicographical_compare(
        a.date_time_text.begin(), a.date_time_text.end(), b.date_time_text.begin(), b.date_time_text.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

std::vector<PlayListFile> scan_recording_folder(const fs::path& folder, const PlayListFilters& filters,
                                                const std::array<std::string, 6>& type_texts, int file_total,
                                                const ScanProgress& progress) {
    std::vector<PlayListFile> files;
    int accepted = 0;
    fs::path previous;
    for (const fs::path& year : sub_folders(folder)) {
        for (const fs::path& month : sub_folders(year)) {
            for (const fs::path& day : sub_folders(month)) {
                for (const fs::path& hour : sub_folders(day)) {
                    for (const fs::directory_entry& entry : sorted_entries(hour)) {
                        // Folders and links at the hour level are skipped; only plain entries can
                        // become recordings.
                        if (is_real_folder(entry) || is_link(entry)) {
                            continue;
                        }
                        const fs::path& path = entry.path();
                        const std::string name = path.filename().string();
                        if (!is_front_camera_name(name)) {
                            continue;
                        }
                        // A second recording of the same start second is left out.
                        if (!previous.empty() && trevik::compare_recording_names(previous, path) == 0) {
                            continue;
                        }
                        // previous is set before the size and type checks, so a file left out by
                        // those checks still hides a same-second file that follows it.
                        previous = path;
                        std::error_code ec;
                        const std::uintmax_t size = entry.file_size(ec);
                        // A size that cannot be read drops the file just as a small size does.
                        if (ec || size < kMinPlayListFileSize) {
                            continue;
                        }
                        const int type = play_list_type_of(name);
                        if (type < 0 || !filters.accepts(static_cast<std::size_t>(type))) {
                            continue;
                        }
                        PlayListFile f;
                        f.type_text = type_texts[static_cast<std::size_t>(type)];
                        f.date_time_text = play_list_date_text(name) + " " + play_list_time_text(name);
                        f.file_name = name;
                        f.full_path = path;
                        ++accepted;
                        // Example: file_total 200 with 50 accepted files gives 50*100/200 - 1 =
                        // 24. The first accepted file gives -1, which is clamped to 0. The clamp
                        // keeps every report within 0..99.
                        if (file_total > 0 && progress) {
                            progress(std::min(99, std::max(0, accepted * 100 / file_total - 1)));
                        }
                        files.push_back(std::move(f));
                    }
                }
            }
        }
    }
    // Full-length names give fixed-width "YYYY-MM-DD HH:MM:SS" texts, whose byte order is time
    // order. stable_sort keeps the walk order for equal texts.
    std::stable_sort(files.begin(), files.end(), compare_play_list_files);
    return files;
}

std::string play_list_number_text(int number) {
    // 16 bytes hold any int formatted with "%03d", sign and terminator included.
    char text[16];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

std::vector<PlayListRow> play_list_rows(const std::vector<PlayListFile>& files) {
    std::vector<PlayListRow> rows;
    rows.reserve(files.size());
    for (const PlayListFile& f : files) {
        PlayListRow row;
        // Numbers follow the sorted order from 1, so the fifth row reads "005".
        row.columns[0] = play_list_number_text(static_cast<int>(rows.size()) + 1);
        // Date and time are characters 0-9 and 11-18 of "2013-05-21 14:00:00", skipping the space
        // at index 10.
        row.columns[1] = mid(f.date_time_text, 0, 10);
        row.columns[2] = mid(f.date_time_text, 11, 8);
        row.columns[3] = f.type_text;
        row.columns[4] = f.file_name;
        row.checked = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace card
