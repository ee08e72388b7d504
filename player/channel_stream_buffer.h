// Receive buffers of the four video channels: a contiguous queue of frame records per channel
// between the host's pushes and the channel's decode thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace nivora {

// 32 bytes ahead of each payload, eight little-endian words.
struct StreamFrameHeader {
    std::uint32_t time = 0; // whole seconds, as passed by the host
    std::uint32_t msec = 0; // millisecond part
    std::uint32_t reserved2 = 0;
    std::uint32_t size = 0;    // payload bytes that follow
    std::uint32_t channel = 0; // pos
    std::uint32_t reserved5 = 0;
    std::uint32_t reserved6 = 0;
    std::uint32_t host_address = 0; // informative only, never dereferenced
};
static_assert(sizeof(StreamFrameHeader) == 32);

inline constexpr std::int32_t kStreamBlockBytes = 0x180000;  // one channel's queue
inline constexpr std::int32_t kBlockingModeLimit = 0x100000; // queued bytes a blocking push accepts
inline constexpr std::int32_t kDeleteModeLimit = 0x120000;   // fill offset that empties a delete-mode queue
// The largest video frame the host hands over (its frame slot); the decode work buffer holds one.
inline constexpr std::int32_t kMaxStreamFrameBytes = 0x100000;
inline constexpr int kChannelCount = 4;

enum BufferMode : std::int32_t { kBlockingMode = 0, kDeleteMode = 1 };

// Returns 2 for an H.264 start (key = 1 when the first NAL unit is an SPS or SEI), 0 for an
// MPEG-4 start (key = 1 for a visual object sequence), -1 for neither (key untouched).
int IsKeyFrame(const std::uint8_t* bytes, std::size_t length, std::int32_t& key);

class ChannelStreamBuffer {
public:
    ChannelStreamBuffer() = default;
    ChannelStreamBuffer(const ChannelStreamBuffer&) = delete;
    ChannelStreamBuffer& operator=(const ChannelStreamBuffer&) = delete;

    // 0 appended (in delete mode also when the queue was emptied to make room, or when a record
    // larger than the whole block was dropped); -1 full (blocking mode); -28 no memory.
    int push(const StreamFrameHeader& header, const std::uint8_t* payload, std::int32_t mode);
    // 0 one record copied out and removed; -1 nothing available, or the record was dropped
    // (while waiting for a key frame, or because it is larger than capacity).
    int pop(StreamFrameHeader& header, std::uint8_t* payload, std::size_t capacity);

    // Waits until a record is queued or the time-out passed; true when one is queued. Lets an idle
    // decode thread sleep until the host pushes instead of polling.
    bool wait_for_data(std::chrono::milliseconds timeout);

    void set_wait_for_key();
    bool wait_for_key() const;
    std::int32_t queued_bytes() const;
    std::int32_t fill_offset() const;
    // Frees the block; the next push allocates it again.
    void release();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_pushed;
    std::unique_ptr<std::uint8_t[]> m_data;
    std::int32_t m_read = 0;
    std::int32_t m_fill = 0;
    std::int32_t m_wait_for_key = 0;
};

// The four channels and the buffer mode they share.
class ChannelStreams {
public:
    // The host's push (zur_setstreamdata without audio): 0 queued, -1 full or refused. A channel
    // outside 0..3, a null payload or a size of 0 or less is refused without touching memory.
    std::int32_t SetStreamData(std::int32_t pos, std::int32_t t, std::int32_t msec, std::int32_t size,
                               const std::uint8_t* data);
    int PushStreamFrame(int channel, const StreamFrameHeader& header, const std::uint8_t* payload);
    int PopStreamFrame(int channel, StreamFrameHeader& header, std::uint8_t* payload, std::size_t capacity);
    // See ChannelStreamBuffer::wait_for_data; false at once for a channel outside 0..3.
    bool WaitStreamFrame(int channel, std::chrono::milliseconds timeout);
    // zur_setstreamdatabuffermode: a change sets channel 0's wait-for-key flag.
    void set_buffer_mode(std::int32_t is_delete);
    std::int32_t buffer_mode() const { return m_mode.load(std::memory_order_relaxed); }
    ChannelStreamBuffer& channel(int index) { return m_channels.at(static_cast<std::size_t>(index)); }
    void release_all();

private:
    std::array<ChannelStreamBuffer, kChannelCount> m_channels;
    std::atomic<std::int32_t> m_mode{kDeleteMode};
};

} // namespace nivora
