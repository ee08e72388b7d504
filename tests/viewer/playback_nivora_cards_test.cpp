// Playback of cards of several shapes through the real control, offscreen: one to four channels,
// picture sizes from 200 x 122 to 1920 x 1080 and rates of 10 to 30 a second. Every channel's tile
// shows its picture, the control counts the decoded pictures, a double click shows one channel
// alone, and the snapshot and the capture file have that channel's picture size.
#include "playback_fakes.h"

#include "platform/text/path_text.h"
#include "viewer/playback_engine.h"
#include "viewer/zenvo_player.h"

#include "card_writer.h"
#include "data_ctrl.h"
#include "frame_packet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <unistd.h>

namespace trevik {
namespace {

namespace fs = std::filesystem;

// The RGB of the channels' flat pictures on the generated card.
constexpr int kChannelRgb[4][3] = {{200, 40, 40}, {40, 170, 60}, {40, 70, 200}, {220, 200, 40}};

bool near_rgb(QRgb px, int channel) {
    const int* want = kChannelRgb[channel];
    return std::abs(qRed(px) - want[0]) <= 16 && std::abs(qGreen(px) - want[1]) <= 16 &&
           std::abs(qBlue(px) - want[2]) <= 16;
}

struct ShapeCase {
    const char* name;
    int channels;
    int width;
    int height;
    int fps;
    int seconds = 8;
    std::vector<cardgen::RecordingHole> holes{};
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c) {
    return out << c.name;
}

// Runs the event loop until done() or the limit.
bool wait_until(const std::function<bool()>& done, int limit_ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit_ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(10);
    }
    return true;
}

class NivoraCardShapes : public ::testing::TestWithParam<ShapeCase> {
protected:
    void SetUp() override {
        std::random_device device;
        m_dir = fs::temp_directory_path() /
                ("trevik-nivora-shapes-" + std::to_string(::getpid()) + "-" + std::to_string(device()));
        fs::create_directories(m_dir / "registry");
        ::setenv("TREVIK_REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
        m_library = ::dlopen(NIVORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(m_library, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), plat::S_OK);

        const ShapeCase& c = GetParam();
        cardgen::CardSpec plan;
        plan.channels = c.channels;
        plan.seconds = c.seconds;
        plan.holes = c.holes;
        plan.fps = c.fps;
        plan.width = c.width;
        plan.height = c.height;
        plan.setup_ini = false;
        cardgen::write_card(m_dir / "card", plan);
        ASSERT_EQ(m_index.LoadCard(m_dir / "card", {}), 1);
        m_index.audio_flag = 1;
    }
    void TearDown() override {
        m_index.CloseChannelFiles(*m_packet);
        ::unsetenv("TREVIK_REGISTRY_DIR");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path m_dir;
    void* m_library = nullptr;
    DataCtrl m_index;
    std::unique_ptr<FramePacket> m_packet = std::make_unique<FramePacket>();
};

// The control in a shown host, set up as the viewer sets it up, and an engine playing minute
// 09:00 of the card from its start on the one-millisecond timer, in real time.
struct LivePlayback {
    LivePlayback(DataCtrl& index, FramePacket& packet) : source(index, packet) {
        host.resize(1050, 730);
        host.show();
        created = player.Create(QRect(317, 53, 728, 416), &host, 1000);
        control = player.ControlWindow();
        if (!created || control == nullptr)
            return;
        set_up_player_at_creation(player, {u"Front camera", u"Rear camera", u"Left camera", u"Right camera"});
        set_up_player_after_load(player);
        player.SetDoubleClickHandler([this] { engine.UpdateSplitMode(); });
        engine.SetRows({minute_key(14, 2, 15, 9, 0)});
        engine.SetPosition({14, 2, 15, 9, 0, 0, 0});
        engine.SetPlaying(true);
        engine.SetStopped(false);
        engine.SetTransportState();
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { engine.RunPlaybackStep(); });
        timer.start(1);
    }

    QWidget host;
    ZenvoPlayer player;
    bool created = false;
    QWidget* control = nullptr;
    StoreFrameSource source;
    testing::RecordingView view;
    SteadyPlaybackClock clock;
    PlaybackEngine engine{source, &player, view, clock};
    QTimer timer;
};

TEST_P(NivoraCardShapes, EveryChannelShowsItsPictureAndOneChannelAloneHasItsSize) {
    const ShapeCase& c = GetParam();
    LivePlayback live(m_index, *m_packet);
    ASSERT_TRUE(live.created);
    ASSERT_NE(live.control, nullptr);
    ZenvoPlayer& player = live.player;
    QWidget* control = live.control;
    PlaybackEngine& engine = live.engine;
    QTimer& timer = live.timer;
    // Two seconds of playing, and then until the control has counted a whole second.
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(wait_until([&] { return player.zur_getips() > 0; }));

    // Each present channel's tile shows its colour.
    const auto tile_centre = [&](int p) {
        return QPoint((p % 2) * control->width() / 2 + control->width() / 4,
                      (p / 2) * control->height() / 2 + control->height() / 4);
    };
    QImage img;
    const bool shown = wait_until([&] {
        img = control->grab().toImage();
        for (int p = 0; p < c.channels; ++p)
            if (!near_rgb(img.pixel(tile_centre(p)), p))
                return false;
        return true;
    });
    EXPECT_TRUE(shown) << "tile 0 " << std::hex << img.pixel(tile_centre(0));
    // A loaded machine may hold the playback timer back; a second's worth arrives all the same.
    wait_until([&] {
        for (int ch = 0; ch < c.channels; ++ch)
            if (engine.Stats().video_pushed[static_cast<std::size_t>(ch)] < c.fps)
                return false;
        return true;
    });
    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_GE(engine.Stats().video_pushed[static_cast<std::size_t>(ch)], c.fps) << ch;

    // A double click on the last channel's tile: that channel alone, the others no longer pumped.
    const int last = c.channels - 1;
    // The platform's order: press and release, then the double click.
    QTest::mouseClick(control, Qt::LeftButton, {}, tile_centre(last));
    QTest::mouseDClick(control, Qt::LeftButton, {}, tile_centre(last));
    EXPECT_EQ(player.zur_getsplitmode(), 1);
    EXPECT_EQ(player.zur_getselectpos(), last);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(m_index.channel_enable[static_cast<std::size_t>(ch)], ch == last ? 1 : 0) << ch;

    // The snapshot of the single view is the channel's picture at its own size.
    std::vector<std::uint8_t> buffer(1920 * 1088 * 4, 0xAB);
    std::int32_t w = 0, h = 0, bpp = 0;
    const bool snapped = wait_until([&] {
        const std::int32_t ret = player.zur_getsnapshot(0, buffer.data(), &w, &h, &bpp, 0, 0, 0,
                                                        static_cast<std::int32_t>(buffer.size()));
        if (ret != 0 || w != c.width || h != c.height)
            return false;
        const std::uint8_t* mid = &buffer[(static_cast<std::size_t>(h / 2) * w + w / 2) * 4];
        return near_rgb(qRgb(mid[2], mid[1], mid[0]), last);
    });
    EXPECT_TRUE(snapped) << w << "x" << h;
    EXPECT_EQ(bpp, 32);
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.width) * c.height * 4], 0xAB);

    // The capture file has the same size: the headers and one 32-bit row per picture row, and the
    // capture time stamped in yellow along the bottom, centred.
    const fs::path file = m_dir / "captures" / "shot.bmp";
    constexpr std::int32_t kJuly4 = 1372951743; // 2013-07-04 15:29:03
    EXPECT_EQ(player.zur_capture(plat::path_to_utf16(file), kJuly4, 0), 0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 54u + static_cast<std::uintmax_t>(c.width) * c.height * 4);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(bytes.size(), 54u);
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                         static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    EXPECT_EQ(le32(18), c.width);
    EXPECT_EQ(le32(22), c.height);
    ASSERT_EQ(bytes.size(), 54u + static_cast<std::size_t>(c.width) * c.height * 4);
    int stamped = 0, above = 0, min_x = c.width, max_x = -1;
    for (int row = 0; row < c.height; ++row) { // bottom-up: row 0 is the picture's last row
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t* px = &bytes[54 + (static_cast<std::size_t>(row) * c.width + x) * 4];
            if (px[0] != 0 || px[1] != 255 || px[2] != 255)
                continue;
            if (row < 15) {
                ++stamped;
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
            } else {
                ++above;
            }
        }
    }
    EXPECT_GT(stamped, 30);
    EXPECT_EQ(above, 0);
    EXPECT_LE(std::abs((min_x + max_x) / 2 - c.width / 2), 12) << min_x << ".." << max_x;

    // A second double click: all four tiles and all channels again.
    const QPoint middle(control->width() / 2, control->height() / 2);
    QTest::mouseClick(control, Qt::LeftButton, {}, middle);
    QTest::mouseDClick(control, Qt::LeftButton, {}, middle);
    EXPECT_EQ(player.zur_getsplitmode(), 4);
    EXPECT_EQ(m_index.channel_enable, (std::array<std::int32_t, 4>{1, 1, 1, 1}));
    timer.stop();
}

