// Frame and audio indexes of one recording file, read from its "idx1" chunk or, when the file has
// none (a recording the recorder did not finish), by scanning its "movi" list.
#pragma once

#include "records.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <vector>

namespace trevik {

// Largest payloads the frame pump can deliver: one video slot and one audio slot.
inline constexpr std::uint32_t max_video_frame_size = 1048576;
inline constexpr std::uint32_t max_audio_chunk_size = 65536;
// Smallest video payload that holds a start code and a NAL header.
inline constexpr std::uint32_t min_video_frame_size = 5;
// Limits of the scan of a file without "idx1": one minute of frames.
inline constexpr std::size_t scan_frame_limit = 1800;

// Where the indexer writes its diagnostic lines; standard error unless redirected (tests, tools).
extern std::ostream* avi_diagnostic_stream;

// What one channel file's index chunk gives, read apart from the recording it belongs to, so that
// several files can be read at once.
struct ChannelIndex {
    enum class State {
        Unreadable, // cannot be opened, or no RIFF "AVI " file: the channel gets no frames
        NeedsScan,  // no index chunk: the media list is scanned when the index is applied
        Indexed,
    };
    State state = State::Unreadable;
    std::vector<FrameIndexEntry> video;
    std::array<std::int32_t, 60> frames_per_second{};
    int end_second = -1;                // one past the last key frame's second; -1 without key frames
    std::vector<AudioIndexEntry> audio; // channel 0 only
};

// Reads a channel file's header and index chunk; safe to call on several threads at once.
// Diagnostic lines go to diagnostics; scratch is working memory that a caller may keep for the next
// file.
ChannelIndex read_channel_index(int channel, const std::filesystem::path& path, std::ostream& diagnostics,
                                std::vector<std::uint8_t>& scratch);

// Puts what read_channel_index found into the recording, in place of what the channel held; a
// file without an index chunk is scanned here. The same as index_avi_recording for that file.
void apply_channel_index(int channel, RecordingRecord& recording, const std::filesystem::path& path,
                         int name_second, ChannelIndex&& index, std::ostream& diagnostics);

// Indexes one channel file of a recording: the channel's frame table, its per-second frame counts,
// the recording's start and end seconds and, for channel 0, the audio table. A file that cannot be
// read leaves the channel without frames.
void index_avi_recording(int channel, RecordingRecord& recording, const std::filesystem::path& path,
                         int name_second);

} // namespace trevik
