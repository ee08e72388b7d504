// The AVI backup: each second laid out as 30 video chunks with the frames at their milliseconds,
// gaps filled with empty seconds, audio every three seconds, the SAMI lines, files made under their
// names from the start (removed when no video came, left readable when the writer is killed), the
// size limit, the errors a job posts, and the written files as another reader (libavformat) sees them.
#include "h264_writer.h"
#include "player/avi_file.h"
#include "player/avimaker.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nivora;
namespace fs = std::filesystem;

// 2013-07-04 15:29:03 UTC.
constexpr std::uint32_t kT0 = 1372951743;

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text(const fs::path& p) {
    const auto bytes = read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string fourcc(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at) + 4);
}

struct Chunk {
    std::string id;
    std::uint32_t size;
    std::size_t offset;
};

// The chunks of the movi list, in order.
std::vector<Chunk> movi_chunks(const std::vector<std::uint8_t>& b) {
    std::vector<Chunk> out;
    if (b.size() < 2048 || fourcc(b, 2036) != "LIST" || fourcc(b, 2044) != "movi")
        return out;
    const std::size_t end = 2044 + u32(b, 2040);
    std::size_t at = 2048;
    while (at + 8 <= end && at + 8 <= b.size()) {
        const std::uint32_t size = u32(b, at + 4);
        out.push_back({fourcc(b, at), size, at});
        at += 8 + size + (size % 2);
    }
    return out;
}

struct Posts {
    std::mutex lock;
    std::vector<std::tuple<int, std::uintptr_t, std::intptr_t>> list;
    CAVIFile::PostMessage post() {
        return [this](int m, std::uintptr_t w, std::intptr_t l) {
            std::lock_guard guard(lock);
            list.emplace_back(m, w, l);
        };
    }
    int count(int message) {
        std::lock_guard guard(lock);
        return static_cast<int>(std::count_if(list.begin(), list.end(),
                                              [&](const auto& p) { return std::get<0>(p) == message; }));
    }
};

BackupRecordHeader video_record(std::uint32_t t, int ms, bool key, std::size_t size) {
    BackupRecordHeader h;
    h.type = 0;
    h.time = static_cast<std::int32_t>(t);
    h.key = key ? 1 : 0;
    h.length = static_cast<std::int32_t>(size);
    time_to_systemtime(t, h.when);
    h.when.milliseconds = static_cast<std::uint16_t>(ms);
    return h;
}

class AviBackup : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("avi-backup-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A writer set up as a backup job sets up its channel files.
    void start_writer(CAVIFile& w, bool sami = true) {
        ASSERT_TRUE(w.Start((m_dir / "clip.").string(), false, sami));
        w.SetVideo(320, 240, 30.0, make_fourcc("H264"));
        w.AddAudioTrack(7, 1, 8000, 8, 64);
        SystemTime a, b;
        time_to_systemtime(kT0, a);
        time_to_systemtime(kT0 + 60, b);
        w.SetJob(a, b, 0);
        w.Resume();
    }

    fs::path m_dir;
};

TEST_F(AviBackup, ASecondOfTwelveFramesIsSpreadOverThirtyChunks) {
    CAVIFile w;
    start_writer(w);
    const std::vector<std::uint8_t> frame(100, 0xAB);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(w.AddVideo(video_record(kT0, i * 1000 / 12, i == 0, frame.size()), frame.data()));
    ASSERT_TRUE(w.AddVideo(video_record(kT0 + 1, 0, true, frame.size()), frame.data()));
    w.Close();

    const auto b = read_file(m_dir / "clip.avi");
    ASSERT_GT(b.size(), 2048u);
    const auto chunks = movi_chunks(b);
    std::vector<int> filled;
    int video = 0;
    for (const Chunk& c : chunks) {
        if (c.id != "00db")
            continue;
        if (c.size > 0 && video < 30)
            filled.push_back(video);
        ++video;
    }
    EXPECT_EQ(filled, (std::vector<int>{0, 2, 4, 7, 9, 12, 15, 17, 19, 22, 24, 27}));
    EXPECT_EQ(video, 60); // the second in hand is written at close
    EXPECT_EQ(w.video_chunks(), 60u);

    const std::string sami = read_text(m_dir / "clip.smi");
    EXPECT_EQ(sami.rfind("<SAMI>\r\n<HEAD>\r\n<TITLE> ", 0), 0u);
    EXPECT_NE(sami.find("<SYNC Start=0000><P>2013/07/04 15:29:03\r\n"), std::string::npos);
    EXPECT_NE(sami.find("<SYNC Start=1000><P>2013/07/04 15:29:04<font color=#6699FF>  12FPS  Audio[N]\r\n"),
              std::string::npos);
    EXPECT_EQ(sami.substr(sami.size() - 18), "</BODY>\r\n</SAMI>\r\n");
}

