/*
 * Writes whole cards with write_card into temporary folders and checks them from outside: file
 * names and folder layout, AVI structure read back with the test reader, H.264 frames decoded to
 * the channel colour, log sentences with valid checksums, and the GPS track geometry across
 * minutes, hours and days. Further tests cover setup.ini, the scan-only index variants, recording
 * holes, rejected specs, identical output with parallel jobs and the passing on of a source's
 * error. Several tests call hour_log_text directly, so log content is checked without touching
 * disk.
 */
#include "avi_test_reader.h"
#include "card_writer.h"
#include "gps_track.h"
#include "h264_test_decoder.h"
#include "log_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>

using namespace cardgen;
using namespace cardgen_test;
namespace fs = std::filesystem;

namespace {

// Two hours, minutes 0 and 7 (7 a driving shock), four channels, seconds 2 to 4 at 10 frames a
// second.
CardSpec small_spec() {
    CardSpec plan;
    plan.hours = {CardTime{2014, 3, 15, 9}, CardTime{2014, 3, 15, 10}};
    plan.minutes = {0, 7};
    plan.channels = 4;
    plan.types = {{7, EventType::DrivingShock}};
    plan.start_second = 2;
    plan.seconds = 3;
    plan.fps = 10;
    return plan;
}

// Samples the four corners and the centre; chroma is read at half resolution (x/2, y/2), and the
// worst absolute Y, Cb or Cr difference is returned.
int colour_distance(const Picture& p, YuvColour c) {
    int worst = 0;
    for (const auto& [x, y] : {std::pair{0, 0},
                               {p.width - 1, 0},
                               {p.width / 2, p.height / 2},
                               {0, p.height - 1},
                               {p.width - 1, p.height - 1}}) {
        worst = std::max({worst, std::abs(p.luma(x, y) - c.y), std::abs(p.chroma_b(x / 2, y / 2) - c.cb),
                          std::abs(p.chroma_r(x / 2, y / 2) - c.cr)});
    }
    return worst;
}

// Every sentence of a log: "$" body "*" two hex digits; returns the bodies.
std::vector<std::string> checked_sentences(const std::string& text) {
    std::vector<std::string> bodies;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines may end in CRLF; the CR is dropped before the checks.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        EXPECT_EQ(line.front(), '$') << line;
        const auto star = line.find('*');
        EXPECT_NE(star, std::string::npos) << line;
        // Exactly two checksum characters must follow the '*'.
        EXPECT_EQ(star + 3, line.size()) << line;
        // The body lies between '$' and '*' and is what log_checksum is computed over.
        const std::string body = line.substr(1, star - 1);
        // The EXPECTs do not stop the loop, so a bad line is still returned and counted by the
        // caller.
        EXPECT_EQ(std::stoi(line.substr(star + 1), nullptr, 16), log_checksum(body)) << line;
        bodies.push_back(body);
    }
    return bodies;
}

} // namespace

TEST(CardWriter, WritesTheTreeAndNamesInSortedOrder) {
    TempDir dir;
    const CardContents card = write_card(dir.path(), small_spec());
    std::vector<std::string> names;
    for (const fs::path& p : card.recordings) {
        names.push_back(fs::relative(p, dir.path()).generic_string());
    }
    // Sorted order puts channel letters B, F, L, R together per recording; minute 7 of each hour
    // carries the DS type, the others DN, and all start at second 02.
    const std::vector<std::string> expected{
        "blackbox/14/03/15/09/20140315_090002_DNB.avi", "blackbox/14/03/15/09/20140315_090002_DNF.avi",
        "blackbox/14/03/15/09/20140315_090002_DNL.avi", "blackbox/14/03/15/09/20140315_090002_DNR.avi",
        "blackbox/14/03/15/09/20140315_090702_DSB.avi", "blackbox/14/03/15/09/20140315_090702_DSF.avi",
        "blackbox/14/03/15/09/20140315_090702_DSL.avi", "blackbox/14/03/15/09/20140315_090702_DSR.avi",
        "blackbox/14/03/15/10/20140315_100002_DNB.avi", "blackbox/14/03/15/10/20140315_100002_DNF.avi",
        "blackbox/14/03/15/10/20140315_100002_DNL.avi", "blackbox/14/03/15/10/20140315_100002_DNR.avi",
        "blackbox/14/03/15/10/20140315_100702_DSB.avi", "blackbox/14/03/15/10/20140315_100702_DSF.avi",
        "blackbox/14/03/15/10/20140315_100702_DSL.avi", "blackbox/14/03/15/10/20140315_100702_DSR.avi"};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(card.logs.size(), 2u);
    EXPECT_EQ(card.logs[0], dir.path() / "blackbox/14/03/15/09/log.txt");
    EXPECT_EQ(card.setup_ini, dir.path() / "setup/setup.ini");
    const std::regex pattern(R"((\d{8})_(\d{6})_([DP])([NMS])([FBLR])\.avi)");
    for (const fs::path& p : card.recordings) {
        EXPECT_TRUE(std::regex_match(p.filename().string(), pattern)) << p;
    }
}

