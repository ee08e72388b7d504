/*
 * Builds the frame and audio index of one channel's AVI recording file in two steps. First,
 * read_channel_index checks the RIFF header and walks the top-level chunks to find the "movi"
 * list. When an "idx1" chunk follows that list, it turns the 16-byte entries into a ChannelIndex
 * without touching any recording. Then apply_channel_index clears the channel's part of the
 * recording and either moves that index in or, for a file without "idx1", reopens the file and
 * scans its media chunks one by one. Chunk headers are read through WindowReader's 64 KiB window.
 * Skips are counted, and the first eight are reported.
 */
#include "avi_indexer.h"

#include "platform/fd/fd_io.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace trevik {

// Where index_avi_recording writes its messages; when set to null, it falls back to std::cerr.
std::ostream* avi_diagnostic_stream = &std::cerr;

namespace fs = std::filesystem;

namespace {

// Bytes read at once from the start of the file for the header and the first chunks. This is also
// where the media chunks are assumed to begin when the walk finds no "movi" list.
constexpr std::uint64_t header_bytes = 512;
// Skips reported one per line; any beyond this are reported together in one line by
// note_more_skips.
constexpr int max_skip_lines = 8;
// Up to this many bytes after the "movi" list are read at once.
constexpr std::uint64_t whole_index_limit = 1 << 20;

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
    // size_ is declared before fd_, so its zero initialiser runs first and the size the open call
    // stores through &size_ is kept.
    explicit ChannelFile(const fs::path& path) : fd_(plat::open_regular_file(path, &size_)) {}

    bool is_open() const { return bool(fd_); }
    std::uint64_t size() const { return size_; }

    // Reads up to n bytes at offset; returns how many were read (fewer at the end or on error).
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
        return plat::read_at(fd_.get(), offset, out, n);
    }

private:
    std::uint64_t size_ = 0;
    plat::UniqueFd fd_;
};

// A window over the file, so that walking many small chunk headers costs one read per 64 KiB.
class WindowReader {
public:
    explicit WindowReader(const ChannelFile& file)
        : file_(file), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(window_size)) {}

    // Pointer to n bytes (at most the window) at offset, or null when fewer than n bytes lie in
    // the file there.
    const std::uint8_t* at(std::uint64_t offset, std::size_t n) {
        // The window is refilled from offset whenever the requested bytes are not all inside it.
        // The first call always refills, since the window starts empty. A pointer returned earlier
        // is no longer valid after a refill. Example: with the window at 0..65536, a request for 8
        // bytes at 65530 refills it from 65530.
        if (offset < start_ || offset + n > start_ + length_) {
            start_ = offset;
            length_ = file_.read_at(offset, buffer_.get(), window_size);
            if (n > length_) {
                return nullptr;
            }
        }
        return buffer_.get() + (offset - start_);
    }

private:
    static constexpr std::size_t window_size = 65536;
    const ChannelFile& file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
};

// One channel file. The index chunk is read apart from any recording, so that files can be read
// side by side; the scan of a file without one works on the recording itself, which it changes.
class Indexer {
public:
    // path_ refers to the caller's path, so an Indexer must not outlive the call that makes it.
    Indexer(int channel, const fs::path& path, std::ostream& out)
        : channel_(channel), c_(static_cast<std::size_t>(channel)), path_(path), out_(out) {}

