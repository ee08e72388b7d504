// The writer of one channel's backup file: frames arrive through a queue from the host's thread;
// a worker thread of its own lays each second out as exactly 30 video chunks (empty ones where
// no frame falls), the audio as one chunk every three seconds, and, when asked, a SAMI subtitle
// file with the date and time of every second. The files are made under names the user sees from
// the start (player/backup_files.h says which). The header goes out with provisional values when
// the worker is resumed, and the worker hands every second it writes to the system, so that a file
// still being written (or cut short by a crash or a kill) reads as an AVI up to its last whole
// second; the index and the final header are written at close.
#pragma once

#include "platform/sync/event.h"
#include "player/backup_files.h"
#include "player/backup_queue.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nivora {

inline constexpr int WM_ZUR_BACKUP_PROGRESS = 0x0400 + 176;
inline constexpr int WM_ZUR_BACKUP_ERROR = 0x0400 + 177;

constexpr std::uint32_t make_fourcc(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24;
}

class CAVIFile {
public:
    // Hands a message to the control window's queue; must return at once.
    using PostMessage = std::function<void(int message, std::uintptr_t wparam, std::intptr_t lparam)>;

    static constexpr std::uint64_t kMaxFileSize = 0xFEFFF7FFu;
    static constexpr std::uint32_t kHeaderBytes = 2048;
    static constexpr int kChunksPerSecond = 30;
    static constexpr int kMaxAudioTracks = 8;
    static constexpr std::size_t kAudioChunkBytes = 24000;
    static constexpr std::size_t kSilenceChunkBytes = 8000;
    static constexpr std::uint8_t kMulawSilence = 0x7F;
    // The RIFF size of the provisional header: a file that runs to the size limit.
    static constexpr std::uint32_t kProvisionalRiffSize = 4278185987u;

    explicit CAVIFile(PostMessage post = {}, std::uint64_t max_file_size = kMaxFileSize);
    ~CAVIFile();
    CAVIFile(const CAVIFile&) = delete;
    CAVIFile& operator=(const CAVIFile&) = delete;

    // Makes "<base>avi" ("<base>tmp" with the temporary-name flag) with its header area and,
    // with sami, "<base>smi" ("<base>tmp2") with the SAMI head; the worker waits for Resume. The
    // destination may be a folder others write into: each file is made new, and where a name is
    // taken both go to "<base without its dot> (N).avi" and ".smi" (BackupFiles).
    bool Start(const std::string& clip_base, bool temp_name, bool sami);
    void SetVideo(int width, int height, double rate, std::uint32_t fourcc);
    bool AddAudioTrack(int format_tag, int channels, int sample_rate, int bits, int kbps);
    void SetJob(const SystemTime& first, const SystemTime& last, int channel);
    // Writes the provisional header (streams as set, no frames yet) and lets the worker run.
    void Resume();
    // Queue a frame for the worker. False when the video record was not kept.
    bool AddVideo(const BackupRecordHeader& header, const std::uint8_t* payload);
    bool AddAudio(const BackupRecordHeader& header, const std::uint8_t* payload);
    // Ends the worker (the frames still queued and the second in hand are written first), writes
    // the index and the final header and flushes the files; where they stand beside the user's own
    // earlier backup of that name, they replace it now. With no video written both are removed. A
    // file that cannot be finished stays as far as it was written, and an error is posted. Closing
    // again does nothing.
    void Close();

    // Held by the worker while it drains its queue.
    std::mutex& drain_lock() { return m_drain_lock; }
    bool started() const { return m_file != nullptr; }
    std::uint64_t video_chunks() const { return m_video_chunks; }

private:
    struct AudioTrack {
        int format_tag = 0;
        int channels = 0;
        int sample_rate = 0;
        int bits = 0;
        int kbps = 0;
        std::uint64_t bytes = 0;
        std::uint64_t chunks = 0;
    };
    struct IndexEntry {
        std::uint32_t id;
        std::uint32_t flags;
        std::uint32_t offset;
        std::uint32_t size;
    };
    struct Worker;

    void run();
    bool write_chunk(std::uint32_t id, const std::uint8_t* data, std::uint32_t size, std::uint32_t flags);
    bool write_video(const std::uint8_t* data, std::uint32_t size, bool key);
    bool write_audio(int track, const std::uint8_t* data, std::uint32_t size);
    void write_sami(const std::string& line);
    enum class HeaderKind { provisional, with_index, without_index };
    std::array<std::uint8_t, kHeaderBytes> header_image(HeaderKind kind) const;
    // Hands what the worker wrote to the system, so that a reader sees every whole second.
    void flush_written();
    // The index and the final header; false when either could not be written.
    bool finish_file();

    const PostMessage m_post;
    const std::uint64_t m_max_file_size;

    // The two files being made and the streams written into them.
    BackupFiles m_files;
    std::FILE* m_file = nullptr;
    std::FILE* m_sami = nullptr;
    bool m_finished = false;
    int m_width = 0;
    int m_height = 0;
    double m_rate = 30.0;
    std::uint32_t m_fourcc = 0;
    std::vector<AudioTrack> m_tracks;
    std::vector<IndexEntry> m_index;
    std::uint64_t m_total = kHeaderBytes;
    std::uint64_t m_flushed_total = kHeaderBytes;
    std::uint64_t m_video_chunks = 0;

    SystemTime m_first{};
    SystemTime m_last{};
    int m_channel = 0;

    BackupQueue m_queue;
    std::mutex m_drain_lock;
    plat::Event m_quit{plat::Event::Reset::manual};
    plat::Event m_data{plat::Event::Reset::automatic};
    plat::Event m_resume{plat::Event::Reset::manual};
    std::thread m_thread;
};

} // namespace nivora
