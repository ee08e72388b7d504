/*
 * Plays recorded video from a FrameSource into the player control and keeps the view in step with
 * it. RunPlaybackStep, called once per tick, drives a state machine: reopen seeks to m_position
 * and shows that packet, single step reads one packet and pauses, and playing reads up to
 * kMaxStepsPerTick packets paced against the clock by m_multiplier and m_divider. Every packet
 * goes through PushFramePacket, which moves m_position, hands each channel's frame to
 * PushStreamFrame and PushWithRetry, and on a new second refreshes timeline, texts and map. The
 * user handlers mostly change only position, speed and m_state, and leave the reading to the next
 * tick through kStateReopen.
 */
#include "viewer/playback_engine.h"

#include "viewer/blank_key_frame.h"
#include "viewer/main_dlg_layout.h"
#include "viewer/player_calls.h"
#include "viewer/text_helpers.h"

#include "data_ctrl.h"
#include "frame_packet.h"
#include "frame_pump.h"
#include "hour_log.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace trevik {

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Used as the header of the blank key frame; its low five bits are 7, so is_key_header counts it
// as a key frame.
constexpr std::uint8_t kNalSps = 0x67;
// Frames whose header byte equals this are the ones dropped when the control falls behind or at
// four times the speed.
constexpr std::uint8_t kNalNonReferenceSlice = 0x01;
constexpr std::uint32_t kNalHeaderOffset = 4; // after the four-byte start code

// The low five bits of an H.264 NAL header are its type: 0x67 gives 7 and counts as key, 0x01
// gives 1 and does not.
bool is_key_header(std::uint8_t header) {
    return (header & 0x1f) == 7;
}

} // namespace

// --- clock and store -------------------------------------------------------------------------

std::chrono::steady_clock::time_point SteadyPlaybackClock::Now() {
    return std::chrono::steady_clock::now();
}

void SteadyPlaybackClock::Sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

// tm_year counts years since 1900, so the sum is the full local year.
int SteadyPlaybackClock::CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// Hands the position to the index in its own argument order, second and minute first, together
// with the source's packet.
int StoreFrameSource::SeekTime(const PlayPosition& p) {
    return m_index.SeekTime(p.second, p.minute, m_packet, p.year, p.month, p.day, p.hour);
}

// Reads at the packet's own cursor; the engine treats a result of 0 as a packet read.
int StoreFrameSource::ReadFrames(bool key_frames_only) {
    return m_index.ReadFrames(m_packet.cursor, m_packet, key_frames_only);
}

int StoreFrameSource::NextFrames() {
    return m_index.NextFrames(m_packet);
}

void StoreFrameSource::CloseChannelFiles() {
    m_index.CloseChannelFiles(m_packet);
}

// --- engine ----------------------------------------------------------------------------------

PlaybackEngine::PlaybackEngine(FrameSource& source, PlayerCalls* player, PlaybackView& view,
                               PlaybackClock& clock)
    : m_source(source), m_player(player), m_view(view), m_clock(clock) {}

// A current row beyond the new list falls back to 0: row 7 with 5 keys becomes row 0.
void PlaybackEngine::SetRows(std::vector<std::int32_t> minute_keys) {
    m_rowKeys = std::move(minute_keys);
    if (m_currentRow >= RowCount())
        m_currentRow = 0;
}

// Example: current_second 125 and millisecond 40 give 125040.
std::int64_t PlaybackEngine::PacketTimeMs() const {
    const FramePacket& packet = m_source.Packet();
    return packet.current_second * 1000 + packet.millisecond;
}

void PlaybackEngine::RunPlaybackStep() {
    // Without rows nothing plays; hold, paused, idle and stopped do nothing in the default case.
    if (m_stopped || m_rowKeys.empty())
        return;
    switch (m_state) {
    case kStateReopen:
        Reopen();
        break;
    case kStateSingleStep:
        // The packet is shown only when the read succeeded; the state turns paused either way.
        if (m_source.NextFrames() == 0)
            PushFramePacket();
        m_state = kStatePaused;
        break;
    case kStatePlaying:
        PlayPaced();
        break;
    default:
        break;
    }
}

