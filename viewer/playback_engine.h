// The playback engine: a state machine stepped by the main window's one-millisecond timer. It
// re-opens the recordings at a chosen position, has the recording store fill the frame packet,
// pushes every frame to the player control paced by the wall clock against the recordings' own
// time and scaled by the play speed, and once per new second shows the G-sensor values, the GPS
// position and the date and time. The transport commands only set its state and position.
//
// The engine is plain C++: the control, the frame source, the clock and the window are handed in,
// so that it runs in a test without the main window.
#pragma once

#include "viewer/playback_texts.h"
#include "viewer/review/graph_host.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trevik {

class DataCtrl;
struct FramePacket;
class PlayerCalls;

// Playback states.
enum PlaybackStateValue : int {
    kStateIdle = 0,
    kStateScanning = 1,
    kStateReopen = 2,
    kStatePaused = 3,
    kStateSingleStep = 4,
    kStateGraphDrag = 5,
    kStateHold = 6,
    kStatePlaying = 7,
    kStateStopped = 8,
};
static_assert(kStateReopen == kPlaybackReopen && kStateGraphDrag == kPlaybackGraphDrag);

// Wall clock for the pacing and the short waits of the user-interface thread.
class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // The computer's current year (four digits), for the century of the date text.
    virtual int CurrentYear() = 0;
};

class SteadyPlaybackClock final : public PlaybackClock {
public:
    std::chrono::steady_clock::time_point Now() override;
    void Sleep(std::chrono::milliseconds duration) override;
    int CurrentYear() override;
};

// Where the frames come from: the recording index and its frame pump, which fill one packet.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual DataCtrl& Index() = 0;
    virtual FramePacket& Packet() = 0;
    // 0, or -1 when no recording lies at or after the position.
    virtual int SeekTime(const PlayPosition& p) = 0;
    // One step of the pump; 0, or -1 at the end of the recordings.
    virtual int ReadFrames(bool key_frames_only) = 0;
    virtual int NextFrames() = 0;
    virtual void CloseChannelFiles() = 0;
};

// The recording store's own pump.
class StoreFrameSource final : public FrameSource {
public:
    StoreFrameSource(DataCtrl& index, FramePacket& packet) : m_index(index), m_packet(packet) {}
    DataCtrl& Index() override { return m_index; }
    FramePacket& Packet() override { return m_packet; }
    int SeekTime(const PlayPosition& p) override;
    int ReadFrames(bool key_frames_only) override;
    int NextFrames() override;
    void CloseChannelFiles() override;

private:
    DataCtrl& m_index;
    FramePacket& m_packet;
};

// The main window as the engine sees it. Control ids are those of the main window's layout.
class PlaybackView {
public:
    virtual ~PlaybackView() = default;
    virtual bool IsFullScreen() const = 0;
    virtual bool IsMapShown() const = 0;
    // The graph shows G values (not speed).
    virtual bool GraphShowsGValues() const = 0;
    virtual int VolumeSliderPos() const = 0;

    virtual void EnableButton(int id, bool enable) = 0;
    // The play button shows play, or pause while playing.
    virtual void ShowPlayButton(bool pause) = 0;
    // Language keys of the step buttons' tool tips.
    virtual void SetStepToolTips(std::string_view back_key, std::string_view forward_key) = 0;
    virtual void SetSpeedSliderPos(int position) = 0;
    virtual void SetSecondSliderPos(int second) = 0;

    virtual void SetGTexts(const std::string& x, const std::string& y, const std::string& z) = 0;
    // Latitude and longitude texts (1022, 1026); empty clears them.
    virtual void SetPositionTexts(const std::string& latitude, const std::string& longitude) = 0;
    // The map page's setPos with the two coordinate texts.
    virtual void SetMapPosition(const std::string& latitude, const std::string& longitude) = 0;
    virtual void SetDateTimeTexts(const std::string& date, const std::string& time) = 0;

