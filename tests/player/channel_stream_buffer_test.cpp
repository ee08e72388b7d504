// Channel stream buffers: record queue, the two modes' limits and the wait for a key frame.
#include "player/channel_stream_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace nivora;

// Each queued record costs 32 bytes on top of its payload, as the queued_bytes checks show, for
// example kHeader + 100 for a 100-byte payload.
constexpr std::int32_t kHeader = 32;
constexpr std::uint8_t kSps = 0x67;   // starts a key frame
constexpr std::uint8_t kSlice = 0x41; // a P slice

// A payload of size bytes: start code, NAL header byte, then a running pattern tagged with tag.
std::vector<std::uint8_t> payload(std::size_t size, std::uint8_t nal = kSlice, std::uint8_t tag = 0) {
    // Fills the payload with tag, then overwrites up to the first five bytes with the start code
    // and NAL byte; a payload shorter than five bytes gets only part of that head.
    std::vector<std::uint8_t> p(size, tag);
    const std::uint8_t head[] = {0, 0, 0, 1, nal};
    std::memcpy(p.data(), head, std::min(size, sizeof head));
    return p;
}

// Only size and channel are set; the other header fields keep their defaults.
StreamFrameHeader header_for(std::size_t size, std::uint32_t channel = 0) {
    StreamFrameHeader h;
    h.size = static_cast<std::uint32_t>(size);
    h.channel = channel;
    return h;
}

// Pushes records until exactly `bytes` (headers included) are queued; every record is a slice.
void fill_to(ChannelStreams& streams, int channel, std::int32_t bytes) {
    // Records are at most 64 KiB so that many pushes build the exact total the caller asked for.
    const std::int32_t chunk = 65536;
    while (bytes > 0) {
        // When the remainder lies between 64 KiB and 64 KiB + 64, a 64 KiB record would leave a
        // tail too small to hold a header, so the split leaves 64 bytes instead: 65590 becomes
        // 65526 and then 64.
        const std::int32_t record =
            bytes >= chunk + 64 || bytes <= chunk ? std::min(bytes, chunk) : bytes - 64;
        // Every record must carry at least one payload byte beyond its header.
        ASSERT_GT(record, kHeader);
        auto p = payload(static_cast<std::size_t>(record - kHeader));
        ASSERT_EQ(streams.PushStreamFrame(channel, header_for(p.size()), p.data()), 0);
        bytes -= record;
    }
}

// Pops into a scratch buffer of the given capacity and copies only h.size bytes out, and only when
// the pop succeeded.
int pop(ChannelStreams& streams, int channel, std::vector<std::uint8_t>* out = nullptr,
        std::size_t capacity = kMaxStreamFrameBytes) {
    std::vector<std::uint8_t> buf(capacity);
    StreamFrameHeader h;
    const int rc = streams.PopStreamFrame(channel, h, buf.data(), capacity);
    if (rc == 0 && out)
        out->assign(buf.begin(), buf.begin() + h.size);
    return rc;
}

// Bytes already queued (headers included), the next payload size, and the push result expected in
// blocking mode.
struct BlockingCase {
    std::int32_t queued;
    std::int32_t next_payload;
    int expected;
};

class BlockingMode : public ::testing::TestWithParam<BlockingCase> {};

TEST_P(BlockingMode, AcceptsUpToTheLimitAndTheEndOfTheBlock) {
    ChannelStreams streams;
    streams.set_buffer_mode(kBlockingMode);
    fill_to(streams, 1, GetParam().queued);
    ASSERT_EQ(streams.channel(1).queued_bytes(), GetParam().queued);
    auto p = payload(static_cast<std::size_t>(GetParam().next_payload));
    EXPECT_EQ(streams.PushStreamFrame(1, header_for(p.size()), p.data()), GetParam().expected);
    // The queue grows by header plus payload only on success; a refused push must leave it
    // unchanged.
    const std::int32_t after =
        GetParam().queued + (GetParam().expected == 0 ? kHeader + GetParam().next_payload : 0);
    EXPECT_EQ(streams.channel(1).queued_bytes(), after) << "a refused push leaves the queue as it was";
}