TEST_F(AviBackup, MissingSecondsAreEmptyAndAudioComesEveryThreeSeconds) {
    CAVIFile w;
    start_writer(w);
    const std::vector<std::uint8_t> frame(64, 0x11);
    const std::vector<std::uint8_t> sound(320, 0x55);
    ASSERT_TRUE(w.AddVideo(video_record(kT0, 0, true, frame.size()), frame.data()));
    BackupRecordHeader a;
    a.type = 1;
    a.length = static_cast<std::int32_t>(sound.size());
    ASSERT_TRUE(w.AddAudio(a, sound.data()));
    ASSERT_TRUE(w.AddVideo(video_record(kT0 + 3, 0, true, frame.size()), frame.data()));
    ASSERT_TRUE(w.AddVideo(video_record(kT0 + 4, 0, true, frame.size()), frame.data()));
    ASSERT_TRUE(w.AddVideo(video_record(kT0 + 5, 0, true, frame.size()), frame.data()));
    w.Close();

    const auto chunks = movi_chunks(read_file(m_dir / "clip.avi"));
    std::vector<int> video_sizes;
    std::vector<std::uint32_t> audio_sizes;
    for (const Chunk& c : chunks) {
        if (c.id == "00db")
            video_sizes.push_back(c.size > 0 ? 1 : 0);
        else if (c.id == "01wb")
            audio_sizes.push_back(c.size);
    }
    // Seconds 0, (1, 2 missing), 3, 4 and 5 at close: six seconds of 30 chunks.
    ASSERT_EQ(video_sizes.size(), 180u);
    for (int s = 1; s <= 2; ++s)
        for (int k = 0; k < 30; ++k)
            EXPECT_EQ(video_sizes[static_cast<std::size_t>(s * 30 + k)], 0);
    EXPECT_EQ(video_sizes[90], 1);
    // Third real second: one 24000-byte block (the 320 bytes received, then silence).
    ASSERT_FALSE(audio_sizes.empty());
    EXPECT_EQ(audio_sizes[0], 24000u);

    const std::string sami = read_text(m_dir / "clip.smi");
    EXPECT_NE(sami.find("<SYNC Start=1000><P>2013/07/04 15:29:03<font color=#6699FF>  00FPS  Audio[N]"),
              std::string::npos);
    EXPECT_NE(sami.find("<SYNC Start=2000><P>2013/07/04 15:29:03<font color=#6699FF>  00FPS  Audio[N]"),
              std::string::npos);
    EXPECT_NE(sami.find("<SYNC Start=3000><P>2013/07/04 15:29:06<font color=#6699FF>  01FPS  Audio[Y]"),
              std::string::npos);
}

TEST_F(AviBackup, AFileWithoutVideoIsRemovedWithItsSubtitlesAndSamiOffWritesNone) {
    {
        CAVIFile w;
        start_writer(w);
        // Being made, under their names.
        EXPECT_EQ(entries(m_dir), (std::vector<std::string>{"clip.avi", "clip.smi"}));
    }
    EXPECT_EQ(entries(m_dir), std::vector<std::string>{}); // nothing left

    CAVIFile w;
    start_writer(w, false);
    const std::vector<std::uint8_t> frame(64, 0x11);
    ASSERT_TRUE(w.AddVideo(video_record(kT0, 0, true, frame.size()), frame.data()));
    w.Close();
    EXPECT_EQ(entries(m_dir), std::vector<std::string>{"clip.avi"});
}

