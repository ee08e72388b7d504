// cardgen: writes a synthetic recorder card into a folder.
#include "card_writer.h"
#include "tool_usage.h"

#ifdef CARDGEN_WITH_REALISTIC
#include "realistic_source.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUsage =
    R"(Usage: cardgen DIR [options]
Writes a synthetic recorder card into DIR: blackbox/YY/MM/DD/HH/ with one AVI recording per camera
channel and minute, a log.txt per hour folder, and setup/setup.ini.

Options:
  --realistic        moving test pictures encoded with x264 (default: flat colours, own encoder)
  --camera-detail    with --realistic: pictures with a camera's detail (textured scene moving past,
                     sensor noise) at a recorder's bitrate, about 10 Mb/s at 1920x1080
  --minutes N        recordings in minutes 0..N-1 of every hour (default 1)
  --hours N          consecutive hours from the start hour (default 1)
  --channels N       camera channels 1..4: F, B, L, R (default 1)
  --start YYYYMMDDHH first hour (default 2014031509)
  --size WxH         picture size (default 352x240; 1280x720 with --realistic)
  --fps N            frames per second (default 30)
  --key-interval N   seconds from one key frame to the next (default 1)
  --seconds N        seconds per recording (default 60)
  --hole M:S:N       N seconds missing from minute M's recordings from second S on (repeatable)
  --start-second N   the second in the recording names (default 0)
  --types LIST       types of the minutes in turn, from DN PN DM PM DS PS, comma separated
                     (default DN,DS,PM,PN,DM,PS)
  --no-idx1          recordings without index chunk
  --unfinished       recordings cut off: no index chunk, last chunk incomplete
  --pcm              key frames of I_PCM macroblocks only (small sizes)
  --all-reference    every P picture a reference picture
  --no-audio         no audio chunks on channel 0
  --no-logs          no log.txt files
  --no-setup         no setup/setup.ini
  --root-layout      year folders at the card root instead of below blackbox/
  --jobs N           recordings encoded at once (default: up to 8 with --realistic, else 1)
  -h, --help         this text
)";

// A command line the tool cannot take at all (an unknown option, no folder): the usage follows.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// size_given and jobs_given record whether the user set these values explicitly, so that
// --realistic replaces only the defaults and never an explicit --size or --jobs.
struct Args {
    std::string dir;
    cardgen::CardSpec plan;
    bool realistic = false;
    bool camera_detail = false;
    bool size_given = false;
    bool jobs_given = false;
};

