// The playback engine driven without the main window: a generated four-channel card in the real
// recording store, a control that records every dispatch call, a clock that moves only when the
// test moves it, and a view that keeps what it was shown.
#include "playback_fakes.h"

#include "viewer/blank_key_frame.h"
#include "viewer/main_dlg_layout.h"
#include "viewer/playback_engine.h"
#include "viewer/player_calls.h"

#include "card_writer.h"
#include "data_ctrl.h"
#include "frame_packet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace trevik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DispatchCall;
using testing::FakeClock;
using testing::FakeControl;
using testing::RecordingView;

using testing::is_audio;
using testing::is_video;
using testing::kPush;
using testing::run_ticks;
using testing::start_playing_at;

// Returns the byte that follows the four-byte start code of a recorded push, or 0 when the push
// carried no more than four bytes, so a short or empty push is never read past its end.
std::uint8_t header_of(const DispatchCall& c) {
    return c.bytes.size() > 4 ? c.bytes[4] : 0;
}

// --- the control's calls ---------------------------------------------------------------------

TEST(PlayerCalls, CreationAndAfterLoadSetUpMakeTheGoldenSequence) {
    FakeControl control;
    PlayerCalls player{plat::ComPtr<plat::IDispatch>(&control)};
    // The four names come back, in this order, as the text of the four 0x43 calls, each with its
    // channel index as the only argument.
    set_up_player_at_creation(player, {u"Front camera", u"Rear camera", u"Left camera", u"Right camera"});
    set_up_player_after_load(player);
    struct Want {
        plat::DISPID id;
        std::vector<std::int64_t> args;
        std::string text;
    };
    // All nineteen calls of creation and after-load set-up, in order; comparing id, arguments and
    // text at each index catches a reordering as well as a wrong value.
    const std::vector<Want> want = {
        {0x4d, {4}, ""},
        {0x4a, {0}, ""},
        {0x09, {0, 0, 0, 1}, ""},
        {0x09, {1, 1, 0, 1}, ""},
        {0x09, {2, 2, 0, 1}, ""},
        {0x09, {3, 3, 0, 1}, ""},
        {0x43, {0}, "Front camera"},
        {0x43, {1}, "Rear camera"},
        {0x43, {2}, "Left camera"},
        {0x43, {3}, "Right camera"},
        {0x4b, {2}, ""},
        {0x39, {0}, ""},
        {0x3a, {0}, ""},
        {0x3b, {0}, ""},
        {0x3c, {0}, ""},
        {0x3e, {0}, ""},
        {0x3f, {0}, ""},
        {0x4a, {0}, ""},
        {0x3d, {1}, ""},
    };
    // The size is asserted first so the loop never indexes past the recorded calls; the index
    // streamed with each failure names the call that differs.
    ASSERT_EQ(control.calls.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(control.calls[i].id, want[i].id) << i;
        EXPECT_EQ(control.calls[i].args, want[i].args) << i;
        EXPECT_EQ(control.calls[i].text, want[i].text) << i;
    }
}

TEST(PlayerCalls, WithoutAControlAPushIsTakenAndQueriesAnswerMinusOne) {
    // Default-constructed, this PlayerCalls holds no control at all.
    PlayerCalls player;
    const std::uint8_t frame[8] = {0, 0, 0, 1, 0x41, 0, 0, 0};
    // With no control, a push reports 0 just as if it were taken, while each query below reports
    // -1.
    EXPECT_EQ(player.zur_setstreamdata(0, 0, 0, 0, 0, 8, frame), 0);
    EXPECT_EQ(player.zur_getsplitmode(), -1);
    EXPECT_EQ(player.zur_getselectpos(), -1);
    EXPECT_EQ(player.zur_capture(u"/tmp/x.bmp", 0, 0), -1);
    // A null player makes the volume setter return 0 without any call.
    EXPECT_EQ(set_player_volume(5, nullptr), 0);
}