void PlaybackEngine::Reopen() {
    // Pacing and both drop flags start fresh with each seek, so a jump does not inherit the last
    // run's lateness.
    m_pacing = false;
    m_dropNonReference = false;
    m_pictureStepMs = 0;
    if (!m_view.IsFullScreen())
        ShowHourAndSelectRow(m_position.year, m_position.month, m_position.day, m_position.hour,
                             m_position.minute);
    const int sought = m_source.SeekTime(m_position);
    // While playing, a negative seek result stops; otherwise the sought packet is shown and pacing
    // restarts from its time.
    if (m_playing) {
        if (sought < 0) {
            m_state = kStateStopped;
            return;
        }
        PushFramePacket();
        m_state = kStatePlaying;
        m_streamReference = PacketTimeMs();
        m_multiplier = m_source.Index().play_speed;
        // A speed of 0 leaves pacing off, so PlayPaced reads its full step count every tick.
        if (m_multiplier != 0) {
            m_wallReference = m_clock.Now();
            m_pacing = true;
        }
    } else if (sought == 0) {
        PushFramePacket();
        m_state = kStatePaused;
    }
    // Paused and the seek failed: stay in reopen and try again at the next tick.
}

void PlaybackEngine::PlayPaced() {
    DataCtrl& index = m_source.Index();
    bool read_failed = false;
    for (int step = 0; step < kMaxStepsPerTick; ++step) {
        if (m_pacing) {
            const std::int64_t stream_elapsed = PacketTimeMs() - m_streamReference;
            const auto now = m_clock.Now();
            const std::int64_t wall_elapsed = std::chrono::duration_cast<Ms>(now - m_wallReference).count();
            // Wall time that went backwards resets the wall reference and skips this tick.
            if (wall_elapsed < 0) {
                m_wallReference = now;
                return;
            }
            // Stream time the clock allows so far: at multiplier 1 and divider 2, 1000 ms of wall
            // time allow 500 ms of stream.
            const std::int64_t scaled = wall_elapsed * m_multiplier / m_divider;
            if (m_multiplier >= 0) {
                // The last step's distance between pictures is what the pacing waits out: with
                // rare key frames that alone puts the stream ahead by the key-frame spacing. What
                // lies beyond it is recording time that is missing.
                const std::int64_t lead = stream_elapsed - scaled - m_pictureStepMs;
                // The allowed lead is 2000 ms per unit of multiplier: at 4 times the speed, 8000
                // ms. Example at 2: after 1000 ms, scaled 2000; a stream 2500 ms ahead waits, one
                // 600000 ms ahead restarts pacing.
                if (lead > 2000 * static_cast<std::int64_t>(m_multiplier)) {
                    // A jump of the recordings' time: start pacing again from here instead of waiting.
                    m_wallReference = now;
                    m_streamReference = PacketTimeMs();
                    ++m_stats.resyncs;
                } else if (stream_elapsed > scaled) {
                    return; // ahead of the clock
                }
            } else {
                // Backwards both elapsed values are negative. At -2 after 1000 ms, scaled is
                // -2000: stream at -1500 reads on, at -3000 waits, and at -10000 (8000 past, over
                // 4000) pacing restarts.
                if (stream_elapsed >= scaled) {
                    // behind in the backward direction: go on
                } else if (scaled - stream_elapsed > -2000 * static_cast<std::int64_t>(m_multiplier)) {
                    m_wallReference = now;
                    m_streamReference = PacketTimeMs();
                    ++m_stats.resyncs;
                } else {
                    return;
                }
            }
        }
        // Backwards, or faster than fast_threshold, only key frames are read.
        const bool key_only = index.play_speed < 0 || index.play_speed > index.fast_threshold;
        const std::int64_t before = PacketTimeMs();
        if (m_source.ReadFrames(key_only) == 0) {
            // NoteStep needs the packet time before this read to measure the step.
            NoteStep(before);
            PushFramePacket();
        } else {
            read_failed = true;
        }
        if (m_state != kStatePlaying)
            return;
    }
    // Steps that found nothing more to read (the end of the recordings) are not lateness.
    if (!read_failed)
        ++m_stats.late_ticks;
}

