/*
 * Writes one channel's backup as an AVI, with an optional SAMI subtitle file beside it. Start
 * makes the files and reserves the header area; Resume writes a provisional header and releases a
 * worker thread. The worker drains the queue that AddVideo and AddAudio fill, and lays each second
 * out as 30 video chunks plus one audio chunk every three seconds, through write_chunk, which
 * keeps the index in memory. Close stops the worker after its last drain, then writes the idx1
 * index and the final header, or removes both files when no video was written.
 */
#include "player/avi_file.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace nivora {

namespace {

// Frames held for one second; a frame beyond this count within the same second is dropped.
constexpr std::size_t kSecondSlots = 100;
// Room for more than one 24000-byte audio chunk, but write_audio_block only ever writes the first
// kAudioChunkBytes of it.
constexpr std::size_t kAudioAccumulatorBytes = 40000;
// One thirtieth of a second, so a frame's milliseconds divided by this give its chunk, 0 to 29
// (999 ms gives 29).
constexpr double kChunkMs = 33.333332;
// The index flag that video chunks marked as key frames carry; every other chunk carries 0.
constexpr std::uint32_t kIndexKeyFrame = 0x10;
// Where the JUNK filler ends: the movi list's "LIST", size and "movi" then take the last 12 bytes
// of the 2048-byte header.
constexpr std::uint32_t kJunkEnd = 2036;
// Gaps longer than the job's span (or than this, with no span) are not filled second by
// second: a frame with a wild time would otherwise write empty chunks up to the size limit.
constexpr std::int64_t kMaxGapSeconds = 3600;

// Little-endian writer over a caller's buffer. It never checks the buffer's end, so each caller
// sizes the buffer for exactly what it writes.
class ByteWriter {
public:
    explicit ByteWriter(std::uint8_t* out) : m_out(out) {}
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_out[m_pos++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void u16(std::uint16_t v) {
        m_out[m_pos++] = static_cast<std::uint8_t>(v);
        m_out[m_pos++] = static_cast<std::uint8_t>(v >> 8);
    }
    // The four characters go in their written order, because make_fourcc puts the first character
    // in the lowest byte.
    void fourcc(const char (&s)[5]) { u32(make_fourcc(s)); }
    void zeros(std::size_t n) {
        std::memset(m_out + m_pos, 0, n);
        m_pos += n;
    }
    std::size_t pos() const { return m_pos; }
    // Overwrites four bytes already written, without moving the position; used to fill in a list
    // size once its contents are known.
    void patch32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

private:
    std::uint8_t* m_out;
    std::size_t m_pos = 0;
};

std::string sami_time(const SystemTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

// One subtitle entry per second: the start is the second counted from the clip's first frame, in
// milliseconds (second 5 gives "Start=5000"), followed by the time, the frame count and whether
// sound arrived.
std::string sami_second_line(std::int64_t second, const SystemTime& t, int fps, bool audio) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "<SYNC Start=%lld000><P>%s<font color=#6699FF>  %02dFPS  Audio[%s]\r\n",
                  static_cast<long long>(second), sami_time(t).c_str(), fps, audio ? "Y" : "N");
    return buf;
}

// A stream over a descriptor handed over; null (the descriptor closed) when it cannot be made.
std::FILE* stream_of(plat::UniqueFd fd) {
    // Only when fdopen succeeds does the stream own the descriptor, so only then is it released
    // from the UniqueFd.
    std::FILE* stream = fd ? ::fdopen(fd.get(), "wb") : nullptr;
    if (stream != nullptr)
        fd.release();
    return stream;
}

// Flushes a finished stream to the medium and closes it; false when any of it fails.
bool close_flushed(std::FILE* stream) {
    // The stream is closed even when the flush or the fsync fails, so it is never left open; the
    // result is true only if all three steps succeed.
    const bool flushed = std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
    return std::fclose(stream) == 0 && flushed;
}

} // namespace

CAVIFile::CAVIFile(PostMessage post, std::uint64_t max_file_size)
    : m_post(std::move(post)), m_max_file_size(max_file_size) {}

CAVIFile::~CAVIFile() {
    Close();
}