TEST_F(AviBackup, TheSizeLimitStopsWritingWithOneErrorAndAValidFile) {
    Posts posts;
    CAVIFile w(posts.post(), 2048 + 4000);
    start_writer(w, false);
    const std::vector<std::uint8_t> frame(1000, 0x22);
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 5; ++i)
            w.AddVideo(video_record(kT0 + s, i * 200, i == 0, frame.size()), frame.data());
    w.Close();
    EXPECT_EQ(posts.count(WM_ZUR_BACKUP_ERROR), 1);
    const auto b = read_file(m_dir / "clip.avi");
    EXPECT_LE(b.size(), 2048u + 4000u);
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    // The index follows the last chunk and covers every chunk.
    const auto chunks = movi_chunks(b);
    ASSERT_FALSE(chunks.empty());
    const std::size_t idx = chunks.back().offset + 8 + chunks.back().size + chunks.back().size % 2;
    ASSERT_EQ(fourcc(b, idx), "idx1");
    EXPECT_EQ(u32(b, idx + 4), 16 * chunks.size());
}

// A folder at the name is left as it is: the backup and its subtitles take the next free name
// together, and nothing is reported, for nothing failed.
TEST_F(AviBackup, AFolderAtTheNameIsLeftAloneAndTheBackupTakesTheNextName) {
    fs::create_directory(m_dir / "clip.avi");
    std::ofstream(m_dir / "clip (1).smi") << "another subtitle file";
    Posts posts;
    CAVIFile w(posts.post());
    start_writer(w);
    const std::vector<std::uint8_t> frame(64, 0x11);
    ASSERT_TRUE(w.AddVideo(video_record(kT0, 0, true, frame.size()), frame.data()));
    w.Close();
    EXPECT_EQ(posts.count(WM_ZUR_BACKUP_ERROR), 0);
    EXPECT_EQ(entries(m_dir),
              (std::vector<std::string>{"clip (1).smi", "clip (2).avi", "clip (2).smi", "clip.avi"}));
    EXPECT_TRUE(fs::is_directory(m_dir / "clip.avi"));
    EXPECT_TRUE(fs::is_empty(m_dir / "clip.avi"));
    EXPECT_EQ(read_text(m_dir / "clip (1).smi"), "another subtitle file");
    EXPECT_EQ(read_text(m_dir / "clip (2).avi").substr(0, 4), "RIFF");
    EXPECT_EQ(read_text(m_dir / "clip (2).smi").substr(0, 6), "<SAMI>");
}

// Literal bytes, little-endian, as a file format describes them.
struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& cc(const char (&s)[5]) {
        b.insert(b.end(), s, s + 4);
        return *this;
    }
    Bytes& d(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& w(std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// The 2048-byte header area of a 320 x 240 H.264 file at 30 frames per second with one mu-law
// track (8000 Hz, 8 bits, 64 kbit/s), given the counts and sizes that change.
std::vector<std::uint8_t> golden_header(std::uint32_t riff_size, std::uint32_t avih_flags,
                                        std::uint32_t video_frames, std::uint32_t audio_length,
                                        std::uint32_t movi_size) {
    Bytes h;
    h.cc("RIFF").d(riff_size).cc("AVI ");
    h.cc("LIST").d(294).cc("hdrl");
    h.cc("avih").d(56);
    h.d(33333).d(0).d(0).d(avih_flags).d(video_frames).d(0).d(2).d(0).d(320).d(240).zeros(16);
    h.cc("LIST").d(116).cc("strl");
    h.cc("strh").d(56).cc("vids").cc("H264").d(0).d(0).d(0).d(1000000).d(30000000).d(0).d(video_frames);
    h.d(0).d(0).d(0).zeros(8);
    h.cc("strf").d(40).d(40).d(320).d(240).w(1).w(24).cc("H264").d(230400).zeros(16);
    h.cc("LIST").d(94).cc("strl");
    h.cc("strh").d(56).cc("auds").d(0).d(0).d(0).d(0).d(1).d(8000).d(0).d(audio_length);
    h.d(0).d(0xFFFFFFFFu).d(1).zeros(8);
    h.cc("strf").d(18).w(7).w(1).d(8000).d(8000).w(1).w(8).w(0);
    EXPECT_EQ(h.b.size(), 314u);
    h.cc("JUNK").d(1714).zeros(1714);
    EXPECT_EQ(h.b.size(), 2036u);
    h.cc("LIST").d(movi_size).cc("movi");
    return h.b;
}

// Where two byte strings first differ, for a readable failure.
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i])
            return "offset " + std::to_string(i) + ": got " + std::to_string(got[i]) + ", want " +
                   std::to_string(want[i]);
    return got.size() == want.size() ? "" : "sizes differ";
}

