// The frames of the current playback position for the four channels, the channel-0 audio due by
// then, the date of that moment and its GPS sample. The application owns one packet for the
// whole process and passes it by reference; the frame pump fills it and playback pushes it.
#pragma once

#include "records.h"

#include "platform/fd/unique_fd.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace trevik {

inline constexpr std::size_t video_slot_bytes = 1048576;
inline constexpr std::size_t audio_slot_bytes = 65536;

// One channel file opened for positioned reads; closed on destruction.
class ChannelFileHandle {
public:
    // Opens a regular file for reading; false when it cannot be opened.
    bool open(const std::filesystem::path& path);
    void close();
    bool is_open() const { return bool(fd_); }
    // Reads n bytes at offset; false unless all of them were read.
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;

private:
    plat::UniqueFd fd_;
};

// Where the pump stands in each channel. Positions may be outside the arrays (a channel that ran
// out of recordings, an index reloaded under the cursor); every use checks them.
struct FrameCursor {
    std::array<ChannelFileHandle, channel_count> file;
    std::array<std::int32_t, channel_count> recording{}; // positions in the recording array
    std::array<std::int32_t, channel_count> frame{};     // positions in that recording's video index
    std::int32_t audio = 0;                              // position in channel 0's audio index
    // Set when the channel's file of its current recording could not be opened, so that the pump
    // does not try again for every frame of that recording.
    std::array<bool, channel_count> open_failed{};

    void close_files();
};

struct FramePacket {
    FramePacket();
    FramePacket(const FramePacket&) = delete;
    FramePacket& operator=(const FramePacket&) = delete;

    std::array<std::uint32_t, channel_count> video_size{};      // 0: no frame of the channel in this step
    std::array<std::vector<std::uint8_t>, channel_count> video; // video_slot_bytes each
    std::uint32_t audio_size = 0;
    std::vector<std::uint8_t> audio; // audio_slot_bytes
    std::int64_t current_second = 0; // local time value of the frame time just delivered
    std::int32_t millisecond = 0;
    bool has_gps = false;
    bool second_changed = false;
    const GpsSample* gps = nullptr; // sample of the current second, set when the second changed
    DateBytes date;                 // date of the current second
    FrameCursor cursor;
};

} // namespace trevik
