/*
 * Builds AVI bytes with build_avi from small synthetic chunk lists and reads them back with
 * parse_avi or by raw byte offset. The AviLayout out-parameter reports where the writer placed the
 * movi list, each chunk and the index, and the tests check that the reader finds the same places.
 * Each index variant is covered: Idx1, NoIdx1 and Unfinished, plus the limits on index times.
 */
#include "avi_test_reader.h"
#include "avi_writer.h"

#include <gtest/gtest.h>

using namespace cardgen;
using cardgen_test::AviFile;
using cardgen_test::parse_avi;

namespace {

// An H.264 Annex B start code 00 00 00 01, then the given NAL header byte, then 0x55 filler; size
// must be at least 5.
std::vector<std::uint8_t> fake_au(std::uint8_t nal_header, std::size_t size) {
    std::vector<std::uint8_t> au(size, 0x55);
    au[0] = au[1] = au[2] = 0;
    au[3] = 1;
    au[4] = nal_header;
    return au;
}

// Three seconds: a key frame (SPS first) and two more frames each, audio after each key frame.
std::vector<AviChunk> sample_chunks() {
    // Twelve chunks; key-frame payloads grow with the second (111, 112, 113 bytes), so both odd
    // and even sizes occur.
    std::vector<AviChunk> chunks;
    for (int s = 10; s < 13; ++s) {
        chunks.push_back({kVideoChunk, fake_au(0x67, 101 + s), true, s, 0});
        chunks.push_back({kAudioChunk, std::vector<std::uint8_t>(8000, 0xff), true, s, 0});
        chunks.push_back({kVideoChunk, fake_au(0x41, 30), false, s, 333});
        chunks.push_back({kVideoChunk, fake_au(0x01, 31), false, s, 666});
    }
    return chunks;
}

} // namespace

TEST(AviWriter, HeaderAreaPutsTheFirstMediaChunkAt512) {
    AviLayout layout;
    const AviFile f = parse_avi(build_avi(sample_chunks(), AviStreamInfo{}, AviIndexVariant::Idx1, &layout));
    ASSERT_TRUE(f.riff_ok);
    // The movi LIST header at 500 is 12 bytes long, so its first media chunk begins at 512.
    EXPECT_EQ(layout.movi_list_offset, 500u);
    EXPECT_EQ(layout.first_chunk_offset, 512u);
    EXPECT_EQ(f.movi_start, 512u);
    EXPECT_EQ(f.fourcc(12), "LIST");
    EXPECT_EQ(f.fourcc(20), "hdrl");
    EXPECT_EQ(f.fourcc(500), "LIST");
    EXPECT_EQ(f.fourcc(508), "movi");
    // The RIFF size counts everything after its own 8-byte header.
    EXPECT_EQ(f.u32(4), f.bytes.size() - 8);
    // The walk stops at the end of the movi list, where the index begins.
    EXPECT_EQ(f.walk_end, layout.idx1_offset);
    EXPECT_TRUE(f.has_idx1);
}

TEST(AviWriter, IndexEntriesCarryTimeOffsetAndSize) {
    const std::vector<AviChunk> chunks = sample_chunks();
    AviLayout layout;
    const AviFile f = parse_avi(build_avi(chunks, AviStreamInfo{}, AviIndexVariant::Idx1, &layout));
    ASSERT_EQ(f.index.size(), chunks.size());
    ASSERT_EQ(f.chunks.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.index[i].fourcc, to_string(chunks[i].fourcc));
        EXPECT_EQ(f.index[i].flags, chunks[i].key ? 0x10 : 0x00);
        EXPECT_EQ(f.index[i].second, chunks[i].second);
        EXPECT_EQ(f.index[i].millisecond, chunks[i].millisecond);
        EXPECT_EQ(f.index[i].offset, layout.chunk_offsets[i]);
        EXPECT_EQ(f.index[i].offset, f.chunks[i].offset);
        EXPECT_EQ(f.index[i].size, chunks[i].payload.size());
        EXPECT_EQ(f.payload(f.chunks[i]), chunks[i].payload);
    }
}