struct IndexEntry {
    std::string id;
    std::uint32_t flags;
    std::uint32_t offset;
    std::uint32_t size;
};

std::vector<IndexEntry> idx1_entries(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::vector<IndexEntry> out;
    if (at + 8 > b.size() || fourcc(b, at) != "idx1")
        return out;
    const std::size_t end = at + 8 + u32(b, at + 4);
    for (std::size_t e = at + 8; e + 16 <= end && e + 16 <= b.size(); e += 16)
        out.push_back({fourcc(b, e), u32(b, e + 4), u32(b, e + 8), u32(b, e + 12)});
    return out;
}

TEST_F(AviBackup, HeaderIsProvisionalWhileWritingAndFinalWithItsIndexAtClose) {
    CAVIFile w;
    start_writer(w, false);
    // Resumed: the header area already describes the streams, with nothing counted yet.
    const auto provisional = read_file(m_dir / "clip.avi");
    ASSERT_EQ(provisional.size(), 2048u);
    const auto want_provisional = golden_header(4278185987u, 0x100, 0, 0, 4278183951u);
    EXPECT_EQ(provisional, want_provisional) << first_difference(provisional, want_provisional);

    // Second 0: a key frame at 0 ms and an odd-sized picture at 500 ms; seconds 1 and 2: a key
    // frame each. The third second brings the first audio block.
    const std::vector<std::uint8_t> key(100, 0x65);
    const std::vector<std::uint8_t> odd(51, 0x41);
    ASSERT_TRUE(w.AddVideo(video_record(kT0, 0, true, key.size()), key.data()));
    ASSERT_TRUE(w.AddVideo(video_record(kT0, 500, false, odd.size()), odd.data()));
    ASSERT_TRUE(w.AddVideo(video_record(kT0 + 1, 0, true, key.size()), key.data()));
    ASSERT_TRUE(w.AddVideo(video_record(kT0 + 2, 0, true, key.size()), key.data()));
    w.Close();

    const auto b = read_file(m_dir / "clip.avi");
    // 90 video chunks (3 of 100 bytes, one of 51 padded to 52, 86 empty) and one audio chunk of
    // 24000 bytes from 2048 to 27128, then the index of 91 entries.
    ASSERT_EQ(b.size(), 27128u + 8 + 91 * 16);
    const std::vector<std::uint8_t> head(b.begin(), b.begin() + 2048);
    const auto want = golden_header(28584, 0x110, 90, 24000, 25084);
    EXPECT_EQ(head, want) << first_difference(head, want);

    const auto index = idx1_entries(b, 27128);
    ASSERT_EQ(index.size(), 91u);
    const auto chunks = movi_chunks(b);
    ASSERT_EQ(chunks.size(), 91u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(index[i].id, chunks[i].id);
        EXPECT_EQ(index[i].offset, chunks[i].offset); // the file position of the chunk header
        EXPECT_EQ(index[i].size, chunks[i].size);
        // Only the key frames are flagged; empty chunks, the other picture and audio are not.
        const bool key_chunk = i == 0 || i == 30 || i == 60;
        EXPECT_EQ(index[i].flags, key_chunk ? 0x10u : 0u);
    }
    EXPECT_EQ(index[0].offset, 2048u);
    EXPECT_EQ(index[0].size, 100u);
    EXPECT_EQ(index[15].id, "00db");
    EXPECT_EQ(index[15].offset, 2268u);
    EXPECT_EQ(index[15].size, 51u);
    EXPECT_EQ(index[16].offset, 2328u); // after the pad byte
    EXPECT_EQ(index[30].offset, 2440u);
    EXPECT_EQ(index[90].id, "01wb");
    EXPECT_EQ(index[90].offset, 3120u);
    EXPECT_EQ(index[90].size, 24000u);
    EXPECT_EQ(b[2268 + 8 + 51], 0); // the pad byte
}

