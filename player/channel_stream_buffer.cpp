/*
 * Keeps one byte queue per channel of StreamFrameHeader records with their payloads, in a block
 * allocated on the first push. Push and pop run under the channel's mutex, and each push wakes
 * threads in wait_for_data. Blocking mode refuses a push when the queue is too full. Delete mode
 * instead discards everything queued and marks the channel to wait for a key frame, which pop then
 * enforces with IsKeyFrame. ChannelStreams routes calls by channel index and holds the mode shared
 * by all channels.
 */
#include "player/channel_stream_buffer.h"

#include <cstring>
#include <new>

namespace nivora {

namespace {
constexpr std::int32_t kHeaderBytes = static_cast<std::int32_t>(sizeof(StreamFrameHeader));
}

// Returns 2 for a four-byte start code (key when the next byte's low five bits are 7 or 6; for
// example, 0x67 gives 7). Returns 0 for a three-byte start code followed by 0xB0 (key), 0xB2, 0xB3
// or 0xB6. Returns -1 otherwise, leaving key untouched.
int IsKeyFrame(const std::uint8_t* bytes, std::size_t length, std::int32_t& key) {
    if (bytes == nullptr || length < 4)
        return -1;
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) {
        const int type = length > 4 ? (bytes[4] & 0x1F) : 0;
        key = (type == 7 || type == 6) ? 1 : 0;
        return 2;
    }
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
        switch (bytes[3]) {
        case 0xB0:
            key = 1;
            return 0;
        case 0xB2:
        case 0xB3:
        case 0xB6:
            key = 0;
            return 0;
        default:
            break;
        }
    }
    return -1;
}

int ChannelStreamBuffer::push(const StreamFrameHeader& header, const std::uint8_t* payload,
                              std::int32_t mode) {
    if (payload == nullptr && header.size != 0)
        return -1;
    std::lock_guard guard(m_lock);
    if (!m_data) {
        // The block is allocated on the first push, and -28 is returned when that allocation
        // fails.
        m_data.reset(new (std::nothrow) std::uint8_t[kStreamBlockBytes]);
        if (!m_data)
            return -28;
        m_read = m_fill = 0;
    }
    const std::int64_t record = kHeaderBytes + std::int64_t{header.size};
    if (mode == kBlockingMode) {
        // m_read is 0 outside pop, so m_fill alone measures both the queued bytes and the room
        // left.
        if (m_fill - m_read > kBlockingModeLimit)
            return -1;
        if (m_fill + record > kStreamBlockBytes)
            return -1;
    } else {
        // Make room first, so that a delete-mode push never answers "full": the host retries
        // that answer for ever.
        if (m_fill + record > kDeleteModeLimit) {
            // Going past kDeleteModeLimit throws away every queued frame; the decoder then needs a
            // key frame.
            m_read = m_fill = 0;
            m_wait_for_key = 1;
        }
        // A record larger than the whole block is dropped, yet 0 is returned, as delete mode never
        // reports full.
        if (record > kStreamBlockBytes) {
            m_wait_for_key = 1;
            return 0;
        }
    }
    std::memcpy(m_data.get() + m_fill, &header, kHeaderBytes);
    if (header.size != 0)
        std::memcpy(m_data.get() + m_fill + kHeaderBytes, payload, header.size);
    m_fill += static_cast<std::int32_t>(record);
    // notify_all wakes every thread blocked in wait_for_data for this channel.
    m_pushed.notify_all();
    return 0;
}

bool ChannelStreamBuffer::wait_for_data(std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_lock);
    // The predicate absorbs spurious wakeups; false means the timeout passed with nothing queued.
    return m_pushed.wait_for(guard, timeout, [this] { return m_data && m_fill - m_read > 0; });
}

