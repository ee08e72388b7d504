/*
 * Tests index_avi_recording against AVI files built by cardgen::write_avi, which writes them with
 * an idx1 index, without one, or cut off unfinished. Helpers build video and audio chunks shaped
 * like the recorder's. The fixture writes them to numbered files in a temporary folder and
 * captures the indexer's diagnostic stream. Some tests patch the written bytes at offsets taken
 * from the returned AviLayout before indexing. Each test then checks the RecordingRecord:
 * per-channel frame times, kinds, offsets and sizes, audio entries, per-second frame counts, name
 * and end seconds, and often the exact diagnostic text.
 */
#include "avi_indexer.h"
#include "store_test_support.h"

#include "avi_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace trevik {
namespace {

namespace fs = std::filesystem;
using cardgen::AviChunk;
using cardgen::AviIndexVariant;
using testing::TempFolder;

// Access units as the recorder writes them: a key frame begins with its sequence parameter set.
AviChunk key_frame(int second = 0, int millisecond = 0, std::size_t size = 24) {
    // Fills the payload with 0x11, then writes a four-byte start code 00 00 00 01 and, at byte 4,
    // the NAL header byte. Key frames default to 24 bytes and ordinary frames to 16, so sizes tell
    // them apart in the checks.
    std::vector<std::uint8_t> payload(size, 0x11);
    payload[0] = payload[1] = payload[2] = 0;
    payload[3] = 1;
    payload[4] = 0x67;
    // Marked key, and carrying the second and millisecond that the writer stores in the frame's
    // index entry.
    return AviChunk{cardgen::kVideoChunk, payload, true, second, millisecond};
}

// Built from key_frame, so it has the same start code and time fields; only the NAL header byte
// and the key flag differ.
AviChunk frame(int second = 0, int millisecond = 0, std::size_t size = 16) {
    AviChunk c = key_frame(second, millisecond, size);
    c.payload[4] = 0x41;
    c.key = false;
    return c;
}

// Audio chunks are never key and always carry millisecond 0, so their time comes from the second
// alone.
AviChunk audio(int second = 0, std::size_t size = 800) {
    return AviChunk{cardgen::kAudioChunk, std::vector<std::uint8_t>(size, 0xff), false, second, 0};
}

class AviIndexerTest : public ::testing::Test {
protected:
    // The indexer writes its lines to avi_diagnostic_stream; pointing it at a local buffer lets
    // tests compare the exact text, and TearDown must point it back at std::cerr before the buffer
    // is destroyed.
    void SetUp() override { avi_diagnostic_stream = &diagnostics; }
    void TearDown() override { avi_diagnostic_stream = &std::cerr; }

    // Each call takes the next numbered name, so one test can write several files without
    // overwriting them; the layout is copied out only when the caller asks for it.
    fs::path write(const std::vector<AviChunk>& chunks, AviIndexVariant variant,
                   cardgen::AviLayout* layout = nullptr) {
        const fs::path path = folder.path() / ("file" + std::to_string(files++) + ".avi");
        const auto written = cardgen::write_avi(path, chunks, {}, variant);
        if (layout != nullptr) {
            *layout = written;
        }
        return path;
    }

    static std::vector<std::uint8_t> read_bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Truncates and rewrites the whole file, so a patched byte vector fully replaces what the
    // writer produced.
    static void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Collects one channel's frame times in index order, the form most expectations compare
    // against.
    std::vector<std::int32_t> times(const RecordingRecord& r, int channel) {
        std::vector<std::int32_t> out;
        for (const auto& e : r.video[static_cast<std::size_t>(channel)]) {
            out.push_back(e.time);
        }
        return out;
    }

    TempFolder folder;
    std::ostringstream diagnostics;
    int files = 0;
};

TEST_F(AviIndexerTest, IndexEntryKeepsTheFrameTimeInItsFlagsWord) {
    cardgen::AviLayout layout;
    const auto path = write({key_frame(5, 500), frame(5, 533), frame(6, 0)}, AviIndexVariant::Idx1, &layout);
    const auto bytes = read_bytes(path);
    // The first index entry's flags word as the recorder writes it.
    ASSERT_GT(layout.idx1_offset, 0u);
    // idx1_offset points at the "idx1" mark; adding 8 skips the mark and its size word and reaches
    // the first 16-byte entry, whose flags word is at bytes 4 to 7.
    const std::size_t entry = layout.idx1_offset + 8;
    // The time of key_frame(5, 500) shows in the last three bytes: millisecond 500 is 0x01F4,
    // stored little-endian in bytes 5 and 6, and second 5 fills byte 7.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + entry + 4, bytes.begin() + entry + 8),
              (std::vector<std::uint8_t>{0x10, 0xF4, 0x01, 0x05}));