TEST_F(AviBackup, AGapOfFourSecondsWritesThreeSilenceChunksAfterTheThirdMissingSecond) {
    CAVIFile w;
    start_writer(w, false);
    const std::vector<std::uint8_t> frame(64, 0x11);
    ASSERT_TRUE(w.AddVideo(video_record(kT0, 0, true, frame.size()), frame.data()));
    ASSERT_TRUE(w.AddVideo(video_record(kT0 + 5, 0, true, frame.size()), frame.data()));
    w.Close();

    const auto b = read_file(m_dir / "clip.avi");
    const auto chunks = movi_chunks(b);
    // Second 0, the missing seconds 1 to 4, and second 5 at close: 180 video chunks; the third
    // missing second is followed by three 8000-byte chunks of mu-law silence.
    std::vector<std::size_t> audio_at;
    std::size_t video = 0;
    for (const Chunk& c : chunks) {
        if (c.id == "00db") {
            ++video;
            continue;
        }
        ASSERT_EQ(c.id, "01wb");
        audio_at.push_back(video);
        EXPECT_EQ(c.size, 8000u);
        const auto first = b.begin() + static_cast<std::ptrdiff_t>(c.offset + 8);
        EXPECT_TRUE(std::all_of(first, first + 8000, [](std::uint8_t x) { return x == 0x7F; }));
    }
    EXPECT_EQ(video, 180u);
    EXPECT_EQ(audio_at, (std::vector<std::size_t>{120, 120, 120}));
    // The audio stream's length counts the silence.
    EXPECT_EQ(u32(b, 224 + 8 + 32), 24000u);
}

// Complete chunks of the movi list as far as the bytes reach (a file still being written).
std::size_t whole_video_chunks(const std::vector<std::uint8_t>& b) {
    std::size_t n = 0;
    for (const Chunk& c : movi_chunks(b))
        if (c.id == "00db" && c.offset + 8 + c.size <= b.size())
            ++n;
    return n;
}

// Opens a written file with libavformat and counts its packets.
struct AvFile {
    AVFormatContext* ctx = nullptr;
    explicit AvFile(const fs::path& p) {
        if (avformat_open_input(&ctx, p.c_str(), nullptr, nullptr) == 0 &&
            avformat_find_stream_info(ctx, nullptr) < 0)
            avformat_close_input(&ctx);
    }
    ~AvFile() {
        if (ctx)
            avformat_close_input(&ctx);
    }
    const AVStream* stream(AVMediaType type) const {
        for (unsigned i = 0; i < ctx->nb_streams; ++i)
            if (ctx->streams[i]->codecpar->codec_type == type)
                return ctx->streams[i];
        return nullptr;
    }
    int nonempty_packets(int stream_index) {
        av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BACKWARD);
        AVPacket* pkt = av_packet_alloc();
        int n = 0;
        while (av_read_frame(ctx, pkt) >= 0) {
            if (pkt->stream_index == stream_index && pkt->size > 0)
                ++n;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        return n;
    }
};