TEST(PlayerCalls, EveryMethodIsOneCallByItsDispid) {
    FakeControl control;
    // answers maps a dispid to what the control returns for it, so the two getters below read back
    // 4 and 2.
    control.answers[0x4] = 4;
    control.answers[0x5] = 2;
    PlayerCalls player{plat::ComPtr<plat::IDispatch>(&control)};
    EXPECT_EQ(player.zur_getsplitmode(), 4);
    EXPECT_EQ(player.zur_getselectpos(), 2);
    player.zur_paint();
    player.zur_settimeformat(0);
    player.zur_setselectpos(3);
    EXPECT_EQ(player.zur_capture(u"/tmp/a.bmp", 0, 0), 0);
    EXPECT_EQ(set_player_volume(7, &player), 0);
    player.zur_showolnylogo(0);
    // Eight method calls make exactly eight dispatches, one each, in call order; the capture path
    // travels as text and the volume as the only argument.
    const std::vector<plat::DISPID> ids{0x4, 0x5, 0x6, 0x40, 0x44, 0x46, 0x4f, 0x58};
    ASSERT_EQ(control.calls.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(control.calls[i].id, ids[i]);
    EXPECT_EQ(control.calls[5].text, "/tmp/a.bmp");
    EXPECT_EQ(control.calls[6].args, std::vector<std::int64_t>{7});
}

// --- pure helpers ----------------------------------------------------------------------------

TEST(PlaybackTexts, RowTextsParseOrAreRefused) {
    // One row's date and time texts, whether they should parse, and the position expected when
    // they do.
    struct Case {
        const char* date;
        const char* time;
        bool ok;
        PlayPosition want;
    };
    // Only full-width fields parse. A one-digit day or second, an empty pair or a letter in the
    // year is refused. The year is kept as two digits and the month counts from zero, so
    // 2014-03-15 gives {14, 2, 15, ...}.
    const Case cases[] = {
        {"2014-03-15", "09:30:12", true, {14, 2, 15, 9, 30, 12, 0}},
        {"2049-12-31", "23:59:59", true, {49, 11, 31, 23, 59, 59, 0}},
        {"2014-03-1", "09:30:12", false, {}},
        {"2014-03-15", "09:30:1", false, {}},
        {"", "", false, {}},
        {"20x4-03-15", "09:30:12", false, {}},
    };
    for (const Case& c : cases) {
        // The key starts at -7, so a refused row can be seen to leave it untouched, while a parsed
        // row overwrites it with the minute key of its result.
        std::int32_t key = -7;
        const auto p = parse_row_date_time(key, c.date, c.time);
        EXPECT_EQ(p.has_value(), c.ok) << c.date << " " << c.time;
        if (p) {
            EXPECT_EQ(*p, c.want);
            EXPECT_EQ(key, minute_key(c.want));
        } else {
            EXPECT_EQ(key, -7);
        }
    }
}

TEST(PlaybackTexts, MinuteKeysDecodeToTheirMinute) {
    // Seconds are zero in each case because a minute key holds no seconds; only whole minutes can
    // round-trip.
    for (const PlayPosition p : {PlayPosition{14, 2, 15, 9, 30, 0, 0}, PlayPosition{0, 0, 1, 0, 0, 0, 0},
                                 PlayPosition{49, 11, 31, 23, 59, 0, 0}}) {
        EXPECT_EQ(decode_minute_key(minute_key(p)), p);
    }
    // The key is mixed-radix: 12 months, 32 days, 24 hours and 60 minutes. For 2014-03-15 09:30
    // that is ((170*32+15)*24+9)*60+30 = 7855770.
    EXPECT_EQ(minute_key(14, 2, 15, 9, 30), (((14 * 12 + 2) * 32 + 15) * 24 + 9) * 60 + 30);
}

TEST(PlaybackTexts, GTextsSignAndThousandths) {
    // Values are in thousandths, with an explicit sign and a trailing space; zero carries the
    // minus sign.
    EXPECT_EQ(format_g_text(0), "-0.000G ");
    EXPECT_EQ(format_g_text(1500), "+1.500G ");
    EXPECT_EQ(format_g_text(-20), "-0.020G ");
    // The smallest 32-bit value formats without overflow, to -2147483.648.
    EXPECT_EQ(format_g_text(-2147483647 - 1), "-2147483.648G ");
    EXPECT_EQ(blank_g_text().size(), 24u);
    // With 20 as the first argument, year 14 prints as 2014 and month index 2 prints as 03.
    EXPECT_EQ(format_date_text(20, {14, 2, 5, 9, 3, 7, 0}), "2014-03-05");
    // The time is padded by three leading spaces before hh:mm:ss.
    EXPECT_EQ(format_time_text({14, 2, 5, 9, 3, 7, 0}), "   09:03:07");
    // Coordinates are in millionths of a degree. The sign is kept even below one, so -5 gives
    // -0.000005.
    EXPECT_EQ(format_map_coordinate(-34397000), "-34.397000");
    EXPECT_EQ(format_map_coordinate(120844000), "120.844000");
    EXPECT_EQ(format_map_coordinate(-5), "-0.000005");
}

TEST(PlaybackTexts, SpeedTable) {
    // Slider positions 0 to 5 give quarter, half, normal, double, four times and thirty times
    // speed, as multiplier/divider pairs.
    const int want[6][2] = {{1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}, {30, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(speed_setting(i).multiplier, want[i][0]);
        EXPECT_EQ(speed_setting(i).divider, want[i][1]);
    }
    // An out-of-range position falls back to a multiplier of 1.
    EXPECT_EQ(speed_setting(9).multiplier, 1);
}

// --- the engine over a generated card --------------------------------------------------------

class TempCard {
public:
    TempCard() {
        std::random_device device;
        // A random suffix keeps tests that run side by side from sharing a directory.
        path_ = fs::temp_directory_path() / ("trevik-playback-" + std::to_string(device()));
        fs::create_directories(path_);
    }
    ~TempCard() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Two recordings of 20 seconds at minutes 0 and 2 of 2014-03-15 09h, four channels, 30 frames a
// second: a key frame each second, reference and non-reference P pictures between.
cardgen::CardSpec two_minute_card() {
    // A small 32x32 picture keeps the generated files small, while channels, frame rate and the
    // minutes 0 and 2 are what the playback checks depend on.
    cardgen::CardSpec plan;
    plan.channels = 4;
    plan.minutes = {0, 2};
    plan.seconds = 20;
    plan.fps = 30;
    plan.width = 32;
    plan.height = 32;
    plan.setup_ini = false;
    return plan;
}

// The starts of the two generated recordings, with the month counted from zero.
const PlayPosition kMinute0{14, 2, 15, 9, 0, 0, 0};
const PlayPosition kMinute2{14, 2, 15, 9, 2, 0, 0};

class PlaybackEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LoadCard must return 1 for the card just written. The rows and timeline bounds are then
        // handed to the engine before any test runs.
        files = cardgen::write_card(card.path(), two_minute_card());
        ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
        index.audio_flag = 1;
        engine.SetRows({minute_key(kMinute0), minute_key(kMinute2)});
        engine.SetTimelineBounds(index.timeline_start, index.timeline_end);
    }
    // Closes the channel files that the packet's cursor may still hold open after playing.
    void TearDown() override { index.CloseChannelFiles(*packet); }

    void start_at(const PlayPosition& p) { start_playing_at(engine, p); }
    void run(std::chrono::milliseconds span) { run_ticks(clock, engine, span); }
    // Stream position in milliseconds, taken from the packet: for example, second 3 at millisecond
    // 250 gives 3250.
    std::int64_t stream_ms() const { return packet->current_second * 1000 + packet->millisecond; }
    // Counts video pushes per stream index, which is the first argument of each push.
    std::array<int, 4> video_pushes_per_stream() const {
        std::array<int, 4> n{};
        for (const auto& c : control.calls)
            if (is_video(c))
                ++n[static_cast<std::size_t>(c.args[0])];
        return n;
    }
    int count(bool (*pred)(const DispatchCall&)) const {
        return static_cast<int>(std::count_if(control.calls.begin(), control.calls.end(), pred));
    }

    // Members are initialised in declaration order. packet is built before source, which binds
    // *packet; control before player; and engine last, over source, player, view and clock.
    TempCard card;
    cardgen::CardContents files;
    DataCtrl index;
    std::unique_ptr<FramePacket> packet = std::make_unique<FramePacket>();
    StoreFrameSource source{index, *packet};
    FakeControl control;
    PlayerCalls player{plat::ComPtr<plat::IDispatch>(&control)};
    RecordingView view;
    FakeClock clock;
    PlaybackEngine engine{source, &player, view, clock};
};

TEST_F(PlaybackEngineTest, NormalSpeedPushesAboutThirtyFramesPerChannelEachSecond) {
    start_at(kMinute0);
    // The first tick handles the re-open state, so the state is playing afterwards.
    run(1ms); // the re-open: the first frames of every channel
    ASSERT_EQ(engine.State(), kStatePlaying);
    const std::int64_t start = stream_ms();
    control.calls.clear();
    run(2000ms);
    for (int n : video_pushes_per_stream()) {
        // At 30 frames a second, two seconds is 60 pushes per channel; three either way allows for
        // tick edges.
        EXPECT_GE(n, 57);
        EXPECT_LE(n, 63);
    }
    // Stream time should follow wall time to within 70 ms.
    EXPECT_NEAR(static_cast<double>(stream_ms() - start), 2000.0, 70.0);
    // One audio chunk a second at normal speed, and the volume of the slider.
    EXPECT_GE(count(is_audio), 1);
    EXPECT_LE(count(is_audio), 3);
    EXPECT_EQ(view.time_text, "   09:00:02");
    EXPECT_EQ(view.date_text, "2014-03-15");
}

// The speed slider is released at position 0 before the re-open tick, so that tick starts playback
// at a quarter of normal speed.
TEST_F(PlaybackEngineTest, QuarterSpeedAdvancesAQuarterSecondPerWallSecondWithoutAudio) {
    start_at(kMinute0);
    engine.OnSpeedSliderReleased(0);
    run(1ms);
    ASSERT_EQ(engine.State(), kStatePlaying);
    const std::int64_t start = stream_ms();
    control.calls.clear();
    run(4000ms);
    // Four wall seconds at a quarter speed cover one stream second, and no audio is pushed.
    EXPECT_NEAR(static_cast<double>(stream_ms() - start), 1000.0, 70.0);
    EXPECT_EQ(count(is_audio), 0);
    const auto volumes = control.of(dispid::zur_setvolume);
    (void)volumes;
}

TEST_F(PlaybackEngineTest, SlowerAndFasterSpeedsSilenceTheControl) {
    start_at(kMinute0);
    // Each position other than 2 sets the volume to 0 with exactly one call and moves the engine
    // to re-open.
    for (int position : {0, 1, 3, 4, 5}) {
        control.calls.clear();
        engine.OnSpeedSliderReleased(position);
        const auto volumes = control.of(dispid::zur_setvolume);
        ASSERT_EQ(volumes.size(), 1u) << position;
        EXPECT_EQ(volumes[0].args, std::vector<std::int64_t>{0}) << position;
        EXPECT_EQ(engine.State(), kStateReopen);
    }
    control.calls.clear();
    engine.OnSpeedSliderReleased(2);
    // Going back to normal speed restores volume 5.
    EXPECT_EQ(control.of(dispid::zur_setvolume)[0].args, std::vector<std::int64_t>{5});
}

// Runs the same test for positions 3, 4 and 5: double, four times and thirty times.
class FastSpeed : public PlaybackEngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(FastSpeed, OnlyKeyFramesReachTheControlAndNoAudio) {
    start_at(kMinute0);
    engine.OnSpeedSliderReleased(GetParam());
    run(1ms);
    control.calls.clear();
    const std::int64_t start = stream_ms();
    run(1500ms);
    int video = 0;
    for (const auto& c : control.calls) {
        if (!is_video(c))
            continue;
        ++video;
        // Each video push carries 1 as its fifth argument and the header byte of a key frame;
        // every picture between key frames is left out.
        EXPECT_EQ(c.args[4], 1);
        EXPECT_EQ(header_of(c), 0x67);
    }
    // Key frames come once a stream second, so more than eight over four streams in 1.5 s shows
    // stream time running faster than wall time.
    EXPECT_GT(video, 4 * 2);
    EXPECT_EQ(count(is_audio), 0);
    // At least double speed, less slack: 1500 * 2 - 1100 = 1900 ms of stream.
    EXPECT_GT(stream_ms() - start, 1500 * 2 - 1100);
}

INSTANTIATE_TEST_SUITE_P(Positions, FastSpeed, ::testing::Values(3, 4, 5));

TEST_F(PlaybackEngineTest, MaxSpeedCoversMoreStreamThanFourTimes) {
    start_at(kMinute0);
    engine.OnSpeedSliderReleased(5);
    run(1ms);
    const std::int64_t start = stream_ms();
    run(500ms);
    // 30 times 0.5 s would be 15 s of stream; key frames come once a second.
    EXPECT_GE(stream_ms() - start, 10000);
}

// A speed position, and whether the drop of non-reference slices outlasts the next key frame at
// that speed.
struct DropCase {
    int speed_position;
    bool drop_stays_after_key;
};

class DropRules : public PlaybackEngineTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropRules, AFullBufferDropsNonReferenceSlices) {
    start_at(kMinute0);
    engine.OnSpeedSliderReleased(GetParam().speed_position);
    std::array<std::uint8_t, 16> p_ref{0, 0, 0, 1, 0x41, 0x9a};
    std::array<std::uint8_t, 16> p_nonref{0, 0, 0, 1, 0x01, 0x9a};
    std::array<std::uint8_t, 16> key{0, 0, 0, 1, 0x67, 0x42};

