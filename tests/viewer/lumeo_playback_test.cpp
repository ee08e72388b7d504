// The main window's side of playback, headless: the real control placed by class id where the
// template's player stands, the engine stepped by the window's one-millisecond timer, the
// transport buttons and sliders wired to it, the once-only on-screen-text set-up, and the order
// of tearing down.
#include "tests/support/test_environment.h"
#include "viewer/lumeo_dlg.h"

#include "viewer/main_dlg_layout.h"
#include "viewer/playback_engine.h"
#include "viewer/zenvo_player.h"

#include "bit_slider.h"
#include "card_writer.h"
#include "colored_list_ctrl.h"
#include "data_ctrl.h"
#include "frame_packet.h"
#include "skin_button.h"

#include "platform/com/interfaces.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace main_dlg;
using trevik::PlaybackEngine;

void wait_ms(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Serves the event loop until the condition holds; the generous bound only ends a broken case,
// a loaded machine merely takes longer.
bool wait_until(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

class LumeoPlayback : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device device;
        s_dir = fs::temp_directory_path() / ("trevik-lumeo-playback-" + std::to_string(device()));
        fs::create_directories(s_dir / "registry");
        ::setenv("TREVIK_REGISTRY_DIR", (s_dir / "registry").c_str(), 1);
        void* library = ::dlopen(NIVORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), plat::S_OK);
        cardgen::CardSpec plan;
        plan.channels = 4;
        plan.minutes = {0, 1};
        plan.seconds = 30;
        plan.fps = 15;
        plan.width = 64;
        plan.height = 48;
        plan.setup_ini = false;
        cardgen::write_card(s_dir / "card", plan);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(s_dir, ec);
    }

    void SetUp() override {
        dlg = std::make_unique<CLumeoDlg>();
        dlg->show();
        QCoreApplication::processEvents();
    }

    // What a card load does: rows in the list, the index loaded, playback from the first row.
    void load() {
        skin::CColoredListCtrl& list = *dlg->List();
        const char* times[] = {"09:00:00", "09:01:00"};
        for (int r = 0; r < 2; ++r) {
            list.InsertItem(r, QString::number(r + 1));
            list.SetItemText(r, 1, QStringLiteral("2014-03-15"));
            list.SetItemText(r, 2, QString::fromLatin1(times[r]));
        }
        ASSERT_EQ(dlg->Index().LoadCard(s_dir / "card", {}), 1);
        PlaybackEngine& engine = dlg->Engine();
        engine.SetRows({trevik::minute_key(14, 2, 15, 9, 0), trevik::minute_key(14, 2, 15, 9, 1)});
        engine.SetPosition({14, 2, 15, 9, 0, 0, 0});
        engine.SetPlaying(true);
        engine.UpdatePlayButtons();
        engine.SetState(trevik::kStateReopen);
        engine.ResetSpeedAndVolume();
        engine.SetStopped(false);
        engine.SetTransportState();
        dlg->StartOsdSetupTimer();
    }

    static inline fs::path s_dir;
    std::unique_ptr<CLumeoDlg> dlg;
};

TEST_F(LumeoPlayback, ThePlayerIsTheControlAtItsTemplatePlace) {
    trevik::ZenvoPlayer* player = dlg->Player();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(dlg->GetDlgItem(kIdPlayer), player);
    EXPECT_EQ(player->geometry(), QRect(317, 53, 728, 416));
    EXPECT_EQ(player->GetDlgCtrlID(), kIdPlayer);
    ASSERT_TRUE(player->HasControl());
    ASSERT_NE(player->ControlWindow(), nullptr);
    // The creation set-up ran: at most four tiles, four showing.
    EXPECT_EQ(player->zur_getsplitmode(), 4);
    // Full screen moves the control with its window.
    dlg->SetFullScreen(CLumeoDlg::kFullScreen);
    EXPECT_EQ(player->ControlWindow()->size(), player->size());
    dlg->SetFullScreen(CLumeoDlg::kNormal);
    EXPECT_EQ(player->ControlWindow()->size(), QSize(728, 416));
}

