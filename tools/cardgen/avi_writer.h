// Writer of recording AVI files laid out as the recorder writes them: RIFF "AVI ", a header list
// and JUNK within the first 512 bytes, the "movi" list whose first media chunk sits at offset 512,
// then "idx1" with each frame's time kept in the upper bytes of the flags word.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cardgen {

using FourCc = std::array<char, 4>;

inline constexpr FourCc kVideoChunk{'0', '0', 'd', 'b'};
inline constexpr FourCc kAudioChunk{'0', '1', 'w', 'b'};

// One media chunk of the "movi" list.
struct AviChunk {
    FourCc fourcc = kVideoChunk;
    std::vector<std::uint8_t> payload;
    bool key = false;    // index flag 0x10
    int second = 0;      // second within the minute, 0..59 (one byte in the index)
    int millisecond = 0; // millisecond within the second, 0..999 (two bytes in the index)
};

enum class AviIndexVariant {
    Idx1,       // complete file with "idx1" after the "movi" list
    NoIdx1,     // complete "movi" list, no "idx1": the reader has to scan
    Unfinished, // recording cut off: RIFF and "movi" sizes 0, no "idx1", last chunk cut short
};

struct AviStreamInfo {
    int width = 352;
    int height = 240;
    int fps = 30;
    int audio_rate = 8000; // G.711 mu-law, mono
};

// Where things are in a written file, for tests that check the structure.
struct AviLayout {
    std::uint32_t movi_list_offset = 0;       // offset of the "LIST" header of "movi"
    std::uint32_t first_chunk_offset = 0;     // offset of the first media chunk's header (512)
    std::vector<std::uint32_t> chunk_offsets; // header offset of every chunk written, in order
    std::uint32_t idx1_offset = 0;            // 0 when there is none
    std::uint64_t file_size = 0;
};

inline constexpr std::uint32_t kAviHeaderArea = 512;

// Builds the bytes of an AVI file. Media chunks carry no pad byte after an odd payload: the
// recorder's reader walks the "movi" list without padding. Throws std::invalid_argument for
// chunk times out of range or headers that do not fit the 512-byte header area.
std::vector<std::uint8_t> build_avi(const std::vector<AviChunk>& chunks, const AviStreamInfo& info,
                                    AviIndexVariant variant, AviLayout* layout = nullptr);

// Writes build_avi's bytes to a file; throws std::runtime_error when the file cannot be written.
AviLayout write_avi(const std::filesystem::path& path, const std::vector<AviChunk>& chunks,
                    const AviStreamInfo& info, AviIndexVariant variant);

// Writes bytes to a file (created or replaced); throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);

std::string to_string(const FourCc& fourcc);

} // namespace cardgen
