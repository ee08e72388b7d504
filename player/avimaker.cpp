/*
 * Turns the frames of one time span, handed in channel by channel, into one CAVIFile writer per
 * channel. Start resets every channel's state and records the span and naming options. AddFrame
 * then filters each frame: audio waits for the channel's first video frame, and video waits for a
 * key frame whose picture size can be probed. That frame opens the channel's writer through
 * start_channel, and every accepted record goes to it. Progress is posted as a percentage of the
 * span, and Stop closes all writers. The writers are made once in the constructor and reused by
 * later jobs.
 */
#include "player/avimaker.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace nivora {

// Each writer gets the same post callback and size limit. Start never recreates them, so they
// outlive a single job.
CAvimaker::CAvimaker(CAVIFile::PostMessage post, std::uint64_t max_file_size) : m_post(std::move(post)) {
    for (auto& w : m_writers)
        w = std::make_unique<CAVIFile>(m_post, max_file_size);
}

CAvimaker::~CAvimaker() {
    Stop();
}

void CAvimaker::Start(std::uint32_t start, std::uint32_t end, const std::filesystem::path& folder, int dvrch,
                      bool temp_name, bool decode) {
    // Clearing has_first and wait_key makes every channel of a new job wait again for a fresh
    // first video frame.
    for (auto& c : m_channels)
        c = ChannelState{};
    m_start = start;
    m_end = end;
    time_to_systemtime(start, m_start_time);
    time_to_systemtime(end, m_end_time);
    m_folder = folder;
    m_dvrch = dvrch;
    m_temp_name = temp_name;
    m_decode = decode;
    // clip_base is set only for the dvrch channel, and only when dvrch is in range. Start clears
    // m_clip_name below, so set_clip_name_flag must be called after Start for clip_base to take
    // effect.
    if (dvrch >= 0 && dvrch < kChannels)
        m_channels[static_cast<std::size_t>(dvrch)].clip_base = folder.string();
    m_running = true;
    m_finished = false;
    m_clip_name = false;
    m_last_progress = 0;
}

void CAvimaker::SetData(int channel, std::int32_t tframe, int msec, const std::uint8_t* data,
                        std::int32_t size, bool audio, bool key) {
    // Writer 0's drain lock is taken whatever the channel. The kHostFrameCost pause runs while the
    // guard still holds it.
    std::lock_guard drain(m_writers[0]->drain_lock());
    AddFrame(channel, tframe, msec, data, size, audio, key);
    std::this_thread::sleep_for(kHostFrameCost);
}

