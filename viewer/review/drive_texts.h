// Texts and files of the driving-record dialog that need no window: the day list's rows, a day's
// statistics, the replay's date, time and position, the replay speeds, and the capture file.
#pragma once

#include "viewer/store/drive_records.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace trevik {

// Columns of a day list row: running number (index + 1), date, first ~ last second of day.
std::array<std::string, 3> drive_day_row(const DriveDayRecord& day, int index);

struct DriveStatistics {
    std::string distance;      // km, "%5.1f"
    std::string moving_time;   // hh:mm:ss
    std::string stopped_time;  // hh:mm:ss
    std::string average_speed; // km/h, "%5.1f"
    std::string maximum_speed; // the largest logged speed x 1.8, "%5.1f"
};
DriveStatistics drive_statistics(const DriveDayRecord& day);

// "20yy/mm/dd" of the day's date.
std::string drive_date_text(const DriveDayRecord& day);
// "hh:mm:ss" of a second count (hours may pass 23 for a sum of seconds).
std::string drive_clock_text(std::int64_t seconds);
// The second of day of the sample in slot, kept within the day.
int drive_sample_second(const DriveDayRecord& day, int slot);
// A coordinate as the page calls take it: "%8.5f" degrees.
std::string drive_coordinate_text(double degrees);

// Timer interval of a replay speed item ("X 1/2", "X 1", "X 2", "X 4"); 0 for no selection.
int replay_interval_ms(int selection);
inline constexpr int kReplaySpeedDefault = 1; // "X 1"

// "yyyymmdd_hhmmss.bmp" of a local time.
std::string drive_capture_file_name(const std::tm& local);

// Pixels as a grabbed picture holds them: rows top-down, stride bytes apart, each pixel blue,
// green, red (and a fourth byte when bytes_per_pixel is 4).
struct CapturePixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    int bytes_per_pixel = 4;
    const std::uint8_t* bits = nullptr;
};
// A 24-bit bottom-up bitmap file with the 14-byte file header and the 40-byte information header;
// rows padded to four bytes. Empty when the view is inconsistent or too large.
std::string encode_capture_bitmap(const CapturePixels& pixels);

} // namespace trevik
