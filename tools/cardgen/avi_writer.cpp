/*
 * Builds a whole AVI file in memory as a byte vector: a RIFF header, an hdrl list with the main
 * header, a video stream and, when audio chunks are present, a mu-law audio stream, then JUNK so
 * that the movi list closes the fixed header area, then the media chunks in the given order, and
 * for the Idx1 variant an index whose flags words also carry each chunk's second and millisecond.
 * List sizes are written as zero and patched once their contents are known. For the Unfinished
 * variant the RIFF and movi sizes stay zero and the last payload is cut in half. write_avi saves
 * the bytes and returns the AviLayout that records where each part landed.
 */
#include "avi_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace cardgen {

namespace {

// Appends little-endian values to a borrowed vector, which must outlive the sink.
class ByteSink {
public:
    explicit ByteSink(std::vector<std::uint8_t>& out) : out_(out) {}
    // Byte by byte: GCC 12 misreports a range insert of four bytes as an overflow.
    void fourcc(const char* s) {
        // Reads exactly four characters, so every string passed must have at least four.
        for (int i = 0; i < 4; ++i) {
            out_.push_back(static_cast<std::uint8_t>(s[i]));
        }
    }
    void fourcc(const FourCc& f) { fourcc(f.data()); }
    void u8(std::uint8_t v) { out_.push_back(v); }
    // Takes a 32-bit value but keeps only its low 16 bits.
    void u16(std::uint32_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    // Low half first, so 0x12345678 is written as 78 56 34 12.
    void u32(std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    void bytes(const std::vector<std::uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    std::uint32_t pos() const { return static_cast<std::uint32_t>(out_.size()); }
    // Overwrites four bytes already written at the given offset. Callers reserve them with u32(0)
    // first.
    void patch_u32(std::uint32_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Matches "wb" chunks of any stream number.
bool is_audio(const FourCc& f) {
    return f[2] == 'w' && f[3] == 'b';
}
// Only the exact video chunk id counts as video; other ids are neither video nor audio.
bool is_video(const FourCc& f) {
    return f == kVideoChunk;
}

// Writes a 56-byte strh body: 4+4 for type and handler, 4+2+2+4 for flags, priority, language and
// initial frames, 4×7 for scale through sample size, and four 16-bit rectangle values.
void write_stream_header(ByteSink& s, const char* type, const char* handler, std::uint32_t scale,
                         std::uint32_t rate, std::uint32_t length, std::uint32_t buffer,
                         std::uint32_t sample_size, int width, int height) {
    s.fourcc("strh");
    s.u32(56);
    s.fourcc(type);
    // With no handler, four zero bytes take its place.
    if (handler) {
        s.fourcc(handler);
    } else {
        s.u32(0);
    }
    s.u32(0); // flags
    s.u16(0); // priority
    s.u16(0); // language
    s.u32(0); // initial frames
    s.u32(scale);
    s.u32(rate);
    s.u32(0); // start
    s.u32(length);
    s.u32(buffer);
    s.u32(0xffffffff); // quality: default
    s.u32(sample_size);
    s.u16(0);
    s.u16(0);
    s.u16(static_cast<std::uint32_t>(width));
    s.u16(static_cast<std::uint32_t>(height));
}

} // namespace

std::string to_string(const FourCc& fourcc) {
    return std::string(fourcc.begin(), fourcc.end());
}

std::vector<std::uint8_t> build_avi(const std::vector<AviChunk>& chunks, const AviStreamInfo& info,
                                    AviIndexVariant variant, AviLayout* layout) {
    std::uint32_t video_frames = 0;
    std::uint32_t audio_bytes = 0;
    std::uint32_t max_video = 0;
    std::uint32_t max_audio = 0;
    for (const AviChunk& c : chunks) {
        // Seconds must fit one byte and milliseconds two, because the idx1 flags word packs them.
        if (c.second < 0 || c.second > 255 || c.millisecond < 0 || c.millisecond > 0xffff) {
            throw std::invalid_argument("chunk time out of range");
        }
        const auto size = static_cast<std::uint32_t>(c.payload.size());
        if (is_video(c.fourcc)) {
            ++video_frames;
            max_video = std::max(max_video, size);
        } else if (is_audio(c.fourcc)) {
            audio_bytes += size;
            max_audio = std::max(max_audio, size);
        }
    }
    // Audio chunks with empty payloads still produce an audio stream.
    const bool with_audio =
        audio_bytes > 0 ||
        std::any_of(chunks.begin(), chunks.end(), [](const AviChunk& c) { return is_audio(c.fourcc); });
    const bool finished = variant != AviIndexVariant::Unfinished;
    // Clamped to at least 1 so that 1000000 / fps below never divides by zero. For example, fps 2
    // gives 500000 µs per frame.
    const std::uint32_t fps = static_cast<std::uint32_t>(std::max(1, info.fps));

    std::vector<std::uint8_t> out;
    ByteSink s(out);
    s.fourcc("RIFF");
    s.u32(0); // patched below for finished files
    s.fourcc("AVI ");

    const std::uint32_t hdrl = s.pos();
    s.fourcc("LIST");
    s.u32(0);
    s.fourcc("hdrl");
    s.fourcc("avih");
    s.u32(56);
    s.u32(1000000 / fps);                                                 // microseconds per frame
    s.u32(max_video * fps + static_cast<std::uint32_t>(info.audio_rate)); // max bytes per second
    s.u32(0);                                                             // padding granularity
    // 0x10 is set only when an idx1 follows. 0x100 is always set.
    s.u32((variant == AviIndexVariant::Idx1 ? 0x10u : 0u) | 0x100u);      // HASINDEX, ISINTERLEAVED
    s.u32(video_frames);
    s.u32(0); // initial frames
    s.u32(with_audio ? 2 : 1);
    s.u32(std::max(max_video, max_audio));
    s.u32(static_cast<std::uint32_t>(info.width));
    s.u32(static_cast<std::uint32_t>(info.height));
    s.zeros(16);

    const std::uint32_t vstrl = s.pos();
    s.fourcc("LIST");
    s.u32(0);
    s.fourcc("strl");
    write_stream_header(s, "vids", "H264", 1, fps, video_frames, max_video, 0, info.width, info.height);
    s.fourcc("strf");
    s.u32(40);
    s.u32(40); // BITMAPINFOHEADER
    s.u32(static_cast<std::uint32_t>(info.width));
    s.u32(static_cast<std::uint32_t>(info.height));
    s.u16(1);
    s.u16(24);
    s.fourcc("H264");
    // Image size is width × height × 3, so 32 × 32 gives 3072.
    s.u32(static_cast<std::uint32_t>(info.width * info.height * 3));
    s.zeros(16);
    // A list's size excludes its own "LIST" tag and size field, hence the 8.
    s.patch_u32(vstrl + 4, s.pos() - vstrl - 8);

    if (with_audio) {
        const std::uint32_t astrl = s.pos();
        s.fourcc("LIST");
        s.u32(0);
        s.fourcc("strl");
        // Scale 1 and rate audio_rate with sample size 1 make the length a byte count.
        write_stream_header(s, "auds", nullptr, 1, static_cast<std::uint32_t>(info.audio_rate), audio_bytes,
                            max_audio, 1, 0, 0);
        s.fourcc("strf");
        s.u32(18);
        s.u16(7); // WAVE_FORMAT_MULAW
        s.u16(1);
        s.u32(static_cast<std::uint32_t>(info.audio_rate));
        s.u32(static_cast<std::uint32_t>(info.audio_rate));
        s.u16(1);
        s.u16(8);
        s.u16(0);
        s.patch_u32(astrl + 4, s.pos() - astrl - 8);
    }
    s.patch_u32(hdrl + 4, s.pos() - hdrl - 8);

    // The "movi" list header takes the last 12 bytes of the header area, so its first media chunk
    // starts at 512, where the reader expects it; JUNK fills the gap.
    const std::uint32_t movi_list = kAviHeaderArea - 12;
    // The JUNK tag and size need 8 bytes before the movi list.
    if (s.pos() + 8 > movi_list) {
        throw std::invalid_argument("AVI headers do not fit in the 512-byte header area");
    }
    s.fourcc("JUNK");
    // The position is now at the size field, so this counts only the padding bytes after it.
    s.u32(movi_list - s.pos() - 4);
    s.zeros(movi_list - s.pos());

    AviLayout where;
    where.movi_list_offset = s.pos();
    s.fourcc("LIST");
    s.u32(0);
    s.fourcc("movi");
    where.first_chunk_offset = s.pos();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const AviChunk& c = chunks[i];
        where.chunk_offsets.push_back(s.pos());
        // The header states the full payload size even when the payload is cut below.
        s.fourcc(c.fourcc);
        s.u32(static_cast<std::uint32_t>(c.payload.size()));
        if (!finished && i + 1 == chunks.size()) {
            // Power lost while the last chunk was written: only part of its payload is there.
            out.insert(out.end(), c.payload.begin(), c.payload.begin() + c.payload.size() / 2);
        } else {
            s.bytes(c.payload);
        }
    }
    if (finished) {
        // Only finished files get a movi size; unfinished ones keep zero.
        s.patch_u32(where.movi_list_offset + 4, s.pos() - where.movi_list_offset - 8);
        // An odd-sized list is followed by a pad byte: readers round the size up to find idx1.
        if ((s.pos() - where.movi_list_offset) % 2 != 0) {
            s.u8(0);
        }
    }

    if (variant == AviIndexVariant::Idx1) {
        where.idx1_offset = s.pos();
        s.fourcc("idx1");
        // Each entry is 16 bytes: id, flags, offset and size.
        s.u32(static_cast<std::uint32_t>(16 * chunks.size()));
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const AviChunk& c = chunks[i];
            s.fourcc(c.fourcc);
            // The recorder keeps the time in the upper three bytes of the flags word.
            s.u8(c.key ? 0x10 : 0x00);
            s.u16(static_cast<std::uint32_t>(c.millisecond));
            s.u8(static_cast<std::uint8_t>(c.second));
            // The offset is counted from the start of the file to the chunk's header.
            s.u32(where.chunk_offsets[i]);
            s.u32(static_cast<std::uint32_t>(c.payload.size()));
        }
    }
    if (finished) {
        // The RIFF size excludes its own tag and size field.
        s.patch_u32(4, s.pos() - 8);
    }
    where.file_size = out.size();
    // The layout is optional; a null pointer only skips reporting it.
    if (layout) {
        *layout = std::move(where);
    }
    return out;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // trunc replaces any existing file. The stream is checked after close, so a failed flush also
    // throws.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

AviLayout write_avi(const std::filesystem::path& path, const std::vector<AviChunk>& chunks,
                    const AviStreamInfo& info, AviIndexVariant variant) {
    AviLayout layout;
    write_file(path, build_avi(chunks, info, variant, &layout));
    return layout;
}

} // namespace cardgen