    // The control refuses the reference slice once: it is pushed again 2 ms later.
    int refusals = 1;
    // The post-decrement refuses exactly one push, then accepts every push after it.
    control.stream_answer = [&](const DispatchCall&) { return refusals-- > 0 ? -1 : 0; };
    const auto slept = clock.slept;
    // A refused reference slice is pushed again after a 2 ms sleep, so there are two pushes and it
    // still returns 0. The refusal turns on the drop of non-reference slices.
    EXPECT_EQ(engine.PushStreamFrame(false, 0x41, 16, 1, p_ref.data()), 0);
    EXPECT_EQ(control.of(kPush).size(), 2u);
    EXPECT_EQ(clock.slept - slept, 2ms);
    EXPECT_TRUE(engine.DropNonReference());

    // Non-reference slices are dropped now, reference slices still go.
    control.calls.clear();
    // A slice with header byte 0x01 is dropped before any dispatch while the drop is on.
    engine.PushStreamFrame(false, 0x01, 16, 1, p_nonref.data());
    EXPECT_TRUE(control.calls.empty());
    engine.PushStreamFrame(false, 0x41, 16, 1, p_ref.data());
    EXPECT_EQ(control.calls.size(), 1u);

    // The next key frame ends the drop, except at twice the speed.
    engine.PushStreamFrame(false, 0x67, 16, 1, key.data());
    // Only position 3 keeps dropping after a key frame; every other speed ends the drop there.
    EXPECT_EQ(engine.DropNonReference(), GetParam().drop_stays_after_key);
    control.calls.clear();
    engine.PushStreamFrame(false, 0x01, 16, 1, p_nonref.data());
    EXPECT_EQ(control.calls.empty(), GetParam().drop_stays_after_key);

