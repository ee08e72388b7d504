#include "hour_log.h"

#include "card_names.h"
#include "civil_time.h"
#include "log_scanner.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace trevik {

namespace fs = std::filesystem;

namespace {

// G-sensor values beyond this (thousandths of g) are not measurements; refusing them keeps the
// baselines and the stored differences within 32 bits.
constexpr double max_sensor_value = 1e8;

using value_error = nserror::value_error<char>;

// Working state of one parse.
struct LogParse {
    DataCtrl& index;
    HourRecord& hour;
    std::int32_t hour_position;
    EventTree& events;
    double bx;
    double by;
    double bz;
    std::int64_t sum_x = 0;
    std::int64_t sum_y = 0;
    std::int64_t sum_z = 0;
    std::int64_t samples = 0;
};

// The second of the hour a sentence speaks of; a clock outside 0..59 cannot name one.
std::size_t second_slot(const LogTimestamp& t) {
    if (t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
        throw value_error('?', '?', "minute or second out of range");
    }
    return static_cast<std::size_t>(t.minute * 60 + t.second);
}

void widen(std::uint8_t& lowest, std::uint8_t& highest, std::int64_t minute) {
    const auto m = static_cast<std::uint8_t>(minute);
    lowest = std::min(lowest, m);
    highest = std::max(highest, m);
}

LogTimestamp read_timestamp(LogScanner& scanner) {
    std::int64_t stamp = 0;
    scanner.read_integer(stamp);
    return split_timestamp(stamp);
}

double read_number(LogScanner& scanner) {
    double v = 0;
    scanner.read_number(v);
    return v;
}

char read_letter(LogScanner& scanner) {
    char c = 0;
    scanner.read_char(c);
    return c;
}

// D and P: timestamp, three raw counts nothing uses, then X, Y, Z in g. Recorders write either one
// or two commas after the timestamp; both are taken.
void parse_sensor(LogScanner& scanner, LogParse& p) {
    scanner.expect_comma();
    const LogTimestamp t = read_timestamp(scanner);
    scanner.expect_comma();
    scanner.skip_if(',');
    scanner.skip_number();
    for (int i = 0; i < 2; ++i) {
        scanner.expect_comma();
        scanner.skip_number();
    }
    double v[3];
    for (double& value : v) {
        scanner.expect_comma();
        value = read_number(scanner) * 1000.0;
    }
    const std::size_t slot = second_slot(t);
    for (const double value : v) {
        if (!(std::fabs(value) <= max_sensor_value)) {
            throw value_error('?', '?', "G-sensor value out of range");
        }
    }
    p.bx = 0.2 * v[0] + 0.8 * p.bx;
    p.by = 0.2 * v[1] + 0.8 * p.by;
    p.bz = 0.2 * v[2] + 0.8 * p.bz;
    auto& sample = p.hour.sensor[slot];
    if (!sample) {
        sample = std::make_unique<SensorSample>();
        sample->x = static_cast<std::int32_t>(v[0] - std::floor(p.bx));
        sample->y = static_cast<std::int32_t>(v[1] - std::floor(p.by));
        sample->z = static_cast<std::int32_t>(v[2] - std::floor(p.bz));
        p.sum_x += sample->x;
        p.sum_y += sample->y;
        p.sum_z += sample->z;
        ++p.samples;
    }
    widen(p.hour.sensor_lowest_minute, p.hour.sensor_highest_minute, t.minute);
}

// The recording an event falls in: the latest one that began at least ten seconds before it. After
// the end of the last recording nothing was recorded, so such an event belongs to none.
std::int32_t recording_of_event(const DataCtrl& index, std::int64_t event_time) {
    const auto& recordings = index.recordings;
    std::size_t j = 0;
    while (j < recordings.size() && recordings[j]->start + recordings[j]->name_second + 10 <= event_time) {
        ++j;
    }
    if (j > 0 && j == recordings.size()) {
        const RecordingRecord& last = *recordings.back();
        if (event_time >= last.start + last.end_second) {
            return -1;
        }
    }
    return static_cast<std::int32_t>(j) - 1;
}

void count_event(std::uint8_t& count, std::int32_t& first, std::int32_t current) {
    if (count == 0) {
        first = current;
    }
    if (count < std::numeric_limits<std::uint8_t>::max()) {
        ++count;
    }
}

// E: timestamp and a two-letter event code.
void parse_event(LogScanner& scanner, LogParse& p) {
    scanner.expect_comma();
    const LogTimestamp t = read_timestamp(scanner);
    scanner.expect_comma();
    std::uint8_t type = 0;
    const char first = read_letter(scanner);
    if (first == 'D') {
        const char second = read_letter(scanner);
        if (second != 'E') {
            throw value_error(second, '?', "unknown driving event type");
        }
        type = event_driving_shock;
    } else if (first == 'P') {
        const char second = read_letter(scanner);
        if (second == 'E') {
            type = event_parking_shock;
        } else if (second == 'M') {
            type = event_parking_motion;
        } else {
            throw value_error(second, '?', "unknown parking event type");
        }
    } else {
        throw value_error(first, '?', "unknown event type");
    }
    second_slot(t);
    // The event's date is kept in bytes: a date the calendar cannot hold names no moment.
    if (t.year < 0 || t.year > 99 || t.month < 1 || t.month > 12 || t.day < 0 || t.day > 31 || t.hour < 0 ||
        t.hour > 23) {
        throw value_error('?', '?', "event date out of range");
    }
    const auto year = static_cast<int>(t.year);
    const auto month0 = static_cast<int>(t.month) - 1;
    const auto day = static_cast<int>(t.day);
    const auto hour = static_cast<int>(t.hour);
    const auto minute = static_cast<int>(t.minute);
    const auto second = static_cast<int>(t.second);
    const std::int64_t time = local_time_of(year, month0, day, hour, minute, second);

    const std::int32_t recording = recording_of_event(p.index, time);
    if (recording >= 0) {
        RecordingRecord& r = *p.index.recordings[static_cast<std::size_t>(recording)];
        if (type == event_driving_shock) {
            count_event(r.driving_event_count, r.first_driving_event, p.events.count);
        } else {
            count_event(r.parking_event_count, r.first_parking_event, p.events.count);
        }
    }
    NaEvent event;
    event.time = time;
    event.year = static_cast<std::uint8_t>(year);
    event.month = static_cast<std::uint8_t>(month0);
    event.day = static_cast<std::uint8_t>(day);
    event.hour = static_cast<std::uint8_t>(hour);
    event.minute = static_cast<std::uint8_t>(minute);
    event.second = static_cast<std::uint8_t>(second);
    event.type = type;
    event.recording_index = recording;
    event.start = (p.hour_position * 60 + minute) * 60 + second;
    event.end = event.start + 60;
    p.events.root = tree::splay_insert(event, p.events);
}

// G: timestamp, satellites (unused), ",A," for a valid fix, latitude, hemisphere, longitude,
// hemisphere, speed.
void parse_gps(LogScanner& scanner, LogParse& p) {
    scanner.expect_comma();
    const LogTimestamp t = read_timestamp(scanner);
    scanner.expect_comma();
    scanner.skip_number();
    scanner.expect_fix_mark();
    double latitude = read_number(scanner);
    scanner.expect_comma();
    if (read_letter(scanner) == 'S') {
        latitude = -latitude;
    }
    scanner.expect_comma();
    double longitude = read_number(scanner);
    scanner.expect_comma();
    if (read_letter(scanner) == 'W') {
        longitude = -longitude;
    }
    scanner.expect_comma();
    const double speed = read_number(scanner);

    const std::size_t slot = second_slot(t);
    const auto lat = ddmm_to_microdegrees(latitude);
    const auto lon = ddmm_to_microdegrees(longitude);
    const double speed_value = speed * 180.0 + 50.0;
    if (!lat || !lon || !(std::fabs(speed_value) < 2147483648.0)) {
        throw value_error('?', '?', "GPS value out of range");
    }
    auto& sample = p.hour.gps[slot];
    if (!sample) {
        sample = std::make_unique<GpsSample>(GpsSample{*lat, *lon, static_cast<std::int32_t>(speed_value)});
    }
    widen(p.hour.gps_lowest_minute, p.hour.gps_highest_minute, t.minute);
}

// S: status sentences carry nothing the viewer keeps; they are read only to be checked.
void parse_status(LogScanner& scanner) {
    scanner.expect_comma();
    const char kind = read_letter(scanner);
    scanner.expect_comma();
    if (kind == 'D') {
        read_timestamp(scanner);
    } else if (kind == 'V') {
        read_timestamp(scanner);
        scanner.expect_comma();
        read_number(scanner);
    } else {
        std::string field;
        scanner.read_to_comma(field);
        scanner.read_to_comma(field);
    }
}

void parse_sentence(LogScanner& scanner, LogParse& p) {
    switch (read_letter(scanner)) {
    case 'D':
    case 'P':
        parse_sensor(scanner, p);
        break;
    case 'E':
        parse_event(scanner, p);
        break;
    case 'G':
        parse_gps(scanner, p);
        break;
    case 'S':
        parse_status(scanner);
        break;
    default:
        break;
    }
}

// Case-insensitive ASCII comparison, for file names on FAT cards.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

} // namespace