// Stores in m_pictureStepMs how far the stream moved this step, less recording time that had no
// pictures.
void PlaybackEngine::NoteStep(std::int64_t before) {
    const FramePacket& packet = m_source.Packet();
    const std::int64_t step = PacketTimeMs() - before;
    if (step <= 0) {
        m_pictureStepMs = 0;
        return;
    }
    // A channel that delivered this picture and had pictures all along shows that no time is
    // missing, whatever the others lack.
    std::int64_t missing = -1;
    // The smallest gap among channels that delivered a picture wins: step 5000 with gaps 4000 and
    // 0 keeps 5000; a single channel with gap 4000 leaves 1000. With no channel delivering,
    // missing stays -1 and the clamp keeps the whole step.
    for (int c = 0; c < channel_count; ++c) {
        if (packet.video_size[static_cast<std::size_t>(c)] != 0) {
            const std::int64_t m = time_without_pictures(m_source.Index(), packet.cursor, c, before);
            missing = missing < 0 ? m : std::min(missing, m);
        }
    }
    m_pictureStepMs = step - std::clamp<std::int64_t>(missing, 0, step);
}

void PlaybackEngine::PushFramePacket() {
    FramePacket& packet = m_source.Packet();
    DataCtrl& index = m_source.Index();
    const DateBytes& d = packet.date;
    // Compared against the previous position, before it is overwritten below, so only a change of
    // minute selects rows and reads an hour log.
    if ((d.year != m_position.year || d.month != m_position.month || d.day != m_position.day ||
         d.hour != m_position.hour || d.minute != m_position.minute) &&
        !m_view.IsFullScreen() && !m_rowKeys.empty()) {
        ShowHourAndSelectRow(d.year, d.month, d.day, d.hour, d.minute);
        // The pump looked the second's GPS sample up before a newly entered hour's log was read.
        if (packet.second_changed && packet.gps == nullptr && d.minute < 60 && d.second < 60) {
            // The index is minute * 60 + second: minute 12, second 30 reads entry 750; both bounds
            // keep it below 3600.
            if (const HourRecord* hour = index.find_hour_record(d.year, d.month, d.day, d.hour))
                packet.gps = hour->gps[static_cast<std::size_t>(d.minute * 60 + d.second)].get();
            packet.has_gps = packet.gps != nullptr;
        }
    }

    m_position.year = d.year;
    m_position.month = d.month;
    m_position.day = d.day;
    m_position.hour = d.hour;
    m_position.minute = d.minute;
    m_position.second = d.second;
    m_position.millisecond = packet.millisecond;

    for (int i = 0; i < channel_count; ++i) {
        const auto ch = static_cast<std::size_t>(i);
        if (index.channel_file_flag[ch] == 0) {
            // The channel's file could not be opened: a blank picture instead of a frozen one.
            std::array<std::uint8_t, kBlankKeyFrame.size()> blank = kBlankKeyFrame;
            PushStreamFrame(false, kNalSps, static_cast<std::uint32_t>(blank.size()), i, blank.data());
            index.channel_file_flag[ch] = 1;
            continue;
        }
        const std::uint32_t size = packet.video_size[ch];
        // A frame too short to hold a start code and a NAL header carries no picture.
        if (size <= kNalHeaderOffset || size > packet.video[ch].size())
            continue;
        std::uint8_t* bytes = packet.video[ch].data();
        const std::uint8_t header = bytes[kNalHeaderOffset];
        // At four times the speed every non-reference slice is dropped before reaching the
        // control.
        if (m_multiplier == 4 && header == kNalNonReferenceSlice) {
            ++m_stats.dropped_non_reference;
            continue;
        }
        PushStreamFrame(false, header, size, i, bytes);
    }

    // Audio only while playing and only when its size fits the packet's buffer.
    if (packet.audio_size > 0 && m_playing && packet.audio_size <= packet.audio.size())
        PushStreamFrame(true, 0, packet.audio_size, 0, packet.audio.data());

    // The second's texts and map follow the frames of that second.
    if (packet.second_changed)
        ShowSecond();
}