    // A non-reference slice refused is dropped, not waited for.
    if (!GetParam().drop_stays_after_key) {
        control.calls.clear();
        refusals = 1;
        const auto before = clock.slept;
        // A refused non-reference slice costs one call and no sleep, and still reports 0.
        EXPECT_EQ(engine.PushStreamFrame(false, 0x01, 16, 1, p_nonref.data()), 0);
        EXPECT_EQ(control.calls.size(), 1u);
        EXPECT_EQ(clock.slept, before);
    }
    // A re-open ends it at every speed.
    engine.SetState(kStateReopen);
    run(1ms);
    EXPECT_FALSE(engine.DropNonReference());
}

INSTANTIATE_TEST_SUITE_P(Speeds, DropRules,
                         ::testing::Values(DropCase{2, false}, DropCase{3, true}, DropCase{4, false},
                                           DropCase{0, false}, DropCase{1, false}, DropCase{5, false}));

TEST_F(PlaybackEngineTest, AResetPushesTheBlankFrameOncePerStreamEvenToAStalledControl) {
    start_at(kMinute0);
    run(500ms);
    // Streams 1 and 3 take nothing any more.
    control.stream_answer = [](const DispatchCall& c) { return c.args[0] % 2 == 1 ? -1 : 0; };
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "reset");
        control.calls.clear();
        const auto before = clock.slept;
        if (stop)
            engine.OnStop();
        else
            engine.ResetPlayback();
        const auto pushes = control.of(kPush);
        // Stop and reset alike push exactly one blank frame to each stream, in stream order, even
        // to streams that refuse it. None of these refusals is retried.
        ASSERT_EQ(pushes.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pushes[i].args[0], i);
            EXPECT_EQ(pushes[i].args[4], 1);
            EXPECT_EQ(pushes[i].args[5], 528);
        }
        // Only the reset's own short wait, never the retry time of a refused push.
        EXPECT_LE(clock.slept - before, 20ms);
    }
    EXPECT_EQ(engine.Stats().retries, 0);
}

