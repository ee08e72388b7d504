#include "card_writer.h"

#include "log_writer.h"
#include "mulaw_audio.h"
#include "setup_default_ini.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace cardgen {

namespace fs = std::filesystem;

namespace {

class FlatSource : public VideoSource {
public:
    FlatSource(int channel, int width, int height, KeyFrameCoding coding)
        : writer_(width, height, H264Options{coding, true}), colour_(channel_colour(channel)) {}

    std::vector<std::uint8_t> frame(int, const CardTime&, int, bool key, bool reference) override {
        return key ? writer_.key_frame(colour_) : writer_.p_skip_frame(reference);
    }

private:
    H264Writer writer_;
    YuvColour colour_;
};

// A drive around a circle of 3 km radius at a constant 32 knots, as a function of card time, so
// that consecutive hours continue the same track.
constexpr double kCentreLat = 37.5665;
constexpr double kCentreLon = 126.9780;
constexpr double kRadiusM = 3000.0;
constexpr double kSpeedKnots = 32.0;
constexpr double kMetresPerDegree = 111320.0;

struct Fix {
    double lat;
    double lon;
    double speed;
};

Fix track_at(std::int64_t serial, bool parking) {
    const double speed_ms = kSpeedKnots * 1852.0 / 3600.0;
    const double angle = parking ? 0.0 : speed_ms * static_cast<double>(serial % 86400) / kRadiusM;
    const double north = kRadiusM * std::sin(angle);
    const double east = kRadiusM * (1.0 - std::cos(angle));
    const double lat = kCentreLat + north / kMetresPerDegree;
    const double lon =
        kCentreLon + east / (kMetresPerDegree * std::cos(kCentreLat * std::numbers::pi / 180.0));
    const double speed = parking ? 0.0 : kSpeedKnots + 1.5 * std::sin(static_cast<double>(serial) / 17.0);
    return {lat, lon, speed};
}

std::string event_code(EventType type) {
    switch (type) {
    case EventType::DrivingShock:
        return "DE";
    case EventType::ParkingShock:
        return "PE";
    case EventType::ParkingMotion:
        return "PM";
    default:
        return {};
    }
}

void check_spec(const CardSpec& spec) {
    if (spec.channels < 1 || spec.channels > 4) {
        throw std::invalid_argument("channels must be 1..4");
    }
    if (spec.fps < 1 || spec.fps > 60) {
        throw std::invalid_argument("frames per second must be 1..60");
    }
    if (spec.start_second < 0 || spec.seconds < 1 || spec.start_second + spec.seconds > 60) {
        throw std::invalid_argument("a recording must lie within its minute");
    }
    for (const int m : spec.minutes) {
        if (m < 0 || m > 59) {
            throw std::invalid_argument("minute out of range: " + std::to_string(m));
        }
    }
    for (const CardTime& h : spec.hours) {
        if (h.year < 2000 || h.year > 2099 || h.month < 1 || h.month > 12 || h.day < 1 ||
            h.day > days_in_month(h.year, h.month) || h.hour < 0 || h.hour > 23) {
            throw std::invalid_argument("hour out of range: " + h.name_stamp());
        }
    }
}

EventType type_of(const CardSpec& spec, int minute) {
    const auto it = spec.types.find(minute);
    return it == spec.types.end() ? EventType::DrivingNormal : it->second;
}

CardTime at_minute(CardTime hour, int minute, int second) {
    hour.minute = minute;
    hour.second = second;
    return hour;
}

} // namespace

std::string type_letters(EventType type) {
    static constexpr const char* kLetters[] = {"DN", "PN", "DM", "PM", "DS", "PS"};
    return kLetters[static_cast<int>(type)];
}

bool is_parking(EventType type) {
    return type == EventType::ParkingNormal || type == EventType::ParkingMotion ||
           type == EventType::ParkingShock;
}

char channel_letter(int channel) {
    return "FBLR"[channel & 3];
}

std::string recording_name(const CardTime& start, EventType type, int channel) {
    return start.name_stamp() + "_" + type_letters(type) + channel_letter(channel) + ".avi";
}

fs::path hour_folder(const CardTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d/%02d", t.year % 100, t.month, t.day, t.hour);
    return fs::path(buf);
}

YuvColour channel_colour(int channel) {
    switch (channel & 3) {
    case 0:
        return YuvColour::from_rgb(200, 40, 40); // front: red
    case 1:
        return YuvColour::from_rgb(40, 170, 60); // back: green
    case 2:
        return YuvColour::from_rgb(40, 70, 200); // left: blue
    default:
        return YuvColour::from_rgb(220, 200, 40); // right: yellow
    }
}

std::unique_ptr<VideoSource> make_flat_source(int channel, int width, int height, KeyFrameCoding coding) {
    return std::make_unique<FlatSource>(channel, width, height, coding);
}

