// Playback through the real control, offscreen: the library is registered into a temporary
// registry, the player window creates the control by class id, and a generated four-channel card
// is played from the recording store at normal speed. Every tile must show its channel's decoded
// picture, and the G-sensor texts must follow the seconds.
#include "playback_fakes.h"

#include "platform/com/com_create.h"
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
#include <random>
#include <set>

namespace trevik {
namespace {

namespace fs = std::filesystem;

// The RGB of the channels' flat pictures on the generated card.
constexpr int kChannelRgb[4][3] = {{200, 40, 40}, {40, 170, 60}, {40, 70, 200}, {220, 200, 40}};

class PlaybackWithControl : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        m_dir = fs::temp_directory_path() / ("trevik-playback-nivora-" + std::to_string(device()));
        fs::create_directories(m_dir / "registry");
        ::setenv("TREVIK_REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
        m_library = ::dlopen(NIVORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(m_library, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), plat::S_OK);

        cardgen::CardSpec plan;
        plan.channels = 4;
        plan.seconds = 10;
        plan.fps = 30;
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

    // The tile of each channel shows its colour (the control's four-tile layout, tile i = stream i).
    static bool tiles_show_channels(const QImage& img) {
        for (int p = 0; p < 4; ++p) {
            const QPoint c((p % 2) * img.width() / 2 + img.width() / 4,
                           (p / 2) * img.height() / 2 + img.height() / 4);
            const QRgb px = img.pixel(c);
            if (std::abs(qRed(px) - kChannelRgb[p][0]) > 16 ||
                std::abs(qGreen(px) - kChannelRgb[p][1]) > 16 || std::abs(qBlue(px) - kChannelRgb[p][2]) > 16)
                return false;
        }
        return true;
    }

    fs::path m_dir;
    void* m_library = nullptr;
    DataCtrl m_index;
    std::unique_ptr<FramePacket> m_packet = std::make_unique<FramePacket>();
};

TEST_F(PlaybackWithControl, TwoSecondsAtNormalSpeedShowEveryChannelAndFollowTheSeconds) {
    QWidget host;
    host.resize(1050, 730);
    host.show();
    ZenvoPlayer player;
    ASSERT_TRUE(player.Create(QRect(317, 53, 728, 416), &host, 1000));
    ASSERT_NE(player.ControlWindow(), nullptr);
    set_up_player_at_creation(player, {u"Front camera", u"Rear camera", u"Left camera", u"Right camera"});
    set_up_player_after_load(player);
    EXPECT_EQ(player.zur_getsplitmode(), 4);

    StoreFrameSource source{m_index, *m_packet};
    testing::RecordingView view;
    SteadyPlaybackClock clock;
    PlaybackEngine engine{source, &player, view, clock};
    engine.SetRows({minute_key(14, 2, 15, 9, 0)});
    engine.SetPosition({14, 2, 15, 9, 0, 0, 0});
    engine.SetPlaying(true);
    engine.SetStopped(false);
    engine.SetTransportState();

    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { engine.RunPlaybackStep(); });
    timer.start(1);
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    timer.stop();

    EXPECT_GE(engine.Position().second, 1);
    EXPECT_LE(engine.Position().second, 3);
    // Every channel got its frames and the control decoded them.
    for (std::int64_t n : engine.Stats().video_pushed)
        EXPECT_GE(n, 40);

    QImage img;
    bool shown = false;
    QElapsedTimer waited;
    waited.start();
    while (!shown && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        img = player.ControlWindow()->grab().toImage();
        shown = tiles_show_channels(img);
        if (!shown)
            QTest::qWait(20);
    }
    EXPECT_TRUE(shown) << "tile 0 " << std::hex << img.pixel(img.width() / 4, img.height() / 4);

    // One G text per new second, each the sample of its second; they change with the second.
    ASSERT_GE(view.g_texts.size(), 2u);
    std::set<std::array<std::string, 3>> distinct(view.g_texts.begin(), view.g_texts.end());
    EXPECT_GE(distinct.size(), 2u);
    const SensorSample* last = m_index.GetSensorSample(engine.TimelineSecond());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(view.g_texts.back()[0], format_g_text(last->x));
}

TEST_F(PlaybackWithControl, ADoubleClickReachesTheWindowBeforeTheControl) {
    QWidget host;
    host.resize(800, 500);
    host.show();
    ZenvoPlayer player;
    ASSERT_TRUE(player.Create(QRect(10, 10, 728, 416), &host, 1000));
    set_up_player_at_creation(player, {u"F", u"B", u"L", u"R"});
    // Order of arrival: the window's handler, then the control's own handling.
    std::vector<std::string> order;
    player.SetDoubleClickHandler([&] { order.push_back("window"); });
    QWidget* control = player.ControlWindow();
    ASSERT_NE(control, nullptr);
    struct ControlSide : QObject {
        std::vector<std::string>* order;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonDblClick)
                order->push_back("control");
            return false;
        }
    } control_side;
    control_side.order = &order;
    control->installEventFilter(&control_side);
    QTest::mouseDClick(control, Qt::LeftButton, {}, QPoint(100, 80));
    EXPECT_EQ(order, (std::vector<std::string>{"window", "control"}));
    // A right double click, or one elsewhere, is not the window's business.
    order.clear();
    QTest::mouseDClick(control, Qt::RightButton, {}, QPoint(100, 80));
    QTest::mouseDClick(&host, Qt::LeftButton, {}, QPoint(790, 490));
    EXPECT_EQ(std::count(order.begin(), order.end(), "window"), 0);
    control->removeEventFilter(&control_side);

    // The control fills the window when it is resized, and goes first when the window goes.
    player.setGeometry(QRect(0, 0, 400, 300));
    EXPECT_EQ(control->geometry(), QRect(0, 0, 400, 300));
    player.DestroyControlWindow();
    EXPECT_EQ(player.ControlWindow(), nullptr);
    EXPECT_EQ(player.zur_getsplitmode(), -1);
}

TEST_F(PlaybackWithControl, WithoutARegisteredControlTheWindowStaysEmptyAndCallsDoNothing) {
    ::setenv("TREVIK_REGISTRY_DIR", (m_dir / "empty-registry").c_str(), 1);
    fs::create_directories(m_dir / "empty-registry");
    QWidget host;
    ZenvoPlayer player;
    EXPECT_FALSE(player.Create(QRect(0, 0, 320, 200), &host, 1000));
    EXPECT_FALSE(player.HasControl());
    EXPECT_EQ(player.ControlWindow(), nullptr);
    const std::uint8_t frame[8] = {0, 0, 0, 1, 0x67, 0, 0, 0};
    EXPECT_EQ(player.zur_setstreamdata(0, 0, 0, 0, 1, 8, frame), 0);
    EXPECT_EQ(player.zur_getsplitmode(), -1);
}

} // namespace
} // namespace trevik