TEST(AviWriter, KeyFrameAtFiveAndAHalfSecondsHasTheRecordersFlagBytes) {
    // The layout comes from a first build and the checked bytes from a second identical one, so
    // this relies on build_avi producing the same bytes each time.
    const AviLayout layout = [] {
        AviLayout l;
        build_avi({{kVideoChunk, fake_au(0x67, 20), true, 5, 500}}, AviStreamInfo{}, AviIndexVariant::Idx1,
                  &l);
        return l;
    }();
    const std::vector<std::uint8_t> bytes =
        build_avi({{kVideoChunk, fake_au(0x67, 20), true, 5, 500}}, AviStreamInfo{}, AviIndexVariant::Idx1);
    // The +8 skips the idx1 chunk header; this is the only entry.
    const std::size_t entry = layout.idx1_offset + 8;
    EXPECT_EQ(bytes[entry + 4], 0x10);
    // Millisecond 500 is 0x01F4, stored little-endian as F4 01, then second 5 as one byte.
    EXPECT_EQ(bytes[entry + 5], 0xF4);
    EXPECT_EQ(bytes[entry + 6], 0x01);
    EXPECT_EQ(bytes[entry + 7], 0x05);
}

TEST(AviWriter, WithoutIndexTheMoviListRunsToTheEndOfTheFile) {
    const std::vector<AviChunk> chunks = sample_chunks();
    const AviFile f = parse_avi(build_avi(chunks, AviStreamInfo{}, AviIndexVariant::NoIdx1));
    EXPECT_FALSE(f.has_idx1);
    EXPECT_EQ(f.movi_start, 512u);
    EXPECT_EQ(f.walk_end, f.bytes.size());
    // The movi size counts from the "movi" id at 508 to the file end; rounding up to even, e.g.
    // 8001 to 8002, allows for a pad byte.
    EXPECT_EQ((f.u32(504) + 1) / 2 * 2, f.bytes.size() - 508); // movi size
    ASSERT_EQ(f.chunks.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(f.chunks[i].fourcc, to_string(chunks[i].fourcc));
        EXPECT_TRUE(f.chunks[i].complete);
    }
    const std::uint32_t movi_end = f.chunks.back().offset + 8 + f.chunks.back().size;
    EXPECT_EQ(movi_end + (movi_end % 2), f.bytes.size()); // pad byte after an odd-sized list
}

// The header walk stops at 508 since the movi size is 0, so movi_start stays 512 and the scan runs
// to the file end.
TEST(AviWriter, UnfinishedRecordingHasZeroSizesAndACutLastChunk) {
    const std::vector<AviChunk> chunks = sample_chunks();
    const AviFile f = parse_avi(build_avi(chunks, AviStreamInfo{}, AviIndexVariant::Unfinished));
    EXPECT_FALSE(f.has_idx1);
    EXPECT_EQ(f.u32(4), 0u);   // RIFF size
    EXPECT_EQ(f.u32(504), 0u); // movi size
    ASSERT_EQ(f.chunks.size(), chunks.size());
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(f.chunks[i].fourcc, to_string(chunks[i].fourcc));
        EXPECT_TRUE(f.chunks[i].complete);
    }
    EXPECT_FALSE(f.chunks.back().complete);
    EXPECT_EQ(f.chunks.back().size, chunks.back().payload.size());
    // The last header still states the full payload size, but the file ends before it.
    EXPECT_LT(f.bytes.size(), f.chunks.back().offset + 8 + f.chunks.back().size);
}

TEST(AviWriter, OddPayloadsAreNotPadded) {
    const std::vector<AviChunk> chunks{{kVideoChunk, fake_au(0x67, 21), true, 0, 0},
                                       {kVideoChunk, fake_au(0x41, 9), false, 0, 500}};
    AviLayout layout;
    build_avi(chunks, AviStreamInfo{}, AviIndexVariant::NoIdx1, &layout);
    // 512 + 8 + 21 = 541, an odd offset, proving no pad byte follows the 21-byte payload.
    EXPECT_EQ(layout.chunk_offsets[1], 512u + 8 + 21);
}

TEST(AviWriter, RejectsTimesThatDoNotFitTheIndex) {
    // Second 256 does not fit the one index byte for seconds; a negative millisecond is rejected
    // too.
    EXPECT_THROW(
        build_avi({{kVideoChunk, fake_au(0x67, 20), true, 256, 0}}, AviStreamInfo{}, AviIndexVariant::Idx1),
        std::invalid_argument);
    EXPECT_THROW(
        build_avi({{kVideoChunk, fake_au(0x67, 20), true, 0, -1}}, AviStreamInfo{}, AviIndexVariant::Idx1),
        std::invalid_argument);
}
