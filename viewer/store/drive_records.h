// Drive statistics of a card: per day with movement the first and last GPS second, distance,
// moving and stopped time, average and maximum speed, and a route of one point per ten seconds.
// Read from the hour logs with a light line reader of their own, apart from the hour-log parser.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace trevik {

inline constexpr int drive_slot_count = 8640; // ten-second slots of a day
inline constexpr int max_drive_days = 32;
// Longest piece of a log line read at once; longer lines are read in pieces.
inline constexpr std::size_t max_drive_line = 999;

// One route point: degrees (negative south and west) and the logged speed times 1.8.
struct DriveSlotSample {
    double latitude = 0.0;
    double longitude = 0.0;
    double speed = 0.0;
};

enum DrivePointState : std::uint8_t {
    drive_point_moving = 0,
    drive_point_break = 1, // the day's first point, or one after a gap of more than 600 s
    drive_point_stopped = 2,
};

struct DriveDayRecord {
    std::uint8_t year = 0;  // two digits
    std::uint8_t month = 0; // 0-based
    std::uint8_t day = 0;
    std::int32_t first_second = 86400; // second of the day of the first accepted line
    std::int32_t last_second = -1;
    double distance = 0.0; // metres while the day is built, kilometres when done
    std::int32_t moving_seconds = 0;
    std::int32_t stopped_seconds = 0;
    double average_speed = 0.0; // km/h over the moving time
    double maximum_speed = 0.0; // as logged
    std::array<std::unique_ptr<DriveSlotSample>, drive_slot_count> points;
    std::array<std::int8_t, drive_slot_count> offsets{}; // point second - slot second, -4..5
    std::array<std::uint8_t, drive_slot_count> states{};
};

// Folder-name checks of the walk: exactly two digits in range (years 00..49, as the recording
// index's calendar; months 01..12; days 01..31; hours 00..23). Empty for anything else, files
// included.
std::optional<int> check_year_folder(const std::filesystem::directory_entry& entry);
std::optional<int> check_month_folder(const std::filesystem::directory_entry& entry);
std::optional<int> check_day_folder(const std::filesystem::directory_entry& entry);
std::optional<int> check_hour_folder(const std::filesystem::directory_entry& entry);

struct LogIntField {
    std::int64_t value = 0;
    std::size_t next = 0; // index after the field's comma, or the end index
};
struct LogNumberField {
    double value = 0.0;
    std::size_t next = 0;
};

// The integer field that starts at character 16 of a GPS line, read up to end.
LogIntField read_log_int_field(std::string_view line, std::size_t end);
// A decimal field from start, read up to end.
LogNumberField read_log_number_field(std::string_view line, std::size_t start, std::size_t end);

// Metres between two points on the WGS-84 ellipsoid (Vincenty's inverse formula, one pass).
double vincenty_distance(double latitude1, double longitude1, double latitude2, double longitude2);

// ddmm.mmmm to degrees.
double ddmm_to_degrees(double value);

// Builds a day's statistics from its lines. The state between the lines of a walk lives in
// previous_second (the second of the last accepted line, -1 at the start).
class DriveDayBuilder {
public:
    DriveDayBuilder(std::uint8_t year, std::uint8_t month, std::uint8_t day);

    // Takes one log line of hour folder hour. Returns false when the line was passed over.
    bool add_line(std::string_view line, int hour, std::int32_t& previous_second);
    // Reads one hour's log; false when it cannot be opened.
    bool add_log(const std::filesystem::path& log, int hour, std::int32_t& previous_second);
    // Sets the point states and sums; the record when the day had movement, else empty.
    std::unique_ptr<DriveDayRecord> finish();

private:
    std::unique_ptr<DriveDayRecord> record_;
};

} // namespace trevik
