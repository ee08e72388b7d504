// A generated card loaded into the real recording store and played by the playback engine with
// a recording control, a view and a clock that moves only when the test moves it.
#pragma once

#include "playback_fakes.h"

#include "viewer/blank_key_frame.h"
#include "viewer/playback_engine.h"
#include "viewer/player_calls.h"

#include "card_writer.h"
#include "data_ctrl.h"
#include "frame_packet.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace trevik::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A video dispatch whose length argument, args[5], equals the blank key frame's size, and whose
// recorded bytes are exactly the frame's first 8 bytes.
inline bool is_blank(const DispatchCall& c) {
    return is_video(c) && c.args[5] == static_cast<std::int64_t>(kBlankKeyFrame.size()) &&
           c.bytes == std::vector<std::uint8_t>(kBlankKeyFrame.begin(), kBlankKeyFrame.begin() + 8);
}

class TempCard {
public:
    TempCard() {
        // The pid plus a random number keep folder names apart between test processes and between
        // cards in one process.
        std::random_device device;
        path_ = fs::temp_directory_path() /
                ("trevik-playback-cards-" + std::to_string(::getpid()) + "-" + std::to_string(device()));
        fs::create_directories(path_);
    }
    ~TempCard() {
        std::error_code ec;
        // The error_code form means a failed removal does not throw from the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One card, loaded into the real recording store and played by an engine with fakes around it.
class CardPlayer {
public:
    explicit CardPlayer(const cardgen::CardSpec& plan) : m_plan(plan) {
        // The card is written first; loaded() is true only when LoadCard returned 1.
        m_files = cardgen::write_card(m_card.path(), plan);
        m_loaded = index.LoadCard(m_card.path(), {}) == 1;
        index.audio_flag = 1;
        std::vector<std::int32_t> rows;
        for (const auto& h : plan.hours) {
            // A copy is sorted so that each hour's rows are in minute order, while hours keep the
            // plan's order. The key takes a two-digit year and a zero-based month, so 2014-03-15
            // becomes 14, 2, 15.
            std::vector<int> minutes = plan.minutes;
            std::sort(minutes.begin(), minutes.end());
            for (int m : minutes)
                rows.push_back(minute_key(h.year % 100, h.month - 1, h.day, h.hour, m));
        }
        engine.SetRows(rows);
        engine.SetTimelineBounds(index.timeline_start, index.timeline_end);
    }
    // Runs before the members are destroyed, so index and packet are still alive when the channel
    // files close.
    ~CardPlayer() { index.CloseChannelFiles(*packet); }

    bool loaded() const { return m_loaded; }
    const cardgen::CardContents& files() const { return m_files; }

    void start_at(const PlayPosition& p) { start_playing_at(engine, p); }
    void run(std::chrono::milliseconds span) { run_ticks(clock, engine, span); }
    // Ticks until the engine is playing (the re-open).
    void open() {
        // Stops at playing or after 20 one-millisecond ticks.
        for (int i = 0; i < 20 && engine.State() != kStatePlaying; ++i)
            run(1ms);
    }
    std::int64_t stream_ms() const { return packet->current_second * 1000 + packet->millisecond; }
    std::array<int, 4> video_pushes() const {
        std::array<int, 4> n{};
        for (const auto& c : control.calls)
            if (is_video(c) && !is_blank(c))
                ++n[static_cast<std::size_t>(c.args[0])];
        return n;
    }
    std::int64_t audio_bytes() const {
        std::int64_t n = 0;
        for (const auto& c : control.calls)
            if (is_audio(c))
                n += c.args[5];
        return n;
    }
    int count(bool (*pred)(const DispatchCall&)) const {
        return static_cast<int>(std::count_if(control.calls.begin(), control.calls.end(), pred));
    }

    // Order matters: source, player and engine are built from the members declared above them and
    // refer to them.
    DataCtrl index;
    std::unique_ptr<FramePacket> packet = std::make_unique<FramePacket>();
    StoreFrameSource source{index, *packet};
    FakeControl control;
    PlayerCalls player{plat::ComPtr<plat::IDispatch>(&control)};
    RecordingView view;
    FakeClock clock;
    PlaybackEngine engine{source, &player, view, clock};

private:
    cardgen::CardSpec m_plan;
    TempCard m_card;
    cardgen::CardContents m_files;
    bool m_loaded = false;
};

} // namespace trevik::testing