void CAvimaker::AddFrame(int channel, std::int32_t tframe, int msec, const std::uint8_t* data,
                         std::int32_t size, bool audio, bool key) {
    // Frames after Stop, or after a failed writer start has finished the job, are dropped on every
    // channel.
    if (!m_running || m_finished)
        return;
    if (channel < 0 || channel >= kChannels || data == nullptr || size <= 0 ||
        static_cast<std::size_t>(size) > kMaxFrameBytes)
        return;
    ChannelState& c = m_channels[static_cast<std::size_t>(channel)];
    CAVIFile& writer = *m_writers[static_cast<std::size_t>(channel)];
    // wait_key is set when AddVideo refuses a frame. From then on, audio and non-key video are
    // dropped until the next key frame.
    if (c.wait_key) {
        if (audio || !key)
            return;
        c.wait_key = false;
    }
    // Only audio is refused before the first frame. A non-key video frame passes here, and the key
    // test comes later, at writer start.
    if (!c.has_first) {
        if (audio)
            return;
        c.has_first = true;
    }
    BackupRecordHeader record;
    record.type = audio ? 1 : 0;
    record.channel = audio ? 0 : channel;
    record.time = audio ? 0 : tframe;
    record.key = audio ? 0 : (key ? 1 : 0);
    record.length = size;
    time_to_systemtime(static_cast<std::uint32_t>(tframe), record.when);
    // A msec of 1500 is stored as 999, and -3 as 0.
    record.when.milliseconds = static_cast<std::uint16_t>(std::clamp(msec, 0, 999));

    if (audio) {
        if (writer.started())
            writer.AddAudio(record, data);
        return;
    }
    // With start 1000, end 1200 and tframe 1050, done = 50 * 100 / 200 = 25. It is posted only
    // when it differs from the last value and lies in 1..100, so frames past the end post nothing.
    if (static_cast<std::uint32_t>(tframe) > m_start && m_end > m_start) {
        const std::int64_t done = static_cast<std::int64_t>(static_cast<std::uint32_t>(tframe) - m_start) *
                                  100 / static_cast<std::int64_t>(m_end - m_start);
        if (done != m_last_progress && done >= 1 && done <= 100) {
            m_last_progress = static_cast<int>(done);
            if (m_post)
                m_post(WM_ZUR_BACKUP_PROGRESS, 1, static_cast<std::intptr_t>(done));
        }
    }
    // An unstarted writer needs a key frame. If the type is unknown or the size probe fails, the
    // frame is dropped and the next key frame is tried.
    if (!writer.started()) {
        if (!key)
            return;
        std::int32_t frame_key = 0;
        const int type = detect_frame_type(data, static_cast<std::size_t>(size), frame_key);
        int width = 0;
        int height = 0;
        std::uint32_t fourcc = 0;
        if (type == 0 && mpeg4_probe_size(data, static_cast<std::size_t>(size), width, height) == 0) {
            fourcc = make_fourcc("XVID");
        } else if (type == 2) {
            H264NalState nal;
            if (h264_probe_size(nal, data, static_cast<std::size_t>(size), width, height) == 0)
                fourcc = make_fourcc("H264");
        }
        if (fourcc == 0 || width <= 0 || height <= 0)
            return;
        // A failed start ends the whole job: m_finished stops every later frame on all channels,
        // and the failure is posted only once.
        if (!start_channel(channel, width, height, fourcc)) {
            if (!m_finished) {
                m_finished = true;
                if (m_post)
                    m_post(WM_ZUR_BACKUP_PROGRESS, 0, 1);
            }
            return;
        }
    }
    // A refused video frame makes the channel skip ahead to its next key frame.
    if (!writer.AddVideo(record, data))
        c.wait_key = true;
}

// Names the file from clip_base plus "." when the clip-name flag is on and a base exists.
// Otherwise it uses the folder and the channel's start time; for example, channel 0 starting at
// 08:05:09 gives "[CH01]08_05_09.".
bool CAvimaker::start_channel(int channel, int width, int height, std::uint32_t fourcc) {
    ChannelState& c = m_channels[static_cast<std::size_t>(channel)];
    CAVIFile& writer = *m_writers[static_cast<std::size_t>(channel)];
    std::string base;
    if (m_clip_name && !c.clip_base.empty()) {
        base = c.clip_base + ".";
    } else {
        char name[64];
        std::snprintf(name, sizeof name, "[CH%02d]%02d_%02d_%02d.", channel + 1, m_start_time.hour,
                      m_start_time.minute, m_start_time.second);
        base = (m_folder / name).string();
    }
    if (!writer.Start(base, m_temp_name, m_sami))
        return false;
    c.width = width;
    c.height = height;
    // Pictures are kept as the recorder coded them, in the decode variant too: a file of
    // compressed frames that any player reads.
    writer.SetVideo(width, height, 30.0, fourcc);
    writer.AddAudioTrack(7, 1, 8000, 8, 64);
    writer.SetJob(m_start_time, m_end_time, channel);
    writer.Resume();
    return true;
}

// Every writer is closed, started or not. Because they are kept, a later Start reuses them.
void CAvimaker::Stop() {
    for (auto& w : m_writers)
        w->Close();
    m_running = false;
}

} // namespace nivora