bool CAVIFile::Start(const std::string& clip_base, bool temp_name, bool sami) {
    // A writer already running is finished or discarded first, so a Start on a busy writer never
    // mixes two files.
    Close();
    // A start that fails below keeps nothing, whatever an earlier file counted.
    m_video_chunks = 0;
    std::vector<std::string> extensions{temp_name ? "tmp" : "avi"};
    if (sami)
        extensions.emplace_back(temp_name ? "tmp2" : "smi");
    // With sami, extension 1 is the subtitle file; take(0) and take(1) below depend on that order.
    if (!m_files.make(clip_base, extensions))
        return false;
    m_file = stream_of(m_files.take(0));
    if (m_file == nullptr) {
        Close();
        return false;
    }
    // Zeros hold the header's place, so the first chunk lands at kHeaderBytes; Resume and
    // finish_file later overwrite them.
    const std::array<std::uint8_t, kHeaderBytes> zeros{};
    if (std::fwrite(zeros.data(), 1, zeros.size(), m_file) != zeros.size()) {
        Close();
        return false;
    }
    m_total = m_flushed_total = kHeaderBytes;
    m_finished = false;
    m_index.clear();
    m_tracks.clear();
    if (sami) {
        m_sami = stream_of(m_files.take(1));
        if (m_sami == nullptr) {
            Close();
            return false;
        }
        write_sami(
            "<SAMI>\r\n<HEAD>\r\n<TITLE> " + clip_base +
            " </TITLE>\r\n<STYLE TYPE=\"Text/css\">\r\n<!--\r\nP {margin-left: 29pt; margin-right: 29pt; "
            "font-size: 14pt;\r\n");
        write_sami("text-align: center; font-family: tahoma, arial, sans-serif;\r\nfont-weight: bold; color: "
                   "white; background-color: black;}\r\n");
        write_sami(".SUBTTL {Name: 'Subtitles'; SAMIType: CC;}\r\n-->\r\n</STYLE>\r\n</HEAD>\r\n<BODY>\r\n");
    }
    if (!m_queue.allocate()) {
        Close();
        return false;
    }
    // Both events are reset by hand, so a quit set by an earlier Close would otherwise end the new
    // worker at once.
    m_quit.reset();
    m_resume.reset();
    // The thread blocks in run until Resume or Close, so SetVideo and AddAudioTrack, which feed
    // the header, belong before Resume.
    m_thread = std::thread(&CAVIFile::run, this);
    return true;
}

void CAVIFile::SetVideo(int width, int height, double rate, std::uint32_t fourcc) {
    m_width = width;
    m_height = height;
    // A zero or negative rate would make the header's 1000000 / rate divide by zero, so 30 frames
    // a second is used instead.
    m_rate = rate > 0 ? rate : 30.0;
    m_fourcc = fourcc;
}

bool CAVIFile::AddAudioTrack(int format_tag, int channels, int sample_rate, int bits, int kbps) {
    // At most eight tracks, matching the "01wb" to "08wb" chunk ids that write_audio makes.
    if (static_cast<int>(m_tracks.size()) >= kMaxAudioTracks)
        return false;
    m_tracks.push_back({format_tag, channels, sample_rate, bits, kbps, 0, 0});
    return true;
}

void CAVIFile::SetJob(const SystemTime& first, const SystemTime& last, int channel) {
    m_first = first;
    m_last = last;
    m_channel = channel;
}

void CAVIFile::Resume() {
    if (m_file != nullptr) {
        // On the medium at once: a file cut short by a power cut then still reads as an AVI.
        const auto head = header_image(HeaderKind::provisional);
        // When any step fails, m_finished makes write_chunk refuse every later chunk, so nothing
        // goes after a header that is not on the medium.
        if (std::fseek(m_file, 0, SEEK_SET) != 0 ||
            std::fwrite(head.data(), 1, head.size(), m_file) != head.size() || std::fflush(m_file) != 0 ||
            ::fdatasync(::fileno(m_file)) != 0) {
            m_finished = true;
            if (m_post)
                m_post(WM_ZUR_BACKUP_ERROR, 0, 0);
        }
    }
    // Set even after a failure, so the worker still runs and drains the queue rather than leaving
    // it to fill.
    m_resume.set();
}