    // Selects exactly these list rows (none: clears the selection); the last one is focused,
    // scrolled into view and the list gets the keyboard focus.
    virtual void SelectListRows(const std::vector<int>& rows) = 0;
    virtual void RepaintList() = 0;
    virtual void SetGraphCursor(int timeline_second) = 0;
    // Repaints the graph when it is visible.
    virtual void RepaintGraph() = 0;
};

// A view that shows nothing, for callers that only drive the engine.
class NullPlaybackView : public PlaybackView {
public:
    bool IsFullScreen() const override { return false; }
    bool IsMapShown() const override { return false; }
    bool GraphShowsGValues() const override { return true; }
    int VolumeSliderPos() const override { return 5; }
    void EnableButton(int, bool) override {}
    void ShowPlayButton(bool) override {}
    void SetStepToolTips(std::string_view, std::string_view) override {}
    void SetSpeedSliderPos(int) override {}
    void SetSecondSliderPos(int) override {}
    void SetGTexts(const std::string&, const std::string&, const std::string&) override {}
    void SetPositionTexts(const std::string&, const std::string&) override {}
    void SetMapPosition(const std::string&, const std::string&) override {}
    void SetDateTimeTexts(const std::string&, const std::string&) override {}
    void SelectListRows(const std::vector<int>&) override {}
    void RepaintList() override {}
    void SetGraphCursor(int) override {}
    void RepaintGraph() override {}
};

// What the engine did, for diagnostics and the benchmark.
struct PlaybackStats {
    std::array<std::int64_t, 4> video_pushed{};
    std::int64_t audio_pushed = 0;
    std::int64_t dropped_non_reference = 0; // dropped by the non-reference rules
    std::int64_t dropped_timed_out = 0;     // refused for the whole retry time
    std::int64_t retries = 0;               // pushes repeated after a full buffer
    std::int64_t resyncs = 0;               // pacing restarted after a jump of the stream time
    std::int64_t late_ticks = 0;            // ticks that used all their steps and stayed behind
};

// The G-sensor graph drives it through GraphHost while the user drags its cursor.
class PlaybackEngine final : public GraphHost {
public:
    // Pump steps per timer tick.
    static constexpr int kMaxStepsPerTick = 8;
    // A full stream buffer is asked again every 2 ms, at most this long.
    static constexpr std::chrono::milliseconds kRetryInterval{2};
    static constexpr std::chrono::milliseconds kRetryLimit{2000};

    // player may be null (no control); every reference must outlive the engine.
    PlaybackEngine(FrameSource& source, PlayerCalls* player, PlaybackView& view, PlaybackClock& clock);

    void SetPlayer(PlayerCalls* player) { m_player = player; }

    // The one-millisecond timer.
    void RunPlaybackStep();
    // Pushes what the packet holds and updates the per-second display.
    void PushFramePacket();
    // One zur_setstreamdata with the retry and drop rules. Returns the control's last answer, 0
    // for a frame dropped on purpose, -1 for one dropped after the control kept refusing it.
    std::int32_t PushStreamFrame(bool is_audio, std::uint8_t nal_header, std::uint32_t size, int stream,
                                 std::uint8_t* bytes);
    // Parses the hour's log once and selects the list rows of that minute.
    void ShowHourAndSelectRow(int year, int month, int day, int hour, int minute);
    // Position -> timeline second.
    void UpdateTimelineSecond();
    void UpdateCurrentDateTime() override;
    void SeekCurrentSecond() override;
    // Before the control handles a double click: one tile shows only its own channel.
    void UpdateSplitMode();
    void SetTransportState();
    void ResetSpeedAndVolume();
    void UpdatePlayButtons();

    // Transport commands.
    void OnPlayPause();
    void OnStop();
    void OnStepBack();
    void OnStepForward();
    void OnPreviousMinute();
    void OnNextMinute();
    // A double click on a list row with its date and time texts; a row whose texts do not parse
    // is passed over.
    void OnListDoubleClick(int row, std::string_view date_text, std::string_view time_text);
    void OnSpeedSliderReleased(int position);
    void OnVolumeSliderReleased(int position);
    void OnMute();