std::int32_t PlaybackEngine::PushWithRetry(int stream, std::int32_t audio, std::int32_t key,
                                           std::uint32_t size, const std::uint8_t* bytes,
                                           bool drop_if_non_reference, std::uint8_t header) {
    const auto s = static_cast<std::size_t>(stream);
    const auto size32 = static_cast<std::int32_t>(size);
    // A null player counts as an accepted push with result 0.
    auto push = [&] {
        const std::int32_t r =
            m_player != nullptr ? m_player->zur_setstreamdata(stream, 0, 0, audio, key, size32, bytes) : 0;
        if (r != kStreamBufferFull)
            ++m_stats.video_pushed[s];
        return r;
    };
    std::int32_t ret = push();
    if (ret != kStreamBufferFull) {
        m_stalled[s] = false;
        return ret;
    }
    // A refused non-key frame turns the drop flag on; a non-reference slice is then dropped at
    // once when the caller allows it.
    if (!key) {
        m_dropNonReference = true;
        if (drop_if_non_reference && header == kNalNonReferenceSlice) {
            ++m_stats.dropped_non_reference;
            return 0;
        }
    }
    if (m_stalled[s]) {
        // The control has refused this stream for a whole retry time already: do not wait again
        // until it takes something.
        ++m_stats.dropped_timed_out;
        m_waitForKey[s] = true;
        return kStreamBufferFull;
    }
    // Retries every kRetryInterval until kRetryLimit. On timeout the stream is marked stalled and
    // waits for a key frame, so later non-key frames are dropped instead of showing damaged
    // pictures.
    const auto deadline = m_clock.Now() + kRetryLimit;
    while (ret == kStreamBufferFull) {
        if (m_clock.Now() >= deadline) {
            ++m_stats.dropped_timed_out;
            m_stalled[s] = true;
            m_waitForKey[s] = true;
            return ret;
        }
        m_clock.Sleep(kRetryInterval);
        ++m_stats.retries;
        ret = push();
    }
    m_stalled[s] = false;
    return ret;
}

std::int32_t PlaybackEngine::PushStreamFrame(bool is_audio, std::uint8_t nal_header, std::uint32_t size,
                                             int stream, std::uint8_t* bytes) {
    // Bad stream numbers, null bytes and empty frames are ignored with result 0.
    if (stream < 0 || stream >= channel_count || bytes == nullptr || size == 0)
        return 0;
    const auto s = static_cast<std::size_t>(stream);
    if (is_audio) {
        // Audio only at whole speeds; the pump reads it only at normal speed.
        if (m_divider != 1)
            return 0;
        // A buffer whose first four bytes are zero is zeroed through, giving silence.
        if (size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0)
            std::fill(bytes, bytes + size, std::uint8_t{0});
        // Audio goes to stream 0 whatever stream was given, with the audio argument 1.
        const std::int32_t ret =
            m_player != nullptr
                ? m_player->zur_setstreamdata(0, 0, 0, 1, 0, static_cast<std::int32_t>(size), bytes)
                : 0;
        if (ret != kStreamBufferFull)
            ++m_stats.audio_pushed;
        return ret;
    }
    // Key frames always go through the waiting retry and, once accepted, end the stream's wait for
    // a key.
    if (is_key_header(nal_header)) {
        const std::int32_t ret = PushWithRetry(stream, 0, 1, size, bytes, false, nal_header);
        if (ret != kStreamBufferFull) {
            m_waitForKey[s] = false;
            // At twice the speed the drop stays on until the next re-open.
            if (m_multiplier != 2)
                m_dropNonReference = false;
        }
        return ret;
    }
    // While a stream waits for a key frame, all its non-key frames are dropped; the drop flag
    // drops only non-reference slices.
    if ((m_dropNonReference && nal_header == kNalNonReferenceSlice) || m_waitForKey[s]) {
        ++m_stats.dropped_non_reference;
        return 0;
    }
    return PushWithRetry(stream, 0, 0, size, bytes, true, nal_header);
}