void CAVIFile::flush_written() {
    // Skips the flush when no chunk has been written since the last one, so an idle worker waking
    // every millisecond costs nothing.
    if (m_file == nullptr || m_total == m_flushed_total)
        return;
    // This hands the data to the system only; unlike close_flushed it does not fsync.
    std::fflush(m_file);
    // The subtitles of the seconds written go with them.
    if (m_sami != nullptr)
        std::fflush(m_sami);
    m_flushed_total = m_total;
}

bool CAVIFile::AddVideo(const BackupRecordHeader& header, const std::uint8_t* payload) {
    const bool kept = m_queue.push_video(header, payload);
    m_data.set();
    return kept;
}

bool CAVIFile::AddAudio(const BackupRecordHeader& header, const std::uint8_t* payload) {
    const bool kept = m_queue.push_audio(header, payload);
    if (kept)
        m_data.set();
    return kept;
}

void CAVIFile::write_sami(const std::string& line) {
    if (m_sami != nullptr)
        std::fwrite(line.data(), 1, line.size(), m_sami);
}

bool CAVIFile::write_chunk(std::uint32_t id, const std::uint8_t* data, std::uint32_t size,
                           std::uint32_t flags) {
    if (m_file == nullptr || m_finished)
        return false;
    // Room is kept for this chunk, for an index entry of 16 bytes for every chunk including this
    // one, and for 32 bytes more, so the final index always still fits under the limit.
    if (m_total + 16 * (m_index.size() + 1) + size + 32 > m_max_file_size) {
        // The file stays whole up to the last chunk; the host hears of it once.
        m_finished = true;
        if (m_post)
            m_post(WM_ZUR_BACKUP_ERROR, 0, 0);
        return false;
    }
    std::uint8_t head[8];
    ByteWriter w(head);
    w.u32(id);
    w.u32(size);
    const std::uint8_t pad = 0;
    // The position is set before every chunk because Resume moves it to the header; an odd size
    // takes one zero pad byte, as RIFF chunks must end on an even offset.
    const bool ok = std::fseek(m_file, static_cast<long>(m_total), SEEK_SET) == 0 &&
                    std::fwrite(head, 1, sizeof head, m_file) == sizeof head &&
                    (size == 0 || std::fwrite(data, 1, size, m_file) == size) &&
                    (size % 2 == 0 || std::fwrite(&pad, 1, 1, m_file) == 1);
    if (!ok) {
        m_finished = true;
        if (m_post)
            m_post(WM_ZUR_BACKUP_ERROR, 0, 0);
        return false;
    }
    // The offset recorded is that of the chunk's header, counted from the start of the file.
    m_index.push_back({id, flags, static_cast<std::uint32_t>(m_total), size});
    // Example: a 5-byte chunk advances the total by 8 + 5 + 1 = 14.
    m_total += 8 + size + (size % 2);
    return true;
}

bool CAVIFile::write_video(const std::uint8_t* data, std::uint32_t size, bool key) {
    // An empty chunk (size 0) is still one frame in the count and in the index, which is how
    // seconds get their 30 frames.
    if (!write_chunk(make_fourcc("00db"), data, size, key ? kIndexKeyFrame : 0))
        return false;
    ++m_video_chunks;
    return true;
}

bool CAVIFile::write_audio(int track, const std::uint8_t* data, std::uint32_t size) {
    if (track < 0 || track >= static_cast<int>(m_tracks.size()))
        return false;
    // "01wb" for the first track, up to "08wb".
    const char id[5] = {'0', static_cast<char>('1' + track), 'w', 'b', '\0'};
    if (!write_chunk(make_fourcc(id), data, size, 0))
        return false;
    m_tracks[static_cast<std::size_t>(track)].bytes += size;
    m_tracks[static_cast<std::size_t>(track)].chunks += 1;
    return true;
}

