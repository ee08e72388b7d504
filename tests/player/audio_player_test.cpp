// The control's audio player on the null device: how frames are cut into the 26-buffer ring,
// the volume steps, the format switch, and that a device which never hands buffers back holds
// the host only for the bounded waits.
#include "platform/audio/null_wave_out.h"
#include "player/audio_player.h"
#include "player/control_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nivora::CAudioPlayer;
using nivora::ControlAudio;
using plat::MmResult;
using plat::NullWaveOut;

// Opens null devices that hold their buffers and record them; the last one stays reachable.
struct HeldDevices {
    // Points at the device most recently opened. The device itself moves into the opener's
    // out-parameter, so this pointer is only usable while the player keeps that device open.
    NullWaveOut* last = nullptr;
    // Counts successful opens; the ControlAudio test reads it as 2 to show that a format change
    // opened a second device.
    int opened = 0;
    // The returned opener captures this, so the HeldDevices must outlive any player built from it.
    CAudioPlayer::DeviceOpener opener() {
        return [this](std::unique_ptr<plat::WaveOut>& device, const plat::WaveFormat& format,
                      plat::WaveOutProc proc) {
            auto d = std::make_unique<NullWaveOut>(format, std::move(proc),
                                                   NullWaveOut::Options{.hold = true, .record = true});
            last = d.get();
            ++opened;
            device = std::move(d);
            return MmResult::ok;
        };
    }
};

// A device that neither plays nor gives anything back, even on reset.
class StuckWaveOut final : public plat::WaveOut {
public:
    StuckWaveOut(const plat::WaveFormat& f, plat::WaveOutProc p) : WaveOut(f, std::move(p)) {}
    MmResult write(plat::WaveHeader& h) override {
        // The buffer is marked in the queue and the flag is never cleared, so the player sees
        // every buffer it writes as busy from then on.
        h.flags.fetch_or(plat::WHDR_INQUEUE);
        return MmResult::ok;
    }
    MmResult reset() override { return MmResult::ok; }
    // Close keeps reporting still_playing, which makes CAudioPlayer::Close run out its kCloseWait
    // instead of returning at once.
    MmResult close() override { return MmResult::still_playing; }
    std::string_view backend_name() const override { return "stuck"; }
};

// The bytes count up from first and wrap at 256 because the element type is uint8_t; for example
// ramp(3, 254) gives 254, 255, 0.
std::vector<std::uint8_t> ramp(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(CAudioPlayer, DefaultFormatIsEightKilohertzMulawIn320ByteBuffers) {
    HeldDevices devices;
    CAudioPlayer player(devices.opener());
    // Tag 7 at 8 bits is one byte per sample at 8000 Hz, so 8000 bytes a second; a 320-byte buffer
    // is therefore 40 ms.
    ASSERT_TRUE(player.Open(7, 8));
    EXPECT_TRUE(player.is_open());
    const plat::WaveFormat& f = player.format();
    EXPECT_EQ(f.format_tag, 7);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samples_per_sec, 8000u);
    EXPECT_EQ(f.block_align, 1);
    EXPECT_EQ(f.avg_bytes_per_sec, 8000u);
    EXPECT_EQ(player.buffer_bytes(), 320u);
    EXPECT_EQ(player.free_slots(), 26);
}