TEST(CardWriter, EveryRecordingDecodesWithItsChannelColourAndIndexedTimes) {
    TempDir dir;
    const CardSpec plan = small_spec();
    const CardContents card = write_card(dir.path(), plan);
    for (const fs::path& path : card.recordings) {
        SCOPED_TRACE(path.filename().string());
        const AviFile f = read_avi(path);
        ASSERT_TRUE(f.riff_ok);
        ASSERT_EQ(f.movi_start, 512u);
        ASSERT_TRUE(f.has_idx1);
        // The last letter of the stem maps to its position in "FBLR", so F is channel 0.
        const int channel = static_cast<int>(std::string("FBLR").find(path.stem().string().back()));
        const YuvColour colour = channel_colour(channel);

        // One decoder per file, fed every frame in index order, since later frames are decoded
        // against earlier ones.
        H264TestDecoder decoder;
        int video = 0;
        int audio = 0;
        ASSERT_EQ(f.index.size(), f.chunks.size());
        for (std::size_t i = 0; i < f.index.size(); ++i) {
            const IndexEntry& e = f.index[i];
            ASSERT_EQ(e.offset, f.chunks[i].offset);
            ASSERT_EQ(e.size, f.chunks[i].size);
            // Audio appears only on channel 0, 8000 bytes and one chunk per second.
            if (e.fourcc == "01wb") {
                EXPECT_EQ(channel, 0);
                EXPECT_EQ(e.size, 8000u);
                EXPECT_EQ(e.second, plan.start_second + audio);
                ++audio;
                continue;
            }
            ASSERT_EQ(e.fourcc, "00db");
            // Frames are counted across the file, e.g. with 10 fps the 13th frame (video 12) is
            // second start+1, frame 2, millisecond 200.
            const int second = plan.start_second + video / plan.fps;
            const int frame = video % plan.fps;
            EXPECT_EQ(e.second, second);
            EXPECT_EQ(e.millisecond, frame * 1000 / plan.fps);
            // The first frame of each second is the key frame: flagged 0x10 and starting with an
            // SPS (NAL type 7); others start with a slice (type 1).
            EXPECT_EQ(e.flags, frame == 0 ? 0x10 : 0x00);
            const std::vector<std::uint8_t> au = f.payload(f.chunks[i]);
            EXPECT_EQ(first_nal_type(au), frame == 0 ? 7 : 1);
            const auto picture = decoder.decode(au);
            ASSERT_TRUE(decoder.error().empty()) << decoder.error();
            ASSERT_TRUE(picture.has_value());
            EXPECT_EQ(picture->width, plan.width);
            EXPECT_EQ(picture->height, plan.height);
            EXPECT_LE(colour_distance(*picture, colour), 2);
            ++video;
        }
        EXPECT_EQ(video, plan.seconds * plan.fps);
        EXPECT_EQ(audio, channel == 0 ? plan.seconds : 0);
    }
}