// State of the worker thread only; it lives in run and is touched by no other thread.
struct CAVIFile::Worker {
    struct Slot {
        std::vector<std::uint8_t> data;
        bool key = false;
        int ms = 0;
    };
    CAVIFile& file;
    // Slots keep their buffers between seconds, since keep swaps them with the incoming payload.
    std::vector<Slot> slots = std::vector<Slot>(kSecondSlots);
    std::size_t slot_count = 0;
    // Starts as silence, so a block written before enough sound has arrived is padded with
    // silence.
    std::vector<std::uint8_t> audio = std::vector<std::uint8_t>(kAudioAccumulatorBytes, kMulawSilence);
    // Three of these make 24000 bytes, as much as one audio block, so missing seconds keep the
    // sound as long as the pictures.
    std::vector<std::uint8_t> silence = std::vector<std::uint8_t>(kSilenceChunkBytes, kMulawSilence);
    std::size_t audio_fill = 0;
    bool audio_received = false;
    bool have_first = false;
    std::int64_t first_second = 0;
    std::int64_t current_second = 0;
    SystemTime last_when{};
    std::int64_t seconds_written = 0;
    std::int64_t seconds_missing = 0;

    // After the swap the caller's vector holds the slot's old buffer, which it reuses for the next
    // record it takes.
    void keep(std::size_t slot, const BackupRecordHeader& h, std::vector<std::uint8_t>& payload) {
        slots[slot].data.swap(payload);
        slots[slot].key = h.key != 0;
        slots[slot].ms = h.when.milliseconds;
        last_when = h.when;
    }

    void write_audio_block() {
        // Always a full kAudioChunkBytes, whatever has arrived, then the accumulator returns to
        // silence.
        file.write_audio(0, audio.data(), static_cast<std::uint32_t>(kAudioChunkBytes));
        std::fill(audio.begin(), audio.end(), kMulawSilence);
        audio_fill = 0;
        audio_received = false;
    }

    // The second in hand as exactly 30 chunks: each frame at the chunk its milliseconds fall in,
    // or the next free one; empty chunks elsewhere.
    int write_second() {
        // At most 30 frames can be placed; slots past the thirtieth are not written.
        const std::size_t n = std::min<std::size_t>(slot_count, kChunksPerSecond);
        std::size_t j = 0;
        for (int k = 0; k < kChunksPerSecond; ++k) {
            // Example: frames at 0, 10 and 500 ms take chunks 0, 1 (0 is already used) and 15. A
            // frame whose chunk is already past takes the next one, so frames left over when chunk
            // 29 is reached are not written.
            if (j < n && k >= static_cast<int>(slots[j].ms / kChunkMs)) {
                file.write_video(slots[j].data.data(), static_cast<std::uint32_t>(slots[j].data.size()),
                                 slots[j].key);
                ++j;
            } else {
                file.write_video(nullptr, 0, false);
            }
        }
        ++seconds_written;
        // Every third written second brings one audio block, so one block covers three seconds of
        // sound.
        if (seconds_written % 3 == 0 && !file.m_tracks.empty())
            write_audio_block();
        return static_cast<int>(n);
    }