// Brings the view to the packet's new second; millisecond is left to PushFramePacket.
void PlaybackEngine::ShowSecond() {
    FramePacket& packet = m_source.Packet();
    const DateBytes& d = packet.date;
    m_position.year = d.year;
    m_position.month = d.month;
    m_position.day = d.day;
    m_position.hour = d.hour;
    m_position.minute = d.minute;
    m_position.second = d.second;
    UpdateTimelineSecond();
    m_view.SetGraphCursor(m_timelineSecond);

    ShowGTexts();
    if (m_view.IsFullScreen())
        return;

    if (m_view.IsMapShown()) {
        // Without a GPS sample the map still moves, to the default coordinates, and the position
        // texts are cleared.
        std::int32_t latitude = kDefaultLatitude;
        std::int32_t longitude = kDefaultLongitude;
        if (packet.has_gps && packet.gps != nullptr) {
            latitude = packet.gps->latitude;
            longitude = packet.gps->longitude;
            m_view.SetPositionTexts(format_dms_text(latitude, true), format_dms_text(longitude, false));
        } else {
            m_view.SetPositionTexts({}, {});
        }
        m_view.SetMapPosition(format_map_coordinate(latitude), format_map_coordinate(longitude));
    }

    // The date text gets the hundreds of the current local year.
    m_view.SetDateTimeTexts(format_date_text(m_clock.CurrentYear() / 100, m_position),
                            format_time_text(m_position));
    m_view.RepaintGraph();
}

void PlaybackEngine::ShowGTexts() {
    // G texts show only when the graph shows G values and the index has a sample at
    // m_timelineSecond; otherwise blank texts.
    const SensorSample* sample =
        m_view.GraphShowsGValues() ? m_source.Index().GetSensorSample(m_timelineSecond) : nullptr;
    if (sample != nullptr)
        m_view.SetGTexts(format_g_text(sample->x), format_g_text(sample->y), format_g_text(sample->z));
    else
        m_view.SetGTexts(blank_g_text(), blank_g_text(), blank_g_text());
}

void PlaybackEngine::ShowHourAndSelectRow(int year, int month, int day, int hour, int minute) {
    DataCtrl& index = m_source.Index();
    // Each hour's log is parsed at most once; log_parsed keeps later visits from parsing it again.
    if (HourRecord* record = index.find_hour_record(year, month, day, hour);
        record != nullptr && !record->log_parsed) {
        // The log lies in the folder the hour was found in, whatever its spelling on the card.
        parse_hour_log(index, hour_log_path(*record), *record, record->position_plus_one - 1,
                       index.event_tree);
        record->log_parsed = true;
    }
    if (!m_rowKeys.empty()) {
        // All rows of this minute are selected, and the last of them becomes the current row.
        const std::int32_t key = minute_key(year, month, day, hour, minute);
        std::vector<int> rows;
        for (int r = 0; r < RowCount(); ++r) {
            if (m_rowKeys[static_cast<std::size_t>(r)] == key)
                rows.push_back(r);
        }
        m_view.SelectListRows(rows);
        if (!rows.empty())
            m_currentRow = rows.back();
    }
    m_view.RepaintList();
}