INSTANTIATE_TEST_SUITE_P(Cards, NivoraCardShapes,
                         ::testing::Values(ShapeCase{"one_channel_320x240_10fps", 1, 320, 240, 10},
                                           ShapeCase{"two_channels_200x122_15fps", 2, 200, 122, 15},
                                           ShapeCase{"three_channels_1920x1080_25fps", 3, 1920, 1080, 25},
                                           ShapeCase{"four_channels_1000x562_30fps", 4, 1000, 562, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// Seconds missing inside a recording, as a recorder leaves them after a power dip, played through
// the real control in real time: the playback resynchronises at once instead of showing the last
// picture for the length of the hole, and the pictures after it reach the tiles.
class NivoraHole : public NivoraCardShapes {};

TEST_P(NivoraHole, TwentySecondsMissingInsideARecordingPlayOnAtOnce) {
    LivePlayback live(m_index, *m_packet);
    ASSERT_TRUE(live.created);
    ASSERT_NE(live.control, nullptr);
    const PlaybackEngine& engine = live.engine;
    // The last second before the hole (09:00:03 to 09:00:22 are missing).
    ASSERT_TRUE(wait_until([&] { return engine.Position().second == 2; }));
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(wait_until([&] { return engine.Position().second >= 23; }));
    // Without the resynchronisation this takes the 20 s of the hole.
    EXPECT_LT(wall.elapsed(), 10000);
    EXPECT_EQ(engine.Stats().resyncs, 1);
    // And on at its pace: two more seconds of recording in about two seconds.
    wall.restart();
    ASSERT_TRUE(wait_until([&] { return engine.Position().second >= 25; }));
    EXPECT_GE(wall.elapsed(), 1000);
    const QPoint front(live.control->width() / 4, live.control->height() / 4);
    EXPECT_TRUE(wait_until([&] { return near_rgb(live.control->grab().toImage().pixel(front), 0); }));
    live.timer.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cards, NivoraHole,
    ::testing::Values(ShapeCase{
        "two_channels_320x240_10fps_hole_20s", 2, 320, 240, 10, 40, {cardgen::RecordingHole{0, 3, 20}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace trevik