    // The file's header and index chunk, read into scratch; the scan is left to scan_into.
    ChannelIndex read(std::vector<std::uint8_t>& scratch);
    // The scan of a file without an index chunk, into the recording.
    void scan_into(RecordingRecord& recording, int name_second);

private:
    // Opens the file and walks its top-level chunks: movi_start_ and idx1_offset_ (where "idx1"
    // is expected) are set. False when the file is no recording.
    bool open_and_walk(ChannelFile& file);
    void index_from_idx1(const ChannelFile& file, std::uint64_t offset, std::uint64_t size,
                         const std::uint8_t* loaded, std::size_t loaded_size, ChannelIndex& result);
    void note_more_skips();
    // Working state of one pass over "idx1", kept apart from the record so that the loop runs
    // on locals.
    struct Idx1Pass {
        // Filled up to `used`; the rest is written with zeros ahead of use, so that no entry is
        // built in memory the process has never written (a read there first maps a shared zero
        // page whose later replacement interrupts every processor running the reading threads).
        std::vector<FrameIndexEntry> video;
        std::size_t used = 0;
        // Video frames per second 0..59, counted under the second of the key frame they follow.
        std::array<std::int32_t, 60> counts{};
        int current_second = 0;
        // -1 until a key frame is seen; after that, one past the latest key frame's second.
        int end_second = -1;
        std::int32_t last_key_time = 0;
    };
    [[gnu::always_inline]] inline void index_entry(const std::uint8_t* e, Idx1Pass& pass);
    [[gnu::cold]] void skip_video_entry(std::uint32_t chunk_size, std::uint64_t payload, int second);
    void scan(WindowReader& reader, std::uint64_t movi_start);
    std::uint64_t scan_from(WindowReader& reader, std::uint64_t position, int& second);
    [[gnu::cold]] void note_skip(const char* what, std::uint64_t where, std::uint32_t size);
    void print(const char* format, long long a, long long b = 0) {
        char line[128];
        std::snprintf(line, sizeof line, format, a, b);
        out_ << line;
    }

    int channel_;
    std::size_t c_;
    // Set by scan_into; scan and scan_from dereference it, so they run only after that.
    RecordingRecord* rec_ = nullptr; // the scan's recording
    const fs::path& path_;
    int name_second_ = 0;
    std::ostream& out_;
    std::uint64_t file_size_ = 0;
    std::uint64_t movi_start_ = header_bytes;
    std::uint64_t idx1_offset_ = 0;
    std::unique_ptr<WindowReader> window_;
    int skipped_ = 0;
    // Time of the latest key frame the scan found; audio chunks after it take this time.
    std::int32_t last_key_time_ = 0;
    std::vector<AudioIndexEntry> audio_;
};

void Indexer::note_skip(const char* what, std::uint64_t where, std::uint32_t size) {
    // Every skip is counted, but only the first max_skip_lines are printed.
    ++skipped_;
    if (skipped_ <= max_skip_lines) {
        out_ << "skipped " << what << " offset = " << where << " size = " << size << " [" << path_.string()
             << "]\n";
    }
}

void Indexer::note_more_skips() {
    if (skipped_ > max_skip_lines) {
        out_ << "skipped " << skipped_ - max_skip_lines << " more entries [" << path_.string() << "]\n";
    }
}

bool Indexer::open_and_walk(ChannelFile& file) {
    if (!file.is_open()) {
        return false;
    }
    file_size_ = file.size();
    std::uint8_t head[header_bytes];
    const std::size_t head_size = file.read_at(0, head, sizeof head);
    // A file shorter than the RIFF header, or one that is not a RIFF "AVI " form, is no recording.
    if (head_size < 12 || !is_id(head, "RIFF") || !is_id(head + 8, "AVI ")) {
        return false;
    }
    // Chunk header bytes at offset: from the first 512 bytes when they lie there, else from the file.
    auto bytes_at = [&](std::uint64_t offset, std::size_t n) -> const std::uint8_t* {
        // Offsets inside the bytes already read need no further read; the window is created only
        // when the walk leaves them.
        if (offset + n <= head_size) {
            return head + offset;
        }
        if (!window_) {
            window_ = std::make_unique<WindowReader>(file);
        }
        return window_->at(offset, n);
    };

    // Top-level chunks up to the end of the "movi" list, where "idx1" follows. All offsets are
    // 64-bit, so a size field near 4 GiB cannot wrap the walk back into the file.
    std::uint64_t offset = 12;
    while (offset + 8 <= file_size_) {
        const std::uint8_t* chunk = bytes_at(offset, 8);
        if (chunk == nullptr) {
            break;
        }
        std::uint64_t size = u32(chunk + 4);
        // Chunk data is padded to an even length, so an odd size takes one more byte before the
        // next chunk.
        size += size & 1;
        if (is_id(chunk, "LIST")) {
            const std::uint8_t* list = bytes_at(offset, 12);
            if (list != nullptr && is_id(list + 8, "movi")) {
                // The first chunk inside the list lies after the list's 12-byte header. Example: a
                // "movi" LIST at 2048 of size 1000 gives movi_start_ 2060, and "idx1" is then
                // expected at 3056.
                movi_start_ = offset + 12;
                offset += 8 + size;
                break;
            }
        }
        offset += 8 + size;
    }
    // Without a "movi" list, this is where the walk stopped: the end of the file, or a chunk
    // header it could not read.
    idx1_offset_ = offset;
    return true;
}