void PlaybackEngine::UpdateTimelineSecond() {
    const DataCtrl& index = m_source.Index();
    const auto before = [](int y, int mo, int d, int h, const PlayPosition& p) {
        if (y != p.year)
            return y < p.year;
        if (mo != p.month)
            return mo < p.month;
        if (d != p.day)
            return d < p.day;
        return h < p.hour;
    };
    // The first hour entry not earlier than the position gives the timeline second: hour index 2
    // at minute 10, second 5 gives 2 * 3600 + 605 = 7805. A position in a gap gets the start of
    // the next entry's hour; one after all entries gets -1.
    for (std::size_t i = 0; i < index.hour_list.size(); ++i) {
        const HourListEntry& e = index.hour_list[i];
        if (before(e.year, e.month, e.day, e.hour, m_position))
            continue;
        const bool same = e.year == m_position.year && e.month == m_position.month &&
                          e.day == m_position.day && e.hour == m_position.hour;
        m_timelineSecond =
            static_cast<int>(i) * 3600 + (same ? m_position.minute * 60 + m_position.second : 0);
        return;
    }
    m_timelineSecond = -1;
}

void PlaybackEngine::UpdateCurrentDateTime() {
    const DataCtrl& index = m_source.Index();
    // The reverse of UpdateTimelineSecond: 7805 gives entry 2, minute 10, second 5. Outside the
    // list the position is cleared.
    const int position = m_timelineSecond < 0 ? -1 : m_timelineSecond / 3600;
    if (position < 0 || position >= index.hour_count()) {
        m_position = {};
        return;
    }
    const HourListEntry& e = index.hour_list[static_cast<std::size_t>(position)];
    m_position.year = e.year;
    m_position.month = e.month;
    m_position.day = e.day;
    m_position.hour = e.hour;
    m_position.minute = m_timelineSecond / 60 % 60;
    m_position.second = m_timelineSecond % 60;
    m_position.millisecond = 0;
}

void PlaybackEngine::SeekCurrentSecond() {
    // Seeks without pushing a packet; the picture follows at the next reopen or step.
    m_source.SeekTime(m_position);
    m_view.SetSecondSliderPos(m_position.second);
    ShowGTexts();
}

void PlaybackEngine::HoldAndWait() {
    // With kStateHold, RunPlaybackStep does nothing until the caller sets another state.
    m_state = kStateHold;
    m_clock.Sleep(10ms);
}

void PlaybackEngine::UpdateSplitMode() {
    // The selected tile is read before the hold and the split mode after it.
    const std::int32_t selected = m_player != nullptr ? m_player->zur_getselectpos() : -1;
    HoldAndWait();
    const std::int32_t split = m_player != nullptr ? m_player->zur_getsplitmode() : -1;
    auto& enable = m_source.Index().channel_enable;
    for (int i = 0; i < channel_count; ++i) {
        // One tile shows now: the control is about to show all four.
        enable[static_cast<std::size_t>(i)] = split == 1 ? 1 : (selected == i ? 1 : 0);
    }
    m_state = kStateReopen;
}

void PlaybackEngine::SetSpeed(const SpeedSetting& s) {
    m_multiplier = s.multiplier;
    m_divider = s.divider;
    // The index keeps the multiplier as play_speed, which PlayPaced reads for key-only reading and
    // Reopen reads back as the multiplier.
    m_source.Index().play_speed = s.multiplier;
}

void PlaybackEngine::ApplyVolumeRule() {
    // Sound only at normal speed, multiplier and divider both 1, with a volume above 0 and mute
    // off.
    const bool audible = m_multiplier == 1 && m_divider == 1 && m_volume > 0 && !m_mute;
    set_player_volume(audible ? m_volume : 0, m_player);
}

void PlaybackEngine::SetTransportState() {
    using namespace main_dlg;
    // Stopped: step and stop buttons off, second back to 0 and the speed slider at normal.
    if (m_stopped) {
        m_playing = false;
        for (int id : {kIdPrevMinute, kIdStepBack, kIdStepForward, kIdNextMinute, kIdStop})
            m_view.EnableButton(id, false);
        m_position.second = 0;
        m_view.SetSpeedSliderPos(kNormalSpeedPosition);
        m_view.RepaintGraph();
        if (m_player != nullptr)
            m_player->zur_paint();
    } else {
        // Starting: step buttons on, reopen at normal speed, and the volume taken from the slider
        // unless muted.
        m_playing = true;
        for (int id : {kIdPrevMinute, kIdStepBack, kIdStepForward, kIdNextMinute})
            m_view.EnableButton(id, true);
        m_state = kStateReopen;
        SetSpeed(kSpeedTable[kNormalSpeedPosition]);
        m_view.SetSpeedSliderPos(kNormalSpeedPosition);
        m_volume = m_view.VolumeSliderPos();
        set_player_volume(m_mute ? 0 : m_volume, m_player);
        if (m_player != nullptr)
            m_player->zur_showolnylogo(0);
        m_view.RepaintGraph();
    }
}

