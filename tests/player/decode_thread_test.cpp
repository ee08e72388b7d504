// One decode thread fed with generated access units through a channel buffer, with a fake
// engine standing in for the render side.
#include "h264_writer.h"
#include "player/decode_thread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace nivora;
using namespace std::chrono_literals;

// Stands in for the render side of one DecodeThread. It hands out a tile binding and a frame
// limit, serves stream frames from its own ChannelStreams, provides four FrameStores, and counts
// decoded and stored pictures. The binding and the size log sit behind m_lock because the decode
// thread reads them while the test thread changes them; the public counters and flags are atomics
// for the same reason.
class FakeEngine final : public DecodeOwner {
public:
    // Returns a copy taken under the lock, so a bind() from the test thread takes effect on the
    // decode thread's next call.
    TileBinding tile_binding(int) override {
        std::lock_guard g(m_lock);
        return m_binding;
    }
    std::int32_t frame_limit(int) override { return limit.load(); }
    std::int32_t max_split_mode() override { return 4; }
    bool has_control() override { return true; }
    int pop_stream_frame(int channel, StreamFrameHeader& h, std::uint8_t* payload,
                         std::size_t capacity) override {
        return streams.PopStreamFrame(channel, h, payload, capacity);
    }
    void wait_stream_frame(int channel, std::chrono::milliseconds timeout) override {
        streams.WaitStreamFrame(channel, timeout);
    }
    // at() throws std::out_of_range for a tile outside 0 to 3 instead of reading past the array.
    FrameStore& frame_store(int tile) override { return stores.at(static_cast<std::size_t>(tile)); }
    SurfaceFormat surface_format() override { return {}; }
    void picture_size_changed(int, int width, int height) override {
        std::lock_guard g(m_lock);
        sizes.emplace_back(width, height);
    }
    void picture_decoded() override { ++decoded; }
    // With auto_take set, the picture is taken as soon as it is stored, like a display that draws
    // at once, so the store never stays fresh. Tests that need a picture to wait untaken clear
    // auto_take first.
    void picture_stored(int tile) override {
        ++stored;
        if (auto_take.load()) {
            FrameStore::Picture p;
            stores.at(static_cast<std::size_t>(tile)).take(p);
        }
    }

    // The two middle fields of the binding stay zero, as in the default binding.
    void bind(std::int32_t channel, bool primary = true) {
        std::lock_guard g(m_lock);
        m_binding = {channel, 0, 0, primary};
    }
    std::vector<std::pair<int, int>> size_log() {
        std::lock_guard g(m_lock);
        return sizes;
    }
    // If SetStreamData fails, the ASSERT_EQ ends only push itself, not the calling test, though
    // the failure is still recorded.
    void push(int channel, const std::vector<std::uint8_t>& au) {
        ASSERT_EQ(streams.SetStreamData(channel, 0, 0, static_cast<std::int32_t>(au.size()), au.data()), 0);
    }

    ChannelStreams streams;
    std::array<FrameStore, 4> stores;
    // Defaults to 30; tests that change it do so before starting the thread.
    std::atomic<std::int32_t> limit{30};
    std::atomic<int> decoded{0};
    std::atomic<int> stored{0};
    std::atomic<bool> auto_take{true};

private:
    std::mutex m_lock;
    TileBinding m_binding{0, 0, 0, true};
    std::vector<std::pair<int, int>> sizes;
};

// Polls cond every few milliseconds for up to a generous bound.
template <class F> bool eventually(F cond, std::chrono::milliseconds bound = 30s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (cond())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return cond();
}

// Waits until the thread has taken everything queued on channel and had time to act on it.
void drain(FakeEngine& engine, int channel) {
    // An empty queue only shows that the thread has popped every frame. The 150 ms sleep gives it
    // time to decode and store the last one, so the counts checked afterwards, above all the
    // expected zeros, are final.
    ASSERT_TRUE(eventually([&] { return engine.streams.channel(channel).queued_bytes() == 0; }));
    std::this_thread::sleep_for(150ms);
}

struct Rgb {
    int r, g, b;
};

void expect_flat(const FrameStore::Picture& p, Rgb rgb) {
    ASSERT_EQ(p.bytes_per_pixel, 4);
    ASSERT_EQ(p.pixels.size(), static_cast<std::size_t>(p.width) * p.height * 4);
    int worst = 0;
    // Pixels are laid out B, G, R, A. Each colour byte may differ from the flat colour by at most
    // 2, and every alpha byte must be 0xFF.
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        worst = std::max({worst, std::abs(p.pixels[i] - rgb.b), std::abs(p.pixels[i + 1] - rgb.g),
                          std::abs(p.pixels[i + 2] - rgb.r)});
        if (p.pixels[i + 3] != 0xFF) {
            // Stops at the first pixel that is not opaque, so one broken picture gives one failure
            // rather than thousands.
            ADD_FAILURE() << "pixel " << i / 4 << " is not opaque";
            return;
        }
    }
    EXPECT_LE(worst, 2) << "largest channel difference from the flat colour";
}