TEST_F(AviBackup, AJobWritesOneReadableFilePerChannelFromItsFirstKeyFrame) {
    Posts posts;
    CAvimaker job(posts.post());
    job.Start(kT0, kT0 + 4, m_dir, 0, false, false);
    cardgen::H264Writer front(320, 240);
    cardgen::H264Writer rear(176, 144);
    const std::vector<std::uint8_t> sound(320, 0xFF);
    int front_frames = 0;
    int rear_frames = 0;
    // Channel 1 begins with P pictures: they are skipped until its first key frame.
    rear.key_frame(cardgen::YuvColour::from_rgb(0, 0, 255));
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 10; ++i) {
            const std::uint32_t t = kT0 + static_cast<std::uint32_t>(s);
            const bool key = i == 0;
            const auto f =
                key ? front.key_frame(cardgen::YuvColour::from_rgb(200, 40, 40)) : front.p_skip_frame(true);
            job.AddFrame(0, static_cast<std::int32_t>(t), i * 100, f.data(),
                         static_cast<std::int32_t>(f.size()), false, key);
            ++front_frames;
            const bool rear_key = key && s >= 1;
            const auto r =
                rear_key ? rear.key_frame(cardgen::YuvColour::from_rgb(0, 0, 255)) : rear.p_skip_frame(true);
            job.AddFrame(1, static_cast<std::int32_t>(t), i * 100, r.data(),
                         static_cast<std::int32_t>(r.size()), false, rear_key);
            if (s >= 1)
                ++rear_frames;
            for (int a = 0; a < 2; ++a)
                job.AddFrame(0, static_cast<std::int32_t>(t), i * 100, sound.data(), 320, true, false);
        }
    }
    // A channel that never sees a key frame gets no file.
    const std::vector<std::uint8_t> p(16, 0x01);
    job.AddFrame(2, static_cast<std::int32_t>(kT0), 0, p.data(), 16, false, false);
    job.Stop();

    EXPECT_GE(posts.count(WM_ZUR_BACKUP_PROGRESS), 3);
    const fs::path ch1 = m_dir / "[CH01]15_29_03.avi";
    const fs::path ch2 = m_dir / "[CH02]15_29_03.avi";
    ASSERT_TRUE(fs::exists(ch1));
    ASSERT_TRUE(fs::exists(ch2));
    EXPECT_TRUE(fs::exists(m_dir / "[CH01]15_29_03.smi"));
    EXPECT_FALSE(fs::exists(m_dir / "[CH03]15_29_03.avi"));

    AvFile one(ch1);
    ASSERT_NE(one.ctx, nullptr);
    const AVStream* v = one.stream(AVMEDIA_TYPE_VIDEO);
    const AVStream* a = one.stream(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(v->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(v->codecpar->width, 320);
    EXPECT_EQ(v->codecpar->height, 240);
    EXPECT_EQ(av_q2d(v->avg_frame_rate), 30.0);
    EXPECT_EQ(a->codecpar->codec_id, AV_CODEC_ID_PCM_MULAW);
    EXPECT_EQ(a->codecpar->sample_rate, 8000);
    EXPECT_EQ(one.nonempty_packets(v->index), front_frames);

    AvFile two(ch2);
    ASSERT_NE(two.ctx, nullptr);
    const AVStream* v2 = two.stream(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->codecpar->width, 176);
    EXPECT_EQ(two.nonempty_packets(v2->index), rear_frames);
}

} // namespace

namespace {

TEST_F(AviBackup, AFileStillBeingWrittenOrCutShortReadsAsAnAvi) {
    CAVIFile w;
    start_writer(w, false);
    cardgen::H264Writer camera(320, 240);
    const auto key = camera.key_frame(cardgen::YuvColour::from_rgb(200, 40, 40));
    const auto p = camera.p_skip_frame(true);
    // Seconds 0 and 1 of 10 pictures each; the first picture of second 2 makes the worker write
    // second 1 out.
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 10; ++i) {
            const auto& f = i == 0 ? key : p;
            ASSERT_TRUE(w.AddVideo(
                video_record(kT0 + static_cast<std::uint32_t>(s), i * 100, i == 0, f.size()), f.data()));
        }
    ASSERT_TRUE(w.AddVideo(video_record(kT0 + 2, 0, true, key.size()), key.data()));

    // Wait (generously) until both whole seconds are on disk; the writer is still open.
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        bytes = read_file(m_dir / "clip.avi");
        if (whole_video_chunks(bytes) >= 60)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(whole_video_chunks(bytes), 60u);
    const auto write = [&](const fs::path& path, std::size_t size) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    };
    write(m_dir / "in-progress.avi", bytes.size());
    // As a crash would leave it: cut inside the last picture.
    const auto chunks = movi_chunks(bytes);
    std::size_t last_picture = 0;
    for (const Chunk& c : chunks)
        if (c.id == "00db" && c.size > 0)
            last_picture = c.offset;
    write(m_dir / "cut.avi", last_picture + 12);

    // Every whole picture is read; the one cut short may come as a short packet of its own.
    struct Case {
        const char* name;
        int fewest;
        int most;
    };
    for (const auto& [name, fewest, most] : {Case{"in-progress.avi", 20, 20}, Case{"cut.avi", 19, 20}}) {
        SCOPED_TRACE(name);
        AvFile file(m_dir / name);
        ASSERT_NE(file.ctx, nullptr);
        const AVStream* v = file.stream(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codecpar->codec_id, AV_CODEC_ID_H264);
        EXPECT_EQ(v->codecpar->width, 320);
        EXPECT_EQ(v->codecpar->height, 240);
        EXPECT_NE(file.stream(AVMEDIA_TYPE_AUDIO), nullptr);
        const int pictures = file.nonempty_packets(v->index);
        EXPECT_GE(pictures, fewest);
        EXPECT_LE(pictures, most);
    }
    w.Close();
    const auto closed = read_file(m_dir / "clip.avi");
    EXPECT_EQ(u32(closed, 4), closed.size() - 8);
}