ChannelIndex Indexer::read(std::vector<std::uint8_t>& scratch) {
    ChannelIndex result;
    ChannelFile file(path_);
    if (!open_and_walk(file)) {
        return result;
    }
    // "idx1" normally ends the file: read it together with its header in one go.
    std::uint8_t header[8];
    const std::uint8_t* index = nullptr;
    const std::uint64_t offset = idx1_offset_;
    std::size_t tail_size = 0;
    // When everything from "idx1" to the end of the file fits in 1 MiB, it is read in one go into
    // scratch. scratch only grows, so one buffer can serve many files. Otherwise only the 8-byte
    // header is read here, and the entries are read in blocks later.
    if (offset + 8 <= file_size_ && file_size_ - offset <= whole_index_limit) {
        if (scratch.size() < file_size_ - offset) {
            scratch.resize(static_cast<std::size_t>(file_size_ - offset));
        }
        tail_size = file.read_at(offset, scratch.data(), static_cast<std::size_t>(file_size_ - offset));
        index = tail_size >= 8 ? scratch.data() : nullptr;
    } else if (offset + 8 <= file_size_ && file.read_at(offset, header, 8) == 8) {
        index = header;
    }
    if (index == nullptr || !is_id(index, "idx1")) {
        // No "idx1" where the walk ended, so the media chunks must be scanned; apply_channel_index
        // does that later.
        result.state = ChannelIndex::State::NeedsScan;
        return result;
    }
    result.state = ChannelIndex::State::Indexed;
    const bool whole = index != header;
    // The declared size is passed on as found, and index_from_idx1 cuts it to the file. After a
    // short read, tail_size - 8 can fall below the declared size, and the entries are then read
    // from the file instead.
    index_from_idx1(file, offset + 8, u32(index + 4), whole ? index + 8 : nullptr, whole ? tail_size - 8 : 0,
                    result);
    note_more_skips();
    return result;
}

void Indexer::scan_into(RecordingRecord& recording, int name_second) {
    rec_ = &recording;
    name_second_ = name_second;
    ChannelFile file(path_);
    if (!open_and_walk(file)) {
        return;
    }
    if (!window_) {
        window_ = std::make_unique<WindowReader>(file);
    }
    scan(*window_, movi_start_);
    note_more_skips();
}