// In the third case the payload is 0x180000 - 1048576 - 32 = 524256 bytes, so 1048576 + 32 +
// 524256 ends the record exactly at 0x180000, and one byte more is refused.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, BlockingMode,
    ::testing::Values(BlockingCase{1'048'576, 100, 0},  // at the limit: accepted
                      BlockingCase{1'048'577, 100, -1}, // one byte over: full
                      BlockingCase{1'048'576, 0x180000 - 1'048'576 - kHeader,
                                   0}, // ends exactly at the block's end
                      BlockingCase{1'048'576, 0x180000 - 1'048'576 - kHeader + 1, -1}, // would pass the end
                      BlockingCase{0, 0x180000 - kHeader + 1, -1})); // larger than the block

// Filling to 1,179,648 - 42 and then pushing a 10-byte payload (42 bytes with its header) lands
// exactly on the limit; the next one-byte record purges the whole queue, is then appended on its
// own, and sets wait_for_key.
TEST(DeleteMode, PurgesBeforeAppendingAndWaitsForTheNextKeyFrame) {
    ChannelStreams streams;
    ASSERT_EQ(streams.buffer_mode(), kDeleteMode);
    fill_to(streams, 0, 1'179'648 - kHeader - 10);
    auto fits = payload(10);
    ASSERT_EQ(streams.PushStreamFrame(0, header_for(fits.size()), fits.data()), 0);
    EXPECT_EQ(streams.channel(0).fill_offset(), 1'179'648) << "reaching the limit exactly keeps the queue";
    EXPECT_FALSE(streams.channel(0).wait_for_key());

    auto over = payload(1, kSlice);
    ASSERT_EQ(streams.PushStreamFrame(0, header_for(over.size()), over.data()), 0)
        << "never 'full' in delete mode";
    EXPECT_EQ(streams.channel(0).queued_bytes(), kHeader + 1) << "the old queue went, the new record stayed";
    EXPECT_TRUE(streams.channel(0).wait_for_key());

    auto slice = payload(200, kSlice);
    auto key = payload(300, kSps, 7);
    auto after = payload(50, kSlice, 9);
    ASSERT_EQ(streams.PushStreamFrame(0, header_for(slice.size()), slice.data()), 0);
    ASSERT_EQ(streams.PushStreamFrame(0, header_for(key.size()), key.data()), 0);
    ASSERT_EQ(streams.PushStreamFrame(0, header_for(after.size()), after.data()), 0);
    std::vector<std::uint8_t> got;
    // Each failed pop still uses up one record, so successive pops walk past the non-key records
    // until the key frame is returned.
    EXPECT_EQ(pop(streams, 0, &got), -1); // the record that caused the purge: not a key frame
    EXPECT_EQ(pop(streams, 0, &got), -1); // a slice while waiting
    ASSERT_EQ(pop(streams, 0, &got), 0);
    EXPECT_EQ(got, key);
    EXPECT_FALSE(streams.channel(0).wait_for_key());
    ASSERT_EQ(pop(streams, 0, &got), 0);
    EXPECT_EQ(got, after);
    EXPECT_EQ(pop(streams, 0), -1);
}

// 1,179,000 + 5032 passes the limit, but the key frame that caused the purge survives it and is
// the first record popped.
TEST(DeleteMode, AKeyFrameThatTriggersThePurgeIsKept) {
    ChannelStreams streams;
    fill_to(streams, 3, 1'179'000);
    auto key = payload(5000, kSps, 3);
    ASSERT_EQ(streams.PushStreamFrame(3, header_for(key.size()), key.data()), 0);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(pop(streams, 3, &got), 0);
    EXPECT_EQ(got, key);
}

