/*
 * Lays out a whole synthetic card and writes it. write_card checks the plan, expands hours ×
 * minutes × channels into recording names, and sorts them. For each name it builds the AVI bytes:
 * a VideoSource gives the frames, recording_chunks lays out chunks with holes, key rhythm and
 * audio, and build_avi assembles the file. The files are written either one after another or
 * through encode_in_parallel, which still writes them in name order. An hour log and setup.ini
 * follow when the plan asks for them.
 */
#include "card_writer.h"

#include "gps_track.h"
#include "log_writer.h"
#include "mulaw_audio.h"
#include "setup_default_ini.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace cardgen {

namespace fs = std::filesystem;

namespace {

class FlatSource : public VideoSource {
public:
    FlatSource(int channel, int width, int height, KeyFrameCoding coding)
        : writer_(width, height, H264Options{coding, true}), colour_(channel_colour(channel)) {}

    // Only key frames carry picture data in the channel colour. Every other frame is a P_Skip
    // picture that repeats it, so the index and time arguments are ignored.
    std::vector<std::uint8_t> frame(int, const CardTime&, int, bool key, bool reference) override {
        return key ? writer_.key_frame(colour_) : writer_.p_skip_frame(reference);
    }

private:
    H264Writer writer_;
    YuvColour colour_;
};

// Only event recordings get a code. The normal types and driving motion return an empty string, so
// hour_log_text adds neither a jolt nor an event line for them.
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

void check_spec(const CardSpec& plan) {
    if (plan.channels < 1 || plan.channels > 4) {
        throw std::invalid_argument("channels must be 1..4");
    }
    if (plan.fps < 1 || plan.fps > 60) {
        throw std::invalid_argument("frames per second must be 1..60");
    }
    if (plan.key_interval < 1 || plan.key_interval > 60) {
        throw std::invalid_argument("key frame interval must be 1..60 seconds");
    }
    if (plan.start_second < 0 || plan.seconds < 1 || plan.start_second + plan.seconds > 60) {
        throw std::invalid_argument("a recording must lie within its minute");
    }
    // This applies only to the built-in source, because a factory's frames are checked per frame
    // in recording_chunks. At 352x240 there are 22*15 = 330 macroblocks, giving 330*386+64 =
    // 127444 bytes.
    if (!plan.video && plan.coding == KeyFrameCoding::AllPcm) {
        // 384 sample bytes and a few header bits for every macroblock.
        const std::size_t mbs = static_cast<std::size_t>((plan.width + 15) / 16) * ((plan.height + 15) / 16);
        if (mbs * 386 + 64 > kFrameSlotBytes) {
            throw std::invalid_argument("I_PCM key frames of " + std::to_string(plan.width) + "x" +
                                        std::to_string(plan.height) + " exceed the 1 MiB frame slot");
        }
    }
    for (const RecordingHole& h : plan.holes) {
        if (h.minute < 0 || h.minute > 59 || h.second < 0 || h.second > 59 || h.seconds < 1) {
            throw std::invalid_argument("a hole needs a minute and second of a recording and a length");
        }
    }
    for (const int m : plan.minutes) {
        if (m < 0 || m > 59) {
            throw std::invalid_argument("minute out of range: " + std::to_string(m));
        }
    }
    for (const CardTime& h : plan.hours) {
        // Only the date and hour are checked here, because write_card sets the minute and second
        // of each hour to zero.
        if (h.year < 2000 || h.year > 2099 || h.month < 1 || h.month > 12 || h.day < 1 ||
            h.day > days_in_month(h.year, h.month) || h.hour < 0 || h.hour > 23) {
            throw std::invalid_argument("hour out of range: " + h.name_stamp());
        }
    }
}

EventType type_of(const CardSpec& plan, int minute) {
    const auto it = plan.types.find(minute);
    return it == plan.types.end() ? EventType::DrivingNormal : it->second;
}

CardTime at_minute(CardTime hour, int minute, int second) {
    hour.minute = minute;
    hour.second = second;
    return hour;
}

// Runs make(k) for k = 0..count-1 on `jobs` threads and hands the results to write(k, bytes) in
// order of k on the calling thread. Workers run at most 2 x jobs ahead of the writer, so memory
// stays bounded; the first failure stops the rest and is rethrown.
void encode_in_parallel(std::size_t count, std::size_t jobs,
                        const std::function<std::vector<std::uint8_t>(std::size_t)>& make,
                        const std::function<void(std::size_t, const std::vector<std::uint8_t>&)>& write) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::vector<std::uint8_t>>> done(count);
    std::vector<std::exception_ptr> errors(count);
    std::size_t next = 0;
    std::size_t written = 0;
    bool stop = false;
    const std::size_t window = 2 * jobs;
    // Each worker claims the next index under the lock. It may claim one only while that index is
    // less than written+window, so results never pile up more than 2 × jobs ahead. make() runs
    // outside the lock, and a failure is stored per index so the writer can report it in order.
    auto work = [&] {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mutex);
                // The wait also ends on stop or when every index is taken, so idle workers exit
                // instead of blocking forever.
                changed.wait(lock, [&] { return stop || next >= count || next < written + window; });
                if (stop || next >= count) {
                    return;
                }
                k = next++;
            }
            std::optional<std::vector<std::uint8_t>> bytes;
            std::exception_ptr error;
            try {
                bytes = make(k);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            done[k] = std::move(bytes);
            errors[k] = error;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    // No more threads than recordings are started.
    for (std::size_t i = 0; i < std::min(jobs, count); ++i) {
        workers.emplace_back(work);
    }
    auto halt = [&] {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    };
    for (std::size_t k = 0; k < count; ++k) {
        std::vector<std::uint8_t> bytes;
        {
            std::unique_lock lock(mutex);
            // The writer waits for index k specifically, so files come out in k order however the
            // workers finish. A failed make leaves done[k] empty but sets errors[k], and this
            // predicate accepts either one.
            changed.wait(lock, [&] { return done[k].has_value() || errors[k] != nullptr; });
            if (errors[k]) {
                stop = true;
                changed.notify_all();
                lock.unlock();
                // Clearing joins the jthreads. Workers see stop once their current make returns,
                // so the exception is rethrown only after all threads have ended.
                workers.clear(); // joins
                std::rethrow_exception(errors[k]);
            }
            bytes = std::move(*done[k]);
            // Freeing the slot right away, and advancing `written`, lets waiting workers claim
            // more indices while the file is being written outside the lock.
            done[k].reset();
            written = k + 1;
            changed.notify_all();
        }
        try {
            write(k, bytes);
        } catch (...) {
            halt();
            throw; // the jthreads join on the way out
        }
    }
}

} // namespace

