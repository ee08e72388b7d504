// Writes a whole synthetic recorder card: blackbox/YY/MM/DD/HH/ with one AVI file per camera
// channel and recording, one log.txt per hour folder, and setup/setup.ini.
#pragma once

#include "avi_writer.h"
#include "card_time.h"
#include "h264_writer.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cardgen {

// Recording type codes, as the recorder writes them into names ("DN", "PN", "DM", "PM", "DS", "PS").
enum class EventType {
    DrivingNormal = 0,
    ParkingNormal = 1,
    DrivingMotion = 2,
    ParkingMotion = 3,
    DrivingShock = 4,
    ParkingShock = 5
};

// The two type letters of a recording name.
std::string type_letters(EventType type);
bool is_parking(EventType type);
// "F", "B", "L", "R" for channels 0..3.
char channel_letter(int channel);
// yyyymmdd_hhmmss_<type><channel>.avi
std::string recording_name(const CardTime& start, EventType type, int channel);
// YY/MM/DD/HH below the recording folder.
std::filesystem::path hour_folder(const CardTime& t);

// The flat colour of a channel's key frames in the deterministic mode.
YuvColour channel_colour(int channel);

// Produces the access units of one channel's recording. A new source is made for every file.
class VideoSource {
public:
    virtual ~VideoSource() = default;
    // One access unit for frame `index` (0-based within the recording) shown at `time` plus
    // `millisecond`. `key` asks for a key frame (SPS, PPS, IDR), `reference` says whether a
    // P picture is kept as reference.
    virtual std::vector<std::uint8_t> frame(int index, const CardTime& time, int millisecond, bool key,
                                            bool reference) = 0;
};

// Makes the source of one recording file: channel, start time of the recording, picture size, rate.
using VideoSourceFactory = std::function<std::unique_ptr<VideoSource>(int channel, const CardTime& start,
                                                                      int width, int height, int fps)>;

// The deterministic source: flat-colour key frames and P_Skip pictures.
std::unique_ptr<VideoSource> make_flat_source(int channel, int width, int height, KeyFrameCoding coding);

// Seconds missing from one minute's recording in every hour, as a recorder leaves them after a
// power dip: no pictures and no sound from `second` on for `seconds` seconds (cut at the end of
// the recording). The recording goes on with a key frame after the hole.
struct RecordingHole {
    int minute = 0;
    int second = 0;
    int seconds = 1;
    int channel = -1; // the channel (0-based) that lacks these seconds; -1: every channel
};

struct CardSpec {
    // Hours written; minute and second of each entry are ignored.
    std::vector<CardTime> hours{CardTime{2014, 3, 15, 9, 0, 0}};
    std::vector<int> minutes{0};    // minutes of each hour that hold a recording
    int channels = 1;               // 1..4: F, B, L, R
    std::map<int, EventType> types; // type of a minute's recording; missing minutes are driving normal
    int start_second = 0;           // the name second: first second of each recording
    int seconds = 60;               // seconds per recording (start_second + seconds <= 60)
    int fps = 30;
    // Seconds from one key frame to the next; each recording starts with one.
    int key_interval = 1;
    std::vector<RecordingHole> holes;
    int width = 352;
    int height = 240;
    // P pictures alternate between reference and non-reference slices when set.
    bool non_reference_frames = true;
    KeyFrameCoding coding = KeyFrameCoding::DcPredicted;
    bool audio = true; // channel 0 carries one mu-law chunk per second
    bool logs = true;
    bool setup_ini = true;
    AviIndexVariant index = AviIndexVariant::Idx1;
    std::string recording_folder = "blackbox"; // empty: year folders at the card root
    VideoSourceFactory video;                  // empty: the deterministic flat-colour source
    // Recordings encoded at once (the video source must allow that); files are still written in
    // name order.
    int jobs = 1;
};

struct CardContents {
    std::vector<std::filesystem::path> recordings; // in the order written (sorted)
    std::vector<std::filesystem::path> logs;
    std::filesystem::path setup_ini; // empty when not written
};

// Writes the card under root (created when missing). Throws std::invalid_argument for a plan
// it cannot honour and std::runtime_error when a file cannot be written.
CardContents write_card(const std::filesystem::path& root, const CardSpec& plan);

// The chunks of one recording as write_card lays them out: per second a key frame, the channel-0
// audio chunk, then the other frames.
std::vector<AviChunk> recording_chunks(const CardSpec& plan, int channel, const CardTime& start,
                                       VideoSource& source);

// The hour log of one hour folder for the minutes and types of the plan.
std::string hour_log_text(const CardSpec& plan, const CardTime& hour);

// The recorder's default setup.ini body (1729 bytes).
const std::string& default_setup_ini();

} // namespace cardgen