    void video(const BackupRecordHeader& h, std::vector<std::uint8_t>& payload) {
        if (!have_first) {
            have_first = true;
            // The first frame fixes second zero for every later subtitle line.
            first_second = current_second = h.time;
            file.write_sami("<SYNC Start=0000><P>" + sami_time(h.when) + "\r\n");
            keep(0, h, payload);
            slot_count = 1;
            return;
        }
        if (h.time == current_second) {
            // A frame earlier in the second than the last one held throws the held frames away and
            // starts the second again from this frame.
            if (slot_count > 0 && h.when.milliseconds < slots[slot_count - 1].ms) {
                keep(0, h, payload); // the second starts again
                slot_count = 1;
            } else if (slot_count < kSecondSlots) {
                keep(slot_count++, h, payload);
            }
            return;
        }
        // The second in hand goes before the gap, so that its pictures keep their place in time.
        const int fps = write_second();
        // A frame from an earlier second also ends the second in hand, but starts the new one with
        // no gap filled.
        if (h.time > current_second) {
            // Example: in hand 10, frame at 13 gives two empty seconds, 11 and 12, unless the cap
            // from max_gap is smaller.
            const std::int64_t gap = std::min<std::int64_t>(h.time - current_second - 1, max_gap());
            for (std::int64_t s = 1; s <= gap; ++s) {
                for (int k = 0; k < kChunksPerSecond; ++k)
                    file.write_video(nullptr, 0, false);
                ++seconds_missing;
                // Counted apart from written seconds: every third missing second writes three
                // silence chunks.
                if (seconds_missing % 3 == 0 && !file.m_tracks.empty()) {
                    for (int i = 0; i < 3; ++i)
                        file.write_audio(0, silence.data(), static_cast<std::uint32_t>(silence.size()));
                }
                // Missing seconds repeat the time of the last frame kept, with 0 frames and no
                // sound.
                file.write_sami(sami_second_line(current_second + s - first_second, last_when, 0, false));
            }
        }
        // The line for the new second carries the frame count of the second just written and
        // whether sound came since the last audio block.
        file.write_sami(sami_second_line(h.time - first_second, h.when, fps, audio_received));
        keep(0, h, payload);
        slot_count = 1;
        current_second = h.time;
    }

    // Example: a job from 10:00:00 to 10:10:00 caps a gap at 600 seconds; a span of zero or less
    // uses kMaxGapSeconds.
    std::int64_t max_gap() const {
        const std::int64_t span = systemtime_to_time(file.m_last) - systemtime_to_time(file.m_first);
        return span > 0 ? span : kMaxGapSeconds;
    }

    void audio_record(const std::vector<std::uint8_t>& payload) {
        audio_received = true;
        // Once a full block's worth has arrived, more sound is dropped until the next block is
        // written; it still marks sound as received.
        if (audio_fill >= kAudioChunkBytes)
            return;
        // The copy is cut at the accumulator's end, so one record can fill it past
        // kAudioChunkBytes, but never past its size.
        const std::size_t n = std::min(payload.size(), audio.size() - audio_fill);
        std::copy_n(payload.begin(), n, audio.begin() + static_cast<std::ptrdiff_t>(audio_fill));
        audio_fill += n;
    }

    // At close: the second in hand and the sound received since the last audio chunk.
    void flush() {
        // The last second is written even when it holds fewer than 30 frames; write_second pads it
        // with empty chunks.
        if (slot_count > 0)
            write_second();
        if (audio_fill > 0 && !file.m_tracks.empty())
            file.write_audio(0, audio.data(),
                             static_cast<std::uint32_t>(std::min(audio_fill, kAudioChunkBytes)));
    }
};

void CAVIFile::run() {
    // wait_any gives the index of the event that woke it, 0 here being m_resume.
    if (plat::wait_any({&m_resume, &m_quit}, plat::kInfinite) != 0)
        return; // closed before it was ever resumed
    Worker worker{*this};
    BackupRecordHeader header;
    std::vector<std::uint8_t> payload;
    for (;;) {
        // Wakes for new data, or after 1 ms at most; 0 here means m_quit.
        const int woke = plat::wait_any({&m_quit, &m_data}, std::chrono::milliseconds(1));
        {
            // Held for the whole drain, so anyone holding drain_lock knows the worker is not
            // between taking and writing a record.
            std::lock_guard drain(m_drain_lock);
            for (;;) {
                std::this_thread::yield();
                if (!m_queue.take(header, payload))
                    break;
                if (header.type == 1)
                    worker.audio_record(payload);
                else
                    worker.video(header, payload);
            }
        }
        flush_written();
        // The quit test comes after the drain, so records queued before Close are still written.
        if (woke == 0)
            break;
    }
    // Runs after the loop and its last flush_written; Close's finish_file and close_flushed then
    // write it out.
    worker.flush();
}