TEST(CardWriter, HourLogsHaveValidSentencesForEverySecond) {
    TempDir dir;
    const CardSpec plan = small_spec();
    const CardContents card = write_card(dir.path(), plan);
    for (const fs::path& path : card.logs) {
        SCOPED_TRACE(path.string());
        const std::vector<std::string> bodies = checked_sentences(read_text(path));
        int sensor = 0;
        int gps = 0;
        int events = 0;
        int status = 0;
        for (const std::string& b : bodies) {
            // Sentences are sorted by their first letter; any other letter fails the test.
            switch (b.front()) {
            case 'D':
            case 'P':
                ++sensor;
                break;
            case 'G':
                // Each G sentence must carry the ",A," field.
                EXPECT_NE(b.find(",A,"), std::string::npos) << b;
                ++gps;
                break;
            case 'E':
                EXPECT_EQ(b.substr(b.size() - 3), ",DE") << b;
                ++events;
                break;
            case 'S':
                ++status;
                break;
            default:
                ADD_FAILURE() << b;
            }
        }
        // One sensor and one G sentence per recorded second: 2 minutes × 3 seconds = 6 per hour
        // log.
        const int seconds = static_cast<int>(plan.minutes.size()) * plan.seconds;
        EXPECT_EQ(sensor, seconds);
        EXPECT_EQ(gps, seconds);
        EXPECT_EQ(events, 1); // the shock minute
        EXPECT_GE(status, 2);
    }
}

// A G sentence as the log holds it: the timestamp, degrees and the logged speed.
struct LoggedFix {
    std::string stamp;
    double latitude = 0;
    double longitude = 0;
    std::string speed;
};

// Splits the body on commas and expects nine fields; on a different count it returns an empty fix
// after recording the failure.
LoggedFix logged_fix(const std::string& body) {
    std::vector<std::string> f;
    std::stringstream in(body);
    for (std::string x; std::getline(in, x, ',');) {
        f.push_back(x);
    }
    EXPECT_EQ(f.size(), 9u) << body;
    if (f.size() != 9u) {
        return {};
    }
    // Converts a ddmm.mmmm value to degrees, e.g. 3733.5 gives 37 + 33.5/60 ≈ 37.558.
    auto degrees = [](const std::string& ddmm) {
        const double v = std::stod(ddmm);
        return static_cast<int>(v / 100) + (v - 100 * static_cast<int>(v / 100)) / 60;
    };
    return {f[1], degrees(f[4]), degrees(f[6]), f[8]};
}

// Metres between two fixes (flat-earth, at the track's latitude).
double metres_between(const LoggedFix& a, const LoggedFix& b) {
    // 111320 metres per degree of latitude; longitude degrees are shortened by the factor on the
    // next line.
    const double dy = (b.latitude - a.latitude) * 111320.0;
    const double dx = (b.longitude - a.longitude) * 111320.0 * 0.7929;
    return std::hypot(dx, dy);
}

// The fixes of every hour log of the plan, in card order.
std::vector<LoggedFix> card_fixes(const CardSpec& plan) {
    // Sorting and removing repeats gives each hour once, in time order, whatever order the plan
    // lists them in.
    std::vector<CardTime> hours = plan.hours;
    std::sort(hours.begin(), hours.end());
    hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
    std::vector<LoggedFix> fixes;
    for (const CardTime& hour : hours) {
        // Logs come from hour_log_text, so no card is written to disk.
        for (const std::string& b : checked_sentences(hour_log_text(plan, hour))) {
            if (b.front() == 'G') {
                fixes.push_back(logged_fix(b));
            }
        }
    }
    return fixes;
}

