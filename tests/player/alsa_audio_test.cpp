// The control's sound through ALSA itself: the ALSA backend plays into a PCM of ALSA's file plugin
// over its null device, defined in a configuration the test writes and points ALSA at. ALSA opens
// the PCM, takes the hardware parameters and the writes, and closes it; the file then holds the
// 16-bit samples a sound card would have been given.
#include "platform/audio/sample_convert.h"
#include "platform/audio/wave_out.h"
#include "player/audio_player.h"
#include "player/control_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nivora::CAudioPlayer;
using nivora::ControlAudio;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) {
            ::setenv(m_name, m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

fs::path fresh_folder() {
    std::random_device device;
    const fs::path folder = fs::temp_directory_path() /
                            ("trevik-alsa-" + std::to_string(device()) + "-" + std::to_string(device()));
    fs::create_directories(folder);
    return folder;
}

// Each open writes its own file, named after the rate and sample width ALSA was given. The file
// plugin passes the samples on to ALSA's null device, which takes them at once, or to a sink that
// plays them in real time.
std::string alsa_configuration(const fs::path& folder) {
    const std::string file = "    file \"" + (folder / "out-%r-%b.raw").string() + "\"\n    format \"raw\"\n";
    return "pcm_type.trevik_timed { lib \"" TREVIK_TIMED_SINK "\" }\n"
           "pcm.trevik_capture {\n"
           "    type file\n"
           "    slave.pcm { type null }\n" +
           file +
           "}\n"
           "pcm.trevik_timed_capture {\n"
           "    type file\n"
           "    slave.pcm { type trevik_timed }\n" +
           file + "}\n";
}

class AlsaFileDevice : public ::testing::Test {
protected:
    AlsaFileDevice()
        : m_folder(fresh_folder()), m_config(m_folder / "asound.conf"),
          m_configPath("ALSA_CONFIG_PATH", m_config.string()),
          m_device("TREVIK_ALSA_DEVICE", "trevik_capture") {
        std::ofstream(m_config) << alsa_configuration(m_folder);
    }
    ~AlsaFileDevice() override {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

    // ALSA's device, never the silent one.
    static CAudioPlayer::DeviceOpener alsa() {
        return [](std::unique_ptr<plat::WaveOut>& device, const plat::WaveFormat& format,
                  plat::WaveOutProc proc) {
            return plat::wave_out_open(device, format, std::move(proc), plat::WaveOutBackend::alsa);
        };
    }

    // What ALSA was given at a rate and sample width.
    std::vector<std::int16_t> Output(int rate, int bits = 16) const {
        std::ifstream in(m_folder / ("out-" + std::to_string(rate) + "-" + std::to_string(bits) + ".raw"),
                         std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                   static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
        }
        return samples;
    }

    fs::path m_folder;
    fs::path m_config;
    ScopedEnv m_configPath;
    ScopedEnv m_device;
};

// One second of channel-0 sound as a recording holds it: 8000 mu-law bytes.
std::vector<std::uint8_t> mulaw_second(int second) {
    std::vector<std::uint8_t> codes(8000);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        codes[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(second) * 31) & 0xFF);
    }
    return codes;
}

bool plays_on_alsa(ControlAudio& audio) {
    return audio.with_player([](CAudioPlayer* p) {
        return p != nullptr && p->is_open() && p->device()->backend_name() == "alsa";
    });
}

// Pushes one second and waits until the device has taken all of it, as playback at 1x never runs
// more than a second ahead.
void push_second(ControlAudio& audio, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(plays_on_alsa(audio)) << "ALSA did not open the device";
    audio.write(bytes.data(), bytes.size());
    const auto end = Clock::now() + 30s;
    bool played = false;
    while (!played && Clock::now() < end) {
        played =
            audio.with_player([](CAudioPlayer* p) { return p->free_slots() == CAudioPlayer::kSlotCount; });
        if (!played) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(played) << "the device did not take the second";
}

std::vector<std::int16_t> expected(const std::vector<std::uint8_t>& codes, std::uint32_t gain = 0xFFFF) {
    std::vector<std::int16_t> samples;
    for (const std::uint8_t c : codes) {
        samples.push_back(
            static_cast<std::int16_t>(plat::mulaw_to_linear(c) * static_cast<std::int32_t>(gain) / 0xFFFF));
    }
    return samples;
}

TEST_F(AlsaFileDevice, MulawPushedAtOneTimeComesOutAsSixteenBitSamplesInOrder) {
    std::vector<std::int16_t> want;
    {
        ControlAudio audio(alsa());
        ASSERT_TRUE(plays_on_alsa(audio)) << "ALSA did not open the file device";
        for (int second = 0; second < 3; ++second) {
            const auto bytes = mulaw_second(second);
            push_second(audio, bytes);
            const auto samples = expected(bytes);
            want.insert(want.end(), samples.begin(), samples.end());
        }
    }
    const std::vector<std::int16_t> got = Output(8000);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
}

TEST_F(AlsaFileDevice, TheVolumeStepsScaleTheSamples) {
    const auto first = mulaw_second(0);
    const auto second = mulaw_second(1);
    {
        ControlAudio audio(alsa());
        EXPECT_EQ(audio.set_volume(7), 0);
        push_second(audio, first);
        EXPECT_EQ(audio.set_volume(0), 0);
        push_second(audio, second);
    }
    std::vector<std::int16_t> want = expected(first, 0x7777);
    want.resize(want.size() + second.size(), 0);
    const std::vector<std::int16_t> got = Output(8000);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
    EXPECT_NE(got.front(), 0) << "level 7 is not silence";
}

TEST_F(AlsaFileDevice, AFormatChangeReopensTheDeviceAtTheNewFormat) {
    const auto mulaw = mulaw_second(0);
    std::vector<std::uint8_t> pcm(4 * 4000); // four buffers of 16-bit samples at 16000 Hz
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(i * 37 - 20000));
        pcm[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        pcm[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    {
        ControlAudio audio(alsa());
        push_second(audio, mulaw);
        audio.set_audio_format(1, 16);
        const bool reopened = audio.with_player([](CAudioPlayer* p) {
            return p != nullptr && p->is_open() && p->device()->backend_name() == "alsa" &&
                   p->format().samples_per_sec == 16000 && p->buffer_bytes() == 4000;
        });
        ASSERT_TRUE(reopened);
        push_second(audio, pcm);
        push_second(audio, mulaw); // taken as 16-bit samples now
    }
    EXPECT_EQ(Output(8000), expected(mulaw));
    std::vector<std::int16_t> want(pcm.size() / 2);
    for (std::size_t i = 0; i < want.size(); ++i) {
        want[i] = static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    }
    // 8000 mu-law bytes are two whole 4000-byte buffers of 16-bit samples.
    for (std::size_t i = 0; i < mulaw.size() / 2; ++i) {
        want.push_back(static_cast<std::int16_t>(mulaw[2 * i] | mulaw[2 * i + 1] << 8));
    }
    EXPECT_EQ(Output(16000), want);
}

TEST_F(AlsaFileDevice, AnUnderrunRecoversAndTheSoundGoesOn) {
    const ScopedEnv timed("TREVIK_ALSA_DEVICE", "trevik_timed_capture");
    const auto first = mulaw_second(0);
    const auto second = mulaw_second(1);
    {
        ControlAudio audio(alsa());
        push_second(audio, first);
        // The host sends nothing for longer than the card holds (a fifth of a second): the sink
        // plays in real time, so it has run dry by then.
        std::this_thread::sleep_for(600ms);
        push_second(audio, second);
    }
    std::vector<std::int16_t> want = expected(first);
    const auto more = expected(second);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(Output(8000), want);
}

TEST_F(AlsaFileDevice, CloseWithAFullRingStaysWithinItsBound) {
    // A device that plays in real time, so that the ring is full and ALSA's buffer too.
    const ScopedEnv timed("TREVIK_ALSA_DEVICE", "trevik_timed_capture");
    CAudioPlayer player(alsa());
    ASSERT_TRUE(player.Open(7, 8));
    const auto bytes = mulaw_second(0);
    for (int i = 0; i < 4; ++i) {
        player.Write(bytes.data(), bytes.size()); // more than the ring holds: the rest is dropped
    }
    const auto start = Clock::now();
    player.Close();
    // Generous: the bound is the player's half second of retries, far below this.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(player.is_open());
    // The first second fitted the ring whole (25 of its 26 buffers), so what ALSA was given before
    // the close begins with it, in order; a close may cut it anywhere, even before the first buffer.
    const std::vector<std::int16_t> got = Output(8000);
    const std::vector<std::int16_t> one = expected(bytes);
    const std::size_t n = std::min(got.size(), one.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), one.begin()));
}

} // namespace