inline void Indexer::index_entry(const std::uint8_t* e, Idx1Pass& pass) {
    // Each entry is 16 bytes: chunk id, a flags word, offset and size. The flags word is read byte
    // by byte: byte 4 holds the flags, bytes 5 and 6 the milliseconds within the second, and byte
    // 7 the second.
    const std::uint32_t chunk_size = u32(e + 12);
    // The stored offset points at the chunk's 8-byte header; adding 8 gives its data, taken as a
    // file offset.
    const std::uint64_t payload = std::uint64_t{u32(e + 8)} + 8;
    if (is_id(e, "00db")) {
        const int second = e[7];
        const bool fits = chunk_size >= min_video_frame_size && chunk_size <= max_video_frame_size &&
                          payload + chunk_size <= file_size_ && payload <= max_frame_offset && second <= 59;
        if (!fits) [[unlikely]] {
            skip_video_entry(chunk_size, payload, second);
            return;
        }
        const std::uint8_t flags = e[4];
        // Example: second 12 with bytes 5 and 6 at 0xF4 and 0x01 gives 12 * 1000 + 500 = 12500.
        const std::int32_t time = second * 1000 + (e[5] | e[6] << 8);
        const bool key = (flags & 0x10) != 0;
        if (key) {
            pass.current_second = second;
            pass.end_second = second + 1;
            pass.last_key_time = time;
        }
        // Because of the reserve made from the entry count, the first resize usually goes straight
        // to the capacity.
        if (pass.used == pass.video.size()) {
            pass.video.resize(std::max<std::size_t>({pass.video.size() * 2, 1024, pass.video.capacity()}));
        }
        // The offset is stored as its low 32 bits plus three bits above them. Key frames store
        // frame_kind_key; other frames store their raw flags byte.
        pass.video[pass.used++] = FrameIndexEntry{time, chunk_size, key ? frame_kind_key : flags,
                                                  static_cast<std::uint32_t>(payload >> 32) & 7u,
                                                  static_cast<std::uint32_t>(payload)};
        // A frame counts toward the second of the last key frame, not its own; frames before the
        // first key frame count toward second 0.
        ++pass.counts[static_cast<std::size_t>(pass.current_second)];
        return;
    }
    // Only channel 0 takes audio, from entries whose id ends in "wb"; empty chunks are dropped
    // without a message.
    if (chunk_size == 0 || channel_ != 0 || e[2] != 'w' || e[3] != 'b') {
        return;
    }
    if (chunk_size > max_audio_chunk_size) {
        note_skip("idx1 audio entry larger than its slot", payload, chunk_size);
    } else if (payload + chunk_size > file_size_) {
        note_skip("idx1 entry outside the file", payload, chunk_size);
    } else {
        audio_.push_back({pass.last_key_time, chunk_size, payload});
    }
}

// Entries come from loaded when it holds them all, else from the file in blocks.
void Indexer::index_from_idx1(const ChannelFile& file, std::uint64_t offset, std::uint64_t size,
                              const std::uint8_t* loaded, std::size_t loaded_size, ChannelIndex& result) {
    // A size reaching past the end of the file is cut to what remains. entries counts only whole
    // 16-byte entries, so a partial last entry is ignored.
    if (offset + size > file_size_) {
        out_ << "idx1 of " << size << " bytes reaches beyond the end of the file [" << path_.string()
             << "]\n";
        size = file_size_ - offset;
    }
    std::uint64_t entries = size / 16;
    Idx1Pass pass;
    pass.video.reserve(static_cast<std::size_t>(entries));
    // When the loaded bytes hold every entry, they are used in place. Setting entries to 0 keeps
    // the block loop from running, and its buffer then has no bytes.
    if (loaded != nullptr && loaded_size >= entries * 16) {
        for (std::uint64_t i = 0; i < entries; ++i) {
            index_entry(loaded + i * 16, pass);
        }
        entries = 0;
    }
    // Blocks of 16384 entries, 256 KiB each; a short read ends the pass after the whole entries it
    // delivered.
    constexpr std::uint64_t block_entries = 16384;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(entries, block_entries) * 16);
    for (std::uint64_t first = 0; first < entries; first += block_entries) {
        const std::uint64_t n = std::min(block_entries, entries - first);
        const std::size_t got = file.read_at(offset + first * 16, block.get(), n * 16);
        for (std::size_t i = 0; i + 16 <= got; i += 16) {
            index_entry(block.get() + i, pass);
        }
        if (got < n * 16) {
            break;
        }
    }
    // The zero-filled tail is dropped, and spare capacity is released when it exceeds a quarter of
    // the size. Example: 1000 entries with a capacity of 1300 exceed 1250 and are shrunk; with a
    // capacity of 1200 they are kept.
    pass.video.resize(pass.used);
    if (pass.video.capacity() > pass.video.size() + pass.video.size() / 4) {
        pass.video.shrink_to_fit();
    }
    result.video = std::move(pass.video);
    result.frames_per_second = pass.counts;
    result.end_second = pass.end_second;
    result.audio = std::move(audio_);
}