struct SizeCase {
    int width;
    int height;
    Rgb colour;
};

class DecodeSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DecodeSizes, StoresTheFlatColourPictureAtItsShownSize) {
    const auto& c = GetParam();
    cardgen::H264Writer writer(c.width, c.height);
    FakeEngine engine;
    // Keeps the picture in store 0 until the test takes it, so fresh() can be polled and take()
    // returns it.
    engine.auto_take = false;
    engine.push(0, writer.key_frame(cardgen::YuvColour::from_rgb(c.colour.r, c.colour.g, c.colour.b)));
    DecodeThread thread(engine, 0);
    thread.start();
    ASSERT_TRUE(eventually([&] { return engine.stores[0].fresh(); }));
    FrameStore::Picture p;
    ASSERT_TRUE(engine.stores[0].take(p));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.channel, 0);
    expect_flat(p, c.colour);
    // Exactly one size report is expected: the size is announced once, at the shown size rather
    // than the coded one.
    EXPECT_EQ(engine.size_log(), (std::vector<std::pair<int, int>>{{c.width, c.height}}));
}

// Each case pairs a shown size with a flat colour; the 1920x1080 and 200x120 cases check that
// cropping and widths off the 16 grid still give the shown size.
INSTANTIATE_TEST_SUITE_P(
    Pictures, DecodeSizes,
    ::testing::Values(SizeCase{320, 240, {200, 40, 40}}, SizeCase{176, 144, {30, 160, 220}},
                      SizeCase{1920, 1080, {128, 128, 128}}, // coded 1088 with 8 rows cropped
                      SizeCase{200, 120, {180, 170, 60}}));  // width not a multiple of 16

// Five P slices pushed ahead of any key frame are all dropped; the key frame pushed afterwards is
// then stored, which shows the thread was still running.
TEST(DecodeThread, NothingShowsBeforeTheFirstKeyFrame) {
    cardgen::H264Writer writer(320, 240);
    const auto key = writer.key_frame(cardgen::YuvColour::from_rgb(10, 200, 10));
    FakeEngine engine;
    for (int i = 0; i < 5; ++i)
        engine.push(0, writer.p_skip_frame(true));
    DecodeThread thread(engine, 0);
    thread.start();
    drain(engine, 0);
    EXPECT_EQ(engine.decoded.load(), 0);
    EXPECT_EQ(engine.stored.load(), 0);
    engine.push(0, key);
    EXPECT_TRUE(eventually([&] { return engine.stored.load() == 1; }));
}

// The expected counts come from the cases themselves. Limit 3 with groups of 6 pictures decodes 3
// per group, 6 in all. At limit 30, groups of 30, 60 and 300 pictures decode whole. Limit 29 with
// groups of 60 decodes 29 per group, 58 in all.
struct LimitCase {
    std::int32_t limit;
    int group;    // P frames after each key frame
    int expected; // pictures decoded for two groups
};

class FrameLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FrameLimit, DecodesAtMostTheLimitPerKeyFrameGroup) {
    cardgen::H264Writer writer(160, 96);
    FakeEngine engine;
    engine.limit = GetParam().limit;
    for (int g = 0; g < 2; ++g) {
        engine.push(0, writer.key_frame(cardgen::YuvColour::from_rgb(100, 100 + g * 50, 100)));
        for (int i = 0; i < GetParam().group; ++i)
            engine.push(0, writer.p_skip_frame(true));
    }
    DecodeThread thread(engine, 0);
    thread.start();
    // Waiting for at least the expected count and then draining before the exact check makes any
    // extra decoding show up.
    ASSERT_TRUE(eventually([&] { return engine.decoded.load() >= GetParam().expected; }));
    drain(engine, 0);
    EXPECT_EQ(engine.decoded.load(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameLimit,
                         ::testing::Values(LimitCase{1, 5, 2},      // key frames only
                                           LimitCase{3, 5, 6},      // key frame and two more per group
                                           LimitCase{30, 29, 60},   // a whole group of 30
                                           LimitCase{30, 59, 120},  // a group of two seconds, whole
                                           LimitCase{30, 299, 600}, // a group of ten seconds, whole
                                           LimitCase{29, 59, 58})); // a lower limit still holds

TEST(DecodeThread, TheGroupOfADroppedKeyFrameIsNotDecoded) {
    // A key frame whose picture parameter set lies beyond the window is dropped; the pictures
    // after it refer to it, so nothing more is decoded until a usable key frame comes.
    cardgen::H264Writer writer(160, 96);
    FakeEngine engine;
    std::vector<std::uint8_t> unusable = writer.key_frame(cardgen::YuvColour::from_rgb(60, 60, 60));
    // Searches from byte 4 for the next four-byte start code, which marks the start of the unit
    // after the first one in the access unit.
    std::size_t pps = 4;
    while (
        !(unusable[pps] == 0 && unusable[pps + 1] == 0 && unusable[pps + 2] == 0 && unusable[pps + 3] == 1))
        ++pps;
    // A filler-data unit after the sequence parameter set puts the picture parameter set beyond
    // the bytes looked at.
    std::vector<std::uint8_t> filler{0, 0, 0, 1, 0x0C};
    filler.insert(filler.end(), 40, 0xFF);
    filler.push_back(0x80);
    unusable.insert(unusable.begin() + static_cast<std::ptrdiff_t>(pps), filler.begin(), filler.end());
    constexpr int kGroup = 59; // P frames after each key frame: two seconds at 30 pictures a second
    // Three groups of 60 pictures, with the unusable key frame leading the middle one. At the
    // default limit of 30, groups of 60 decode whole, so only groups 0 and 2 count: 2 * 60 = 120.
    for (int g = 0; g < 3; ++g) {
        engine.push(0, g == 1 ? unusable
                              : writer.key_frame(cardgen::YuvColour::from_rgb(100, 100 + g * 50, 100)));
        for (int i = 0; i < kGroup; ++i)
            engine.push(0, writer.p_skip_frame(true));
    }
    DecodeThread thread(engine, 0);
    thread.start();
    ASSERT_TRUE(eventually([&] { return engine.decoded.load() >= 2 * (kGroup + 1); }));
    drain(engine, 0);
    EXPECT_EQ(engine.decoded.load(), 2 * (kGroup + 1));
}

// Two key frames at different sizes arrive on one channel. Both sizes are reported in order, and
// the last picture in store 0 is the large blue one.
TEST(DecodeThread, ASizeChangeRecreatesTheDecoder) {
    FakeEngine engine;
    cardgen::H264Writer small(176, 144);
    cardgen::H264Writer large(320, 240);
    engine.push(0, small.key_frame(cardgen::YuvColour::from_rgb(255, 0, 0)));
    engine.push(0, small.p_skip_frame(true));
    engine.push(0, large.key_frame(cardgen::YuvColour::from_rgb(0, 0, 255)));
    engine.push(0, large.p_skip_frame(true));
    DecodeThread thread(engine, 0);
    thread.start();
    ASSERT_TRUE(eventually([&] { return engine.decoded.load() == 4; }));
    EXPECT_EQ(engine.size_log(), (std::vector<std::pair<int, int>>{{176, 144}, {320, 240}}));
    FrameStore::Picture p;
    ASSERT_TRUE(engine.stores[0].copy(p));
    EXPECT_EQ(p.width, 320);
    expect_flat(p, {0, 0, 255});
}

// The 2048x1152 picture is neither stored nor reported as a size. A key frame that fits, pushed
// afterwards, is stored and is the only size reported.
TEST(DecodeThread, PicturesLargerThanATileHoldsAreNeverStored) {
    FakeEngine engine;
    cardgen::H264Writer huge(2048, 1152);
    cardgen::H264Writer fits(320, 240);
    engine.push(0, huge.key_frame(cardgen::YuvColour::from_rgb(0, 255, 0)));
    engine.push(0, huge.p_skip_frame(true));
    DecodeThread thread(engine, 0);
    thread.start();
    drain(engine, 0);
    EXPECT_EQ(engine.stored.load(), 0);
    engine.push(0, fits.key_frame(cardgen::YuvColour::from_rgb(0, 255, 0)));
    ASSERT_TRUE(eventually([&] { return engine.stored.load() == 1; }));
    EXPECT_EQ(engine.size_log(), (std::vector<std::pair<int, int>>{{320, 240}}));
}

// While the key frame's picture stays untaken, the four non-reference P slices from
// p_skip_frame(false) are dropped rather than decoded, and the store stays fresh.
TEST(DecodeThread, NonReferenceSlicesAreDroppedWhileThePictureIsUntaken) {
    FakeEngine engine;
    engine.auto_take = false;
    cardgen::H264Writer writer(160, 96);
    engine.push(0, writer.key_frame(cardgen::YuvColour::from_rgb(1, 2, 3)));
    for (int i = 0; i < 4; ++i)
        engine.push(0, writer.p_skip_frame(false));
    DecodeThread thread(engine, 0);
    thread.start();
    drain(engine, 0);
    EXPECT_EQ(engine.decoded.load(), 1);
    EXPECT_TRUE(engine.stores[0].fresh());
}

// wait_taken answers true at once when nothing is stored, false when its timeout ends with the
// picture still fresh, and true once another thread takes the picture or clears its fresh flag.
TEST(FrameStoreWait, TakingOrEmptyingThePictureWakesTheWaiter) {
    FrameStore store;
    const std::vector<std::uint8_t> pixels(16 * 2 * 4, 0x80);
    // Nothing stored: nothing to wait for.
    EXPECT_TRUE(store.wait_taken(0ms));
    // 16 by 2 pixels at 4 bytes each fill exactly the 128 bytes of pixels.
    ASSERT_TRUE(store.store(0, 0, 16, 2, 4, pixels.data()));
    EXPECT_FALSE(store.wait_taken(1ms));
    std::thread taker([&] {
        std::this_thread::sleep_for(20ms);
        FrameStore::Picture p;
        store.take(p);
    });
    // The 60 s bound is only a ceiling; the call returns once the taker runs, about 20 ms later.
    EXPECT_TRUE(store.wait_taken(60s));
    taker.join();
    // Clearing the flag through access (the render thread's draw, an emptied store) wakes too.
    ASSERT_TRUE(store.refresh());
    std::thread clearer([&] {
        std::this_thread::sleep_for(20ms);
        // The callback gets the fresh flag by reference; setting it false here is the change
        // wait_taken must notice.
        store.access([](std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*, bool& fresh) {
            fresh = false;
        });
    });
    EXPECT_TRUE(store.wait_taken(60s));
    clearer.join();
}

// The reference slice after the key frame cannot be stored while the first picture is untaken, so
// the thread waits. stop() must end that wait well inside 10 s, and the second picture is never
// decoded.
TEST(DecodeThread, StoppingWhileAPictureWaitsUntakenReturnsPromptly) {
    FakeEngine engine;
    engine.auto_take = false;
    cardgen::H264Writer writer(160, 96);
    engine.push(0, writer.key_frame(cardgen::YuvColour::from_rgb(1, 2, 3)));
    engine.push(0, writer.p_skip_frame(true)); // a reference slice waits for the display
    DecodeThread thread(engine, 0);
    thread.start();
    ASSERT_TRUE(eventually(
        [&] { return engine.stores[0].fresh() && engine.streams.channel(0).queued_bytes() == 0; }));
    // Gives the thread time to reach its wait before stop() is called.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(engine.decoded.load(), 1);
}

TEST(DecodeThread, OnlyThePrimaryTileOfAPairDecodes) {
    FakeEngine engine;
    // Binds tile 0 to channel 0 as the secondary tile of the pair.
    engine.bind(0, false);
    cardgen::H264Writer writer(160, 96);
    engine.push(0, writer.key_frame(cardgen::YuvColour::from_rgb(1, 2, 3)));
    DecodeThread thread(engine, 0);
    thread.start();
    std::this_thread::sleep_for(200ms);
    // Each queued frame counts 32 bytes beyond its payload. key_frame({}) builds a second key
    // frame only for its size, which the test expects to equal that of the queued one.
    EXPECT_EQ(engine.streams.channel(0).queued_bytes(),
              static_cast<std::int32_t>(32 + writer.key_frame({}).size()))
        << "a secondary tile leaves the channel to its primary";
    EXPECT_EQ(engine.decoded.load(), 0);
}

TEST(DecodeThread, ABindingChangeWaitsForTheNewSourcesKeyFrame) {
    FakeEngine engine;
    cardgen::H264Writer a(160, 96);
    cardgen::H264Writer b(176, 144);
    engine.push(0, a.key_frame(cardgen::YuvColour::from_rgb(9, 9, 9)));
    DecodeThread thread(engine, 0);
    thread.start();
    ASSERT_TRUE(eventually([&] { return engine.decoded.load() == 1; }));
    const auto key_b = b.key_frame(cardgen::YuvColour::from_rgb(90, 90, 90));
    // After rebinding to channel 1, the new source's P slice that arrives ahead of its key frame
    // is dropped. drain waits on channel 1, the channel now being read.
    engine.bind(1);
    engine.push(1, b.p_skip_frame(true));
    drain(engine, 1);
    EXPECT_EQ(engine.decoded.load(), 1) << "a slice of the new source before its key frame is dropped";
    engine.push(1, key_b);
    EXPECT_TRUE(eventually([&] { return engine.decoded.load() == 2; }));
}

} // namespace