    RecordingRecord r;
    r.name_second = 5;
    index_avi_recording(1, r, path, 5);
    ASSERT_EQ(r.frame_count(1), 3);
    // Indexed times are second * 1000 + millisecond; frame(5, 533) gives 5 * 1000 + 533 = 5533.
    EXPECT_EQ(times(r, 1), (std::vector<std::int32_t>{5500, 5533, 6000}));
    EXPECT_EQ(r.video[1][0].kind, frame_kind_key);
    EXPECT_EQ(r.video[1][1].kind, 0u);
    // The stored offset skips the chunk's 8-byte header (mark and size word), so it points at the
    // payload.
    EXPECT_EQ(r.video[1][0].offset(), layout.chunk_offsets[0] + 8u);
    EXPECT_EQ(r.video[1][0].size, 24u);
    // Frames count in the second of the latest key frame.
    EXPECT_EQ(r.frames_per_second[1][5], 3);
    // The end second here is 6, the second of the last indexed frame, while the name second stays
    // at the 5 passed in.
    EXPECT_EQ(r.end_second, 6);
    EXPECT_EQ(r.name_second, 5);
    EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(AviIndexerTest, IndexSkipsEmptyEntriesAndOtherChannelsAudio) {
    cardgen::AviLayout layout;
    const auto path =
        write({key_frame(0), audio(0, 800), frame(0, 100), key_frame(1), audio(1, 600), frame(1, 500)},
              AviIndexVariant::Idx1, &layout);
    auto bytes = read_bytes(path);
    // Entry 2 (the first ordinary frame) claims size 0.
    const std::size_t entry2 = layout.idx1_offset + 8 + 2 * 16;
    // Bytes 12 to 15 of an entry are its size word; zeroing them leaves the entry pointing at a
    // real chunk of length 0.
    std::fill(bytes.begin() + entry2 + 12, bytes.begin() + entry2 + 16, 0);
    write_bytes(path, bytes);

    RecordingRecord front;
    // Channel 0 is the one that collects audio entries; the same file indexed as channel 1 below
    // gets none.
    index_avi_recording(0, front, path, 0);
    // The size-0 entry was frame(0, 100), so only the key frames at 0 and 1000 and the frame at
    // 1500 remain.
    EXPECT_EQ(times(front, 0), (std::vector<std::int32_t>{0, 1000, 1500}));
    ASSERT_EQ(front.audio_count(), 2);
    EXPECT_EQ(front.audio[0].time, 0);
    EXPECT_EQ(front.audio[0].size, 800u);
    // The first audio chunk is chunk 1 in write order; its offset also skips the 8-byte chunk
    // header.
    EXPECT_EQ(front.audio[0].offset, layout.chunk_offsets[1] + 8u);
    EXPECT_EQ(front.audio[1].time, 1000);

    RecordingRecord back;
    index_avi_recording(1, back, path, 0);
    EXPECT_EQ(back.frame_count(1), 3);
    EXPECT_EQ(back.audio_count(), 0);
}

TEST_F(AviIndexerTest, IndexEntriesThatCannotBeDeliveredAreSkipped) {
    cardgen::AviLayout layout;
    const auto path =
        write({key_frame(0), frame(0, 100), frame(0, 200), frame(0, 300), frame(0, 400), frame(0, 500)},
              AviIndexVariant::Idx1, &layout);
    auto bytes = read_bytes(path);
    // Writes v little-endian into four bytes, the byte order of every AVI size and offset word.
    auto patch_u32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const std::size_t entries = layout.idx1_offset + 8;
    patch_u32(entries + 1 * 16 + 8, 0xfffffff0u);               // offset beyond the file
    patch_u32(entries + 2 * 16 + 12, max_video_frame_size + 1); // larger than the frame slot
    patch_u32(entries + 3 * 16 + 12, 4);                        // too small for a NAL header
    // Byte 7 of an entry holds the frame's second, so 60 asks for a second that a minute does not
    // have.
    bytes[entries + 4 * 16 + 7] = 60;                           // a 61st second
    write_bytes(path, bytes);

    RecordingRecord r;
    index_avi_recording(2, r, path, 0);
    // Each patched entry fails a different check, so only the untouched entries 0 and 5 (times 0
    // and 500) survive, and each failure writes its own line.
    EXPECT_EQ(times(r, 2), (std::vector<std::int32_t>{0, 500}));
    const std::string lines = diagnostics.str();
    EXPECT_NE(lines.find("skipped idx1 entry outside the file"), std::string::npos) << lines;
    EXPECT_NE(lines.find("skipped idx1 video entry larger than its slot"), std::string::npos) << lines;
    EXPECT_NE(lines.find("skipped idx1 video entry too small"), std::string::npos) << lines;
    EXPECT_NE(lines.find("skipped idx1 video entry with a second above 59"), std::string::npos) << lines;
}

TEST_F(AviIndexerTest, AudioTableGrowsBeyondOneHundredTwentyEightChunks) {
    std::vector<AviChunk> chunks{key_frame(0)};
    for (int i = 0; i < 200; ++i) {
        chunks.push_back(audio(0, 40));
    }
    chunks.push_back(frame(0, 500));
    // 200 audio chunks exceed 128, and the count must come out whole both when read from the index
    // and when found by scanning.
    for (auto variant : {AviIndexVariant::Idx1, AviIndexVariant::NoIdx1}) {
        const auto path = write(chunks, variant);
        RecordingRecord r;
        index_avi_recording(0, r, path, 0);
        EXPECT_EQ(r.audio_count(), 200);
    }
}

TEST_F(AviIndexerTest, ScanDerivesFrameTimesFromTheKeyFrames) {
    const auto path =
        write({key_frame(), frame(), frame(), key_frame(), frame(), frame(), frame(), key_frame(), frame()},
              AviIndexVariant::NoIdx1);
    RecordingRecord r;
    r.name_second = 10;
    index_avi_recording(0, r, path, 10);
    // Without an index, times come from the key frames: three frames in second 10 are 1000 / 3
    // apart (10000, 10333, 10666), four in second 11 are 250 apart, and the final frame of the
    // file is dropped, leaving only the key frame at 12000.
    EXPECT_EQ(times(r, 0),
              (std::vector<std::int32_t>{10000, 10333, 10666, 11000, 11250, 11500, 11750, 12000}));
    EXPECT_EQ(r.video[0][0].kind, frame_kind_key);
    EXPECT_EQ(r.video[0][1].kind, frame_kind_scanned);
    std::array<std::int32_t, 60> counts{};
    counts[10] = 3;
    counts[11] = 4;
    counts[12] = 1;
    EXPECT_EQ(r.frames_per_second[0], counts);
    // The name second moves from the 10 passed in to 11, and the end second is 13, three seconds
    // after 10.
    EXPECT_EQ(r.name_second, 11);
    EXPECT_EQ(r.end_second, 13);
    std::string frames_line = "frames";
    for (int c : counts) {
        frames_line += " " + std::to_string(c);
    }
    // With no index the indexer reports the missing idx1, then all 60 per-second counts, then the
    // start and end seconds, in that order.
    EXPECT_EQ(diagnostics.str(),
              "Not found idx1 [" + path.string() + "]\n" + frames_line + "\nsecond start = 11, end = 13\n");
}

TEST_F(AviIndexerTest, ScanStopsAtASixtyFirstSecond) {
    std::vector<AviChunk> chunks;
    for (int s = 0; s < 61; ++s) {
        chunks.push_back(key_frame());
        chunks.push_back(frame());
    }
    const auto path = write(chunks, AviIndexVariant::NoIdx1);
    RecordingRecord r;
    index_avi_recording(1, r, path, 0);
    // A sixty-first key frame would start second 60; the scan reports the overflow and stops there
    // instead of counting past the 60-entry table.
    EXPECT_NE(diagnostics.str().find("secondGop overflow 60\n"), std::string::npos) << diagnostics.str();
    // 120 frames of seconds 0..59 were found; the last one is dropped.
    EXPECT_EQ(r.frame_count(1), 119);
    EXPECT_EQ(r.frames_per_second[1][59], 1);
    EXPECT_EQ(r.end_second, 60);
}

// A file with one key frame and one audio chunk: dropping the last frame leaves nothing, so the
// channel keeps neither frames nor audio.
TEST_F(AviIndexerTest, ScanOfASingleKeyFrameDropsTheChannel) {
    const auto path = write({key_frame(), audio()}, AviIndexVariant::NoIdx1);
    RecordingRecord r;
    r.name_second = 7;
    index_avi_recording(0, r, path, 7);
    EXPECT_EQ(r.frame_count(0), 0);
    EXPECT_EQ(r.audio_count(), 0);
    EXPECT_EQ(diagnostics.str(), "Not found idx1 [" + path.string() + "]\n2 under start = 7, end = 0\n");
}

TEST_F(AviIndexerTest, ScanLeavesOutFramesBeforeTheFirstKeyFrame) {
    const auto path = write({frame(), key_frame(), frame(), frame()}, AviIndexVariant::NoIdx1);
    RecordingRecord r;
    // The leading non-key frame comes before any key frame, so the scan reports it and counts from
    // the key frame that follows.
    index_avi_recording(0, r, path, 3);
    EXPECT_NE(diagnostics.str().find("secondGop minus -1\n"), std::string::npos);
    // The key frame and two frames are found; the last is dropped, and the two kept frames are
    // half a second apart (3000, 3500).
    EXPECT_EQ(times(r, 0), (std::vector<std::int32_t>{3000, 3500}));
}

TEST_F(AviIndexerTest, ForeignFirstChunkStartsTheSearchForTheKeyFrame) {
    AviChunk foreign{{'a', 'b', 'c', 'd'}, std::vector<std::uint8_t>(16, 0), false, 0, 0};
    cardgen::AviLayout layout;
    const auto path = write({foreign, key_frame(), frame(), frame(), key_frame(), frame()},
                            AviIndexVariant::NoIdx1, &layout);
    // The generated header fills the file up to 512; the key frame follows at 536 = 512 + 8-byte
    // header + 16-byte foreign payload.
    ASSERT_EQ(layout.chunk_offsets[0], 512u);
    ASSERT_EQ(layout.chunk_offsets[1], 536u);
    RecordingRecord r;
    index_avi_recording(0, r, path, 10);
    const std::string lines = diagnostics.str();
    // The unknown chunk's four mark bytes are printed in hex with its offset, then the SPS of the
    // next key frame is reported where the search found it.
    EXPECT_NE(lines.find("unknown FOURCC '61626364' offset = 512\nfound SPS offset = 536\n"),
              std::string::npos)
        << lines;
    // After the foreign chunk the times start one second past the 10 passed in: 11000, 11333 and
    // 11666, then 12000 for the next key frame, whose following frame is the dropped last one.
    EXPECT_EQ(times(r, 0), (std::vector<std::int32_t>{11000, 11333, 11666, 12000}));
    EXPECT_EQ(r.name_second, 12);
    EXPECT_EQ(r.end_second, 13);
}

TEST_F(AviIndexerTest, UnfinishedRecordingIsScannedUpToItsCutOffChunk) {
    std::vector<AviChunk> chunks;
    for (int s = 0; s < 3; ++s) {
        chunks.push_back(key_frame());
        chunks.push_back(audio());
        chunks.push_back(frame());
        chunks.push_back(frame());
    }
    const auto path = write(chunks, AviIndexVariant::Unfinished);
    RecordingRecord r;
    index_avi_recording(0, r, path, 20);
    // The cut-off last frame is not found; the frame before it is dropped.
    EXPECT_EQ(times(r, 0), (std::vector<std::int32_t>{20000, 20333, 20666, 21000, 21333, 21666, 22000}));
    EXPECT_EQ(r.audio_count(), 3);
    EXPECT_EQ(r.name_second, 21);
    EXPECT_EQ(r.end_second, 23);
}

TEST_F(AviIndexerTest, UnreadableFilesLeaveTheChannelEmpty) {
    const auto good = write({key_frame(0), frame(0, 500), key_frame(1)}, AviIndexVariant::Idx1);
    const auto not_avi = folder.write("not.avi", std::string(600, 'x'));
    const auto empty = folder.write("empty.avi");
    // A missing path, 600 bytes of text, an empty file and a directory each fail to index as an
    // AVI file.
    for (const auto& path : {folder.path() / "missing.avi", not_avi, empty, folder.path()}) {
        RecordingRecord r;
        // The channel is first filled from a good file, so the check after the bad file shows that
        // it clears what was there, not just that it adds nothing.
        index_avi_recording(0, r, good, 0);
        ASSERT_EQ(r.frame_count(0), 3);
        // A later file of the same channel replaces everything the earlier one left.
        index_avi_recording(0, r, path, 0);
        EXPECT_EQ(r.frame_count(0), 0) << path;
        EXPECT_EQ(r.frames_per_second[0][0], 0) << path;
    }
    // None of these unreadable inputs writes a diagnostic line.
    EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(AviIndexerTest, ReindexingAChannelCountsItsFramesOnce) {
    const auto path =
        write({key_frame(0), frame(0, 500), key_frame(1), frame(1, 500)}, AviIndexVariant::Idx1);
    RecordingRecord r;
    index_avi_recording(3, r, path, 0);
    // Indexing the same file twice must replace the first result, not add to it: 4 frames in total
    // and 2 in each second.
    index_avi_recording(3, r, path, 0);
    EXPECT_EQ(r.frame_count(3), 4);
    EXPECT_EQ(r.frames_per_second[3][0], 2);
    EXPECT_EQ(r.frames_per_second[3][1], 2);
}

} // namespace
} // namespace trevik
