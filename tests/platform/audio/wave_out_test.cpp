// The waveOut stand-in: formats it accepts, and the null device's contract as the player relies
// on it: buffers must be prepared, come back in order through the callback, stay unpreparable
// while queued, all return on reset before it answers, and a closing device refuses while it
// still holds buffers.
#include "platform/audio/null_wave_out.h"
#include "platform/audio/wave_out.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using plat::MmResult;
using plat::NullWaveOut;
using plat::WaveFormat;
using plat::WaveHeader;
using plat::WaveOutMessage;

// 8000 mono 8-bit samples a second at one byte a block make a byte rate of 8000, so the fields
// agree with each other as wave_format_supported requires.
WaveFormat mulaw8k() {
    WaveFormat f;
    f.format_tag = plat::WAVE_FORMAT_MULAW;
    f.channels = 1;
    f.samples_per_sec = 8000;
    f.avg_bytes_per_sec = 8000;
    f.block_align = 1;
    f.bits_per_sample = 8;
    return f;
}

// Collects the done callbacks.
struct Done {
    // Both the callback and count take this lock, so the test thread can poll the vectors while
    // callbacks arrive from the device.
    std::mutex lock;
    std::vector<WaveHeader*> headers;
    std::vector<WaveOutMessage> messages;
    plat::WaveOutProc proc() {
        // The lambda captures this, so a Done must outlive every device it is given to. Each test
        // declares it before its device so that the device is destroyed first.
        return [this](WaveOutMessage m, WaveHeader* h) {
            std::lock_guard guard(lock);
            messages.push_back(m);
            // Every message is logged, including close, but only done messages record the header,
            // so count() counts returned buffers.
            if (m == WaveOutMessage::done)
                headers.push_back(h);
        };
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return headers.size();
    }
    // Polls every millisecond until n buffers are back or the limit passes. The final recheck lets
    // a buffer that arrives just at the deadline still count.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return count() >= n;
    }
};

struct Buffers {
    // Each 80-byte block is filled with its index plus one, so written bytes show which buffer
    // they came from. At 8000 bytes a second each block lasts 10 ms.
    std::array<std::array<std::uint8_t, 80>, 4> blocks{};
    std::array<WaveHeader, 4> headers;
    Buffers() {
        for (std::size_t i = 0; i < headers.size(); ++i) {
            blocks[i].fill(static_cast<std::uint8_t>(i + 1));
            headers[i].data = blocks[i].data();
            headers[i].buffer_length = 80;
        }
    }
};

TEST(WaveOut, FormatsTheBackendsPlay) {
    struct Case {
        std::uint16_t tag, channels, bits;
        std::uint32_t rate;
        bool ok;
    };
    const Case cases[] = {
        {plat::WAVE_FORMAT_MULAW, 1, 8, 8000, true},
        {plat::WAVE_FORMAT_PCM, 1, 16, 16000, true},
        {plat::WAVE_FORMAT_PCM, 2, 8, 44100, true},
        {plat::WAVE_FORMAT_ALAW, 1, 8, 8000, true},
        {plat::WAVE_FORMAT_MULAW, 1, 16, 8000, false},
        {plat::WAVE_FORMAT_PCM, 1, 12, 16000, false},
        {85, 1, 8, 8000, false},
        {plat::WAVE_FORMAT_PCM, 3, 16, 16000, false},
        {plat::WAVE_FORMAT_PCM, 1, 16, 0, false},
    };
    for (const Case& c : cases) {
        WaveFormat f;
        f.format_tag = c.tag;
        f.channels = c.channels;
        f.bits_per_sample = c.bits;
        f.samples_per_sec = c.rate;
        // block_align is derived the same way as in a real format, so 12 bits on one channel
        // truncates to 1 byte, and a rate of 0 gives a byte rate of 0.
        f.block_align = static_cast<std::uint16_t>(c.channels * c.bits / 8);
        f.avg_bytes_per_sec = c.rate * f.block_align;
        EXPECT_EQ(plat::wave_format_supported(f), c.ok) << c.tag << "/" << c.channels << "/" << c.bits;
    }
    // Inconsistent block alignment or byte rate is refused.
    WaveFormat f = mulaw8k();
    // With one byte per block at 8000 Hz the byte rate has to be 8000, so 16000 contradicts the
    // other fields.
    f.avg_bytes_per_sec = 16000;
    EXPECT_FALSE(plat::wave_format_supported(f));
}