TEST(CAudioPlayer, FramesAreCutIntoWholeBuffers) {
    struct Case {
        // queued is the number of whole 320-byte buffers handed to the device, kept is the bytes
        // left in the partly filled buffer, and slot is the ring index the next buffer will use.
        std::vector<std::size_t> frames;
        std::size_t queued;
        std::int32_t kept;
        std::int32_t slot;
    };
    // For example, 1000 bytes gives 3 × 320 = 960 queued and 40 kept, so the slot reaches 3; four
    // frames of 100 bytes fill one buffer at 320 and keep 80.
    const Case cases[] = {
        {{320}, 1, 0, 1},
        {{100}, 0, 100, 0},
        {{1000}, 3, 40, 3},
        {{100, 220}, 1, 0, 1},
        {{100, 100, 100, 100}, 1, 80, 1},
        {{0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HeldDevices devices;
        CAudioPlayer player(devices.opener());
        ASSERT_TRUE(player.Open(7, 8));
        std::vector<std::uint8_t> sent;
        for (std::size_t n : c.frames) {
            // Each frame's ramp starts where the bytes already sent left off, modulo 256 like the
            // ramp itself, so the frames together form one unbroken ramp and any reordering or
            // loss shows.
            const auto bytes = ramp(n, static_cast<std::uint8_t>(sent.size()));
            player.Write(bytes.data(), bytes.size());
            sent.insert(sent.end(), bytes.begin(), bytes.end());
        }
        const auto lengths = devices.last->written_lengths();
        EXPECT_EQ(lengths.size(), c.queued) << c.frames.size() << " frames, first " << c.frames[0];
        for (auto len : lengths)
            EXPECT_EQ(len, 320u);
        EXPECT_EQ(player.current_fill(), c.kept);
        EXPECT_EQ(player.current_slot(), c.slot);
        // The queued bytes are the frames' bytes in order.
        const auto played = devices.last->written_bytes();
        // The comparison covers only the bytes that were played; the kept tail of sent is not
        // checked.
        EXPECT_TRUE(std::equal(played.begin(), played.end(), sent.begin()));
    }
}

TEST(CAudioPlayer, PcmFormatIsSixteenKilohertzIn4000ByteBuffers) {
    HeldDevices devices;
    CAudioPlayer player(devices.opener());
    // Sixteen-bit PCM at 16000 Hz is 32000 bytes a second, so each 4000-byte buffer is 125 ms;
    // 4100 bytes queue one buffer and keep 100.
    ASSERT_TRUE(player.Open(1, 16));
    EXPECT_EQ(player.format().samples_per_sec, 16000u);
    EXPECT_EQ(player.format().bits_per_sample, 16);
    EXPECT_EQ(player.format().block_align, 2);
    EXPECT_EQ(player.format().avg_bytes_per_sec, 32000u);
    EXPECT_EQ(player.buffer_bytes(), 4000u);
    const auto bytes = ramp(4100);
    player.Write(bytes.data(), bytes.size());
    EXPECT_EQ(devices.last->written_lengths(), (std::vector<std::uint32_t>{4000}));
    EXPECT_EQ(player.current_fill(), 100);
}

TEST(CAudioPlayer, VolumeLevelsMapOntoBothChannels) {
    struct Case {
        std::int32_t level;
        std::uint32_t volume;
    };
    // A level of 0 to 15 is repeated in every nibble of both 16-bit channel halves, so 7 gives
    // 0x7777 on each channel. Levels above 15 clamp to full and negative levels clamp to 0.
    const Case cases[] = {{15, 0xFFFFFFFFu}, {0, 0},  {7, 0x77777777u},   {1, 0x11111111u},
                          {16, 0xFFFFFFFFu}, {-1, 0}, {1000, 0xFFFFFFFFu}};
    HeldDevices devices;
    CAudioPlayer player(devices.opener());
    ASSERT_TRUE(player.Open(7, 8));
    for (const Case& c : cases) {
        // On an open player, SetVolume returns 1 for every level here, including the clamped ones.
        EXPECT_EQ(player.SetVolume(c.level), 1);
        EXPECT_EQ(player.device()->volume(), c.volume) << c.level;
    }
}

TEST(CAudioPlayer, ADeviceThatDoesNotOpenLeavesThePlayerClosed) {
    CAudioPlayer player([](std::unique_ptr<plat::WaveOut>&, const plat::WaveFormat&, plat::WaveOutProc) {
        return MmResult::no_device;
    });
    // After the open fails, SetVolume reports 0, and Write and Close must not touch the device
    // that was never made.
    EXPECT_FALSE(player.Open(7, 8));
    EXPECT_FALSE(player.is_open());
    EXPECT_EQ(player.SetVolume(7), 0);
    const auto bytes = ramp(640);
    player.Write(bytes.data(), bytes.size()); // nothing happens
    player.Close();

    // A format no device plays: the real opener refuses it.
    CAudioPlayer odd;
    // The default constructor uses the real opener, which refuses tag 7 at 16 bits.
    EXPECT_FALSE(odd.Open(7, 16));
    EXPECT_FALSE(odd.is_open());
}

TEST(CAudioPlayer, AWrongSoundDeviceIsNamedOnceAndTheSoundPlaysSilently) {
    const char* audio = std::getenv("TREVIK_AUDIO");
    // The variable is kept so it can be restored after the test clears it, leaving later tests
    // unaffected.
    const std::string saved_audio = audio ? audio : "";
    ::unsetenv("TREVIK_AUDIO");
    ::setenv("TREVIK_ALSA_DEVICE", "trevik_no_such_device", 1);
    testing::internal::CaptureStderr();
    CAudioPlayer player;
    // Both opens succeed even though the named device cannot be opened; the player carries on
    // without sound.
    const bool first = player.Open(7, 8);
    const bool second = player.Open(plat::WAVE_FORMAT_PCM, 16);
    player.Close();
    const std::string output = testing::internal::GetCapturedStderr();
    ::unsetenv("TREVIK_ALSA_DEVICE");
    if (audio)
        ::setenv("TREVIK_AUDIO", saved_audio.c_str(), 1);

    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    const std::string line =
        "Sound: the sound device \"trevik_no_such_device\" (TREVIK_ALSA_DEVICE) cannot be opened: ";
    const std::size_t at = output.find(line);
    ASSERT_NE(at, std::string::npos) << output;
    // No second "Sound: " line follows the first, so the message appears once across both opens
    // and the close.
    EXPECT_EQ(output.find("Sound: ", at + 1), std::string::npos) << output;
    EXPECT_NE(output.find("; playing without sound.\n", at), std::string::npos) << output;
}

TEST(CAudioPlayer, PlayedBuffersFreeTheirSlots) {
    HeldDevices devices;
    CAudioPlayer player(devices.opener());
    ASSERT_TRUE(player.Open(7, 8));
    const auto frame = ramp(320);
    // Twenty-six 320-byte frames take every slot of the ring, each frame becoming exactly one
    // buffer.
    for (int i = 0; i < 26; ++i)
        player.Write(frame.data(), frame.size());
    EXPECT_EQ(devices.last->written_lengths().size(), 26u);
    EXPECT_EQ(player.free_slots(), 0);

    // The ring is full: the next frame is dropped after the short wait.
    player.Write(frame.data(), frame.size());
    EXPECT_EQ(devices.last->written_lengths().size(), 26u);

    // Two buffers are handed back. The loop below polls, with a 30-second ceiling, rather than
    // assuming a slot is free as soon as release returns.
    devices.last->release(2);
    const auto end = Clock::now() + 30s;
    while (player.free_slots() < 1 && Clock::now() < end)
        std::this_thread::sleep_for(1ms);
    player.Write(frame.data(), frame.size());
    EXPECT_EQ(devices.last->written_lengths().size(), 27u);
}

TEST(CAudioPlayer, ADeviceThatNeverFinishesHoldsTheHostOnlyForTheShortWaits) {
    HeldDevices devices;
    CAudioPlayer player(devices.opener());
    ASSERT_TRUE(player.Open(7, 8));
    const auto frame = ramp(320);
    // 64000 bytes are 200 buffers' worth at 320 bytes each. Every tenth write sends this to stress
    // the waits while the ring stays full.
    const auto big = ramp(64000);
    auto longest = Clock::duration::zero();
    for (int i = 0; i < 60; ++i) {
        const auto start = Clock::now();
        if (i % 10 == 9)
            player.Write(big.data(), big.size());
        else
            player.Write(frame.data(), frame.size());
        longest = std::max(longest, Clock::now() - start);
    }
    // The held device never frees a slot, so only the first 26 buffers reach it and everything
    // after them is dropped.
    EXPECT_EQ(devices.last->written_lengths().size(), 26u);
    // One frame waits at most a millisecond for a free buffer; allow for a busy machine.
    EXPECT_LT(longest, 250ms);

    // Closing hands the held buffers back at once.
    const auto start = Clock::now();
    player.Close();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(player.is_open());
}

TEST(CAudioPlayer, CloseGivesUpOnADeviceThatKeepsItsBuffers) {
    CAudioPlayer player(
        [](std::unique_ptr<plat::WaveOut>& device, const plat::WaveFormat& f, plat::WaveOutProc p) {
            device = std::make_unique<StuckWaveOut>(f, std::move(p));
            return MmResult::ok;
        });
    ASSERT_TRUE(player.Open(7, 8));
    const auto frame = ramp(3200);
    // 3200 bytes are ten buffers, all stuck in the queue.
    player.Write(frame.data(), frame.size());
    const auto start = Clock::now();
    player.Close();
    const auto took = Clock::now() - start;
    // The 20 ms below kCloseWait allows for clock granularity, and the 2 s above it for a loaded
    // machine.
    EXPECT_GE(took, CAudioPlayer::kCloseWait - 20ms);
    EXPECT_LT(took, CAudioPlayer::kCloseWait + 2s);
    EXPECT_FALSE(player.is_open());
}

TEST(ControlAudio, VolumeStartsFullIsClampedAndSurvivesAFormatChange) {
    HeldDevices devices;
    ControlAudio audio(devices.opener());
    // Constructing ControlAudio already opens a device at 8 kHz with full volume, level 15.
    EXPECT_EQ(audio.volume(), 15);
    EXPECT_EQ(devices.last->volume(), 0xFFFFFFFFu);
    EXPECT_EQ(devices.last->format().samples_per_sec, 8000u);

    // ControlAudio::set_volume returns 0 here, unlike CAudioPlayer::SetVolume, which returned 1.
    EXPECT_EQ(audio.set_volume(7), 0);
    EXPECT_EQ(devices.last->volume(), 0x77777777u);

    // The format change opens a new device and applies the stored level of 7 to it again.
    audio.set_audio_format(1, 16);
    ASSERT_EQ(devices.opened, 2);
    EXPECT_EQ(devices.last->format().format_tag, 1);
    EXPECT_EQ(devices.last->format().samples_per_sec, 16000u);
    EXPECT_EQ(devices.last->format().bits_per_sample, 16);
    EXPECT_EQ(devices.last->volume(), 0x77777777u);
    audio.with_player([](CAudioPlayer* p) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->buffer_bytes(), 4000u);
    });

    // Out-of-range levels are clamped and stored: 99 becomes 15 and -4 becomes 0.
    EXPECT_EQ(audio.set_volume(99), 0);
    EXPECT_EQ(audio.volume(), 15);
    EXPECT_EQ(audio.set_volume(-4), 0);
    EXPECT_EQ(audio.volume(), 0);
    EXPECT_EQ(devices.last->volume(), 0u);

    const auto frame = ramp(4000);
    // After the switch to PCM, 4000 bytes fill exactly one buffer.
    audio.write(frame.data(), frame.size());
    EXPECT_EQ(devices.last->written_lengths().size(), 1u);
}

} // namespace