// The whole string must be consumed, so "12x" is rejected. Parse failures and out-of-range values
// from stoi are caught and reported with the same message, naming the option.
int to_int(std::string_view option, const std::string& value) {
    try {
        std::size_t used = 0;
        const int v = std::stoi(value, &used);
        if (used == value.size()) {
            return v;
        }
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(std::string(option) + " needs a number, not '" + value + "'");
}

// Tries the six enum values 0..5 in order and returns the first whose letters equal the text
// exactly.
std::optional<cardgen::EventType> parse_type(const std::string& s) {
    for (int t = 0; t < 6; ++t) {
        if (cardgen::type_letters(static_cast<cardgen::EventType>(t)) == s) {
            return static_cast<cardgen::EventType>(t);
        }
    }
    return std::nullopt;
}

// --minutes, --hours, --start and --types are only collected in the loop and applied after it, so
// option order does not matter. When an option is repeated, the last one wins, except --hole,
// which accumulates.
Args parse(int argc, char** argv) {
    Args a;
    int minutes = 1;
    int hours = 1;
    std::string start = "2014031509";
    std::vector<cardgen::EventType> types{
        cardgen::EventType::DrivingNormal, cardgen::EventType::DrivingShock,
        cardgen::EventType::ParkingMotion, cardgen::EventType::ParkingNormal,
        cardgen::EventType::DrivingMotion, cardgen::EventType::ParkingShock};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument by advancing i, so the main loop skips over it; an
        // option given last on the line has no value and fails.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::invalid_argument(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--realistic") {
            a.realistic = true;
        } else if (arg == "--camera-detail") {
            a.camera_detail = true;
        } else if (arg == "--minutes") {
            minutes = to_int(arg, value());
        } else if (arg == "--hours") {
            hours = to_int(arg, value());
        } else if (arg == "--channels") {
            a.plan.channels = to_int(arg, value());
        } else if (arg == "--start") {
            start = value();
        } else if (arg == "--size") {
            const std::string v = value();
            // Splits at the first x or X; for example, "640x480" gives 640 and 480, and each side
            // must be a whole number.
            const auto x = v.find_first_of("xX");
            if (x == std::string::npos) {
                throw std::invalid_argument("--size needs WxH, not '" + v + "'");
            }
            a.plan.width = to_int(arg, v.substr(0, x));
            a.plan.height = to_int(arg, v.substr(x + 1));
            a.size_given = true;
        } else if (arg == "--fps") {
            a.plan.fps = to_int(arg, value());
        } else if (arg == "--key-interval") {
            a.plan.key_interval = to_int(arg, value());
        } else if (arg == "--hole") {
            const std::string v = value();
            cardgen::RecordingHole h;
            char colon1 = 0, colon2 = 0;
            std::istringstream in(v);
            // Example: "5:10:3" gives minute 5, second 10 and 3 seconds. The eof check rejects
            // trailing text such as "5:10:3:1".
            if (!(in >> h.minute >> colon1 >> h.second >> colon2 >> h.seconds) || colon1 != ':' ||
                colon2 != ':' || !in.eof() || h.minute < 0 || h.minute > 59 || h.second < 0 ||
                h.second > 59 || h.seconds < 1) {
                throw std::invalid_argument("--hole needs M:S:N, not '" + v + "'");
            }
            a.plan.holes.push_back(h);
        } else if (arg == "--seconds") {
            a.plan.seconds = to_int(arg, value());
        } else if (arg == "--start-second") {
            a.plan.start_second = to_int(arg, value());
        } else if (arg == "--types") {
            // A --types value replaces the default list; it does not add to it.
            types.clear();
            std::stringstream list(value());
            std::string t;
            while (std::getline(list, t, ',')) {
                const auto type = parse_type(t);
                if (!type) {
                    throw std::invalid_argument("unknown recording type '" + t + "'");
                }
                types.push_back(*type);
            }
            // An empty value yields no items, so it is rejected here.
            if (types.empty()) {
                throw std::invalid_argument("--types needs at least one type");
            }
        } else if (arg == "--no-idx1") {
            a.plan.index = cardgen::AviIndexVariant::NoIdx1;
        } else if (arg == "--unfinished") {
            // --no-idx1 and --unfinished set the same field, so whichever comes later wins.
            a.plan.index = cardgen::AviIndexVariant::Unfinished;
        } else if (arg == "--pcm") {
            a.plan.coding = cardgen::KeyFrameCoding::AllPcm;
        } else if (arg == "--all-reference") {
            a.plan.non_reference_frames = false;
        } else if (arg == "--no-audio") {
            a.plan.audio = false;
        } else if (arg == "--no-logs") {
            a.plan.logs = false;
        } else if (arg == "--no-setup") {
            a.plan.setup_ini = false;
        } else if (arg == "--jobs") {
            a.plan.jobs = to_int(arg, value());
            a.jobs_given = true;
        } else if (arg == "--root-layout") {
            // With an empty folder name the year folders sit at the card root.
            a.plan.recording_folder.clear();
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else if (a.dir.empty()) {
            a.dir = arg;
        } else {
            throw UsageError("only one folder may be given");
        }
    }
    if (a.dir.empty()) {
        throw UsageError("no folder given");
    }
    if (minutes < 1 || minutes > 60) {
        throw std::invalid_argument("--minutes must be 1..60");
    }
    if (hours < 1 || hours > 24 * 31) {
        throw std::invalid_argument("--hours must be 1..744");
    }
    // The digit-only check guarantees that the stoi calls below succeed and that no field is
    // negative.
    if (start.size() != 10 || start.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("--start needs YYYYMMDDHH, not '" + start + "'");
    }
    const cardgen::CardTime first{std::stoi(start.substr(0, 4)),
                                  std::stoi(start.substr(4, 2)),
                                  std::stoi(start.substr(6, 2)),
                                  std::stoi(start.substr(8, 2)),
                                  0,
                                  0};
    // The day is checked against the length of its month, so for example "2014022910" is refused.
    if (first.year < 2000 || first.year > 2099 || first.month < 1 || first.month > 12 || first.day < 1 ||
        first.day > cardgen::days_in_month(first.year, first.month) || first.hour > 23) {
        throw std::invalid_argument("--start " + start + " is not an hour of 2000..2099");
    }
    a.plan.hours.clear();
    // The hours are consecutive, each 3600 s after the previous one, computed by plus_seconds from
    // the first hour.
    for (int h = 0; h < hours; ++h) {
        a.plan.hours.push_back(first.plus_seconds(3600LL * h));
    }
    a.plan.minutes.clear();
    for (int m = 0; m < minutes; ++m) {
        a.plan.minutes.push_back(m);
        // Types cycle through the list by minute; with the six defaults and --minutes 8, minutes 6
        // and 7 get DN and DS again.
        a.plan.types[m] = types[static_cast<std::size_t>(m) % types.size()];
    }
    // Checked after the loop, so the two options may come in either order.
    if (a.camera_detail && !a.realistic) {
        throw std::invalid_argument("--camera-detail needs --realistic");
    }
    if (a.realistic && !a.size_given) {
        a.plan.width = 1280;
        a.plan.height = 720;
    }
    if (a.realistic && !a.jobs_given) {
        // hardware_concurrency may report 0; clamping then gives 1, and it never gives more than
        // 8.
        a.plan.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    }
    // Both an explicit --jobs and the derived default must lie in 1..64.
    if (a.plan.jobs < 1 || a.plan.jobs > 64) {
        throw std::invalid_argument("--jobs must be 1..64");
    }
    return a;
}