TEST(CardWriter, GpsTrackMovesAtRoadSpeedAndParkingStandsStill) {
    CardSpec plan;
    plan.minutes = {0, 1};
    plan.types = {{1, EventType::ParkingShock}};
    // hours[0] is the default plan's first hour; minute 0 is driving and minute 1 a parking shock.
    const std::string text = hour_log_text(plan, plan.hours[0]);
    const std::vector<std::string> bodies = checked_sentences(text);
    std::vector<LoggedFix> driving;
    std::vector<LoggedFix> parked;
    bool parking_event = false;
    for (const std::string& b : bodies) {
        // Stamps read yymmddhhmmss, so this is the parking event at minute 1, second 30.
        if (b == "E,140315090130,PE") {
            parking_event = true;
        }
        if (b.front() != 'G') {
            continue;
        }
        const LoggedFix fix = logged_fix(b);
        (fix.stamp.substr(8, 2) == "00" ? driving : parked).push_back(fix);
        if (fix.stamp.substr(8, 2) == "00") {
            EXPECT_GT(std::stod(fix.speed), 20.0);
        } else {
            EXPECT_EQ(fix.speed, "0.0");
        }
    }
    EXPECT_TRUE(parking_event);
    // Every second of the driving minute is logged, 60 fixes.
    ASSERT_EQ(driving.size(), 60u);
    for (std::size_t i = 1; i < driving.size(); ++i) {
        const double metres = metres_between(driving[i - 1], driving[i]);
        EXPECT_GT(metres, 10.0);
        EXPECT_LT(metres, 25.0);
    }
    for (const auto& p : parked) {
        EXPECT_EQ(p.latitude, parked.front().latitude);
        EXPECT_EQ(p.longitude, parked.front().longitude);
    }
}

TEST(CardWriter, GpsTrackParksWhereItStoppedAndDrivesOnFromThere) {
    // Driving and parking minutes in turn, over two hours of one day and the next day, with
    // minutes nothing was recorded in; hours given out of order and twice.
    CardSpec plan;
    plan.hours = {CardTime{2014, 3, 16, 9}, CardTime{2014, 3, 15, 9}, CardTime{2014, 3, 15, 10},
                  CardTime{2014, 3, 15, 9}};
    plan.minutes = {0, 1, 2, 5, 9};
    plan.types = {{1, EventType::ParkingShock}, {2, EventType::ParkingMotion}, {9, EventType::ParkingNormal}};
    plan.seconds = 30;
    const std::vector<LoggedFix> fixes = card_fixes(plan);
    // The duplicate hour is dropped, leaving 3 hours × 5 minutes × 30 seconds = 450 fixes.
    ASSERT_EQ(fixes.size(), 3u * 5u * 30u);
    // From one logged second to the next the vehicle moves at most one second's drive (17.3 m at
    // 33.5 knots), whatever lies between them: a parked minute, an hour or a night.
    int moving = 0;
    for (std::size_t i = 1; i < fixes.size(); ++i) {
        const double metres = metres_between(fixes[i - 1], fixes[i]);
        EXPECT_LT(metres, 18.0) << fixes[i - 1].stamp << " to " << fixes[i].stamp;
        moving += metres > 10.0 ? 1 : 0;
    }
    // Driving minutes 0 and 5 of three hours: every second but the first one moves.
    EXPECT_GE(moving, 3 * 2 * 30 - 3);
    // The track went round a good part of its circle, not back and forth at one spot.
    EXPECT_GT(metres_between(fixes.front(), fixes.back()), 1000.0);
    // Nothing is driven before the first hour; by 10:30 on the 15th the two driving minutes of
    // hour 9 give 60 seconds; by 9:00 on the 16th two hours give 120.
    EXPECT_EQ(driven_seconds_before(plan, CardTime{2014, 3, 15, 9}), 0);
    EXPECT_EQ(driven_seconds_before(plan, CardTime{2014, 3, 15, 10, 30, 0}), 2 * 30);
    EXPECT_EQ(driven_seconds_before(plan, CardTime{2014, 3, 16, 9}), 2 * 2 * 30);
}

TEST(CardWriter, SetupIniIsTheDefaultBody) {
    TempDir dir;
    CardSpec plan = small_spec();
    plan.hours.resize(1);
    plan.channels = 1;
    const CardContents card = write_card(dir.path(), plan);
    const std::string body = read_text(card.setup_ini);
    // The size and hash pin the exact bytes, and the body must also equal default_setup_ini().
    EXPECT_EQ(body.size(), 1729u);
    EXPECT_EQ(sha256_hex(body), "728dd159663cff9cfe37eed30cef9a4f0cbcaa4c2f2ac5422ca210c6f2f26365");
    EXPECT_EQ(body, default_setup_ini());
}

