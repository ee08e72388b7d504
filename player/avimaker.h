// An AVI backup job: the frames of a time span, handed in by the host channel by channel, go to
// one writer per channel (up to sixteen), each file starting at the channel's first key frame of
// a known picture size.
#pragma once

#include "player/avi_file.h"

#include <array>
#include <filesystem>
#include <memory>
#include <string>

namespace nivora {

class CAvimaker {
public:
    static constexpr int kChannels = 16;
    static constexpr std::size_t kMaxFrameBytes = 0x100000;
    // The longest destination folder a job takes, in characters.
    static constexpr std::size_t kMaxFolderChars = 259;
    // What each frame handed in by the host costs it, so that the writers keep up.
    static constexpr std::chrono::milliseconds kHostFrameCost{5};

    explicit CAvimaker(CAVIFile::PostMessage post = {}, std::uint64_t max_file_size = CAVIFile::kMaxFileSize);
    ~CAvimaker();
    CAvimaker(const CAvimaker&) = delete;
    CAvimaker& operator=(const CAvimaker&) = delete;

    // start and end in seconds since 1970; folder is the destination.
    void Start(std::uint32_t start, std::uint32_t end, const std::filesystem::path& folder, int dvrch,
               bool temp_name, bool decode);
    // zur_setlocalavibackupdata: under channel 0's drain lock, then the host's share of the time.
    void SetData(int channel, std::int32_t tframe, int msec, const std::uint8_t* data, std::int32_t size,
                 bool audio, bool key);
    // One frame (the steps without the lock and the pause).
    void AddFrame(int channel, std::int32_t tframe, int msec, const std::uint8_t* data, std::int32_t size,
                  bool audio, bool key);
    // Closes every writer.
    void Stop();

    void set_clip_name_flag(bool on) { m_clip_name = on; }
    void set_sami_flag(bool on) { m_sami = on; }
    bool finished() const { return m_finished; }
    const CAVIFile& writer(int channel) const { return *m_writers.at(static_cast<std::size_t>(channel)); }

private:
    struct ChannelState {
        bool has_first = false;
        bool wait_key = false;
        int width = 0;
        int height = 0;
        std::string clip_base;
    };

    bool start_channel(int channel, int width, int height, std::uint32_t fourcc);

    const CAVIFile::PostMessage m_post;
    std::array<std::unique_ptr<CAVIFile>, kChannels> m_writers;
    std::array<ChannelState, kChannels> m_channels;
    bool m_running = false;
    bool m_finished = false;
    std::uint32_t m_start = 0;
    std::uint32_t m_end = 0;
    SystemTime m_start_time{};
    SystemTime m_end_time{};
    std::filesystem::path m_folder;
    int m_dvrch = 0;
    bool m_temp_name = false;
    bool m_decode = false;
    bool m_clip_name = false;
    bool m_sami = true;
    int m_last_progress = 0;
};

} // namespace nivora
