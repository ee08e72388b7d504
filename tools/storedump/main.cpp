// storedump CARD_OR_FILE [minute keys]: loads a card folder (or one recording file with its sibling
// channels) and prints the recording index as text. A minute key is a number or "YYYY-MM-DDTHH:MM".
// With --seek it prints the frame pump's steps from a moment instead, with --log an hour's samples.
#include "avi_indexer.h"
#include "civil_time.h"
#include "data_ctrl.h"
#include "frame_packet.h"
#include "hour_log.h"
#include "pump_dump.h"
#include "store_dump.h"
#include "tool_usage.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Takes either the date form or a plain number. sscanf returns 5 only when nothing follows the
// minute, because trailing text fills tail and makes it 6. For example, "2024-03-05T07:09" calls
// minute_key(24, 2, 5, 7, 9).
std::optional<std::int32_t> parse_key(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d%c", &year, &month, &day, &hour, &minute, &tail) == 5) {
        if (year < 2000 || year > 2049 || month < 1 || month > 12 || day < 0 || day > 31 || hour < 0 ||
            hour > 23 || minute < 0 || minute > 59) {
            return std::nullopt;
        }
        return trevik::minute_key(year - 2000, month - 1, day, hour, minute);
    }
    // The number must take the whole text: from_chars stops "2024-03-05T07" at the first '-', so
    // it is refused.
    std::int32_t key = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), key);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return key;
}

// ToolUsage prints this for help, and take_pump_options prints it after an unknown option.
constexpr const char* kUsage =
    "Usage: storedump [-q] CARD_OR_FILE [MINUTE_KEY | YYYY-MM-DDTHH:MM ...]\n"
    "       storedump [-q] CARD_OR_FILE --seek YYYY-MM-DDTHH:MM:SS [--steps N] [--speed S]\n"
    "                 [--audio] [--channels 1111]\n"
    "       storedump [-q] CARD_OR_FILE --log YYYY-MM-DDTHH\n"
    "Loads a card folder, or one recording with its sibling channels, into the recording index and\n"
    "prints it; ends with 1 when nothing on it is a recording (not a card).\n"
    "  -q          leave out the indexer's diagnostic lines\n"
    "  --seek      seek the frame pump to a moment (the second may be -60..119) and print\n"
    "              one line per step: time, frame sizes, audio size, date, flags\n"
    "  --steps     steps after the seek (default 10)\n"
    "  --speed     play speed (default 1; above 1 key frames only)\n"
    "  --audio     read audio (at speed 1)\n"
    "  --channels  enabled channels F, B, L, R as four 0/1 digits\n"
    "  --log       print an hour's parsed samples and logged events\n"
    "  -h, --help  this text\n";

// Options of the pump trace and the hour-log listing.
struct PumpOptions {
    bool seek = false;
    // Kept in calendar form here. It is converted to the year from 2000 and the month from zero
    // only where it is used.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0; // full year, 1-based month
    int steps = 10;
    int speed = 1;
    bool audio = false;
    std::string channels = "1111";
    bool log = false;
};

// True only when the whole text is an integer, so "12x" is refused.
bool parse_int(const std::string& text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The same year range, 2000..2049, that parse_key accepts.
bool in_calendar(int year, int month, int day, int hour) {
    return year >= 2000 && year < 2050 && month >= 1 && month <= 12 && day >= 0 && day <= 31 && hour >= 0 &&
           hour <= 23;
}

// Consumes the pump and log options from args; false (with a message) for a bad one.
bool take_pump_options(std::vector<std::string>& args, PumpOptions& o) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that takes a value matches only when one follows. Otherwise it falls through
        // to the '-' branch and is reported as incomplete, so a trailing "--steps" fails.
        const bool has_value = i + 1 < args.size();
        char tail = 0;
        if (a == "--seek" && has_value) {
            o.seek = true;
            const std::string& v = args[++i];
            // The %c tail rejects text after the seconds. The wider second range is passed to
            // SeekTime as given.
            if (std::sscanf(v.c_str(), "%d-%d-%dT%d:%d:%d%c", &o.year, &o.month, &o.day, &o.hour, &o.minute,
                            &o.second, &tail) != 6 ||
                !in_calendar(o.year, o.month, o.day, o.hour) || o.minute < 0 || o.minute > 59 ||
                o.second < -60 || o.second > 119) {
                std::cerr << "storedump: not a moment: " << v << "\n";
                return false;
            }
        } else if (a == "--log" && has_value) {
            o.log = true;
            const std::string& v = args[++i];
            if (std::sscanf(v.c_str(), "%d-%d-%dT%d%c", &o.year, &o.month, &o.day, &o.hour, &tail) != 4 ||
                !in_calendar(o.year, o.month, o.day, o.hour)) {
                std::cerr << "storedump: not an hour: " << v << "\n";
                return false;
            }
        } else if (a == "--steps" && has_value) {
            if (!parse_int(args[++i], o.steps) || o.steps < 0) {
                std::cerr << "storedump: not a step count: " << args[i] << "\n";
                return false;
            }
        } else if (a == "--speed" && has_value) {
            if (!parse_int(args[++i], o.speed)) {
                std::cerr << "storedump: not a speed: " << args[i] << "\n";
                return false;
            }
        } else if (a == "--audio") {
            o.audio = true;
        } else if (a == "--channels" && has_value) {
            o.channels = args[++i];
            if (o.channels.size() != 4 || o.channels.find_first_not_of("01") != std::string::npos) {
                std::cerr << "storedump: channels are four 0/1 digits: " << o.channels << "\n";
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << "storedump: unknown or incomplete option: " << a << "\n" << kUsage;
            return false;
        } else {
            // Non-option arguments keep their order: the target first, then the minute keys.
            rest.push_back(a);
        }
    }
    // Both fill the same date fields in o.
    if (o.seek && o.log) {
        std::cerr << "storedump: --seek and --log cannot be combined\n";
        return false;
    }
    args = std::move(rest);
    return true;
}

