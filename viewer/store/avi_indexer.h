// Frame and audio indexes of one recording file, read from its "idx1" chunk or, when the file has
// none (a recording the recorder did not finish), by scanning its "movi" list.
#pragma once

#include "records.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>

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

// Indexes one channel file of a recording: the channel's frame table, its per-second frame counts,
// the recording's start and end seconds and, for channel 0, the audio table. A file that cannot be
// read leaves the channel without frames.
void index_avi_recording(int channel, RecordingRecord& recording, const std::filesystem::path& path,
                         int name_second);

} // namespace trevik