// Names only the first failing check, in this order. An entry of size 0 gets no message but is
// still left out of the index.
void Indexer::skip_video_entry(std::uint32_t chunk_size, std::uint64_t payload, int second) {
    if (chunk_size == 0) {
        return;
    }
    if (chunk_size > max_video_frame_size) {
        note_skip("idx1 video entry larger than its slot", payload, chunk_size);
    } else if (chunk_size < min_video_frame_size) {
        note_skip("idx1 video entry too small", payload, chunk_size);
    } else if (payload + chunk_size > file_size_ || payload > max_frame_offset) {
        note_skip("idx1 entry outside the file", payload, chunk_size);
    } else if (second > 59) {
        note_skip("idx1 video entry with a second above 59", payload, chunk_size);
    }
}

// Scans media chunks from position; returns where the scan stopped.
std::uint64_t Indexer::scan_from(WindowReader& reader, std::uint64_t position, int& second) {
    auto& video = rec_->video[c_];
    auto& counts = rec_->frames_per_second[c_];
    // Stops at scan_frame_limit frames, at a header it cannot read, at a chunk reaching past the
    // end of the file, at a frame beyond max_frame_offset, at an unknown chunk id, and when the
    // second would pass 59. It returns the position of the chunk it stopped on.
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
            if (position + 8 > max_frame_offset) {
                break;
            }
            if (size < min_video_frame_size || size > max_video_frame_size) {
                note_skip(size < min_video_frame_size ? "video chunk too small"
                                                      : "video chunk larger than its slot",
                          position + 8, size);
                position = next;
                continue;
            }
            // Byte 4, after a four-byte start code, is the H.264 unit header. A unit type of 7
            // (sequence parameter set) marks the frame as a key frame.
            const std::uint8_t* payload = reader.at(position + 8, 5);
            if (payload == nullptr) {
                break;
            }
            if ((payload[4] & 0x1f) == 7) {
                // Each key frame starts a new second: the first takes name_second_, and each later
                // one takes the next second.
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
                entry.set_offset(position + 8);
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
                entry.set_offset(position + 8);
                video.push_back(entry);
                ++counts[static_cast<std::size_t>(second)];
            }
        } else if (is_id(chunk, "01wb")) {
            // Only channel 0 keeps audio; each chunk takes the time of the latest key frame.
            if (channel_ == 0) {
                if (size > max_audio_chunk_size) {
                    note_skip("audio chunk larger than its slot", position + 8, size);
                } else {
                    audio_.push_back({last_key_time_, size, position + 8});
                }
            }
        } else {
            // An unknown chunk id is reported with its four bytes in hex, and the scan ends there.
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
    auto& video = rec_->video[c_];
    auto& counts = rec_->frames_per_second[c_];
    video.reserve(scan_frame_limit);
    int second = -1;
    const std::uint64_t stopped = scan_from(reader, movi_start, second);

    // Nothing was found and the scan stopped at header_bytes, meaning it could not begin at the
    // default media start.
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

    // The last frame found is left out and its second's count lowered. Its time is still a whole
    // second at this point, so time / 1000 is that second.
    if (!video.empty()) {
        const FrameIndexEntry& last = video.back();
        --counts[static_cast<std::size_t>(last.time / 1000)];
        video.pop_back();
    }
    // With no frame left, the channel keeps no video and no reserved memory, and channel 0's audio
    // is cleared. Audio gathered in audio_ is dropped.
    if (video.empty()) {
        print("2 under start = %lld, end = %lld\n", rec_->name_second, rec_->end_second);
        video.clear();
        video.shrink_to_fit();
        if (channel_ == 0) {
            rec_->audio.clear();
        }
        return;
    }

    out_ << "frames";
    for (int count : counts) {
        out_ << ' ' << count;
    }
    out_ << '\n';

    // The first frame is a key frame, since frames before the first key frame are not kept.
    int key_second = video.front().time / 1000;
    rec_->name_second = static_cast<std::uint8_t>(key_second + 1);
    std::int32_t previous = video.front().time;
    // Each later frame is spaced from the one before it by 1000 divided by its key second's count.
    // Example: 25 frames counted in second 3 give 3000, 3040, 3080 and on. With 30 frames the step
    // is 33, so the last frame lands at 3957.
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
    // The recording's audio is replaced only when the scan found some.
    if (!audio_.empty()) {
        rec_->audio = std::move(audio_);
        print("audio = %lld\n", rec_->audio_count());
    }
    // end_second only grows here, to one past the last key frame's second.
    if (key_second + 1 > rec_->end_second) {
        rec_->end_second = static_cast<std::uint8_t>(key_second + 1);
    }
    print("second start = %lld, end = %lld\n", rec_->name_second, rec_->end_second);
}

} // namespace