std::string type_letters(EventType type) {
    static constexpr const char* kLetters[] = {"DN", "PN", "DM", "PM", "DS", "PS"};
    // The table order follows the enum values 0..5.
    return kLetters[static_cast<int>(type)];
}

bool is_parking(EventType type) {
    return type == EventType::ParkingNormal || type == EventType::ParkingMotion ||
           type == EventType::ParkingShock;
}

char channel_letter(int channel) {
    // The mask wraps the channel, so channel 4 gives 'F' again.
    return "FBLR"[channel & 3];
}

std::string recording_name(const CardTime& start, EventType type, int channel) {
    return start.name_stamp() + "_" + type_letters(type) + channel_letter(channel) + ".avi";
}

fs::path hour_folder(const CardTime& t) {
    char buf[64];
    // 2014-03-15 09h gives "14/03/15/09".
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

std::vector<AviChunk> recording_chunks(const CardSpec& plan, int channel, const CardTime& start,
                                       VideoSource& source) {
    std::vector<AviChunk> chunks;
    // The reserve counts one extra chunk per second for channel 0's audio chunk.
    chunks.reserve(static_cast<std::size_t>(plan.seconds) * (plan.fps + 1));
    int index = 0;
    int key_from = 0; // the second that starts the key-frame rhythm
    for (int k = 0; k < plan.seconds; ++k) {
        const CardTime t = start.plus_seconds(k);
        // A hole may apply to this channel or to all channels (-1). It covers seconds [h.second,
        // h.second + h.seconds) of its minute, within every hour.
        const bool missing = std::any_of(plan.holes.begin(), plan.holes.end(), [&](const RecordingHole& h) {
            return (h.channel < 0 || h.channel == channel) && h.minute == t.minute && t.second >= h.second &&
                   t.second < h.second + h.seconds;
        });
        if (missing) {
            // The key rhythm restarts after a hole, so the first second that follows one opens
            // with a key frame. With key_interval 2 and a hole at k=3, key frames fall on k = 0,
            // 2, 4, 6 and so on.
            key_from = k + 1;
            continue;
        }
        for (int i = 0; i < plan.fps; ++i) {
            // Frame times spread evenly over the second and truncate: at 30 fps, frame 1 is at 33
            // ms and frame 29 at 966 ms.
            const int ms = i * 1000 / plan.fps;
            const bool key = i == 0 && (k - key_from) % plan.key_interval == 0;
            // Key frames are always references. With non_reference_frames set, frames at odd
            // positions within the second are non-reference.
            const bool reference = key || !plan.non_reference_frames || i % 2 == 0;
            AviChunk c{kVideoChunk, source.frame(index++, t, ms, key, reference), key, t.second, ms};
            if (c.payload.size() > kFrameSlotBytes) {
                throw std::invalid_argument(
                    "an access unit exceeds the 1 MiB frame slot; use a smaller size");
            }
            chunks.push_back(std::move(c));
            // Audio goes only into channel 0, right after the first video frame of each recorded
            // second, and it is left out of hole seconds too. The sample offset is k*8000, so
            // second 2 starts at 16000.
            if (i == 0 && channel == 0 && plan.audio) {
                const auto first = static_cast<std::uint64_t>(k) * 8000;
                chunks.push_back(
                    AviChunk{kAudioChunk, mulaw_tone(8000, 440.0, 8000, first), true, t.second, 0});
            }
        }
    }
    return chunks;
}

std::string hour_log_text(const CardSpec& plan, const CardTime& hour) {
    std::vector<int> minutes = plan.minutes;
    std::sort(minutes.begin(), minutes.end());
    // Duplicate minutes are written to the log only once, matching write_card, which also removes
    // them.
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());

    LogWriter log;
    bool first = true;
    // The vehicle goes on from where the earlier hours left it.
    std::int64_t driven = driven_seconds_before(plan, hour);
    for (const int minute : minutes) {
        const EventType type = type_of(plan, minute);
        const bool parking = is_parking(type);
        const std::string code = event_code(type);
        // The event sits in the middle of the recording: with start_second 0 and 60 seconds, that
        // is second 30.
        const int event_second = plan.start_second + plan.seconds / 2;
        for (int s = plan.start_second; s < plan.start_second + plan.seconds; ++s) {
            const CardTime t = at_minute(hour, minute, s);
            const std::int64_t serial = t.serial();
            if (first) {
                // The status text line is written once per log, before the first entry of the
                // first minute.
                log.add(status_text_body('F', "1.0.3", "R20"));
                first = false;
            }
            if (s == plan.start_second) {
                log.add(status_date_body(t));
                log.add(status_voltage_body(t, parking ? 12.1 : 13.8));
            }
            const double ts = static_cast<double>(serial);
            // Readings follow slow sine waves of the serial time, so the same plan always gives
            // the same log. While parked, the amplitudes are a tenth or less of the driving ones.
            double x = -1.0 + (parking ? 0.004 : 0.03) * std::sin(ts * 0.7);
            double y = (parking ? 0.003 : 0.06) * std::sin(ts * 0.23);
            double z = (parking ? 0.002 : 0.02) * std::sin(ts * 1.3);
            if (!code.empty() && s == event_second) {
                // The jolt that triggered the event recording.
                y += code == "PM" ? 0.15 : 1.2;
                x += code == "PM" ? 0.05 : -0.4;
            }
            log.add(sensor_body(parking, t, x, y, z));
            const GpsFix fix = track_fix(driven, serial, parking);
            log.add(gps_body(t, fix.latitude, fix.longitude, fix.speed));
            // The car moves only in driving seconds, and track_fix gets the number of seconds
            // driven so far.
            driven += parking ? 0 : 1;
            if (!code.empty() && s == event_second) {
                // The event line follows the sensor and GPS lines of the same second.
                log.add(event_body(t, code));
            }
        }
    }
    return log.text();
}