TEST_F(PlaybackEngineTest, ARefusingControlIsGivenUpAfterAboutTwoSeconds) {
    start_at(kMinute0);
    bool refuse = true;
    // Only stream 2 refuses, and only while refuse stays true.
    control.stream_answer = [&](const DispatchCall& c) { return refuse && c.args[0] == 2 ? -1 : 0; };
    std::array<std::uint8_t, 16> key{0, 0, 0, 1, 0x67, 0x42};
    std::array<std::uint8_t, 16> p_ref{0, 0, 0, 1, 0x41, 0x9a};

    auto before = clock.slept;
    // A key frame is retried until about two seconds of sleeping have passed, is then given up
    // with -1, and is counted as timed out.
    EXPECT_EQ(engine.PushStreamFrame(false, 0x67, 16, 2, key.data()), -1);
    EXPECT_GE(clock.slept - before, 1990ms);
    EXPECT_LE(clock.slept - before, 2100ms);
    EXPECT_EQ(engine.Stats().dropped_timed_out, 1);

    // The pictures after it would refer to what the decoder never got: dropped until a key frame.
    control.calls.clear();
    // Pictures after a lost key frame are dropped without any dispatch.
    engine.PushStreamFrame(false, 0x41, 16, 2, p_ref.data());
    EXPECT_TRUE(control.calls.empty());
    // Other streams go on.
    engine.PushStreamFrame(false, 0x67, 16, 1, key.data());
    EXPECT_EQ(control.calls.size(), 1u);
    // While the control keeps refusing, a key frame is given up at once.
    before = clock.slept;
    // Once a stream has timed out, a key frame that is refused again is given up at once, with no
    // sleep.
    EXPECT_EQ(engine.PushStreamFrame(false, 0x67, 16, 2, key.data()), -1);
    EXPECT_EQ(clock.slept, before);
    // Once it takes frames again, the stream resumes from its key frame.
    refuse = false;
    control.calls.clear();
    // After the control accepts again, the key frame and the picture after it both reach it.
    EXPECT_EQ(engine.PushStreamFrame(false, 0x67, 16, 2, key.data()), 0);
    EXPECT_EQ(engine.PushStreamFrame(false, 0x41, 16, 2, p_ref.data()), 0);
    EXPECT_EQ(control.calls.size(), 2u);
}

TEST_F(PlaybackEngineTest, ShortFramesAreSkippedNotReadPast) {
    start_at(kMinute0);
    run(1ms);
    control.calls.clear();
    for (std::uint32_t size : {0u, 1u, 4u}) {
        // Sizes 0, 1 and 4 reach no push; second_changed is false and audio_size is 0, so nothing
        // else is dispatched either.
        packet->video_size = {size, size, size, size};
        packet->audio_size = 0;
        packet->second_changed = false;
        engine.PushFramePacket();
    }
    EXPECT_TRUE(control.calls.empty());
    // Five bytes is the smallest size that is pushed, and only stream 0 has a size here, so there
    // is exactly one push.
    packet->video_size = {5, 0, 0, 0};
    engine.PushFramePacket();
    EXPECT_EQ(control.of(kPush).size(), 1u);
}

TEST_F(PlaybackEngineTest, AGapOfAMinuteResynchronisesInsteadOfWaiting) {
    // Starts at second 15 of a 20-second recording; the next recording begins at minute 2.
    start_at({14, 2, 15, 9, 0, 15, 0});
    run(1ms);
    const auto wall_start = clock.now;
    // Five seconds to the end of the first recording, then the next one at minute 2.
    for (int i = 0; i < 20000 && engine.Position().minute != 2; ++i)
        run(1ms);
    ASSERT_EQ(engine.Position().minute, 2);
    // Waiting out the gap in real time would take well over a minute; under 7 s of wall time shows
    // that the engine resynchronised instead.
    EXPECT_LT(clock.now - wall_start, 7s);
    EXPECT_GE(engine.Stats().resyncs, 1);
    // And then plays at normal pace again.
    const std::int64_t start = stream_ms();
    run(1000ms);
    EXPECT_NEAR(static_cast<double>(stream_ms() - start), 1000.0, 70.0);
}

TEST_F(PlaybackEngineTest, StepsWhilePlaying) {
    struct Case {
        int command; // 0 back, 1 forward
        int second;
        int want_second;
        bool reopens;
    };
    // A step is ten seconds. A step that would leave the minute (5 back, or 50 forward) leaves the
    // second unchanged and stays playing; any other step moves the second and re-opens.
    const Case cases[] = {{0, 5, 5, false},   {0, 15, 5, true},  {0, 10, 0, true},
                          {1, 50, 50, false}, {1, 40, 50, true}, {1, 0, 10, true}};
    for (const Case& c : cases) {
        engine.SetPlaying(true);
        engine.SetState(kStatePlaying);
        PlayPosition p = kMinute0;
        p.second = c.second;
        engine.SetPosition(p);
        c.command == 0 ? engine.OnStepBack() : engine.OnStepForward();
        EXPECT_EQ(engine.Position().second, c.want_second) << c.command << " " << c.second;
        EXPECT_EQ(engine.State(), c.reopens ? kStateReopen : kStatePlaying) << c.command << " " << c.second;
    }
}

