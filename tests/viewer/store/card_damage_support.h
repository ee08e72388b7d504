// A small generated card and the viewer's whole road over it (scan and load, every hour log, a seek
// to every second of the timeline, the frame pump to the end, the drive records), with the
// invariants every load must keep whatever the card holds. Shared by the damage table and the
// seeded mutation pass.
#pragma once

#include "avi_indexer.h"
#include "data_ctrl.h"
#include "frame_packet.h"
#include "hour_log.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace trevik::testing {

namespace damage {

namespace fs = std::filesystem;

inline constexpr int card_channels = 2;
inline constexpr int card_fps = 2;
inline constexpr int card_seconds = 4;
inline constexpr int frames_per_file = card_fps * card_seconds;
// The card's minutes; the damage lands in the middle one.
inline constexpr int card_minutes[] = {1, 2, 3};

inline cardgen::CardSpec card_plan() {
    cardgen::CardSpec plan;
    plan.minutes = {1, 2, 3};
    plan.channels = card_channels;
    plan.fps = card_fps;
    plan.seconds = card_seconds;
    plan.width = 32;
    plan.height = 32;
    return plan;
}

inline cardgen::CardTime minute_time(int minute) {
    return cardgen::CardTime{2014, 3, 15, 9, minute, 0};
}

// The hour folder of the card, relative to its root.
inline fs::path hour_folder() {
    return fs::path("blackbox") / cardgen::hour_folder(minute_time(0));
}

inline fs::path recording_file(const fs::path& root, int minute, int channel) {
    return root / hour_folder() /
           cardgen::recording_name(minute_time(minute), cardgen::EventType::DrivingNormal, channel);
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    if (offset + 4 > bytes.size()) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// Header offset of "idx1" in a generated recording (npos when it has none).
inline std::size_t idx1_offset(const std::string& bytes) {
    return bytes.rfind("idx1");
}

// Header offset of the "movi" list.
inline std::size_t movi_list_offset(const std::string& bytes) {
    const std::size_t movi = bytes.find("movi");
    return movi == std::string::npos ? movi : movi - 8;
}

// What one load of a card gave.
struct LoadOutcome {
    int loaded = 0;
    std::vector<std::string> rejections; // "name: reason"
    std::string diagnostics;             // the indexer's lines
    std::vector<HourLogResult> logs;
    int seeks = 0;
    int seek_hits = 0;
    int steps = 0;
    int drive_days = 0;

    bool mentions(const std::string& text) const {
        if (diagnostics.find(text) != std::string::npos) {
            return true;
        }
        for (const auto& r : rejections) {
            if (r.find(text) != std::string::npos) {
                return true;
            }
        }
        for (const auto& l : logs) {
            if (l.error.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string describe() const {
        std::string text = "diagnostics:\n" + diagnostics + "rejections:\n";
        for (const auto& r : rejections) {
            text += "  " + r + "\n";
        }
        return text;
    }
};

// Every frame and audio entry lies inside its file, and the per-second counts add up.
inline void check_index_invariants(const DataCtrl& index) {
    for (const auto& r : index.recordings) {
        for (int c = 0; c < channel_count; ++c) {
            const auto i = static_cast<std::size_t>(c);
            std::int64_t counted = 0;
            for (std::int32_t n : r->frames_per_second[i]) {
                ASSERT_GE(n, 0);
                counted += n;
            }
            ASSERT_EQ(counted, r->frame_count(c));
            if (r->video[i].empty() && (c != 0 || r->audio.empty())) {
                continue;
            }
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(r->channel_path[i], ec);
            ASSERT_FALSE(ec) << r->channel_path[i];
            for (const auto& f : r->video[i]) {
                ASSERT_LE(f.offset() + f.size, size);
                ASSERT_LE(f.size, video_slot_bytes);
                ASSERT_GE(f.time, 0);
            }
            if (c == 0) {
                for (const auto& a : r->audio) {
                    ASSERT_LE(a.offset + a.size, size);
                    ASSERT_LE(a.size, audio_slot_bytes);
                }
            }
        }
        ASSERT_LE(r->end_second, 61);
    }
    ASSERT_LE(index.timeline_start, index.timeline_end);
}

// Loads the card at root as the viewer does and plays it through. The packet is the process's one
// frame packet, kept by the caller.
inline LoadOutcome load_like_the_viewer(const fs::path& root, DataCtrl& index, FramePacket& packet) {
    LoadOutcome out;
    std::ostringstream diagnostics;
    avi_diagnostic_stream = &diagnostics;
    index.set_rejection_sink([&out](const fs::path& path, const std::string& reason) {
        out.rejections.push_back(path.filename().string() + ": " + reason);
    });
    index.CloseChannelFiles(packet);
    std::int32_t last_done = -1;
    out.loaded = index.LoadCard(root, [&](std::int32_t total, std::int32_t done) {
        EXPECT_LE(done, total);
        EXPECT_GT(done, last_done);
        last_done = done;
    });
    avi_diagnostic_stream = &std::cerr;
    out.diagnostics = diagnostics.str();
    check_index_invariants(index);
    if (::testing::Test::HasFatalFailure()) {
        return out;
    }

    for (std::int32_t p = 0; p < index.hour_count(); ++p) {
        if (auto result = parse_hour_log_once(index, p)) {
            out.logs.push_back(*result);
        }
    }
    index.play_speed = 1;
    index.audio_flag = 1;
    if (out.loaded == 1) {
        for (std::int32_t s = index.timeline_start; s <= index.timeline_end; ++s) {
            DateBytes date;
            index.GetSecondTime(s, date);
            index.GetSensorSample(s);
            index.GetGpsSample(s);
            ++out.seeks;
            if (index.SeekTime(date.second, date.minute, packet, date.year, date.month, date.day,
                               date.hour) == 0) {
                ++out.seek_hits;
                for (int c = 0; c < channel_count; ++c) {
                    EXPECT_LE(packet.video_size[static_cast<std::size_t>(c)], video_slot_bytes);
                }
                index.NextFrames(packet);
            }
        }
        // From the first moment to the end: every step consumes a frame, so the pump must stop.
        const DateBytes& first = index.first_date;
        std::int64_t frames = 0;
        for (const auto& r : index.recordings) {
            for (int c = 0; c < channel_count; ++c) {
                frames += r->frame_count(c);
            }
        }
        if (index.SeekTime(first.second, first.minute, packet, first.year, first.month, first.day,
                           first.hour) == 0) {
            for (int fast = 0; fast < 2; ++fast) {
                index.play_speed = fast != 0 ? 4 : 1;
                while (index.NextFrames(packet) == 0) {
                    ++out.steps;
                    EXPECT_LE(packet.audio_size, audio_slot_bytes);
                    if (out.steps > frames + 16) {
                        ADD_FAILURE() << "the frame pump does not come to an end";
                        break;
                    }
                }
                index.SeekTime(first.second, first.minute, packet, first.year, first.month, first.day,
                               first.hour);
            }
        }
        index.play_speed = 1;
    }
    out.drive_days = index.BuildDriveRecords();
    EXPECT_LE(out.drive_days, max_drive_days);
    index.CloseChannelFiles(packet);
    return out;
}

} // namespace damage

} // namespace trevik::testing