int ChannelStreamBuffer::pop(StreamFrameHeader& header, std::uint8_t* payload, std::size_t capacity) {
    std::lock_guard guard(m_lock);
    if (!m_data || m_fill - m_read <= 0)
        return -1;
    std::memcpy(&header, m_data.get() + m_read, kHeaderBytes);
    const std::int32_t record = kHeaderBytes + static_cast<std::int32_t>(header.size);
    // A record that does not fit the caller's buffer, or that arrives with a null payload, is
    // still consumed.
    const bool fits = payload != nullptr && header.size <= capacity;
    if (fits && header.size != 0)
        std::memcpy(payload, m_data.get() + m_read + kHeaderBytes, header.size);
    m_read += record;
    const std::int32_t left = m_fill - m_read;
    if (left > 0)
        std::memmove(m_data.get(), m_data.get() + m_read, static_cast<std::size_t>(left));
    m_fill = left > 0 ? left : 0;
    m_read = 0;
    if (!fits) {
        // Never copied partly: the decoder resumes at the next key frame.
        m_wait_for_key = 1;
        return -1;
    }
    if (m_wait_for_key) {
        std::int32_t key = 0;
        // The return value is ignored and key starts at 0, so a frame of unrecognised format
        // counts as non-key and is consumed with -1.
        IsKeyFrame(payload, header.size, key);
        if (!key)
            return -1;
        m_wait_for_key = 0;
    }
    return 0;
}

void ChannelStreamBuffer::set_wait_for_key() {
    std::lock_guard guard(m_lock);
    m_wait_for_key = 1;
}

bool ChannelStreamBuffer::wait_for_key() const {
    std::lock_guard guard(m_lock);
    return m_wait_for_key != 0;
}

std::int32_t ChannelStreamBuffer::queued_bytes() const {
    std::lock_guard guard(m_lock);
    return m_fill - m_read;
}

std::int32_t ChannelStreamBuffer::fill_offset() const {
    std::lock_guard guard(m_lock);
    return m_fill;
}

void ChannelStreamBuffer::release() {
    std::lock_guard guard(m_lock);
    m_data.reset();
    m_read = m_fill = 0;
}

std::int32_t ChannelStreams::SetStreamData(std::int32_t pos, std::int32_t t, std::int32_t msec,
                                           std::int32_t size, const std::uint8_t* data) {
    // Casting to unsigned rejects negative positions as well as those past kChannelCount.
    if (static_cast<std::uint32_t>(pos) >= kChannelCount || data == nullptr || size <= 0)
        return -1;
    StreamFrameHeader header;
    header.time = static_cast<std::uint32_t>(t);
    header.msec = static_cast<std::uint32_t>(msec);
    header.size = static_cast<std::uint32_t>(size);
    header.channel = static_cast<std::uint32_t>(pos);
    // Only the low 32 bits of the data pointer are kept.
    header.host_address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
    return PushStreamFrame(pos, header, data) >= 0 ? 0 : -1;
}

int ChannelStreams::PushStreamFrame(int channel, const StreamFrameHeader& header,
                                    const std::uint8_t* payload) {
    if (static_cast<unsigned>(channel) >= kChannelCount)
        return -1;
    // Any mode other than kBlockingMode is treated as delete mode.
    const std::int32_t mode = m_mode.load(std::memory_order_relaxed);
    return m_channels[static_cast<std::size_t>(channel)].push(
        header, payload, mode == kBlockingMode ? kBlockingMode : kDeleteMode);
}

int ChannelStreams::PopStreamFrame(int channel, StreamFrameHeader& header, std::uint8_t* payload,
                                   std::size_t capacity) {
    if (static_cast<unsigned>(channel) >= kChannelCount)
        return -1;
    return m_channels[static_cast<std::size_t>(channel)].pop(header, payload, capacity);
}

bool ChannelStreams::WaitStreamFrame(int channel, std::chrono::milliseconds timeout) {
    if (static_cast<unsigned>(channel) >= kChannelCount)
        return false;
    return m_channels[static_cast<std::size_t>(channel)].wait_for_data(timeout);
}

// A mode change marks only channel 0 to wait for a key frame; other channels keep their state.
void ChannelStreams::set_buffer_mode(std::int32_t is_delete) {
    if (is_delete == m_mode.load(std::memory_order_relaxed))
        return;
    m_channels[0].set_wait_for_key();
    m_mode.store(is_delete, std::memory_order_relaxed);
}

void ChannelStreams::release_all() {
    for (auto& c : m_channels)
        c.release();
}

} // namespace nivora