// Recordings as the viewer counts them: the files of one moment on the card, one per channel
// (yyyymmdd_hhmmss_<type><channel>.avi), are one recording.
std::size_t count_recordings(const std::vector<std::filesystem::path>& files) {
    // Dropping the last character of each stem merges the channel files of one moment; for
    // example, 20140315_090000_DNF and 20140315_090000_DNB count once. The parent folder is kept
    // so that equal names in different hour folders stay apart.
    std::set<std::filesystem::path> moments;
    for (const auto& file : files) {
        std::string stem = file.stem().string();
        if (!stem.empty()) {
            stem.pop_back(); // the channel letter
        }
        moments.insert(file.parent_path() / stem);
    }
    return moments.size();
}

std::string counted(std::size_t n, const std::string& noun) {
    // Adds a plural "s" for every count except 1, including 0.
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("cardgen", kUsage);
    // Help is checked before parsing, so it works even alongside otherwise invalid arguments.
    if (tool_cli::ToolUsage::asks_for_help(argc, argv)) {
        return usage.help();
    }
    Args args;
    try {
        args = parse(argc, argv);
    } catch (const UsageError& e) {
        // A UsageError goes to usage.refuse, which decides the output and exit code; bad option
        // values print their own message and a --help hint, and exit with 2.
        return usage.refuse(e.what());
    } catch (const std::exception& e) {
        std::cerr << "cardgen: " << e.what() << "\nTry 'cardgen --help'.\n";
        return 2;
    }
    try {
        if (args.realistic) {
#ifdef CARDGEN_WITH_REALISTIC
            cardgen::quiet_encoder_logs();
            cardgen::RealisticOptions options;
            options.camera_detail = args.camera_detail;
            // The source factory is stored in the plan, so write_card encodes realistic pictures
            // through it instead of flat colours.
            args.plan.video = cardgen::realistic_source_factory(options);
#else
            std::cerr << "cardgen: this build has no realistic mode (it needs the GUI build)\n";
            return 2;
#endif
        }
        // The timing covers only write_card, not parsing or encoder setup.
        const auto begun = std::chrono::steady_clock::now();
        const cardgen::CardContents card = cardgen::write_card(args.dir, args.plan);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        std::cout << "cardgen: wrote " << counted(count_recordings(card.recordings), "recording") << " ("
                  << counted(card.recordings.size(), "file") << ") and "
                  << counted(card.logs.size(), "hour log") << " into " << args.dir << " in "
                  << took.count() / 1000.0 << " s\n";
    } catch (const std::exception& e) {
        // Errors while writing the card exit with 1, which keeps them apart from command-line
        // errors (2).
        std::cerr << "cardgen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