void PlaybackEngine::ResetSpeedAndVolume() {
    SetSpeed(kSpeedTable[kNormalSpeedPosition]);
    m_view.SetSpeedSliderPos(kNormalSpeedPosition);
    m_volume = m_view.VolumeSliderPos();
    set_player_volume(m_mute ? 0 : m_volume, m_player);
}

void PlaybackEngine::UpdatePlayButtons() {
    using namespace main_dlg;
    const auto paused_look = [this] {
        m_view.ShowPlayButton(false);
        m_view.SetStepToolTips("IDS_CAPTION_TOOLTIP_BACK_PUASE", "IDS_CAPTION_TOOLTIP_NEXT_PAUSE");
    };
    // Idle and paused enable all four step buttons; stopped enables only the minute jumps; any
    // other state while not playing enables the minute jumps and leaves the step buttons as they
    // are.
    if (m_state == kStateIdle || m_state == kStatePaused) {
        for (int id : {kIdPrevMinute, kIdStepBack, kIdStepForward, kIdNextMinute})
            m_view.EnableButton(id, true);
        paused_look();
    } else if (m_state == kStateStopped) {
        m_view.EnableButton(kIdStepBack, false);
        m_view.EnableButton(kIdStepForward, false);
        m_view.EnableButton(kIdPrevMinute, true);
        m_view.EnableButton(kIdNextMinute, true);
        paused_look();
    } else if (!m_playing) {
        m_view.EnableButton(kIdPrevMinute, true);
        m_view.EnableButton(kIdNextMinute, true);
        paused_look();
    } else {
        for (int id : {kIdPrevMinute, kIdStepBack, kIdStepForward, kIdNextMinute})
            m_view.EnableButton(id, true);
        m_view.ShowPlayButton(true);
        m_view.SetStepToolTips("IDS_CAPTION_TOOLTIP_BACK_PLAY", "IDS_CAPTION_TOOLTIP_NEXT_PLAY");
    }
}

void PlaybackEngine::OnPlayPause() {
    m_view.EnableButton(main_dlg::kIdStop, true);
    // Resuming from a stop runs SetTransportState first, then resets speed and volume to normal.
    if (m_playing) {
        m_state = kStatePaused;
        m_playing = false;
    } else {
        m_playing = true;
        m_state = kStateReopen;
        if (m_stopped) {
            m_stopped = false;
            SetTransportState();
        }
        ResetSpeedAndVolume();
    }
    UpdatePlayButtons();
}

void PlaybackEngine::OnStop() {
    if (m_playing) {
        m_position.second = 0;
        m_state = kStateStopped;
        m_playing = false;
        m_view.SetSpeedSliderPos(kNormalSpeedPosition);
    }
    // The blank frame is pushed whether or not playback was running.
    PushBlankFrameToAll();
    m_stopped = true;
    SetTransportState();
    UpdatePlayButtons();
}

void PlaybackEngine::OnStepBack() {
    if (m_playing) {
        // Playing, the 10 second step is only taken from second 10 on, so it never crosses into
        // the previous minute; paused, one second back.
        if (m_position.second >= 10) {
            HoldAndWait();
            m_position.second -= 10;
            m_state = kStateReopen;
        }
    } else if (m_position.second > 0) {
        m_position.second -= 1;
        m_state = kStateReopen;
    }
}