    // Playback reset of the load, file-open and card-removal commands: idle, wait 20 ms, the
    // channel files closed, not playing, the blank key frame on every stream.
    void ResetPlayback();
    // The blank key frame to streams 0 to 3, once each: a stream whose buffer refuses it is not
    // asked again.
    void PushBlankFrameToAll();

    // State.
    int State() const { return m_state; }
    void SetState(int state) { m_state = state; }
    void SetPlaybackState(int state) override { m_state = state; }
    bool Playing() const { return m_playing; }
    void SetPlaying(bool playing) { m_playing = playing; }
    bool Stopped() const { return m_stopped; }
    void SetStopped(bool stopped) { m_stopped = stopped; }

    // The list rows by minute key (0 rows: nothing loaded, the timer does nothing).
    void SetRows(std::vector<std::int32_t> minute_keys);
    int RowCount() const { return static_cast<int>(m_rowKeys.size()); }
    const std::vector<std::int32_t>& RowKeys() const { return m_rowKeys; }
    int CurrentRow() const { return m_currentRow; }
    void SetCurrentRow(int row) { m_currentRow = row; }

    const PlayPosition& Position() const { return m_position; }
    void SetPosition(const PlayPosition& p) { m_position = p; }
    int TimelineSecond() const { return m_timelineSecond; }
    void SetTimelineSecond(std::int32_t second) override { m_timelineSecond = second; }
    int FirstTimelineSecond() const { return m_firstTimelineSecond; }
    int LastTimelineSecond() const { return m_lastTimelineSecond; }
    void SetTimelineBounds(int first, int last) {
        m_firstTimelineSecond = first;
        m_lastTimelineSecond = last;
    }

    int SpeedMultiplier() const { return m_multiplier; }
    int Volume() const { return m_volume; }
    bool DropNonReference() const { return m_dropNonReference; }
    const PlaybackStats& Stats() const { return m_stats; }
    void ResetStats() { m_stats = {}; }

private:
    void Reopen();
    void PlayPaced();
    void ShowSecond();
    void ShowGTexts();
    void ApplyVolumeRule();
    void SetSpeed(const SpeedSetting& s);
    void HoldAndWait();
    void JumpToRow(int step);
    std::int64_t PacketTimeMs() const;
    // After a pump step from the stream time `before`: how much of the step had pictures.
    void NoteStep(std::int64_t before);
    std::int32_t PushWithRetry(int stream, std::int32_t audio, std::int32_t key, std::uint32_t size,
                               const std::uint8_t* bytes, bool drop_if_non_reference, std::uint8_t header);

    FrameSource& m_source;
    PlayerCalls* m_player;
    PlaybackView& m_view;
    PlaybackClock& m_clock;

    int m_state = kStateIdle;
    bool m_playing = false;
    bool m_stopped = true;
    std::vector<std::int32_t> m_rowKeys;
    int m_currentRow = 0;
    PlayPosition m_position;
    int m_timelineSecond = -1;
    int m_firstTimelineSecond = 0;
    int m_lastTimelineSecond = 0;
    int m_multiplier = 1;
    int m_divider = 1;
    bool m_pacing = false;
    std::chrono::steady_clock::time_point m_wallReference;
    std::int64_t m_streamReference = 0; // milliseconds
    bool m_dropNonReference = false;
    // The part of the last pump step that had pictures all along (ms): the distance to the next
    // picture or key frame, as opposed to recording time that is missing.
    std::int64_t m_pictureStepMs = 0;
    // A stream whose push was dropped after the whole retry time: its following pictures would
    // refer to what the decoder never got, so they wait for the next key frame; and while the
    // control keeps refusing, a refused push is dropped at once instead of waiting again.
    std::array<bool, 4> m_waitForKey{};
    std::array<bool, 4> m_stalled{};
    int m_volume = 5;
    bool m_mute = false;
    PlaybackStats m_stats;
};

} // namespace trevik