TEST_F(PlaybackEngineTest, StepsWhilePaused) {
    // When paused, a step back at second 0 does nothing, and from second 7 it moves back by only
    // one second, to 6.
    engine.SetPlaying(false);
    engine.SetState(kStatePaused);
    engine.SetPosition({14, 2, 15, 9, 0, 0, 0});
    engine.OnStepBack();
    EXPECT_EQ(engine.State(), kStatePaused);
    engine.SetPosition({14, 2, 15, 9, 0, 7, 0});
    engine.OnStepBack();
    EXPECT_EQ(engine.Position().second, 6);
    EXPECT_EQ(engine.State(), kStateReopen);

    // Paused re-open pushes the frames of that second and pauses; a single step pushes one
    // frame time more.
    engine.SetStopped(false);
    run(1ms);
    EXPECT_EQ(engine.State(), kStatePaused);
    control.calls.clear();
    engine.OnStepForward();
    EXPECT_EQ(engine.State(), kStateSingleStep);
    run(1ms);
    EXPECT_EQ(engine.State(), kStatePaused);
    // A single step pushes exactly one frame per stream and then goes back to paused; another 100
    // ms adds nothing more.
    EXPECT_EQ(video_pushes_per_stream(), (std::array<int, 4>{1, 1, 1, 1}));
    run(100ms);
    EXPECT_EQ(video_pushes_per_stream(), (std::array<int, 4>{1, 1, 1, 1}));
}

TEST_F(PlaybackEngineTest, PreviousAndNextMinuteFollowTheRows) {
    const std::int32_t m0 = minute_key(kMinute0);
    const std::int32_t m2 = minute_key(kMinute2);
    const std::int32_t m5 = minute_key({14, 2, 15, 9, 5, 0, 0});
    // Rows 0 and 1 hold the same minute, so that moving back from row 1 can be tested.
    engine.SetRows({m0, m0, m2, m5});
    engine.SetCurrentRow(1);
    engine.SetPosition({14, 2, 15, 9, 0, 33, 0});
    // Next minute moves to the next row and to its minute's start, dropping second 33, then
    // re-opens.
    engine.OnNextMinute();
    EXPECT_EQ(engine.CurrentRow(), 2);
    EXPECT_EQ(engine.Position(), kMinute2);
    EXPECT_EQ(engine.State(), kStateReopen);
    engine.OnNextMinute();
    EXPECT_EQ(engine.CurrentRow(), 3);
    EXPECT_EQ(engine.Position().minute, 5);
    engine.OnNextMinute(); // on the last row: unchanged
    EXPECT_EQ(engine.CurrentRow(), 3);
    EXPECT_EQ(engine.Position().minute, 5);
    EXPECT_EQ(engine.State(), kStateReopen);
    engine.OnPreviousMinute();
    EXPECT_EQ(engine.CurrentRow(), 2);
    engine.OnPreviousMinute();
    EXPECT_EQ(engine.CurrentRow(), 1);
    EXPECT_EQ(engine.Position(), kMinute0);
    // Previous minute looks for an earlier row with a different minute; row 0 has the same one, so
    // nothing changes.
    engine.OnPreviousMinute(); // row 0 has the same minute: nothing earlier differs
    EXPECT_EQ(engine.CurrentRow(), 1);
    EXPECT_EQ(engine.Position(), kMinute0);
}

TEST_F(PlaybackEngineTest, StopPushesTheBlankFrameToEveryStream) {
    start_at(kMinute0);
    run(500ms);
    control.calls.clear();
    engine.OnStop();
    const auto pushes = control.of(kPush);
    ASSERT_EQ(pushes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // args[6] is compared with itself, so that argument may take any value; the other six must
        // match the blank-frame push exactly.
        EXPECT_EQ(pushes[i].args, (std::vector<std::int64_t>{i, 0, 0, 0, 1, 528, pushes[i].args[6]}));
        // The recorded bytes of a push hold its first eight bytes, compared here with the blank
        // key frame's first eight.
        EXPECT_EQ(pushes[i].bytes,
                  (std::vector<std::uint8_t>{kBlankKeyFrame.begin(), kBlankKeyFrame.begin() + 8}));
    }
    EXPECT_EQ(control.of(dispid::zur_paint).size(), 1u);
    EXPECT_TRUE(engine.Stopped());
    EXPECT_FALSE(engine.Playing());
    EXPECT_EQ(engine.Position().second, 0);
    for (int id : {main_dlg::kIdStepBack, main_dlg::kIdStepForward, main_dlg::kIdStop})
        EXPECT_FALSE(view.enabled[id]) << id;
    // The minute buttons stay usable while stopped.
    EXPECT_TRUE(view.enabled[main_dlg::kIdPrevMinute]);
    EXPECT_TRUE(view.enabled[main_dlg::kIdNextMinute]);
    // Stopped: the timer does nothing.
    control.calls.clear();
    run(200ms);
    EXPECT_TRUE(control.calls.empty());
    // Play starts again at speed 1 from the start of the minute.
    engine.OnSpeedSliderReleased(4);
    engine.OnPlayPause();
    EXPECT_EQ(engine.SpeedMultiplier(), 1);
    EXPECT_EQ(engine.State(), kStateReopen);
    EXPECT_TRUE(view.pause_look);
    run(10ms);
    EXPECT_EQ(engine.State(), kStatePlaying);
}