// Seconds 0 and 1 of 10 pictures each, and the first picture of second 2 (which makes the worker
// write second 1 out), into a writer started for base with subtitles. False when a step fails.
bool write_two_seconds(CAVIFile& w, const std::string& base) {
    if (!w.Start(base, false, true))
        return false;
    w.SetVideo(320, 240, 30.0, make_fourcc("H264"));
    w.AddAudioTrack(7, 1, 8000, 8, 64);
    SystemTime first, last;
    time_to_systemtime(kT0, first);
    time_to_systemtime(kT0 + 60, last);
    w.SetJob(first, last, 0);
    w.Resume();
    cardgen::H264Writer camera(320, 240);
    const auto key = camera.key_frame(cardgen::YuvColour::from_rgb(200, 40, 40));
    const auto p = camera.p_skip_frame(true);
    bool ok = true;
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 10; ++i) {
            const auto& f = i == 0 ? key : p;
            ok =
                ok && w.AddVideo(video_record(kT0 + static_cast<std::uint32_t>(s), i * 100, i == 0, f.size()),
                                 f.data());
        }
    return ok && w.AddVideo(video_record(kT0 + 2, 0, true, key.size()), key.data());
}

// A backup cut short: its writer runs in a child process that is killed (SIGKILL) once two whole
// seconds are on disk. What it leaves is where the user looks, and plays up to that second; an
// earlier backup of the user's of that name is left as it was. A finished backup of the name then
// replaces the earlier one, as a backup of a name always has, and the one cut short stays.
struct KilledCase {
    const char* name;
    bool earlier;                        // the user's own earlier backup is at the names
    std::vector<std::string> after_kill; // the folder after the kill
    const char* killed;                  // the video left by the backup cut short
    std::vector<std::string> after_next; // the folder after a finished backup of the name
};

void PrintTo(const KilledCase& c, std::ostream* os) {
    *os << c.name;
}

const KilledCase kKilled[] = {
    {"IntoAFolderWithoutIt", false, {"clip.avi", "clip.smi"}, "clip.avi", {"clip.avi", "clip.smi"}},
    {"BesideAnEarlierBackupOfTheUsers",
     true,
     {"clip (1).avi", "clip (1).smi", "clip.avi", "clip.smi"},
     "clip (1).avi",
     {"clip (1).avi", "clip (1).smi", "clip.avi", "clip.smi"}},
};

class AviBackupKilled : public AviBackup, public testing::WithParamInterface<KilledCase> {};