TEST(WaveOut, OpenChoosesTheNullDeviceOnRequestAndRefusesBadFormats) {
    std::unique_ptr<plat::WaveOut> device;
    WaveFormat bad = mulaw8k();
    bad.bits_per_sample = 16;
    // A refused format leaves the out-pointer null rather than holding a half-opened device.
    EXPECT_EQ(plat::wave_out_open(device, bad, {}, plat::WaveOutBackend::null), MmResult::bad_format);
    EXPECT_EQ(device, nullptr);

    EXPECT_EQ(plat::wave_out_open(device, mulaw8k(), {}, plat::WaveOutBackend::null), MmResult::ok);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->backend_name(), "null");
    EXPECT_EQ(device->format().samples_per_sec, 8000u);

    ::setenv("TREVIK_AUDIO", "null", 1);
    // Without an explicit backend, TREVIK_AUDIO=null selects the null device. The variable is
    // unset before the next ASSERT, so a failing assertion cannot leave it set for later tests.
    EXPECT_EQ(plat::wave_out_open(device, mulaw8k(), {}), MmResult::ok);
    ::unsetenv("TREVIK_AUDIO");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->backend_name(), "null");
}

// The sound device chosen by TREVIK_ALSA_DEVICE, for one test; TREVIK_AUDIO is lifted meanwhile so
// that the automatic choice tries ALSA.
class AlsaDeviceChoice {
public:
    // Both variables are saved before anything is changed, and the destructor puts them back.
    // Copying is deleted so that a single saved state is never restored twice.
    explicit AlsaDeviceChoice(const char* device)
        : m_audio(saved("TREVIK_AUDIO")), m_device(saved("TREVIK_ALSA_DEVICE")) {
        ::unsetenv("TREVIK_AUDIO");
        ::setenv("TREVIK_ALSA_DEVICE", device, 1);
    }
    ~AlsaDeviceChoice() {
        restore("TREVIK_AUDIO", m_audio);
        restore("TREVIK_ALSA_DEVICE", m_device);
    }
    AlsaDeviceChoice(const AlsaDeviceChoice&) = delete;
    AlsaDeviceChoice& operator=(const AlsaDeviceChoice&) = delete;

private:
    // std::optional separates an unset variable from one set to an empty string, so restore can
    // unset it again instead of setting it empty.
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> m_audio;
    std::optional<std::string> m_device;
};

TEST(WaveOut, AWrongAlsaDeviceFallsBackToTheNullDeviceAndSaysWhich) {
    // Being a local object, it restores the environment when the test ends, including on an early
    // ASSERT return.
    const AlsaDeviceChoice choice("trevik_no_such_device");
    std::unique_ptr<plat::WaveOut> device;
    // The string starts non-empty so the test can show that wave_out_open overwrites it.
    std::string fallback = "stale";
    EXPECT_EQ(plat::wave_out_open(device, mulaw8k(), {}, plat::WaveOutBackend::automatic, &fallback),
              MmResult::ok);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->backend_name(), "null");
    // Only the prefix naming the device and the variable is checked; whatever follows the colon is
    // not compared.
    EXPECT_NE(fallback.find("\"trevik_no_such_device\" (TREVIK_ALSA_DEVICE) cannot be opened: "),
              std::string::npos)
        << fallback;

    // Asked for ALSA alone, the same device is refused; the null device asked for says nothing.
    EXPECT_EQ(plat::wave_out_open(device, mulaw8k(), {}, plat::WaveOutBackend::alsa, &fallback),
              MmResult::no_device);
    // When ALSA alone is requested and fails, the device stays null and the fallback text is
    // cleared instead of describing a fallback.
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(fallback.empty()) << fallback;
    // The string is made stale again so the next check proves that the null backend also clears
    // it.
    fallback = "stale";
    EXPECT_EQ(plat::wave_out_open(device, mulaw8k(), {}, plat::WaveOutBackend::null, &fallback),
              MmResult::ok);
    EXPECT_TRUE(fallback.empty()) << fallback;
}

