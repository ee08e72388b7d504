/*
 * Queues records of a 36-byte header plus payload inside one 4 MiB block, where m_read..m_fill is
 * the unread span. Appending compacts the block when taken records leave room at the front. take
 * copies out the oldest record and rewinds both offsets to zero once the queue drains. A mutex
 * guards every member, and allocate must succeed before any push keeps a record.
 */
#include "player/backup_queue.h"

#include <cstring>
#include <new>

namespace nivora {

namespace {

// Five 32-bit words (20 bytes) followed by the 16-byte SystemTime give the 36-byte header, in host
// byte order.
void put_header(std::uint8_t* out, const BackupRecordHeader& h) {
    const std::int32_t words[5] = {h.type, h.channel, h.time, h.key, h.length};
    std::memcpy(out, words, sizeof words);
    std::memcpy(out + sizeof words, &h.when, sizeof h.when);
}

void get_header(const std::uint8_t* in, BackupRecordHeader& h) {
    std::int32_t words[5];
    std::memcpy(words, in, sizeof words);
    h.type = words[0];
    h.channel = words[1];
    h.time = words[2];
    h.key = words[3];
    h.length = words[4];
    std::memcpy(&h.when, in + sizeof words, sizeof h.when);
}

} // namespace

bool BackupQueue::allocate() {
    std::lock_guard guard(m_lock);
    m_block.reset(new (std::nothrow) std::uint8_t[kBlockBytes]);
    m_read = m_fill = 0;
    return m_block != nullptr;
}

void BackupQueue::release() {
    std::lock_guard guard(m_lock);
    m_block.reset();
    m_read = m_fill = 0;
}

bool BackupQueue::append_locked(const BackupRecordHeader& header, const std::uint8_t* payload) {
    if (!m_block || header.length < 0)
        return false;
    const std::size_t size = kBackupRecordHeaderBytes + static_cast<std::size_t>(header.length);
    // For example, with m_read at 1 MiB and m_fill 10 bytes short of 4 MiB, a 100-byte record
    // moves the unread 3 MiB - 10 bytes to the front before appending.
    if (m_fill + size > kBlockBytes && m_read > 0) {
        // Taken records leave room at the front.
        std::memmove(m_block.get(), m_block.get() + m_read, m_fill - m_read);
        m_fill -= m_read;
        m_read = 0;
    }
    if (m_fill + size > kBlockBytes)
        return false;
    put_header(m_block.get() + m_fill, header);
    if (header.length > 0)
        std::memcpy(m_block.get() + m_fill + kBackupRecordHeaderBytes, payload,
                    static_cast<std::size_t>(header.length));
    m_fill += size;
    return true;
}

bool BackupQueue::push_video(const BackupRecordHeader& header, const std::uint8_t* payload) {
    std::lock_guard guard(m_lock);
    if (!append_locked(header, payload)) {
        // A video record that cannot fit discards every queued record, not only itself.
        m_read = m_fill = 0;
        return false;
    }
    // More than 3 MiB unread after a video append means the worker is behind, so everything is
    // dropped.
    if (m_fill - m_read > kVideoHighWater) {
        m_read = m_fill = 0;
        return false;
    }
    return true;
}

bool BackupQueue::push_audio(const BackupRecordHeader& header, const std::uint8_t* payload) {
    std::lock_guard guard(m_lock);
    return append_locked(header, payload);
}

bool BackupQueue::take(BackupRecordHeader& header, std::vector<std::uint8_t>& payload) {
    std::lock_guard guard(m_lock);
    if (!m_block || m_read >= m_fill)
        return false;
    get_header(m_block.get() + m_read, header);
    const auto* data = m_block.get() + m_read + kBackupRecordHeaderBytes;
    payload.assign(data, data + header.length);
    m_read += kBackupRecordHeaderBytes + static_cast<std::size_t>(header.length);
    // Rewinding on drain lets later appends start at the front without a memmove.
    if (m_read == m_fill)
        m_read = m_fill = 0;
    return true;
}

std::size_t BackupQueue::fill() const {
    std::lock_guard guard(m_lock);
    return m_fill - m_read;
}

} // namespace nivora
