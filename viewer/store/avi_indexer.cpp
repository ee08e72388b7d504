#include "avi_indexer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trevik {

std::ostream* avi_diagnostic_stream = &std::cerr;

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t header_bytes = 512;
constexpr int max_skip_lines = 8;

std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool is_id(const std::uint8_t* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

// Read-only file with positioned reads; closed on destruction.
class ChannelFile {
public:
    explicit ChannelFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
        size_ = fd_ >= 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    ~ChannelFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ChannelFile(const ChannelFile&) = delete;
    ChannelFile& operator=(const ChannelFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    std::uint64_t size() const { return size_; }

    // Reads up to n bytes at offset; returns how many were read (fewer at the end or on error).
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

// A window over the file, so that walking many small chunk headers costs one read per 64 KiB.
class WindowReader {
public:
    explicit WindowReader(const ChannelFile& file) : file_(file), buffer_(window_size) {}

    // Pointer to n bytes at offset, or null when fewer than n bytes lie in the file there.
    const std::uint8_t* at(std::uint64_t offset, std::size_t n) {
        if (offset < start_ || offset + n > start_ + length_) {
            start_ = offset;
            length_ = file_.read_at(offset, buffer_.data(), buffer_.size());
            if (n > length_) {
                return nullptr;
            }
        }
        return buffer_.data() + (offset - start_);
    }

private:
    static constexpr std::size_t window_size = 65536;
    const ChannelFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
};

class Indexer {
public:
    Indexer(int channel, RecordingRecord& recording, const fs::path& path, int name_second)
        : channel_(channel), c_(static_cast<std::size_t>(channel)), rec_(recording), path_(path),
          name_second_(name_second),
          out_(avi_diagnostic_stream != nullptr ? *avi_diagnostic_stream : std::cerr) {}

    void run();

private:
    void index_from_idx1(WindowReader& reader, std::uint64_t offset, std::uint64_t size);
    void scan(WindowReader& reader, std::uint64_t movi_start);
    std::uint64_t scan_from(WindowReader& reader, std::uint64_t position, int& second);
    void note_skip(const char* what, std::uint64_t where, std::uint32_t size);
    void print(const char* format, long long a, long long b = 0) {
        char line[128];
        std::snprintf(line, sizeof line, format, a, b);
        out_ << line;
    }

    int channel_;
    std::size_t c_;
    RecordingRecord& rec_;
    const fs::path& path_;
    int name_second_;
    std::ostream& out_;
    std::uint64_t file_size_ = 0;
    int skipped_ = 0;
    std::int32_t last_key_time_ = 0;
    std::vector<AudioIndexEntry> audio_;
};

void Indexer::note_skip(const char* what, std::uint64_t where, std::uint32_t size) {
    ++skipped_;
    if (skipped_ <= max_skip_lines) {
        out_ << "skipped " << what << " offset = " << where << " size = " << size << " [" << path_.string()
             << "]\n";
    }
}

void Indexer::run() {
    // Whatever this file holds replaces what an earlier file of the same channel left behind.
    rec_.video[c_].clear();
    rec_.video[c_].shrink_to_fit();
    rec_.frames_per_second[c_].fill(0);
    if (channel_ == 0) {
        rec_.audio.clear();
        rec_.audio.shrink_to_fit();
    }

    ChannelFile file(path_);
    if (!file.is_open()) {
        return;
    }
    file_size_ = file.size();
    WindowReader reader(file);
    const std::uint8_t* head = reader.at(0, 12);
    if (head == nullptr || !is_id(head, "RIFF") || !is_id(head + 8, "AVI ")) {
        return;
    }

    // Top-level chunks up to the end of the "movi" list, where "idx1" follows. All offsets are
    // 64-bit, so a size field near 4 GiB cannot wrap the walk back into the file.
    std::uint64_t movi_start = header_bytes;
    std::uint64_t offset = 12;
    while (offset + 8 <= file_size_) {
        const std::uint8_t* chunk = reader.at(offset, 8);
        if (chunk == nullptr) {
            break;
        }
        std::uint64_t size = u32(chunk + 4);
        size += size & 1;
        if (is_id(chunk, "LIST")) {
            const std::uint8_t* list = reader.at(offset, 12);
            if (list != nullptr && is_id(list + 8, "movi")) {
                movi_start = offset + 12;
                offset += 8 + size;
                break;
            }
        }
        offset += 8 + size;
    }

    const std::uint8_t* index = offset + 8 <= file_size_ ? reader.at(offset, 8) : nullptr;
    if (index != nullptr && is_id(index, "idx1")) {
        index_from_idx1(reader, offset + 8, u32(index + 4));
    } else {
        scan(reader, movi_start);
    }
    if (skipped_ > max_skip_lines) {
        out_ << "skipped " << skipped_ - max_skip_lines << " more entries [" << path_.string() << "]\n";
    }
}

void Indexer::index_from_idx1(WindowReader& reader, std::uint64_t offset, std::uint64_t size) {
    if (offset + size > file_size_) {
        out_ << "idx1 of " << size << " bytes reaches beyond the end of the file [" << path_.string()
             << "]\n";
        size = file_size_ - offset;
    }
    const std::uint64_t entries = size / 16;
    auto& video = rec_.video[c_];
    auto& counts = rec_.frames_per_second[c_];
    video.reserve(static_cast<std::size_t>(entries));
    int current_second = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = reader.at(offset + i * 16, 16);
        if (e == nullptr) {
            break;
        }
        const std::uint32_t chunk_size = u32(e + 12);
        if (chunk_size == 0) {
            continue;
        }
        const bool is_video = is_id(e, "00db");
        const bool is_audio = e[2] == 'w' && e[3] == 'b';
        if (!is_video && !(is_audio && channel_ == 0)) {
            continue;
        }
        const std::uint64_t payload = std::uint64_t{u32(e + 8)} + 8;
        if (is_audio) {
            if (chunk_size > max_audio_chunk_size) {
                note_skip("idx1 audio entry larger than its slot", payload, chunk_size);
            } else if (payload + chunk_size > file_size_) {
                note_skip("idx1 entry outside the file", payload, chunk_size);
            } else {
                audio_.push_back({last_key_time_, chunk_size, payload});
            }
            continue;
        }
        const std::uint8_t flags = e[4];
        const int milliseconds = e[5] | e[6] << 8;
        const int second = e[7];
        if (chunk_size > max_video_frame_size) {
            note_skip("idx1 video entry larger than its slot", payload, chunk_size);
            continue;
        }
        if (chunk_size < min_video_frame_size) {
            note_skip("idx1 video entry too small", payload, chunk_size);
            continue;
        }
        if (payload + chunk_size > file_size_) {
            note_skip("idx1 entry outside the file", payload, chunk_size);
            continue;
        }
        if (second > 59) {
            note_skip("idx1 video entry with a second above 59", payload, chunk_size);
            continue;
        }
        FrameIndexEntry entry;
        entry.time = second * 1000 + milliseconds;
        entry.size = chunk_size;
        entry.offset = payload;
        if (flags & 0x10) {
            entry.kind = frame_kind_key;
            current_second = second;
            rec_.end_second = static_cast<std::uint8_t>(second + 1);
            last_key_time_ = entry.time;
        } else {
            entry.kind = flags;
        }
        ++counts[static_cast<std::size_t>(current_second)];
        video.push_back(entry);
    }
    if (video.capacity() > video.size() + video.size() / 4) {
        video.shrink_to_fit();
    }
    if (!audio_.empty()) {
        rec_.audio = std::move(audio_);
    }
}

// Scans media chunks from position; returns where the scan stopped.
std::uint64_t Indexer::scan_from(WindowReader& reader, std::uint64_t position, int& second) {
    auto& video = rec_.video[c_];
    auto& counts = rec_.frames_per_second[c_];
    while (position < file_size_ && video.size() < scan_frame_limit) {
        const std::uint8_t* chunk = reader.at(position, 8);
        if (chunk == nullptr) {
            break;
        }
        const std::uint32_t size = u32(chunk + 4);
        const std::uint64_t next = position + 8 + size;
        if (next > file_size_) {
            break;
        }
        if (is_id(chunk, "00db")) {
            if (size < min_video_frame_size || size > max_video_frame_size) {
                note_skip(size < min_video_frame_size ? "video chunk too small"
                                                      : "video chunk larger than its slot",
                          position + 8, size);
                position = next;
                continue;
            }
            const std::uint8_t* payload = reader.at(position + 8, 5);
            if (payload == nullptr) {
                break;
            }
            if ((payload[4] & 0x1f) == 7) {
                if (second < 0) {
                    second = name_second_;
                } else {
                    ++second;
                }
                if (second > 59) {
                    print("secondGop overflow %lld\n", second);
                    break;
                }
                FrameIndexEntry entry;
                entry.time = second * 1000;
                entry.kind = frame_kind_key;
                entry.size = size;
                entry.offset = position + 8;
                video.push_back(entry);
                ++counts[static_cast<std::size_t>(second)];
                last_key_time_ = second * 1000;
            } else if (second < 0) {
                print("secondGop minus %lld\n", second);
            } else {
                FrameIndexEntry entry;
                entry.time = second * 1000; // the second for now; spread over it below
                entry.kind = frame_kind_scanned;
                entry.size = size;
                entry.offset = position + 8;
                video.push_back(entry);
                ++counts[static_cast<std::size_t>(second)];
            }
        } else if (is_id(chunk, "01wb")) {
            if (channel_ == 0) {
                if (size > max_audio_chunk_size) {
                    note_skip("audio chunk larger than its slot", position + 8, size);
                } else {
                    audio_.push_back({last_key_time_, size, position + 8});
                }
            }
        } else {
            char line[96];
            std::snprintf(line, sizeof line, "unknown FOURCC '%02x%02x%02x%02x' offset = %lld\n", chunk[0],
                          chunk[1], chunk[2], chunk[3], static_cast<long long>(position));
            out_ << line;
            break;
        }
        position = next;
    }
    return position;
}

void Indexer::scan(WindowReader& reader, std::uint64_t movi_start) {
    out_ << "Not found idx1 [" << path_.string() << "]\n";
    auto& video = rec_.video[c_];
    auto& counts = rec_.frames_per_second[c_];
    video.reserve(scan_frame_limit);
    int second = -1;
    const std::uint64_t stopped = scan_from(reader, movi_start, second);

    if (video.empty() && stopped == header_bytes) {
        // The media list did not begin where expected: look for the first key frame's header.
        for (std::uint64_t offset = header_bytes + 16; offset < file_size_; offset += 8) {
            const std::uint8_t* p = reader.at(offset, 16);
            if (p == nullptr) {
                break;
            }
            if (is_id(p, "00db") && p[8] == 0 && p[9] == 0 && p[10] == 0 && p[11] == 1 &&
                (p[12] & 0x1f) == 7) {
                print("found SPS offset = %lld\n", static_cast<long long>(offset));
                ++name_second_;
                scan_from(reader, offset, second);
                break;
            }
        }
    }

    if (!video.empty()) {
        const FrameIndexEntry& last = video.back();
        --counts[static_cast<std::size_t>(last.time / 1000)];
        video.pop_back();
    }
    if (video.empty()) {
        print("2 under start = %lld, end = %lld\n", rec_.name_second, rec_.end_second);
        video.clear();
        video.shrink_to_fit();
        if (channel_ == 0) {
            rec_.audio.clear();
        }
        return;
    }

    out_ << "frames";
    for (int count : counts) {
        out_ << ' ' << count;
    }
    out_ << '\n';

    int key_second = video.front().time / 1000;
    rec_.name_second = static_cast<std::uint8_t>(key_second + 1);
    std::int32_t previous = video.front().time;
    for (std::size_t i = 1; i < video.size(); ++i) {
        FrameIndexEntry& entry = video[i];
        if (entry.kind == frame_kind_key) {
            key_second = entry.time / 1000;
            entry.time = key_second * 1000;
        } else {
            const std::int32_t in_second = counts[static_cast<std::size_t>(key_second)];
            entry.time = previous + (in_second > 0 ? 1000 / in_second : 0);
        }
        previous = entry.time;
    }
    video.shrink_to_fit();
    if (!audio_.empty()) {
        rec_.audio = std::move(audio_);
        print("audio = %lld\n", rec_.audio_count());
    }
    if (key_second + 1 > rec_.end_second) {
        rec_.end_second = static_cast<std::uint8_t>(key_second + 1);
    }
    print("second start = %lld, end = %lld\n", rec_.name_second, rec_.end_second);
}

} // namespace

void index_avi_recording(int channel, RecordingRecord& recording, const fs::path& path, int name_second) {
    if (channel < 0 || channel >= channel_count) {
        return;
    }
    Indexer(channel, recording, path, name_second).run();
}

} // namespace trevik