LogTimestamp split_timestamp(std::int64_t stamp) {
    LogTimestamp t;
    t.year = stamp / 10000000000;
    t.month = stamp / 100000000 % 100;
    t.day = stamp / 1000000 % 100;
    t.hour = stamp / 10000 % 100;
    t.minute = stamp / 100 % 100;
    t.second = stamp % 100;
    return t;
}

std::optional<std::int32_t> ddmm_to_microdegrees(double value) {
    const double hundredths = value / 100.0;
    // Beyond a few thousand degrees the result cannot fit 32 bits; the bound keeps the casts defined.
    if (!(std::fabs(hundredths) < 1e7)) {
        return std::nullopt;
    }
    const auto d = static_cast<double>(static_cast<std::int64_t>(hundredths)); // towards zero
    const double result = (d + (hundredths - d) * 100.0 / 60.0) * 1000000.0;
    if (!(std::fabs(result) < 2147483648.0)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(result);
}

HourLogResult parse_hour_log_text(DataCtrl& index, std::string_view text, HourRecord& hour,
                                  std::int32_t hour_position, EventTree& events) {
    HourLogResult result;
    result.opened = true;
    LogParse p{index, hour, hour_position, events, index.baseline_x, index.baseline_y, index.baseline_z};
    LogScanner scanner(text, LogScanner::throw_on_failure);

    while (scanner.skip_to_dollar()) {
        const std::size_t sentence = scanner.position();
        scanner.push_position();
        std::uint8_t sum = 0;
        // The frame of a sentence is checked without exceptions: a damaged log can hold millions of
        // broken sentences, and raising one for each would make its parse crawl.
        scanner.set_throw_mask(0);
        if (!scanner.xor_to_star(sum)) {
            break; // a "$" without "*" before the end of the log
        }
        const std::size_t star = scanner.position() - 1;
        // The checksum is read but not compared: recorders write sentences whose sums do not match.
        std::uint32_t checksum = 0;
        const bool has_checksum = scanner.read_hex(checksum);
        scanner.set_throw_mask(LogScanner::throw_on_failure);
        std::size_t saved = 0;
        scanner.pop_position(saved);
        // A sentence cut off before its "*" ends where the next one begins; it is read like any
        // other, and the next one after it.
        const std::size_t end = std::min(star, scanner.next_dollar(sentence));
        if (!has_checksum) {
            ++result.skipped;
            scanner.seek_to(end);
            continue;
        }
        scanner.seek_to(sentence);
        scanner.set_limit(end);
        try {
            parse_sentence(scanner, p);
            ++result.parsed;
        } catch (const std::exception&) {
            // nsutilex::scan_error, nserror::value_error and the like end this sentence only.
            ++result.skipped;
        }
        scanner.reset_limit();
        scanner.seek_to(end);
    }

    index.baseline_x = p.bx;
    index.baseline_y = p.by;
    index.baseline_z = p.bz;
    if (p.samples > 0) {
        index.mean_sample = {static_cast<std::int32_t>(p.sum_x / p.samples),
                             static_cast<std::int32_t>(p.sum_y / p.samples),
                             static_cast<std::int32_t>(p.sum_z / p.samples)};
    } else {
        index.mean_sample = {};
    }
    return result;
}

HourLogResult parse_hour_log(DataCtrl& index, const fs::path& path, HourRecord& hour,
                             std::int32_t hour_position, EventTree& events) {
    HourLogResult result;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        result.error = "cannot open " + path.string() + ": " + ec.message();
        return result;
    }
    if (size > max_hour_log_bytes) {
        result.error = "log too large: " + path.string();
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = "cannot open " + path.string();
        return result;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        result.error = "cannot read " + path.string();
        return result;
    }
    return parse_hour_log_text(index, text, hour, hour_position, events);
}

fs::path hour_log_path(const HourRecord& hour) {
    const fs::path exact = hour.folder / "log.txt";
    std::error_code ec;
    if (hour.folder.empty() || fs::exists(exact, ec)) {
        return exact;
    }
    std::vector<fs::path> matches;
    for (fs::directory_iterator it(hour.folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (same_name(it->path().filename().string(), "log.txt")) {
            matches.push_back(it->path());
        }
    }
    std::sort(matches.begin(), matches.end());
    return matches.empty() ? exact : matches.front();
}

std::optional<HourLogResult> parse_hour_log_once(DataCtrl& index, std::int32_t hour_position) {
    if (hour_position < 0 || hour_position >= index.hour_count()) {
        return std::nullopt;
    }
    HourRecord* hour = index.hour_list[static_cast<std::size_t>(hour_position)].record;
    if (hour == nullptr || hour->log_parsed) {
        return std::nullopt;
    }
    HourLogResult result =
        parse_hour_log(index, hour_log_path(*hour), *hour, hour_position, index.event_tree);
    hour->log_parsed = true;
    return result;
}

} // namespace trevik
