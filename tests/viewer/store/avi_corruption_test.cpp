// Seeded truncations and byte flips of generated recordings: the indexer must never read outside
// a file, index a frame its slot cannot hold, or crash (run under the sanitizers as well).
#include "avi_indexer.h"
#include "store_test_support.h"

#include "avi_writer.h"
#include "card_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

namespace trevik {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> sample_recording(cardgen::AviIndexVariant variant, int channel) {
    cardgen::CardSpec plan;
    plan.fps = 5;
    plan.seconds = 4;
    plan.width = 32;
    plan.height = 32;
    plan.start_second = 3;
    const cardgen::CardTime start{2014, 3, 15, 9, 0, 3};
    auto source = cardgen::make_flat_source(channel, plan.width, plan.height, plan.coding);
    auto chunks = cardgen::recording_chunks(plan, channel, start, *source);
    for (auto& c : chunks) {
        if (c.fourcc == cardgen::kAudioChunk) {
            c.payload.resize(200); // small files mutate faster
        }
    }
    cardgen::AviStreamInfo info;
    info.width = plan.width;
    info.height = plan.height;
    info.fps = plan.fps;
    return cardgen::build_avi(chunks, info, variant);
}

void check_invariants(const RecordingRecord& r, int channel, std::uint64_t file_size) {
    const auto c = static_cast<std::size_t>(channel);
    std::int64_t counted = 0;
    for (std::int32_t n : r.frames_per_second[c]) {
        ASSERT_GE(n, 0);
        counted += n;
    }
    ASSERT_EQ(counted, r.frame_count(channel));
    for (const auto& f : r.video[c]) {
        ASSERT_LE(f.offset() + f.size, file_size);
        ASSERT_GE(f.size, min_video_frame_size);
        ASSERT_LE(f.size, max_video_frame_size);
        ASSERT_GE(f.time, 0);
        ASSERT_LT(f.time, 60 * 1000 + 65536);
    }
    for (const auto& a : r.audio) {
        ASSERT_LE(a.offset + a.size, file_size);
        ASSERT_LE(a.size, max_audio_chunk_size);
    }
    ASSERT_LE(r.end_second, 60);
    ASSERT_LE(r.name_second, 61);
}

TEST(AviCorruption, SeededTruncationsAndByteFlips) {
    std::ostringstream diagnostics;
    avi_diagnostic_stream = &diagnostics;
    testing::TempFolder folder;
    std::mt19937 random(0x7e51c0de);
    int runs = 0;
    int with_frames = 0;
    for (auto variant : {cardgen::AviIndexVariant::Idx1, cardgen::AviIndexVariant::NoIdx1,
                         cardgen::AviIndexVariant::Unfinished}) {
        const auto original = sample_recording(variant, 0);
        for (int i = 0; i < 1000; ++i) {
            auto bytes = original;
            const int mode = static_cast<int>(random() % 4);
            if (mode == 0 || mode == 3) {
                bytes.resize(random() % (bytes.size() + 1));
            }
            if (mode >= 1 && !bytes.empty()) {
                const int flips = 1 + static_cast<int>(random() % 8);
                for (int k = 0; k < flips; ++k) {
                    // Half of the flips land in the headers and the index, where sizes and offsets live.
                    std::size_t at = random() % bytes.size();
                    if (random() % 2 == 0) {
                        at = random() % 2 == 0
                                 ? random() % std::min<std::size_t>(bytes.size(), 600)
                                 : bytes.size() - 1 - random() % std::min<std::size_t>(bytes.size(), 800);
                    }
                    bytes[at] = static_cast<std::uint8_t>(
                        random() % 4 == 0 ? 0xff : bytes[at] ^ (1u << (random() % 8)));
                }
            }
            // A new file each time: rewriting one file in place makes some file systems flush it.
            const fs::path path = folder.path() / ("mutated" + std::to_string(runs) + ".avi");
            cardgen::write_file(path, bytes);
            for (int channel : {0, 2}) {
                RecordingRecord r;
                r.name_second = 3;
                index_avi_recording(channel, r, path, 3);
                check_invariants(r, channel, bytes.size());
                with_frames += r.frame_count(channel) > 0 ? 1 : 0;
                if (::testing::Test::HasFatalFailure()) {
                    avi_diagnostic_stream = &std::cerr;
                    FAIL() << "variant " << static_cast<int>(variant) << " run " << i;
                }
            }
            fs::remove(path);
            ++runs;
        }
    }
    avi_diagnostic_stream = &std::cerr;
    EXPECT_EQ(runs, 3000);
    // Damaged files still give what can be read of them, and the damage is reported.
    EXPECT_GT(with_frames, 1000);
    EXPECT_NE(diagnostics.str().find("skipped idx1 entry outside the file"), std::string::npos);
    EXPECT_NE(diagnostics.str().find("unknown FOURCC"), std::string::npos);
}

} // namespace
} // namespace trevik