const std::string& default_setup_ini() {
    // The embedded array is copied with its full sizeof length into a function-local static, so it
    // is built once. C++ makes that first initialisation thread-safe.
    static const std::string body(reinterpret_cast<const char*>(kSetupDefaultIni), sizeof kSetupDefaultIni);
    return body;
}

CardContents write_card(const fs::path& root, const CardSpec& plan) {
    check_spec(plan);
    CardContents contents;
    std::vector<CardTime> hours = plan.hours;
    // Entries that differ only in minute or second fall into the same hour and are merged by the
    // unique step below.
    for (CardTime& h : hours) {
        h.minute = 0;
        h.second = 0;
    }
    std::sort(hours.begin(), hours.end());
    hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
    std::vector<int> minutes = plan.minutes;
    std::sort(minutes.begin(), minutes.end());
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());

    const AviStreamInfo info{plan.width, plan.height, plan.fps, 8000};
    const fs::path base = plan.recording_folder.empty() ? root : root / plan.recording_folder;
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
            const CardTime start = at_minute(hour, minute, plan.start_second);
            for (int ch = 0; ch < plan.channels; ++ch) {
                entries.push_back({recording_name(start, type_of(plan, minute), ch), ch, start});
            }
        }
        // Sorting by name makes both the write order and contents.recordings follow name order,
        // whichever of the two paths writes them.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        // Each file gets a new source, so no encoder state is carried over from one recording to
        // the next. With jobs > 1 this lambda runs on worker threads.
        auto build = [&](const Entry& e) {
            std::unique_ptr<VideoSource> source =
                plan.video ? plan.video(e.channel, e.start, plan.width, plan.height, plan.fps)
                           : make_flat_source(e.channel, plan.width, plan.height, plan.coding);
            if (!source) {
                throw std::runtime_error("no video source for " + e.name);
            }
            return build_avi(recording_chunks(plan, e.channel, e.start, *source), info, plan.index);
        };
        if (plan.jobs <= 1) {
            for (const Entry& e : entries) {
                const fs::path path = folder / e.name;
                write_file(path, build(e));
                contents.recordings.push_back(path);
            }
        } else {
            auto write = [&](std::size_t k, const std::vector<std::uint8_t>& bytes) {
                const fs::path path = folder / entries[k].name;
                write_file(path, bytes);
                contents.recordings.push_back(path);
            };
            encode_in_parallel(
                entries.size(), static_cast<std::size_t>(plan.jobs),
                [&](std::size_t k) { return build(entries[k]); }, write);
        }
        if (plan.logs) {
            const fs::path path = folder / "log.txt";
            write_file(path, hour_log_text(plan, hour));
            contents.logs.push_back(path);
        }
    }
    if (plan.setup_ini) {
        // setup.ini always goes under root/setup, whatever the recording folder.
        fs::create_directories(root / "setup");
        contents.setup_ini = root / "setup" / "setup.ini";
        write_file(contents.setup_ini, default_setup_ini());
    }
    return contents;
}

} // namespace cardgen