std::array<std::uint8_t, CAVIFile::kHeaderBytes> CAVIFile::header_image(HeaderKind kind) const {
    std::array<std::uint8_t, kHeaderBytes> out{};
    ByteWriter w(out.data());
    const bool provisional = kind == HeaderKind::provisional;
    const bool index_written = kind == HeaderKind::with_index;
    // Counts are those of the frames written so far: none in the provisional header.
    const auto frames = provisional ? 0u : static_cast<std::uint32_t>(m_video_chunks);
    // The final file size includes the idx1 chunk's 8-byte header and 16 bytes per entry when the
    // index went out.
    const std::uint64_t file_size = m_total + (index_written ? 8 + 16 * m_index.size() : 0);
    // The provisional RIFF and movi lists reach to the size limit, so that a reader of a file cut
    // short takes every chunk it finds; the final ones end at the file's end.
    const std::uint32_t riff_size =
        provisional ? kProvisionalRiffSize : static_cast<std::uint32_t>(file_size - 8);
    w.fourcc("RIFF");
    w.u32(riff_size);
    w.fourcc("AVI ");
    w.fourcc("LIST");
    const std::size_t hdrl_size_at = w.pos();
    w.u32(0);
    w.fourcc("hdrl");
    w.fourcc("avih");
    w.u32(56);
    // Microseconds per frame: at 30 frames a second, 1000000 / 30 + 0.5 gives 33333.
    w.u32(static_cast<std::uint32_t>(1000000.0 / m_rate + 0.5));
    w.u32(0);
    w.u32(0);
    // Has an index, interleaved; without the index only interleaved (the provisional header too:
    // a file cut short has none).
    w.u32(index_written ? 0x110 : 0x100);
    w.u32(frames);
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(m_tracks.size() + 1));
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(m_width));
    w.u32(static_cast<std::uint32_t>(m_height));
    w.zeros(16);

    w.fourcc("LIST");
    // The strl list: "strl" (4), strh with its header (8 + 56) and strf with its header (8 + 40).
    w.u32(4 + 64 + 48);
    w.fourcc("strl");
    w.fourcc("strh");
    w.u32(56);
    w.fourcc("vids");
    w.u32(m_fourcc);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(1000000);
    // Rate over the scale of 1000000 above: 30.0 gives 30000000 / 1000000 = 30 frames a second.
    w.u32(static_cast<std::uint32_t>(m_rate * 1000000.0 + 0.5));
    w.u32(0);
    w.u32(frames);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.zeros(8);
    w.fourcc("strf");
    w.u32(40);
    w.u32(40);
    w.u32(static_cast<std::uint32_t>(m_width));
    w.u32(static_cast<std::uint32_t>(m_height));
    w.u16(1);
    w.u16(24);
    w.u32(m_fourcc);
    w.u32(static_cast<std::uint32_t>(m_width * m_height * 3));
    w.zeros(16);

    for (const AudioTrack& t : m_tracks) {
        // b is four times the block alignment. Example: 16-bit PCM mono gives 2, raised to 4,
        // times 4 is 16, halved to 8, so block alignment 2 and 8 * 16000 / 4 = 32000 bytes a
        // second.
        std::uint32_t b = static_cast<std::uint32_t>(t.channels * ((t.bits + 7) / 8));
        b = std::max<std::uint32_t>(b, 4);
        std::uint32_t bytes_per_second = 0;
        if (t.format_tag == 1) {
            b *= 4;
            if (t.channels == 1)
                b /= 2;
            bytes_per_second = b * static_cast<std::uint32_t>(t.sample_rate) / 4;
        } else {
            // Other formats take their rate from kbps: 64 kbps gives 64000 / 8 = 8000 bytes a
            // second.
            bytes_per_second = static_cast<std::uint32_t>(t.kbps) * 1000 / 8;
        }
        w.fourcc("LIST");
        w.u32(4 + 64 + 26);
        w.fourcc("strl");
        w.fourcc("strh");
        w.u32(56);
        w.fourcc("auds");
        w.u32(0);
        w.u32(0);
        w.u32(0);
        w.u32(0);
        w.u32(b / 4);
        w.u32(bytes_per_second);
        w.u32(0);
        // Length in blocks: bytes divided by the block alignment (b / 4).
        w.u32(provisional ? 0u : static_cast<std::uint32_t>(t.bytes * 4 / b));
        w.u32(0);
        w.u32(0xFFFFFFFFu);
        w.u32(b / 4);
        w.zeros(8);
        w.fourcc("strf");
        w.u32(18);
        w.u16(static_cast<std::uint16_t>(t.format_tag));
        w.u16(static_cast<std::uint16_t>(t.channels));
        w.u32(static_cast<std::uint32_t>(t.sample_rate));
        w.u32(bytes_per_second);
        w.u16(static_cast<std::uint16_t>(b / 4));
        w.u16(static_cast<std::uint16_t>(t.bits));
        w.u16(0);
    }
    // The hdrl size is known only now, after the stream lists; it counts from just after its own
    // size field.
    w.patch32(hdrl_size_at, static_cast<std::uint32_t>(w.pos() - hdrl_size_at - 4));
    w.fourcc("JUNK");
    // The filler's size field excludes its own eight header bytes, so the filler ends exactly at
    // kJunkEnd.
    w.u32(static_cast<std::uint32_t>(kJunkEnd - w.pos() - 4));
    w.zeros(kJunkEnd - w.pos());
    w.fourcc("LIST");
    // The movi list ends where the RIFF list ends (before the index, when there is one).
    w.u32(provisional ? riff_size + 8 - (kJunkEnd + 8) : static_cast<std::uint32_t>(m_total - kJunkEnd - 8));
    w.fourcc("movi");
    return out;
}