void PlaybackEngine::OnStepForward() {
    if (m_playing) {
        // Playing, 10 seconds forward only below second 50, so the second stays at most 59;
        // paused, a single step reads the next packet.
        if (m_position.second < 50) {
            HoldAndWait();
            m_position.second += 10;
            m_state = kStateReopen;
        }
    } else {
        m_state = kStateSingleStep;
    }
}

void PlaybackEngine::JumpToRow(int step) {
    HoldAndWait();
    if (m_currentRow >= 0 && m_currentRow < RowCount()) {
        const std::int32_t current = m_rowKeys[static_cast<std::size_t>(m_currentRow)];
        // Rows sharing the current minute are skipped: keys A, A, B from row 0 going forward jump
        // to row 2. With no other minute that way the position stays and the reopen replays it.
        for (int r = m_currentRow + step; r >= 0 && r < RowCount(); r += step) {
            const std::int32_t key = m_rowKeys[static_cast<std::size_t>(r)];
            if (key != current) {
                m_position = decode_minute_key(key);
                m_currentRow = r;
                break;
            }
        }
    }
    m_state = kStateReopen;
}

void PlaybackEngine::OnPreviousMinute() {
    JumpToRow(-1);
}

void PlaybackEngine::OnNextMinute() {
    JumpToRow(+1);
}

void PlaybackEngine::OnListDoubleClick(int row, std::string_view date_text, std::string_view time_text) {
    if (row < 0)
        return;
    // A date or time text that does not parse leaves everything unchanged.
    const auto position = parse_row_date_time(date_text, time_text);
    if (!position)
        return;
    m_view.EnableButton(main_dlg::kIdStop, true);
    HoldAndWait();
    m_currentRow = row;
    if (m_stopped) {
        m_stopped = false;
        SetTransportState();
    }
    m_position = *position;
    UpdateTimelineSecond();
    m_view.SetGraphCursor(m_timelineSecond);
    m_playing = true;
    ResetSpeedAndVolume();
    UpdatePlayButtons();
    m_state = kStateReopen;
    ShowHourAndSelectRow(m_position.year, m_position.month, m_position.day, m_position.hour,
                         m_position.minute);
    m_view.RepaintGraph();
}

void PlaybackEngine::OnSpeedSliderReleased(int position) {
    // The reopen restarts pacing at the new speed, and the volume rule silences sound away from
    // normal speed.
    SetSpeed(speed_setting(position));
    ApplyVolumeRule();
    m_state = kStateReopen;
}

void PlaybackEngine::OnVolumeSliderReleased(int position) {
    // The volume stays within 0 to 10.
    m_volume = std::clamp(position, 0, 10);
    ApplyVolumeRule();
}

void PlaybackEngine::OnMute() {
    m_mute = !m_mute;
    ApplyVolumeRule();
}

void PlaybackEngine::PushBlankFrameToAll() {
    // One push per stream and no waiting: a reset runs on the user-interface thread, and a control
    // that does not take frames must not hold it. A stream that refuses keeps its last picture.
    std::array<std::uint8_t, kBlankKeyFrame.size()> blank = kBlankKeyFrame;
    for (int stream = 0; stream < channel_count; ++stream) {
        const auto s = static_cast<std::size_t>(stream);
        const std::int32_t ret =
            m_player != nullptr
                ? m_player->zur_setstreamdata(stream, 0, 0, 0, 1, static_cast<std::int32_t>(blank.size()),
                                              blank.data())
                : 0;
        // A refused stream keeps its stall and wait flags; an accepted blank clears them as an
        // accepted key frame does in PushStreamFrame.
        if (ret == kStreamBufferFull)
            continue;
        ++m_stats.video_pushed[s];
        m_stalled[s] = false;
        m_waitForKey[s] = false;
        if (m_multiplier != 2)
            m_dropNonReference = false;
    }
}

void PlaybackEngine::ResetPlayback() {
    // Idle first, so RunPlaybackStep stops reading before the channel files close.
    m_state = kStateIdle;
    m_clock.Sleep(20ms);
    m_source.CloseChannelFiles();
    m_playing = false;
    PushBlankFrameToAll();
}

} // namespace trevik