ChannelIndex read_channel_index(int channel, const fs::path& path, std::ostream& diagnostics,
                                std::vector<std::uint8_t>& scratch) {
    // A channel outside 0..channel_count-1 gives a default ChannelIndex, and no file is opened.
    if (channel < 0 || channel >= channel_count) {
        return {};
    }
    return Indexer(channel, path, diagnostics).read(scratch);
}

void apply_channel_index(int channel, RecordingRecord& recording, const fs::path& path, int name_second,
                         ChannelIndex&& index, std::ostream& diagnostics) {
    // An out-of-range channel leaves the recording as it is, with nothing cleared.
    if (channel < 0 || channel >= channel_count) {
        return;
    }
    // Whatever this file holds replaces what an earlier file of the same channel left behind.
    const auto c = static_cast<std::size_t>(channel);
    recording.video[c].clear();
    recording.video[c].shrink_to_fit();
    recording.frames_per_second[c].fill(0);
    if (channel == 0) {
        recording.audio.clear();
        recording.audio.shrink_to_fit();
    }
    switch (index.state) {
    case ChannelIndex::State::Unreadable:
        return;
    case ChannelIndex::State::NeedsScan:
        // The scan opens the file again and writes straight into the recording.
        Indexer(channel, path, diagnostics).scan_into(recording, name_second);
        return;
    case ChannelIndex::State::Indexed:
        break;
    }
    recording.video[c] = std::move(index.video);
    recording.frames_per_second[c] = index.frames_per_second;
    // Unlike the scan, this replaces end_second rather than raising it, and only when the index
    // saw a key frame.
    if (index.end_second >= 0) {
        recording.end_second = static_cast<std::uint8_t>(index.end_second);
    }
    if (channel == 0 && !index.audio.empty()) {
        recording.audio = std::move(index.audio);
    }
}

// Runs both steps in one call with a fresh scratch buffer, reporting to avi_diagnostic_stream.
void index_avi_recording(int channel, RecordingRecord& recording, const fs::path& path, int name_second) {
    std::ostream& out = avi_diagnostic_stream != nullptr ? *avi_diagnostic_stream : std::cerr;
    std::vector<std::uint8_t> scratch;
    apply_channel_index(channel, recording, path, name_second,
                        read_channel_index(channel, path, out, scratch), out);
}

} // namespace trevik