TEST(CardWriter, ScanVariantsKeepTheMoviLayout) {
    for (const AviIndexVariant variant : {AviIndexVariant::NoIdx1, AviIndexVariant::Unfinished}) {
        TempDir dir;
        CardSpec plan = small_spec();
        plan.hours.resize(1);
        plan.minutes = {3};
        plan.channels = 2;
        // Both variants leave the file without idx1, so the tests rely on the chunk scan alone.
        plan.index = variant;
        const CardContents card = write_card(dir.path(), plan);
        for (const fs::path& path : card.recordings) {
            SCOPED_TRACE(path.filename().string());
            const AviFile f = read_avi(path);
            EXPECT_FALSE(f.has_idx1);
            EXPECT_EQ(f.movi_start, 512u);
            const bool front = path.stem().string().back() == 'F';
            // Per second: key frame (SPS), audio on the front channel, then the other frames.
            const std::size_t per_second = static_cast<std::size_t>(plan.fps) + (front ? 1 : 0);
            ASSERT_EQ(f.chunks.size(), per_second * plan.seconds);
            for (std::size_t i = 0; i < f.chunks.size(); ++i) {
                const std::size_t in_second = i % per_second;
                if (front && in_second == 1) {
                    EXPECT_EQ(f.chunks[i].fourcc, "01wb");
                    continue;
                }
                EXPECT_EQ(f.chunks[i].fourcc, "00db");
                EXPECT_EQ(first_nal_type(f.payload(f.chunks[i])), in_second == 0 ? 7 : 1);
            }
            // Only NoIdx1 ends on a whole chunk; Unfinished cuts the last one.
            EXPECT_EQ(f.chunks.back().complete, variant == AviIndexVariant::NoIdx1);
        }
    }
}