TEST(WaveOut, BuffersComeBackInOrderThroughTheCallback) {
    Done done;
    Buffers b;
    // hold keeps written buffers queued until release() frees them, and record keeps a copy of
    // every written buffer for written_lengths and written_bytes.
    NullWaveOut device(mulaw8k(), done.proc(), {.hold = true, .record = true});
    // Writing a header before prepare is refused.
    EXPECT_EQ(device.write(b.headers[0]), MmResult::unprepared);
    for (auto& h : b.headers)
        ASSERT_EQ(device.prepare(h), MmResult::ok);
    for (auto& h : b.headers)
        ASSERT_EQ(device.write(h), MmResult::ok);
    EXPECT_EQ(device.write(b.headers[1]), MmResult::still_playing);
    EXPECT_EQ(device.queued_count(), 4u);
    EXPECT_EQ(device.unprepare(b.headers[3]), MmResult::still_playing);

    device.release(2);
    ASSERT_TRUE(done.wait_for(2));
    // The short sleep gives any wrongly freed buffer time to come back, so that exactly two
    // returns proves the other two are still held.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(done.count(), 2u);
    EXPECT_EQ(done.headers[0], &b.headers[0]);
    EXPECT_EQ(done.headers[1], &b.headers[1]);
    EXPECT_TRUE(b.headers[0].flags.load() & plat::WHDR_DONE);
    EXPECT_EQ(device.unprepare(b.headers[0]), MmResult::ok);
    // All four lengths are recorded at write time, even for the two buffers still held.
    EXPECT_EQ(device.written_lengths(), (std::vector<std::uint32_t>{80, 80, 80, 80}));
    const auto bytes = device.written_bytes();
    ASSERT_EQ(bytes.size(), 320u);
    EXPECT_EQ(bytes[0], 1);
    // Byte 0 comes from block 0 and byte 319 from block 3, which shows the recorded bytes follow
    // the order of writes.
    EXPECT_EQ(bytes[319], 4);

    // Closing while buffers are queued is refused; reset hands them all back before it answers.
    EXPECT_EQ(device.close(), MmResult::still_playing);
    EXPECT_EQ(device.reset(), MmResult::ok);
    // The count is read with no wait, so reset must have delivered both remaining done callbacks
    // before it returned.
    EXPECT_EQ(done.count(), 4u);
    EXPECT_EQ(device.queued_count(), 0u);
    for (auto& h : b.headers)
        EXPECT_EQ(device.unprepare(h), MmResult::ok);
    EXPECT_EQ(device.close(), MmResult::ok);
    // The close message is the last callback, after all the done messages.
    EXPECT_EQ(done.messages.back(), WaveOutMessage::close);
}

TEST(WaveOut, NullDevicePlaysAtTheFormatsPace) {
    Done done;
    Buffers b;
    NullWaveOut device(mulaw8k(), done.proc(), {});
    const auto start = std::chrono::steady_clock::now();
    for (auto& h : b.headers) {
        ASSERT_EQ(device.prepare(h), MmResult::ok);
        ASSERT_EQ(device.write(h), MmResult::ok);
    }
    ASSERT_TRUE(done.wait_for(4));
    // Four 10-ms buffers take at least their play time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms);
    // The default volume is full scale on both channels, and set_volume is read back as it was
    // given.
    EXPECT_EQ(device.volume(), 0xFFFFFFFFu);
    EXPECT_EQ(device.set_volume(0x77777777u), MmResult::ok);
    EXPECT_EQ(device.volume(), 0x77777777u);
}

TEST(WaveOut, DestroyingADeviceThatHoldsBuffersStopsItWithoutLaterCallbacks) {
    Done done;
    Buffers b;
    {
        // hold keeps all four buffers queued, so the device is destroyed while it still owns them.
        NullWaveOut device(mulaw8k(), done.proc(), {.hold = true, .record = false});
        for (auto& h : b.headers) {
            ASSERT_EQ(device.prepare(h), MmResult::ok);
            ASSERT_EQ(device.write(h), MmResult::ok);
        }
    }
    const std::size_t after = done.count();
    EXPECT_LE(after, 1u); // at most the one being played is handed back
    std::this_thread::sleep_for(20ms);
    // The 20 ms wait catches any callback that arrives after the destructor returned.
    EXPECT_EQ(done.count(), after);
}

} // namespace