TEST_F(LumeoPlayback, TheTimerPlaysAndTheTransportButtonsDriveTheEngine) {
    load();
    PlaybackEngine& engine = dlg->Engine();
    auto* time_text = static_cast<QLabel*>(dlg->GetDlgItem(kIdTimeText));
    ASSERT_TRUE(wait_until([&] {
        return engine.State() == trevik::kStatePlaying && engine.Position().second >= 1 &&
               !time_text->text().isEmpty() && !dlg->OsdSetupPending();
    })) << "state "
        << engine.State() << ", second " << engine.Position().second;
    EXPECT_EQ(static_cast<QLabel*>(dlg->GetDlgItem(kIdDateText))->text(), QStringLiteral("2014-03-15"));
    EXPECT_TRUE(dlg->List()->topLevelItem(0)->isSelected());
    EXPECT_FALSE(dlg->OsdSetupPending());

    dlg->Button(kIdPlay)->click(); // pause
    EXPECT_EQ(engine.State(), trevik::kStatePaused);
    EXPECT_FALSE(engine.Playing());
    dlg->Button(kIdNextMinute)->click();
    // The step re-opens the files on the next timer tick, then stays paused.
    wait_until([&] { return engine.Position().minute == 1 && engine.State() == trevik::kStatePaused; });
    EXPECT_EQ(engine.Position().minute, 1);
    EXPECT_EQ(engine.State(), trevik::kStatePaused);
    EXPECT_EQ(engine.CurrentRow(), 1);

    dlg->Button(kIdPlay)->click(); // play
    wait_until([&] { return engine.State() == trevik::kStatePlaying; });
    EXPECT_EQ(engine.State(), trevik::kStatePlaying);
    dlg->Button(kIdStop)->click();
    EXPECT_TRUE(engine.Stopped());
    EXPECT_FALSE(dlg->Button(kIdStop)->isEnabled());
    EXPECT_FALSE(dlg->Button(kIdStepBack)->isEnabled());
}

TEST_F(LumeoPlayback, TheSpeedSliderSetsTheSpeedWhenTheScrollEnds) {
    load();
    wait_ms(100);
    skin::CBitSlider& speed = static_cast<skin::CBitSlider&>(*dlg->GetDlgItem(kIdSpeedSlider));
    speed.setFocus();
    QTest::keyClick(&speed, Qt::Key_End);
    wait_until([&] { return dlg->Engine().SpeedMultiplier() == 30; });
    EXPECT_EQ(speed.GetPos(), 5);
    EXPECT_EQ(dlg->Engine().SpeedMultiplier(), 30);
    EXPECT_EQ(dlg->Index().play_speed, 30);
}

TEST_F(LumeoPlayback, TheOnScreenTextSetUpWaitsForTheEndOfFullScreen) {
    dlg->SetFullScreen(CLumeoDlg::kFullScreen);
    dlg->StartOsdSetupTimer();
    wait_ms(300);
    EXPECT_TRUE(dlg->OsdSetupPending());
    dlg->SetFullScreen(CLumeoDlg::kNormal);
    wait_until([&] { return !dlg->OsdSetupPending(); });
    EXPECT_FALSE(dlg->OsdSetupPending());
}

// Closing the window while it plays: playback is stopped and the card's files are closed before
// the control's window goes, and the control's window goes before the control object is let go.
TEST_F(LumeoPlayback, ClosingWhilePlayingTearsDownInOrder) {
    load();
    PlaybackEngine& engine = dlg->Engine();
    ASSERT_TRUE(wait_until([&] {
        return engine.State() == trevik::kStatePlaying && engine.Position().second >= 1;
    })) << "state "
        << engine.State();
    CLumeoDlg* window = dlg.get();
    trevik::ZenvoPlayer* player = window->Player();
    ASSERT_NE(player, nullptr);
    QWidget* control_window = player->ControlWindow();
    ASSERT_NE(control_window, nullptr);
    // A reference of the test's own keeps the control object alive to be asked afterwards.
    plat::IDispatch* control = player->Control();
    ASSERT_NE(control, nullptr);
    control->AddRef();

    struct Seen {
        bool window_gone = false;
        int state = -1;
        bool stopped = false;
        int recordings = -1;
        plat::ULONG other_references = 0;
    } seen;
    QObject::connect(control_window, &QObject::destroyed, [&] {
        seen.window_gone = true;
        seen.state = engine.State();
        seen.stopped = engine.Stopped();
        seen.recordings = static_cast<int>(window->Index().recording_count());
        // Besides the test's own reference: the player's, still held while its window goes.
        seen.other_references = control->AddRef() - 2;
        control->Release();
    });
    dlg.reset();

    ASSERT_TRUE(seen.window_gone);
    EXPECT_EQ(seen.state, trevik::kStateStopped);
    EXPECT_TRUE(seen.stopped);
    EXPECT_EQ(seen.recordings, 0) << "the card's index was not cleared before the control went";
    EXPECT_GE(seen.other_references, 1u) << "the control object was let go before its window";
    // The window is gone and the player let go of the control: the test's reference was the last.
    EXPECT_EQ(control->Release(), 0u);
}

} // namespace

int main(int argc, char** argv) {
    trevik_test::set_test_environment_defaults();
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