// These sizes overflow the queue again and again, one of them larger than the block, yet each push
// answers 0 and the fill offset never passes the block's end.
TEST(DeleteMode, NeverAnswersFullWhateverIsPushed) {
    ChannelStreams streams;
    for (std::size_t size :
         {900'000u, 900'000u, 1'000'000u, 1'048'576u, 1'048'576u, 5u, 1'600'000u, 700'000u}) {
        auto p = payload(size);
        EXPECT_EQ(streams.PushStreamFrame(2, header_for(p.size()), p.data()), 0) << size;
        EXPECT_LE(streams.channel(2).fill_offset(), kStreamBlockBytes);
    }
}

// A record that cannot fit in the block empties the queue, so the earlier key frame goes too, and
// decoding waits for the next key frame.
TEST(DeleteMode, ARecordLargerThanTheBlockIsDroppedAndDecodingWaitsForAKeyFrame) {
    ChannelStreams streams;
    auto small = payload(100, kSps);
    ASSERT_EQ(streams.PushStreamFrame(0, header_for(small.size()), small.data()), 0);
    auto huge = payload(kStreamBlockBytes);
    EXPECT_EQ(streams.PushStreamFrame(0, header_for(huge.size()), huge.data()), 0);
    EXPECT_EQ(streams.channel(0).queued_bytes(), 0);
    EXPECT_TRUE(streams.channel(0).wait_for_key());
}

// The oversized key record fails the pop without a byte written to the buffer, which sets the
// wait; the slice is then skipped, and the next key frame is delivered.
TEST(Pop, ARecordLargerThanTheCallersBufferIsNeverCopiedAndDecodingWaitsForAKeyFrame) {
    ChannelStreams streams;
    auto big = payload(kMaxStreamFrameBytes + 1, kSps);
    auto slice = payload(64);
    auto key = payload(64, kSps, 1);
    for (auto* p : {&big, &slice, &key})
        ASSERT_EQ(streams.PushStreamFrame(0, header_for(p->size()), p->data()), 0);
    // A guard byte right behind the caller's buffer must stay untouched.
    std::vector<std::uint8_t> buf(kMaxStreamFrameBytes + 1, 0xEE);
    StreamFrameHeader h;
    EXPECT_EQ(streams.PopStreamFrame(0, h, buf.data(), kMaxStreamFrameBytes), -1);
    EXPECT_EQ(buf.back(), 0xEE);
    EXPECT_EQ(pop(streams, 0), -1);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(pop(streams, 0, &got), 0);
    EXPECT_EQ(got, key);
}

// SetStreamData takes channel, time, msec, size and data; the popped header must carry those
// values back, with the channel taken from the first argument.
TEST(Pop, ReturnsRecordsInPushOrderWithTheirHeaders) {
    ChannelStreams streams;
    std::vector<std::uint8_t> data[3] = {payload(10, kSps, 1), payload(20, kSlice, 2),
                                         payload(30, kSlice, 3)};
    for (std::int32_t i = 0; i < 3; ++i)
        ASSERT_EQ(streams.SetStreamData(1, 1000 + i, 40 * i, static_cast<std::int32_t>(data[i].size()),
                                        data[i].data()),
                  0);
    for (std::int32_t i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> buf(100);
        StreamFrameHeader h;
        ASSERT_EQ(streams.PopStreamFrame(1, h, buf.data(), buf.size()), 0);
        EXPECT_EQ(h.time, static_cast<std::uint32_t>(1000 + i));
        EXPECT_EQ(h.msec, static_cast<std::uint32_t>(40 * i));
        EXPECT_EQ(h.channel, 1u);
        ASSERT_EQ(h.size, data[i].size());
        EXPECT_TRUE(std::equal(data[i].begin(), data[i].end(), buf.begin()));
    }
    // Once every record has been popped, the fill offset returns to the start of the block.
    EXPECT_EQ(streams.channel(1).fill_offset(), 0);
}

TEST(Pop, AChannelThatNeverReceivedAFrameIsEmpty) {
    ChannelStreams streams;
    EXPECT_EQ(pop(streams, 3), -1);
}

// The purge triggered on channel 2 sets only channel 2's wait flag, and channel 0's queue stays
// empty.
TEST(Channels, PushesToOneChannelNeverTouchAnother) {
    ChannelStreams streams;
    fill_to(streams, 2, 1'179'000);
    auto p = payload(5000);
    ASSERT_EQ(streams.PushStreamFrame(2, header_for(p.size()), p.data()), 0);
    EXPECT_TRUE(streams.channel(2).wait_for_key());
    EXPECT_FALSE(streams.channel(0).wait_for_key());
    EXPECT_EQ(streams.channel(0).queued_bytes(), 0);
}

TEST(Wait, APushWakesTheWaiterOfItsChannelOnly) {
    using namespace std::chrono_literals;
    ChannelStreams streams;
    // Nothing queued: the wait runs out.
    EXPECT_FALSE(streams.WaitStreamFrame(1, 1ms));
    EXPECT_FALSE(streams.WaitStreamFrame(7, 1ms));
    std::thread pusher([&] {
        std::this_thread::sleep_for(20ms);
        auto p = payload(100);
        streams.PushStreamFrame(2, header_for(p.size(), 2), p.data());
        std::this_thread::sleep_for(20ms);
        streams.PushStreamFrame(1, header_for(p.size(), 1), p.data());
    });
    // Woken by the push long before the generous bound passes; channel 2's push leaves it asleep.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(streams.WaitStreamFrame(1, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    pusher.join();
    // Channel 2's record is still queued: waiting on channel 1 neither consumes nor moves it.
    EXPECT_EQ(streams.channel(2).queued_bytes(), kHeader + 100);
    // A queued record answers at once, and stays queued.
    EXPECT_TRUE(streams.WaitStreamFrame(1, 0ms));
    EXPECT_EQ(pop(streams, 1), 0);
    EXPECT_FALSE(streams.WaitStreamFrame(1, 0ms));
}

// Setting delete mode, already the default, changes nothing; switching to blocking sets the flag
// on channel 0 only.
TEST(BufferMode, OnlyAChangeSetsChannelZerosWaitForKey) {
    ChannelStreams streams;
    streams.set_buffer_mode(kDeleteMode);
    EXPECT_FALSE(streams.channel(0).wait_for_key());
    streams.set_buffer_mode(kBlockingMode);
    EXPECT_TRUE(streams.channel(0).wait_for_key());
    EXPECT_FALSE(streams.channel(1).wait_for_key());
    EXPECT_EQ(streams.buffer_mode(), kBlockingMode);
}

struct HostCase {
    std::int32_t pos;
    std::int32_t size;
    bool null_data;
};

class HostArguments : public ::testing::TestWithParam<HostCase> {};

// Channels -1 and 4, sizes of zero, -1 or INT_MIN, and null data are each refused, and no
// channel's queue may grow.
TEST_P(HostArguments, BadArgumentsAreRefusedWithoutEffect) {
    ChannelStreams streams;
    auto p = payload(64);
    const auto& c = GetParam();
    EXPECT_EQ(streams.SetStreamData(c.pos, 0, 0, c.size, c.null_data ? nullptr : p.data()), -1);
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_EQ(streams.channel(ch).queued_bytes(), 0);
}

// INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
INSTANTIATE_TEST_SUITE_P(Refused, HostArguments,
                         ::testing::Values(HostCase{-1, 64, false}, HostCase{4, 64, false},
                                           HostCase{0, -1, false}, HostCase{0, 0, false},
                                           HostCase{0, 64, true}, HostCase{0, -2147483647 - 1, false}));

struct KeyCase {
    std::vector<std::uint8_t> bytes;
    int result;
    std::int32_t key;
};

class KeyFrameTest : public ::testing::TestWithParam<KeyCase> {};

// key starts at 42 so the test can tell whether it was written: recognised starts set it to 1 or
// 0, and unrecognised ones (result -1) leave it untouched.
TEST_P(KeyFrameTest, ClassifiesByTheFirstBytes) {
    std::int32_t key = 42;
    EXPECT_EQ(IsKeyFrame(GetParam().bytes.data(), GetParam().bytes.size(), key), GetParam().result);
    EXPECT_EQ(key, GetParam().key);
}

// By these cases, a four-byte start code answers 2 and a three-byte one answers 0; other starts,
// including too few bytes, answer -1.
INSTANTIATE_TEST_SUITE_P(
    Starts, KeyFrameTest,
    ::testing::Values(KeyCase{{0, 0, 0, 1, 0x67}, 2, 1}, KeyCase{{0, 0, 0, 1, 0x27}, 2, 1},
                      KeyCase{{0, 0, 0, 1, 0x06}, 2, 1},
                      KeyCase{{0, 0, 0, 1, 0x65}, 2, 0}, // IDR alone: not key
                      KeyCase{{0, 0, 0, 1, 0x41}, 2, 0}, KeyCase{{0, 0, 1, 0xB0, 0}, 0, 1},
                      KeyCase{{0, 0, 1, 0xB6, 0}, 0, 0}, KeyCase{{0, 0, 1, 0xB2, 0}, 0, 0},
                      KeyCase{{0, 0, 1, 0xB3, 0}, 0, 0}, KeyCase{{0, 0, 1, 0xB5, 0}, -1, 42},
                      KeyCase{{1, 2, 3, 4, 5}, -1, 42}, KeyCase{{0, 0}, -1, 42}));

} // namespace