TEST_P(AviBackupKilled, LeavesAVisibleFilePlayableToItsLastWholeSecond) {
    const KilledCase& c = GetParam();
    if (c.earlier) {
        std::ofstream(m_dir / "clip.avi") << "the earlier backup";
        std::ofstream(m_dir / "clip.smi") << "the earlier subtitles";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CAVIFile w;
        if (!write_two_seconds(w, (m_dir / "clip.").string()))
            ::_exit(1);
        for (;;)
            ::pause();
    }
    // Wait (generously) until some file in the folder holds both whole seconds, then kill.
    bool written = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!written && std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : fs::directory_iterator(m_dir))
            written = written || whole_video_chunks(read_file(e.path())) >= 60;
        if (!written)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
    ASSERT_TRUE(written) << "two seconds never reached the disk";

    EXPECT_EQ(entries(m_dir), c.after_kill);
    {
        AvFile file(m_dir / c.killed);
        ASSERT_NE(file.ctx, nullptr);
        const AVStream* v = file.stream(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codecpar->codec_id, AV_CODEC_ID_H264);
        EXPECT_EQ(v->codecpar->width, 320);
        EXPECT_EQ(file.nonempty_packets(v->index), 20);
    }
    // The subtitles of the seconds written are there too.
    const std::string sami = read_text(fs::path(m_dir / c.killed).replace_extension(".smi"));
    EXPECT_EQ(sami.rfind("<SAMI>", 0), 0u);
    EXPECT_NE(sami.find("<SYNC Start=1000><P>2013/07/04 15:29:04"), std::string::npos);
    if (c.earlier) {
        EXPECT_EQ(read_text(m_dir / "clip.avi"), "the earlier backup");
        EXPECT_EQ(read_text(m_dir / "clip.smi"), "the earlier subtitles");
    }

    Posts posts;
    {
        CAVIFile w(posts.post());
        ASSERT_TRUE(write_two_seconds(w, (m_dir / "clip.").string()));
    }
    EXPECT_EQ(posts.count(WM_ZUR_BACKUP_ERROR), 0);
    EXPECT_EQ(entries(m_dir), c.after_next);
    const auto finished = read_file(m_dir / "clip.avi");
    ASSERT_GT(finished.size(), 8u);
    EXPECT_EQ(u32(finished, 4), finished.size() - 8); // the final header: the file's own length
    EXPECT_EQ(read_text(m_dir / "clip.smi").substr(read_text(m_dir / "clip.smi").size() - 18),
              "</BODY>\r\n</SAMI>\r\n");
    if (c.earlier) {
        EXPECT_EQ(whole_video_chunks(read_file(m_dir / c.killed)), 60u); // the one cut short, as it was
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AviBackupKilled, testing::ValuesIn(kKilled),
                         [](const testing::TestParamInfo<KilledCase>& info) {
                             return std::string(info.param.name);
                         });

// A good backup posts no error, counted once its job (or writer) is gone, however it was ended.
struct GoneCase {
    const char* name;
    int pictures; // in the file written
    std::function<void(const CAVIFile::PostMessage&, const fs::path&)> back_up;
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

// A job of two seconds of channel 1; stop says whether it is stopped before it is destroyed.
void job_of_two_seconds(const CAVIFile::PostMessage& post, const fs::path& folder, bool stop) {
    CAvimaker job(post);
    job.Start(kT0, kT0 + 2, folder, 0, false, false);
    cardgen::H264Writer camera(320, 240);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 10; ++i) {
            const auto f = i == 0 ? camera.key_frame(cardgen::YuvColour::from_rgb(0, 200, 0))
                                  : camera.p_skip_frame(true);
            job.AddFrame(0, static_cast<std::int32_t>(kT0 + static_cast<std::uint32_t>(s)), i * 100, f.data(),
                         static_cast<std::int32_t>(f.size()), false, i == 0);
        }
    if (stop)
        job.Stop();
}

const GoneCase kGone[] = {
    {"AJobStoppedThenDestroyed", 20,
     [](const CAVIFile::PostMessage& post, const fs::path& folder) {
         job_of_two_seconds(post, folder, true);
     }},
    {"AJobDestroyedRunning", 20,
     [](const CAVIFile::PostMessage& post, const fs::path& folder) {
         job_of_two_seconds(post, folder, false);
     }},
    {"AWriterClosedTwiceThenDestroyed", 21,
     [](const CAVIFile::PostMessage& post, const fs::path& folder) {
         CAVIFile w(post);
         write_two_seconds(w, (folder / "[CH01]15_29_03.").string());
         w.Close();
         w.Close();
     }},
};

class AviBackupGone : public AviBackup, public testing::WithParamInterface<GoneCase> {};

TEST_P(AviBackupGone, AGoodBackupPostsNoError) {
    Posts posts;
    GetParam().back_up(posts.post(), m_dir);
    EXPECT_EQ(posts.count(WM_ZUR_BACKUP_ERROR), 0);
    EXPECT_EQ(entries(m_dir), (std::vector<std::string>{"[CH01]15_29_03.avi", "[CH01]15_29_03.smi"}));
    AvFile file(m_dir / "[CH01]15_29_03.avi");
    ASSERT_NE(file.ctx, nullptr);
    const AVStream* v = file.stream(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(file.nonempty_packets(v->index), GetParam().pictures);
}

INSTANTIATE_TEST_SUITE_P(Rows, AviBackupGone, testing::ValuesIn(kGone),
                         [](const testing::TestParamInfo<GoneCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