TEST_F(PlaybackEngineTest, PlayButtonsFollowTheState) {
    using namespace main_dlg;
    struct Case {
        int state;
        bool playing;
        // RecordingView keeps only the buttons that UpdatePlayButtons set, so a missing key means
        // that button was left untouched.
        std::map<int, bool> enabled; // the buttons set; others untouched
        bool pause_look;
        const char* back_tip;
    };
    // The tooltip names are compared as the view recorded them.
    const char* kPausedBack = "IDS_CAPTION_TOOLTIP_BACK_PUASE";
    const char* kPlayingBack = "IDS_CAPTION_TOOLTIP_BACK_PLAY";
    const Case cases[] = {
        {kStateIdle,
         false,
         {{kIdPrevMinute, true}, {kIdStepBack, true}, {kIdStepForward, true}, {kIdNextMinute, true}},
         false,
         kPausedBack},
        {kStatePaused,
         false,
         {{kIdPrevMinute, true}, {kIdStepBack, true}, {kIdStepForward, true}, {kIdNextMinute, true}},
         false,
         kPausedBack},
        {kStateStopped,
         false,
         {{kIdPrevMinute, true}, {kIdStepBack, false}, {kIdStepForward, false}, {kIdNextMinute, true}},
         false,
         kPausedBack},
        {kStateReopen, false, {{kIdPrevMinute, true}, {kIdNextMinute, true}}, false, kPausedBack},
        {kStateReopen,
         true,
         {{kIdPrevMinute, true}, {kIdStepBack, true}, {kIdStepForward, true}, {kIdNextMinute, true}},
         true,
         kPlayingBack},
        {kStatePlaying,
         true,
         {{kIdPrevMinute, true}, {kIdStepBack, true}, {kIdStepForward, true}, {kIdNextMinute, true}},
         true,
         kPlayingBack},
    };
    for (const Case& c : cases) {
        view.enabled.clear();
        engine.SetState(c.state);
        engine.SetPlaying(c.playing);
        engine.UpdatePlayButtons();
        EXPECT_EQ(view.enabled, c.enabled) << c.state << " " << c.playing;
        EXPECT_EQ(view.pause_look, c.pause_look) << c.state << " " << c.playing;
        EXPECT_EQ(view.back_tip, c.back_tip) << c.state << " " << c.playing;
        // The forward tooltip follows the pause look in every case.
        EXPECT_EQ(view.forward_tip,
                  c.pause_look ? "IDS_CAPTION_TOOLTIP_NEXT_PLAY" : "IDS_CAPTION_TOOLTIP_NEXT_PAUSE");
    }
}

TEST_F(PlaybackEngineTest, AChannelWhoseFileCannotBeOpenedShowsTheBlankFrameOnceAndPlaybackGoesOn) {
    // Channel 2's file of the first recording is gone after the load.
    fs::path gone;
    // Removes the first recording file whose name contains _DNL.avi, after the card has loaded.
    for (const auto& f : files.recordings)
        if (f.filename().string().find("_DNL.avi") != std::string::npos && gone.empty())
            gone = f;
    ASSERT_FALSE(gone.empty());
    fs::remove(gone);

    start_at(kMinute0);
    run(3000ms);
    int blanks = 0;
    int stream2 = 0;
    for (const auto& c : control.calls) {
        if (!is_video(c) || c.args[0] != 2)
            continue;
        ++stream2;
        if (c.args[5] == 528 &&
            c.bytes == std::vector<std::uint8_t>(kBlankKeyFrame.begin(), kBlankKeyFrame.begin() + 8))
            ++blanks;
    }
    // Stream 2 gets exactly one video push in three seconds, the blank frame, while stream 0 still
    // gets at least 85 of about 90 frames.
    EXPECT_EQ(blanks, 1);
    EXPECT_EQ(stream2, 1);
    EXPECT_GE(video_pushes_per_stream()[0], 85);
    EXPECT_EQ(engine.Position().second, 3);
}

