// The frame queue of one backup writer: records of a 36-byte header and the payload, packed
// into one 4 MiB block between the host's thread (appending) and the writer's worker (taking).
#pragma once

#include "player/stream_probe.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nivora {

struct BackupRecordHeader {
    std::int32_t type = 0;    // 1 audio, 0 video
    std::int32_t channel = 0; // 0 for audio
    std::int32_t time = 0;    // seconds since 1970 (0 for audio)
    std::int32_t key = 0;     // 0 for audio
    std::int32_t length = 0;
    SystemTime when; // the frame's calendar time with its milliseconds
};
inline constexpr std::size_t kBackupRecordHeaderBytes = 36;
static_assert(sizeof(SystemTime) == 16);

class BackupQueue {
public:
    static constexpr std::size_t kBlockBytes = 0x400000;
    // A video record that brings the queue past this empties it: the writer cannot keep up.
    static constexpr std::size_t kVideoHighWater = 0x300000;

    // Allocates the block; false when memory is short.
    bool allocate();
    void release();
    // True when the record was queued. A video record that does not fit, or that brings the
    // queue past the high-water mark, empties the queue and is not kept.
    bool push_video(const BackupRecordHeader& header, const std::uint8_t* payload);
    // Audio is dropped when it does not fit (or before the block exists).
    bool push_audio(const BackupRecordHeader& header, const std::uint8_t* payload);
    // Takes the oldest record; false when the queue is empty.
    bool take(BackupRecordHeader& header, std::vector<std::uint8_t>& payload);
    std::size_t fill() const;

private:
    bool append_locked(const BackupRecordHeader& header, const std::uint8_t* payload);

    mutable std::mutex m_lock;
    std::unique_ptr<std::uint8_t[]> m_block;
    std::size_t m_read = 0;
    std::size_t m_fill = 0;
};

} // namespace nivora