// Searches the hour list in order, comparing against the stored forms (year - 2000, month - 1).
// Returns -1 when the hour is absent.
std::int32_t hour_position(const trevik::DataCtrl& index, int year, int month, int day, int hour) {
    for (std::size_t p = 0; p < index.hour_list.size(); ++p) {
        const auto& e = index.hour_list[p];
        if (e.year == year - 2000 && e.month == month - 1 && e.day == day && e.hour == hour) {
            return static_cast<std::int32_t>(p);
        }
    }
    return -1;
}

// Seeks the pump and prints one line per step; the hour logs are parsed first, as playback does
// before it shows a second, so that the steps carry their GPS samples.
void run_pump_trace(std::ostream& out, trevik::DataCtrl& index, const PumpOptions& o) {
    for (std::int32_t p = 0; p < index.hour_count(); ++p) {
        trevik::parse_hour_log_once(index, p);
    }
    index.play_speed = o.speed;
    index.audio_flag = o.audio ? 1 : 0;
    // Digit c of --channels enables channel c in the order F, B, L, R, so "1010" enables F and L.
    for (int c = 0; c < 4; ++c) {
        index.channel_enable[static_cast<std::size_t>(c)] = o.channels[static_cast<std::size_t>(c)] == '1';
    }
    auto packet = std::make_unique<trevik::FramePacket>();
    // SeekTime takes the second and minute first, then the date in the index's forms.
    int result = index.SeekTime(o.second, o.minute, *packet, o.year - 2000, o.month - 1, o.day, o.hour);
    out << "seek " << trevik::pump_step_line(*packet, index, result) << "\n";
    // Stops after o.steps steps or at the first nonzero result. A negative result prints as "end".
    for (int i = 1; i <= o.steps && result == 0; ++i) {
        result = index.NextFrames(*packet);
        out << "step " << i << " " << trevik::pump_step_line(*packet, index, result) << "\n";
    }
    index.CloseChannelFiles(*packet);
}

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("storedump", kUsage);
    if (tool_cli::ToolUsage::asks_for_help(argc, argv)) {
        return usage.help();
    }
    bool quiet = false;
    std::vector<std::string> args;
    // -q is taken out before the other options are parsed, so it may stand anywhere.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-q") == 0) {
            quiet = true;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    PumpOptions pump;
    if (!take_pump_options(args, pump)) {
        return tool_cli::kUsageError;
    }
    if (args.empty()) {
        return usage.refuse("no card or recording given");
    }
    const std::filesystem::path target = args[0];
    std::vector<std::int32_t> keys;
    // Every argument after the target must be a minute key, and a bad one ends with 2. Keys reach
    // only LoadCard, so they have no effect on a single recording.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto key = parse_key(args[i]);
        if (!key) {
            std::cerr << "storedump: not a minute key: " << args[i] << "\n";
            return 2;
        }
        keys.push_back(*key);
    }
    std::error_code ec;
    // The error_code overloads do not throw, and an error reads as not existing.
    if (!std::filesystem::exists(target, ec)) {
        std::cerr << "storedump: no such file or folder: " << target.string() << "\n";
        return 1;
    }

    // Declared before loading so that the lines -q swallows have somewhere to go while main runs.
    std::ostringstream discarded;
    if (quiet) {
        trevik::avi_diagnostic_stream = &discarded;
    }
    trevik::DataCtrl index;
    std::vector<trevik::RejectedEntry> rejected;
    // Collects each rejected path and its reason for the listing. The lambda holds rejected by
    // reference, and rejected outlives the load.
    index.set_rejection_sink([&](const std::filesystem::path& path, const std::string& reason) {
        rejected.push_back({path, reason});
    });
    // A regular file loads as one recording with its sibling channels. Anything else loads as a
    // card folder.
    const bool single = std::filesystem::is_regular_file(target, ec);
    int result = 0;
    if (single) {
        result = index.LoadRecording(target, {});
    } else {
        result = index.LoadCard(target, {}, keys);
    }
    // For a single recording, paths print relative to its folder, so sibling channel files show by
    // name.
    const std::filesystem::path base = single ? target.parent_path() : target;
    // Nothing indexed: not a card (or a card without one readable recording). The listing still
    // shows what was turned away and why.
    const auto say_not_a_card = [&] {
        std::cerr << "storedump: no recording indexed in " << target.string()
                  << (single ? ": " + index.last_rejection()
                             : std::string(": not a card, or no readable recording"))
                  << "\n";
        return 1;
    };
    // A result of 0 means nothing was indexed. --seek and --log fail at once, while the plain
    // listing below prints first and then fails.
    if (result == 0 && (pump.seek || pump.log)) {
        return say_not_a_card();
    }
    if (pump.seek) {
        run_pump_trace(std::cout, index, pump);
        return 0;
    }
    if (pump.log) {
        const std::int32_t p = hour_position(index, pump.year, pump.month, pump.day, pump.hour);
        if (p < 0) {
            std::cerr << "storedump: the index has no such hour\n";
            return 1;
        }
        trevik::dump_hour_log(std::cout, index, p, base);
        return 0;
    }
    trevik::dump_index(std::cout, index, rejected, base);
    // The result line prints even when the result is 0, so the listing ends with it before the
    // failure message.
    std::cout << "result " << result << "\n";
    return result == 0 ? say_not_a_card() : 0;
}