std::vector<AviChunk> recording_chunks(const CardSpec& spec, int channel, const CardTime& start,
                                       VideoSource& source) {
    std::vector<AviChunk> chunks;
    chunks.reserve(static_cast<std::size_t>(spec.seconds) * (spec.fps + 1));
    int index = 0;
    for (int k = 0; k < spec.seconds; ++k) {
        const CardTime t = start.plus_seconds(k);
        for (int i = 0; i < spec.fps; ++i) {
            const int ms = i * 1000 / spec.fps;
            const bool key = i == 0;
            const bool reference = key || !spec.non_reference_frames || i % 2 == 0;
            AviChunk c{kVideoChunk, source.frame(index++, t, ms, key, reference), key, t.second, ms};
            if (c.payload.size() > kFrameSlotBytes) {
                throw std::invalid_argument(
                    "an access unit exceeds the 1 MiB frame slot; use a smaller size");
            }
            chunks.push_back(std::move(c));
            if (key && channel == 0 && spec.audio) {
                const auto first = static_cast<std::uint64_t>(k) * 8000;
                chunks.push_back(
                    AviChunk{kAudioChunk, mulaw_tone(8000, 440.0, 8000, first), true, t.second, 0});
            }
        }
    }
    return chunks;
}

std::string hour_log_text(const CardSpec& spec, const CardTime& hour) {
    std::vector<int> minutes = spec.minutes;
    std::sort(minutes.begin(), minutes.end());
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());

    LogWriter log;
    bool first = true;
    for (const int minute : minutes) {
        const EventType type = type_of(spec, minute);
        const bool parking = is_parking(type);
        const std::string code = event_code(type);
        const int event_second = spec.start_second + spec.seconds / 2;
        for (int s = spec.start_second; s < spec.start_second + spec.seconds; ++s) {
            const CardTime t = at_minute(hour, minute, s);
            const std::int64_t serial = t.serial();
            if (first) {
                log.add(status_text_body('F', "1.0.3", "R20"));
                first = false;
            }
            if (s == spec.start_second) {
                log.add(status_date_body(t));
                log.add(status_voltage_body(t, parking ? 12.1 : 13.8));
            }
            const double ts = static_cast<double>(serial);
            double x = -1.0 + (parking ? 0.004 : 0.03) * std::sin(ts * 0.7);
            double y = (parking ? 0.003 : 0.06) * std::sin(ts * 0.23);
            double z = (parking ? 0.002 : 0.02) * std::sin(ts * 1.3);
            if (!code.empty() && s == event_second) {
                // The jolt that triggered the event recording.
                y += code == "PM" ? 0.15 : 1.2;
                x += code == "PM" ? 0.05 : -0.4;
            }
            log.add(sensor_body(parking, t, x, y, z));
            const Fix fix = track_at(serial, parking);
            log.add(gps_body(t, fix.lat, fix.lon, fix.speed));
            if (!code.empty() && s == event_second) {
                log.add(event_body(t, code));
            }
        }
    }
    return log.text();
}

const std::string& default_setup_ini() {
    static const std::string body(reinterpret_cast<const char*>(kSetupDefaultIni), sizeof kSetupDefaultIni);
    return body;
}

CardContents write_card(const fs::path& root, const CardSpec& spec) {
    check_spec(spec);
    CardContents contents;
    std::vector<CardTime> hours = spec.hours;
    for (CardTime& h : hours) {
        h.minute = 0;
        h.second = 0;
    }
    std::sort(hours.begin(), hours.end());
    hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
    std::vector<int> minutes = spec.minutes;
    std::sort(minutes.begin(), minutes.end());
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());

    const AviStreamInfo info{spec.width, spec.height, spec.fps, 8000};
    const fs::path base = spec.recording_folder.empty() ? root : root / spec.recording_folder;
    for (const CardTime& hour : hours) {
        const fs::path folder = base / hour_folder(hour);
        fs::create_directories(folder);
        struct Entry {
            std::string name;
            int channel;
            CardTime start;
        };
        std::vector<Entry> entries;
        for (const int minute : minutes) {
            const CardTime start = at_minute(hour, minute, spec.start_second);
            for (int ch = 0; ch < spec.channels; ++ch) {
                entries.push_back({recording_name(start, type_of(spec, minute), ch), ch, start});
            }
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const Entry& e : entries) {
            std::unique_ptr<VideoSource> source =
                spec.video ? spec.video(e.channel, e.start, spec.width, spec.height, spec.fps)
                           : make_flat_source(e.channel, spec.width, spec.height, spec.coding);
            if (!source) {
                throw std::runtime_error("no video source for " + e.name);
            }
            const fs::path path = folder / e.name;
            write_avi(path, recording_chunks(spec, e.channel, e.start, *source), info, spec.index);
            contents.recordings.push_back(path);
        }
        if (spec.logs) {
            const fs::path path = folder / "log.txt";
            write_file(path, hour_log_text(spec, hour));
            contents.logs.push_back(path);
        }
    }
    if (spec.setup_ini) {
        fs::create_directories(root / "setup");
        contents.setup_ini = root / "setup" / "setup.ini";
        write_file(contents.setup_ini, default_setup_ini());
    }
    return contents;
}

} // namespace cardgen
