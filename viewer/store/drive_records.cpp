/*
 * Builds per-day drive statistics by walking a card's recording folders by year, month, day and
 * hour in sorted path order and reading each hour's log.txt. BuildDriveRecords makes one
 * DriveDayBuilder per day folder and feeds it every hour log through add_log, which splits the
 * file into lines for add_line. It then calls finish, which classifies the ten-second route points
 * and sums distance and time. One previous_second counter is shared by every builder of a walk.
 * Only days with movement are kept, up to max_drive_days; later ones are only counted as dropped.
 */
#include "drive_records.h"

#include "card_names.h"
#include "data_ctrl.h"
#include "platform/text/path_text.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace trevik {

namespace fs = std::filesystem;

namespace {

// A folder named by exactly two digits whose value lies in [low, high].
std::optional<int> two_digit_folder(const fs::directory_entry& entry, int low, int high) {
    std::error_code ec;
    if (!entry.is_directory(ec)) {
        return std::nullopt;
    }
    const std::string name = entry.path().filename().string();
    // Only two ASCII digits pass, so "7", "007" and "1a" all give empty.
    if (name.size() != 2 || name[0] < '0' || name[0] > '9' || name[1] < '0' || name[1] > '9') {
        return std::nullopt;
    }
    const int value = (name[0] - '0') * 10 + (name[1] - '0');
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // Entries are listed sorted by full path, so the walk goes in name order. An unreadable
    // folder, or an error partway through, ends the listing with whatever was gathered, possibly
    // nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return entries;
}

// The folder's "log.txt", found without regard to case.
std::optional<fs::path> find_log(const fs::path& folder) {
    std::error_code ec;
    // The exact name is tried first. The scan below runs only when it is missing and returns the
    // first entry in path order whose lower-cased name matches and is a regular file.
    if (fs::is_regular_file(folder / "log.txt", ec)) {
        return folder / "log.txt";
    }
    for (const fs::directory_entry& entry : sorted_entries(folder)) {
        std::string name = entry.path().filename().string();
        // Adding 32 lowers only ASCII A to Z; every other byte stays as it is.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        std::error_code type_ec;
        if (name == "log.txt" && entry.is_regular_file(type_ec)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

constexpr double kPi = 3.141592653589793;

// The field's value with its sign, negated in unsigned arithmetic: a garbage field of 2^63 or more
// wraps like the digits did instead of overflowing.
std::int64_t signed_field(std::uint64_t magnitude, bool negative) {
    // Example: magnitude 123 with negative set gives -123; the subtraction is unsigned, so its
    // wrap is defined.
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

} // namespace

std::optional<int> check_year_folder(const fs::directory_entry& entry) {
    return two_digit_folder(entry, 0, calendar_years - 1);
}
std::optional<int> check_month_folder(const fs::directory_entry& entry) {
    return two_digit_folder(entry, 1, 12);
}
std::optional<int> check_day_folder(const fs::directory_entry& entry) {
    return two_digit_folder(entry, 1, 31);
}
std::optional<int> check_hour_folder(const fs::directory_entry& entry) {
    return two_digit_folder(entry, 0, 23);
}

LogIntField read_log_int_field(std::string_view line, std::size_t end) {
    // end is clipped to the line, so a star index beyond it cannot read past the view.
    end = std::min(end, line.size());
    // With nothing after position 16, the field is zero and the next field is taken to start at
    // 16.
    if (end <= 16) {
        return {0, 16};
    }
    std::uint64_t value = 0; // wraps on a garbage field instead of overflowing
    bool negative = false;
    // A '-' anywhere in the field makes it negative, and '+' and '.' are skipped, so "12.5" reads
    // as 125.
    for (std::size_t i = 16; i < end; ++i) {
        const char c = line[i];
        // Example: "42,A,..." from position 16 gives 42, with next pointing at the 'A'.
        if (c == ',' || c == '\n') {
            return {signed_field(value, negative), i + 1};
        }
        if (c == '+' || c == '.') {
            continue;
        }
        if (c == '-') {
            negative = true;
            continue;
        }
        value = value * 10 + static_cast<std::uint64_t>(static_cast<unsigned char>(c) - '0');
    }
    return {signed_field(value, negative), end};
}

LogNumberField read_log_number_field(std::string_view line, std::size_t start, std::size_t end) {
    end = std::min(end, line.size());
    double value = 0.0;
    double scale = 1.0;
    bool fraction = false;
    bool negative = false;
    // The sign is applied once at the end, wherever the '-' stood.
    const auto result = [&](std::size_t next) { return LogNumberField{negative ? -value : value, next}; };
    for (std::size_t i = start; i < end; ++i) {
        const char c = line[i];
        if (c == ',' || c == '\n') {
            return result(i + 1);
        }
        if (c == '.') {
            fraction = true;
        } else if (c == '-') {
            negative = true;
        } else if (c >= '0' && c <= '9') {
            const int digit = c - '0';
            // Example: "4807.038" builds 4807, then adds 0.0, 0.03 and 0.008.
            if (fraction) {
                scale /= 10.0;
                value += digit * scale;
            } else {
                value = value * 10.0 + digit;
            }
        }
    }
    return result(end);
}

// The hundreds are degrees and the rest is minutes: 4807.038 gives 48 + 7.038/60 = 48.1173. trunc
// keeps the sign, so -4807.038 gives -48.1173.
double ddmm_to_degrees(double value) {
    const double d = std::trunc(value / 100.0);
    return d + (value / 100.0 - d) * 100.0 / 60.0;
}

double vincenty_distance(double latitude1, double longitude1, double latitude2, double longitude2) {
    if (latitude1 == latitude2 && longitude1 == longitude2) {
        return 0.0;
    }
    const double radians = kPi / 180.0;
    // u1 and u2 are the reduced latitudes of Vincenty's formula; inputs are in degrees and are
    // converted with radians.
    const double u1 = std::atan(0.9966471893 * std::tan(latitude1 * radians));
    const double u2 = std::atan(0.9966471893 * std::tan(latitude2 * radians));
    const double l = (longitude2 - longitude1) * radians;
    const double sin_u1 = std::sin(u1);
    const double cos_u1 = std::cos(u1);
    const double sin_u2 = std::sin(u2);
    const double cos_u2 = std::cos(u2);
    const double sin_l = std::sin(l);
    const double cos_l = std::cos(l);
    const double a_term = cos_u2 * sin_l;
    const double b_term = cos_u1 * sin_u2 - sin_u1 * cos_u2 * cos_l;
    const double sin_sigma = std::sqrt(a_term * a_term + b_term * b_term);
    const double cos_sigma = sin_u1 * sin_u2 + cos_u1 * cos_u2 * cos_l;
    const double sigma = std::atan(sin_sigma / cos_sigma);
    // The zero guards cover coincident and equatorial or meridional cases, which fall back to 0
    // instead of dividing by zero.
    const double sin_alpha = sin_sigma != 0.0 ? cos_u1 * cos_u2 * sin_l / sin_sigma : 0.0;
    // The clamp keeps asin in its domain when rounding pushes sin_alpha just past 1.
    const double cos_alpha = std::cos(std::asin(std::clamp(sin_alpha, -1.0, 1.0)));
    const double cos2_alpha = cos_alpha * cos_alpha;
    const double cos_2sigma_m = cos2_alpha != 0.0 ? cos_sigma - 2.0 * sin_u1 * sin_u2 / cos2_alpha : 0.0;
    // u_sq, a and b are the series terms of the inverse formula, evaluated once without iterating
    // on the longitude difference.
    const double u_sq = cos2_alpha * 272331607433.1797 / 40408299983335.82;
    const double a = 1.0 + u_sq / 16384.0 * (4096.0 + u_sq * (-768.0 + u_sq * (320.0 - 175.0 * u_sq)));
    const double b = u_sq / 1024.0 * (256.0 + u_sq * (-128.0 + u_sq * (74.0 - 47.0 * u_sq)));
    const double c2 = cos_2sigma_m * cos_2sigma_m;
    const double delta_sigma =
        b * sin_sigma *
        (cos_2sigma_m +
         b / 4.0 *
             (cos_sigma * (-1.0 + 2.0 * c2) -
              b / 6.0 * cos_2sigma_m * (-3.0 + 4.0 * sin_sigma * sin_sigma) * (-3.0 + 4.0 * c2)));
    // Vincenty's s = b * A * (sigma - delta_sigma), in metres.
    return 6356752.31414091 * a * (sigma - delta_sigma);
}

DriveDayBuilder::DriveDayBuilder(std::uint8_t year, std::uint8_t month, std::uint8_t day)
    : record_(std::make_unique<DriveDayRecord>()) {
    // first_second stays at its initial 86400 until a line is accepted; add_line tests it to spot
    // the day's first accepted line.
    record_->year = year;
    record_->month = month;
    record_->day = day;
}

bool DriveDayBuilder::add_line(std::string_view line, int hour, std::int32_t& previous_second) {
    // A line is taken only if it starts with "$G,", is at least 16 bytes long and holds a '*'. The
    // star bounds every field read below.
    const std::size_t star = line.find('*');
    if (star == std::string_view::npos || line.size() < 16 || line[0] != '$' || line[1] != 'G' ||
        line[2] != ',') {
        return false;
    }
    const int minute = (line[11] - '0') * 10 + (line[12] - '0');
    const int second = (line[13] - '0') * 10 + (line[14] - '0');
    // Minute and second come from bytes 11 to 14 and are joined with the folder's hour: hour 14
    // with "3207" gives 52327.
    const std::int32_t m = hour * 3600 + minute * 60 + second;
    // Only a second of the day has a slot.
    if (m < 0 || m >= 86400) {
        return false;
    }
    const LogIntField number = read_log_int_field(line, star);
    // The field after the integer must start with 'A'; the latitude field begins two bytes on,
    // past "A,".
    if (number.next >= line.size() || line[number.next] != 'A') {
        return false;
    }
    LogNumberField latitude = read_log_number_field(line, number.next + 2, star);
    // The byte after each coordinate's comma is its hemisphere letter; 'S' and 'W' make the value
    // negative before conversion.
    if (latitude.next < line.size() && line[latitude.next] == 'S') {
        latitude.value = -latitude.value;
    }
    LogNumberField longitude = read_log_number_field(line, latitude.next + 2, star);
    if (longitude.next < line.size() && line[longitude.next] == 'W') {
        longitude.value = -longitude.value;
    }
    const LogNumberField speed = read_log_number_field(line, longitude.next + 2, star);

    // The duplicate check comes after parsing, so a malformed line never updates previous_second.
    // A repeat of the last accepted second is passed over.
    if (m == previous_second) {
        return false;
    }
    previous_second = m;

    DriveDayRecord& day = *record_;
    // maximum_speed keeps the logged unit, while route points store the speed times 1.8.
    day.maximum_speed = std::max(day.maximum_speed, speed.value);
    day.last_second = m;
    if (day.first_second == 86400) {
        day.first_second = m;
    }
    // Seconds round to the nearest ten-second slot. For m = 37, slot 3 with offset 7 becomes slot
    // 4 with offset -3; m = 35 stays in slot 3 with offset 5. The last slot is never left, so its
    // offsets can reach 9.
    int slot = m / 10;
    int offset = m % 10;
    if (offset > 5 && slot < drive_slot_count - 1) {
        ++slot;
        offset -= 10;
    }
    const auto k = static_cast<std::size_t>(slot);
    std::unique_ptr<DriveSlotSample>& point = day.points[k];
    // When the slot already has a point, the nearer one stays and ties go to the new line. With
    // old offset -3, a new 3 replaces it, since 3 > 3 is false, while a new 4 keeps the old point.
    // A new offset of 0 always replaces.
    if (point && offset != 0) {
        const int old = day.offsets[k];
        // The point nearer its slot time stays.
        if (old >= 0 || offset > -old) {
            return true;
        }
    }
    if (!point) {
        point = std::make_unique<DriveSlotSample>();
    }
    point->latitude = ddmm_to_degrees(latitude.value);
    point->longitude = ddmm_to_degrees(longitude.value);
    point->speed = speed.value * 1.8;
    day.offsets[k] = static_cast<std::int8_t>(offset);
    return true;
}

bool DriveDayBuilder::add_log(const fs::path& log, int hour, std::int32_t& previous_second) {
    std::ifstream in(log, std::ios::binary);
    if (!in) {
        return false;
    }
    char buffer[max_drive_line + 1];
    for (;;) {
        // getline stores at most max_drive_line bytes plus the terminator; gcount also counts the
        // newline it removed.
        in.getline(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (in.bad()) {
            break;
        }
        if (in.fail() && !in.eof()) {
            // A line longer than the buffer: this piece, then the rest as the next piece.
            in.clear();
            add_line(std::string_view(buffer, max_drive_line), hour, previous_second);
            continue;
        }
        if (got == 0 && in.eof()) {
            break;
        }
        // Before end of file, gcount includes the newline, so one byte is dropped. A last line
        // without a newline keeps its full count.
        const auto length = static_cast<std::size_t>(in.eof() ? got : got - 1);
        add_line(std::string_view(buffer, length), hour, previous_second);
        if (in.eof()) {
            break;
        }
    }
    // Passed-over lines do not change the result; false is only for a file that does not open.
    return true;
}

std::unique_ptr<DriveDayRecord> DriveDayBuilder::finish() {
    DriveDayRecord& day = *record_;
    // Starting 86400 seconds back makes the first point's gap exceed 600, so it becomes a break.
    std::int32_t previous_time = -86400;
    const DriveSlotSample* previous = nullptr;
    for (int k = 0; k < drive_slot_count; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const DriveSlotSample* point = day.points[i].get();
        if (point == nullptr) {
            continue;
        }
        // Point time is the slot start plus its offset, e.g. slot 4 with offset -3 is second 37.
        // Times rise strictly from slot to slot, so gap is at least 1.
        const std::int32_t time = 10 * k + day.offsets[i];
        const std::int32_t gap = time - previous_time;
        if (gap > 600 || previous == nullptr) {
            day.states[i] = drive_point_break;
        } else {
            const double d =
                vincenty_distance(previous->latitude, previous->longitude, point->latitude, point->longitude);
            // Moving means more than 500 metres per hour between points. 20 m over a 10 s gap is
            // 7200 m/h, so moving; 1 m over 10 s is 360 m/h, so stopped, which adds only to
            // stopped time.
            if (d * 3600.0 / gap > 500.0) {
                day.states[i] = drive_point_moving;
                day.distance += d;
                day.moving_seconds += gap;
            } else {
                day.states[i] = drive_point_stopped;
                day.stopped_seconds += gap;
            }
        }
        previous_time = time;
        previous = point;
    }
    if (day.moving_seconds <= 0) {
        return nullptr;
    }
    // Metres become kilometres, so average_speed is in km/h: 12 km over 1800 s gives 24.
    day.distance /= 1000.0;
    day.average_speed = day.distance * 3600.0 / day.moving_seconds;
    // The record is moved out, so finish is the last call on this builder.
    return std::move(record_);
}

int DataCtrl::BuildDriveRecords() {
    drive_days.clear();
    drive_days_dropped = 0;
    // A set blackbox_path takes precedence over the recording folder under the card root.
    const fs::path root =
        !blackbox_path.empty() ? blackbox_path : card_root / plat::path_from_wide(recording_folder_name);
    // One counter for the whole walk; it is not reset between hours or days.
    std::int32_t previous_second = -1;
    for (const fs::directory_entry& year_entry : sorted_entries(root)) {
        const std::optional<int> year = check_year_folder(year_entry);
        if (!year) {
            continue;
        }
        for (const fs::directory_entry& month_entry : sorted_entries(year_entry.path())) {
            const std::optional<int> month = check_month_folder(month_entry);
            if (!month) {
                continue;
            }
            for (const fs::directory_entry& day_entry : sorted_entries(month_entry.path())) {
                const std::optional<int> day = check_day_folder(day_entry);
                if (!day) {
                    continue;
                }
                // month is stored 0-based; year and day are stored as the folder names give them.
                DriveDayBuilder builder(static_cast<std::uint8_t>(*year),
                                        static_cast<std::uint8_t>(*month - 1),
                                        static_cast<std::uint8_t>(*day));
                for (const fs::directory_entry& hour_entry : sorted_entries(day_entry.path())) {
                    const std::optional<int> hour = check_hour_folder(hour_entry);
                    if (!hour) {
                        continue;
                    }
                    if (const std::optional<fs::path> log = find_log(hour_entry.path())) {
                        builder.add_log(*log, *hour, previous_second);
                    }
                }
                // Days without movement are counted nowhere; past max_drive_days only the dropped
                // counter grows.
                if (std::unique_ptr<DriveDayRecord> record = builder.finish()) {
                    if (static_cast<int>(drive_days.size()) < max_drive_days) {
                        drive_days.push_back(std::move(record));
                    } else {
                        ++drive_days_dropped;
                    }
                }
            }
        }
    }
    return drive_day_count();
}

} // namespace trevik