bool CAVIFile::finish_file() {
    bool index_written = false;
    if (std::fseek(m_file, static_cast<long>(m_total), SEEK_SET) == 0) {
        // The index goes right after the last chunk, at m_total; entries keep the order the chunks
        // were written in.
        std::vector<std::uint8_t> idx(8 + 16 * m_index.size());
        ByteWriter w(idx.data());
        w.fourcc("idx1");
        w.u32(static_cast<std::uint32_t>(16 * m_index.size()));
        for (const IndexEntry& e : m_index) {
            w.u32(e.id);
            w.u32(e.flags);
            w.u32(e.offset);
            w.u32(e.size);
        }
        index_written = std::fwrite(idx.data(), 1, idx.size(), m_file) == idx.size();
    }
    // The header only claims an index when the index was written in full.
    const auto head = header_image(index_written ? HeaderKind::with_index : HeaderKind::without_index);
    return std::fseek(m_file, 0, SEEK_SET) == 0 &&
           std::fwrite(head.data(), 1, head.size(), m_file) == head.size();
}

void CAVIFile::Close() {
    if (m_thread.joinable()) {
        m_quit.set();
        // Joining first means every chunk, and every write to m_index and m_total, is done before
        // the files are finished.
        m_thread.join();
    }
    // Released whether or not a file was made, so a failed Start also gives back its queue.
    m_queue.release();
    // Closed already (or never started): the files are no longer this writer's.
    if (!m_files.is_made())
        return;
    // A file with no video chunk is not kept, even if audio chunks were written.
    const bool keep = m_video_chunks > 0;
    bool written = true;
    if (m_file != nullptr) {
        // A kept file gets its index and header, then close_flushed; a discarded one is only
        // closed.
        written = !keep || finish_file();
        written = (keep ? close_flushed(m_file) : std::fclose(m_file) == 0) && written;
        m_file = nullptr;
    }
    if (m_sami != nullptr) {
        write_sami("</BODY>\r\n</SAMI>\r\n");
        // Its lines are written without a check each: a failed one is told by the stream's error.
        const bool sami_written = !std::ferror(m_sami);
        // A subtitle error leaves the AVI in place too, since written counts both files.
        written = (keep ? close_flushed(m_sami) : std::fclose(m_sami) == 0) && sami_written && written;
        m_sami = nullptr;
    }
    m_index.clear();
    if (!keep) {
        m_files.remove();
        return;
    }
    // A file not finished stays where it is, readable up to its last whole second, and an earlier
    // backup it would have replaced stays too.
    if (!written)
        m_files.leave();
    // put_in_place is tried only when both files were written; a failure there, or an unfinished
    // file, posts one error.
    if (!(written && m_files.put_in_place()) && m_post)
        m_post(WM_ZUR_BACKUP_ERROR, 0, 0);
}

} // namespace nivora