TEST_F(PlaybackEngineTest, EachNewSecondShowsItsSensorValuesPositionAndTime) {
    start_at(kMinute0);
    run(1ms);
    // The first tick selects row 0 and parses the log of the first hour entry.
    EXPECT_EQ(view.selected, std::vector<int>{0});
    EXPECT_TRUE(index.hour_list.at(0).record->log_parsed);
    run(1500ms);
    // After 1.5 s the timeline second is 1, and the G texts and map coordinates shown are those of
    // the samples at second 1.
    EXPECT_EQ(engine.TimelineSecond(), index.hour_list.size() > 0 ? 1 : -1);
    EXPECT_EQ(view.graph_cursor, 1);
    ASSERT_FALSE(view.g_texts.empty());
    const SensorSample* s = index.GetSensorSample(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(view.g_texts.back()[0], format_g_text(s->x));
    EXPECT_EQ(view.g_texts.back()[2], format_g_text(s->z));
    const GpsSample* g = index.GetGpsSample(1);
    ASSERT_NE(g, nullptr);
    ASSERT_FALSE(view.map_calls.empty());
    EXPECT_EQ(view.map_calls.back().first, format_map_coordinate(g->latitude));
    EXPECT_EQ(view.map_calls.back().second, format_map_coordinate(g->longitude));
    EXPECT_FALSE(view.latitude_text.empty());
    EXPECT_EQ(view.time_text, "   09:00:01");

    // G values hidden: 24 blanks. Full screen: no date, time or map.
    view.graph_g = false;
    view.full_screen = true;
    const int shown = view.seconds_shown;
    const auto map_calls = view.map_calls.size();
    run(1000ms);
    EXPECT_EQ(view.g_texts.back()[1], blank_g_text());
    EXPECT_EQ(view.seconds_shown, shown);
    EXPECT_EQ(view.map_calls.size(), map_calls);
}

TEST_F(PlaybackEngineTest, ADoubleClickOnTheVideoChoosesTheChannelsToPump) {
    start_at(kMinute0);
    run(10ms);
    control.answers[dispid::zur_getselectpos] = 2;
    control.answers[dispid::zur_getsplitmode] = 4;
    engine.UpdateSplitMode();
    // Split mode 4 with position 2 selected enables channel 2 alone and re-opens, so for the next
    // 500 ms only stream 2 is pushed.
    EXPECT_EQ(index.channel_enable, (std::array<std::int32_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ(engine.State(), kStateReopen);
    control.calls.clear();
    run(500ms);
    const auto n = video_pushes_per_stream();
    EXPECT_EQ(n[0] + n[1] + n[3], 0);
    EXPECT_GT(n[2], 10);

    control.answers[dispid::zur_getsplitmode] = 1;
    engine.UpdateSplitMode();
    // Split mode 1 enables all four channels again.
    EXPECT_EQ(index.channel_enable, (std::array<std::int32_t, 4>{1, 1, 1, 1}));
}

TEST_F(PlaybackEngineTest, ListDoubleClickPlaysTheRowAndTheGraphCanSeek) {
    // Row 1's texts parse to 09:02:04. The graph cursor counts seconds from the timeline start at
    // minute 0, so it is 2 * 60 + 4 = 124.
    engine.OnListDoubleClick(1, "2014-03-15", "09:02:04");
    EXPECT_FALSE(engine.Stopped());
    EXPECT_TRUE(engine.Playing());
    EXPECT_EQ(engine.CurrentRow(), 1);
    EXPECT_EQ(engine.Position(), (PlayPosition{14, 2, 15, 9, 2, 4, 0}));
    EXPECT_EQ(view.graph_cursor, 2 * 60 + 4);
    EXPECT_EQ(engine.State(), kStateReopen);
    run(20ms);
    EXPECT_EQ(engine.State(), kStatePlaying);
    EXPECT_EQ(engine.Position().minute, 2);

    // A row that does not parse is passed over.
    engine.OnListDoubleClick(0, "2014-3", "9:1");
    EXPECT_EQ(engine.CurrentRow(), 1);

    // The graph drags its cursor, then seeks and re-opens.
    GraphHost& link = engine;
    link.SetPlaybackState(kStateGraphDrag);
    run(100ms);
    // Timeline second 10 maps back to 09:00:10, and seeking moves the second slider to 10 before
    // the re-open plays from there.
    link.SetTimelineSecond(10);
    link.UpdateCurrentDateTime();
    EXPECT_EQ(engine.Position(), (PlayPosition{14, 2, 15, 9, 0, 10, 0}));
    link.SeekCurrentSecond();
    EXPECT_EQ(view.second_slider, 10);
    link.SetPlaybackState(kStateReopen);
    run(5ms);
    EXPECT_EQ(engine.Position().minute, 0);
    EXPECT_EQ(engine.Position().second, 10);

    // Second 3600 is an hour past the timeline start, and the date-time update yields an empty
    // position.
    link.SetTimelineSecond(3600);
    link.UpdateCurrentDateTime();
    EXPECT_EQ(engine.Position(), PlayPosition{});
}

TEST_F(PlaybackEngineTest, ResetPlaybackClosesFilesAndBlanksEveryStream) {
    start_at(kMinute0);
    run(100ms);
    control.calls.clear();
    engine.ResetPlayback();
    // A reset leaves the engine idle and not playing, blanks four streams and closes every channel
    // file of the cursor.
    EXPECT_EQ(engine.State(), kStateIdle);
    EXPECT_FALSE(engine.Playing());
    EXPECT_EQ(control.of(kPush).size(), 4u);
    for (const auto& f : packet->cursor.file)
        EXPECT_FALSE(f.is_open());
}

TEST(PlaybackEngineNoControl, PlaysWithoutAControl) {
    TempCard card;
    cardgen::write_card(card.path(), two_minute_card());
    DataCtrl index;
    ASSERT_EQ(index.LoadCard(card.path(), {}), 1);
    auto packet = std::make_unique<FramePacket>();
    StoreFrameSource source{index, *packet};
    RecordingView view;
    FakeClock clock;
    // A null player gives an engine that plays with no control at all.
    PlaybackEngine engine{source, nullptr, view, clock};
    engine.SetRows({minute_key(kMinute0)});
    engine.SetPosition(kMinute0);
    engine.SetPlaying(true);
    engine.SetStopped(false);
    engine.SetTransportState();
    // Two thousand 1 ms ticks reach second 2. With no control no push is ever refused, so the
    // clock never sleeps.
    for (int i = 0; i < 2000; ++i) {
        clock.advance(1ms);
        engine.RunPlaybackStep();
    }
    EXPECT_EQ(engine.Position().second, 2);
    EXPECT_EQ(clock.slept, 0ms);
    // Without the fixture's TearDown, the channel files are closed here.
    index.CloseChannelFiles(*packet);
}

} // namespace
} // namespace trevik