TEST(CardWriter, AHoleLeavesItsSecondsOutAndTheRecordingGoesOnWithAKeyFrame) {
    TempDir dir;
    CardSpec plan = small_spec();
    plan.hours.resize(1);
    plan.minutes = {3};
    plan.channels = 1;
    plan.start_second = 0;
    plan.seconds = 20;
    plan.fps = 4;
    plan.key_interval = 5;
    // The first hole removes seconds 7 to 10 of minute 3.
    plan.holes = {RecordingHole{3, 7, 4}, RecordingHole{4, 0, 60}}; // the second is in no recording
    const CardContents card = write_card(dir.path(), plan);
    ASSERT_EQ(card.recordings.size(), 1u);
    const AviFile f = read_avi(card.recordings[0]);
    ASSERT_TRUE(f.has_idx1);
    std::vector<int> seconds;
    std::vector<int> key_seconds;
    for (const IndexEntry& e : f.index) {
        // Millisecond 0 picks out the first frame of each recorded second.
        if (e.fourcc == "00db" && e.millisecond == 0) {
            seconds.push_back(e.second);
            if ((e.flags & 0x10) != 0) {
                key_seconds.push_back(e.second);
            }
        }
    }
    EXPECT_EQ(seconds, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // Key frames every 5 seconds from 0 and 5; after the hole, recording resumes with a key frame
    // at 11 and the interval restarts there, giving 16.
    EXPECT_EQ(key_seconds, (std::vector<int>{0, 5, 11, 16}));
    // One audio chunk for each of the 16 recorded seconds.
    EXPECT_EQ(
        std::count_if(f.index.begin(), f.index.end(), [](const IndexEntry& e) { return e.fourcc == "01wb"; }),
        16);

    // A hole starting at second 60 lies outside the minute and is refused; the separate "bad"
    // folder keeps this attempt apart from the first card.
    plan.holes = {RecordingHole{3, 60, 1}};
    EXPECT_THROW(write_card(dir.path() / "bad", plan), std::invalid_argument);
}

TEST(CardWriter, AHoleOfOneChannelLeavesTheOthersWhole) {
    TempDir dir;
    CardSpec plan = small_spec();
    plan.hours.resize(1);
    plan.minutes = {3};
    plan.channels = 2;
    plan.start_second = 0;
    plan.seconds = 10;
    plan.fps = 2;
    // The fourth field selects one channel; seconds 4, 5 and 6 go missing from that recording
    // only.
    plan.holes = {RecordingHole{3, 4, 3, 1}};
    const CardContents card = write_card(dir.path(), plan);
    ASSERT_EQ(card.recordings.size(), 2u);
    std::vector<std::vector<int>> seconds;
    for (const auto& path : card.recordings) {
        seconds.emplace_back();
        for (const IndexEntry& e : read_avi(path).index)
            if (e.fourcc == "00db" && e.millisecond == 0)
                seconds.back().push_back(e.second);
    }
    // Sorting by length puts the whole recording first, so the check does not depend on which file
    // comes first.
    std::sort(seconds.begin(), seconds.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    EXPECT_EQ(seconds[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(seconds[1], (std::vector<int>{0, 1, 2, 3, 7, 8, 9}));
}

TEST(CardWriter, RootLayoutAndOptionalParts) {
    TempDir dir;
    CardSpec plan = small_spec();
    plan.hours.resize(1);
    plan.minutes = {59};
    plan.channels = 1;
    // An empty recording folder puts the hour tree directly under the card root; logs and
    // setup.ini are turned off.
    plan.recording_folder.clear();
    plan.logs = false;
    plan.setup_ini = false;
    const CardContents card = write_card(dir.path(), plan);
    ASSERT_EQ(card.recordings.size(), 1u);
    EXPECT_EQ(card.recordings[0], dir.path() / "14/03/15/09/20140315_095902_DNF.avi");
    EXPECT_TRUE(card.logs.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "setup"));
    EXPECT_FALSE(fs::exists(dir.path() / "14/03/15/09/log.txt"));
}

TEST(CardWriter, RejectsSpecsItCannotHonour) {
    TempDir dir;
    CardSpec plan;
    // More than four channels are refused.
    plan.channels = 5;
    EXPECT_THROW(write_card(dir.path(), plan), std::invalid_argument);
    plan = CardSpec{};
    // Seconds 30 to 60 run past the end of the minute.
    plan.start_second = 30;
    plan.seconds = 31;
    EXPECT_THROW(write_card(dir.path(), plan), std::invalid_argument);
    plan = CardSpec{};
    plan.hours = {CardTime{2015, 2, 29, 9}};
    EXPECT_THROW(write_card(dir.path(), plan), std::invalid_argument);
    plan = CardSpec{};
    // 1920/16 × 1088/16 = 120 × 68 macroblocks.
    plan.width = 1920;
    plan.height = 1088;
    plan.coding = KeyFrameCoding::AllPcm; // 8160 I_PCM macroblocks exceed the frame slot
    plan.seconds = 1;
    EXPECT_THROW(write_card(dir.path(), plan), std::invalid_argument);
}

TEST(CardWriter, ParallelEncodingWritesTheSameFilesInTheSameOrder) {
    TempDir one;
    TempDir many;
    CardSpec plan = small_spec();
    const CardContents a = write_card(one.path(), plan);
    // Three jobs must give the same names, order and bytes as the default run; read_text compares
    // whole files as strings.
    plan.jobs = 3;
    const CardContents b = write_card(many.path(), plan);
    ASSERT_EQ(a.recordings.size(), b.recordings.size());
    for (std::size_t i = 0; i < a.recordings.size(); ++i) {
        EXPECT_EQ(fs::relative(a.recordings[i], one.path()), fs::relative(b.recordings[i], many.path()));
        EXPECT_EQ(read_text(a.recordings[i]), read_text(b.recordings[i]));
    }
}

TEST(CardWriter, AFailingSourceStopsTheCardWithItsError) {
    for (const int jobs : {1, 4}) {
        TempDir dir;
        CardSpec plan = small_spec();
        plan.jobs = jobs;
        // The video factory throws for channel 2 only; the other channels get flat sources.
        plan.video = [](int channel, const CardTime&, int w, int h, int) -> std::unique_ptr<VideoSource> {
            if (channel == 2) {
                throw std::runtime_error("camera 2 failed");
            }
            return make_flat_source(channel, w, h, KeyFrameCoding::DcPredicted);
        };
        try {
            write_card(dir.path(), plan);
            ADD_FAILURE() << "no error with " << jobs << " jobs";
        } catch (const std::runtime_error& e) {
            // The message must come through unchanged with one job and with four.
            EXPECT_STREQ(e.what(), "camera 2 failed");
        }
    }
}
