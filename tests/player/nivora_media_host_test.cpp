// The control's audio, timer and backup as a host reaches them, by dispid through the loaded
// library: the volume and format calls, audio frames, the pictures-per-second count, and a
// window destroyed while the timer is reporting, the backup methods. The null sound device
// stands in for a card.
#include "h264_writer.h"
#include "nivora_test_host.h"
#include "platform/com/com_create.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "player/avi_file.h"
#include "player/control_message.h"
#include "player/inivora_ctrl.h"
#include "player/nivora_ids.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using nivora_test::address;
using nivora_test::i4;

using plat::ComPtr;
using plat::HRESULT;
using plat::Variant;

constexpr plat::DISPID kGetIps = 73;
constexpr plat::DISPID kSetStreamData = 76;
constexpr plat::DISPID kSetMaxSplitMode = 77;
constexpr plat::DISPID kSetVolume = 79;
constexpr plat::DISPID kSetAudioFormat = 87;
constexpr plat::DISPID kSetSplitChannel = 9;

class NivoraMediaHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("nivora-media-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        ::setenv("TREVIK_REGISTRY_DIR", m_dir.c_str(), 1);
        ::setenv("TREVIK_AUDIO", "null", 1); // never a real sound card in tests
        ASSERT_NO_FATAL_FAILURE(nivora_test::register_and_create(m_library, m_control));
        ASSERT_EQ(m_control.query(nivora::IID_IControlWindow, m_window), plat::S_OK);
    }
    void TearDown() override {
        m_window.reset();
        m_control.reset();
        ::unsetenv("TREVIK_REGISTRY_DIR");
        ::unsetenv("TREVIK_AUDIO");
        std::filesystem::remove_all(m_dir);
    }

    std::int32_t call(plat::DISPID id, std::initializer_list<Variant> args) {
        std::int32_t ret = 0x5A5A;
        EXPECT_EQ(plat::invoke_method(m_control.get(), id, args, &ret), plat::S_OK) << "dispid " << id;
        return ret;
    }

    std::int32_t ips_after_events(int milliseconds) {
        QTest::qWait(milliseconds);
        return call(kGetIps, {});
    }

    std::filesystem::path m_dir;
    void* m_library = nullptr;
    ComPtr<plat::IDispatch> m_control;
    ComPtr<nivora::IControlWindow> m_window;
};

TEST_F(NivoraMediaHost, VolumeAndFormatCallsAnswerZeroWithAndWithoutAWindow) {
    for (int vol : {0, 7, 15, 16, -1})
        EXPECT_EQ(call(kSetVolume, {i4(vol)}), 0) << vol;
    EXPECT_EQ(call(kSetAudioFormat, {i4(1), i4(16)}), 0);
    // A format no device plays leaves a closed player; the calls still answer 0.
    EXPECT_EQ(call(kSetAudioFormat, {i4(85), i4(0)}), 0);
    EXPECT_EQ(call(kSetVolume, {i4(7)}), 0);
    EXPECT_EQ(call(kSetAudioFormat, {i4(7), i4(8)}), 0);

    QWidget host;
    host.resize(320, 240);
    ASSERT_EQ(m_window->CreateControlWindow(&host, 0, 0, 320, 240), plat::S_OK);
    EXPECT_EQ(call(kSetVolume, {i4(3)}), 0);
    // Audio frames go to the player: a whole second of mu-law in 40-ms frames.
    const std::vector<std::uint8_t> frame(320, 0xFF);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(
            call(kSetStreamData, {i4(0), i4(0), i4(i * 40), i4(1), i4(0), i4(320), address(frame.data())}),
            0);
    // A frame without data is ignored.
    EXPECT_EQ(call(kSetStreamData, {i4(0), i4(0), i4(0), i4(1), i4(0), i4(320), address(nullptr)}), 0);
    ASSERT_EQ(m_window->DestroyControlWindow(), plat::S_OK);
}

TEST_F(NivoraMediaHost, PicturesPerSecondIsZeroUntilTheFirstSecondThenTheCountDecoded) {
    QWidget host;
    host.resize(640, 480);
    host.show();
    ASSERT_EQ(m_window->CreateControlWindow(&host, 0, 0, 640, 480), plat::S_OK);
    EXPECT_EQ(call(kSetMaxSplitMode, {i4(4)}), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(call(kSetSplitChannel, {i4(i), i4(i), i4(0), i4(1)}), 0);
    // Nothing is reported before the first whole second.
    EXPECT_EQ(call(kGetIps, {}), 0);

    for (int ch = 0; ch < 4; ++ch) {
        cardgen::H264Writer writer(320, 240);
        const auto au = writer.key_frame(cardgen::YuvColour::from_rgb(40 * ch, 100, 200));
        EXPECT_EQ(call(kSetStreamData, {i4(ch), i4(0), i4(0), i4(0), i4(1),
                                        i4(static_cast<std::int32_t>(au.size())), address(au.data())}),
                  0);
    }
    // The four pictures are counted in the second they were decoded in; should that second end
    // while they are being decoded, the rest shows in the next report.
    QElapsedTimer t;
    t.start();
    std::int32_t first = 0;
    while (first == 0 && t.elapsed() < 30000)
        first = ips_after_events(10);
    ASSERT_GT(first, 0);
    EXPECT_LE(first, 4);
    std::int32_t total = first;
    if (first < 4)
        total += ips_after_events(1150);
    EXPECT_EQ(total, 4);
    // No more pictures: a later second reports none.
    QElapsedTimer idle;
    idle.start();
    std::int32_t later = -1;
    while (later != 0 && idle.elapsed() < 5000)
        later = ips_after_events(50);
    EXPECT_EQ(later, 0);
    ASSERT_EQ(m_window->DestroyControlWindow(), plat::S_OK);
}

TEST_F(NivoraMediaHost, WindowDestroyedWhileTheTimerReportsDoesNotHang) {
    QWidget host;
    host.resize(320, 240);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(m_window->CreateControlWindow(&host, 0, 0, 320, 240), plat::S_OK);
        // The GUI thread stays busy across the report, so the report is outstanding when the
        // window goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 40 * round));
        QElapsedTimer t;
        t.start();
        ASSERT_EQ(m_window->DestroyControlWindow(), plat::S_OK);
        EXPECT_LT(t.elapsed(), 30000);
        QApplication::processEvents(); // a report left in the queue goes with the window
    }
    EXPECT_EQ(call(kGetIps, {}), 0);
}

} // namespace

namespace {

constexpr plat::DISPID kStartBackup = 80;
constexpr plat::DISPID kBackupData = 81;
constexpr plat::DISPID kStopBackup = 82;
constexpr plat::DISPID kUseBackupFileName = 84;
constexpr plat::DISPID kUseSmi = 85;

TEST_F(NivoraMediaHost, BackupMethodsWriteAChannelFileWithoutAWindow) {
    const std::filesystem::path out = m_dir / "backup";
    std::filesystem::create_directories(out);
    // Without a job the options and data are refused; a second job is refused while one runs.
    EXPECT_EQ(call(kUseSmi, {i4(0)}), -1);
    EXPECT_EQ(call(kUseBackupFileName, {i4(1)}), -1);
    const std::uint32_t t0 = 1372951743; // 2013-07-04 15:29:03
    EXPECT_EQ(call(kStartBackup, {i4(static_cast<std::int32_t>(t0)), i4(static_cast<std::int32_t>(t0 + 2)),
                                  Variant(plat::Bstr(out.string())), i4(0), i4(1)}),
              0);
    EXPECT_EQ(call(kStartBackup, {i4(static_cast<std::int32_t>(t0)), i4(static_cast<std::int32_t>(t0 + 2)),
                                  Variant(plat::Bstr(out.string())), i4(0), i4(1)}),
              -1);
    EXPECT_EQ(call(kUseSmi, {i4(0)}), 0);
    cardgen::H264Writer writer(320, 240);
    for (int s = 0; s < 2; ++s) {
        const auto au = writer.key_frame(cardgen::YuvColour::from_rgb(10, 200, 10));
        EXPECT_EQ(call(kBackupData, {i4(0), i4(static_cast<std::int32_t>(t0) + s), i4(0), address(au.data()),
                                     i4(static_cast<std::int32_t>(au.size())), i4(0), i4(1)}),
                  0);
    }
    EXPECT_EQ(call(kStopBackup, {}), 0);
    EXPECT_TRUE(std::filesystem::exists(out / "[CH01]15_29_03.avi"));
    EXPECT_FALSE(std::filesystem::exists(out / "[CH01]15_29_03.smi"));
    EXPECT_EQ(call(kBackupData, {i4(0), i4(0), i4(0), address(nullptr), i4(0), i4(0), i4(1)}), -1);
    // A destination longer than the job keeps is refused.
    EXPECT_EQ(call(kStartBackup, {i4(0), i4(1), Variant(plat::Bstr(std::string(300, 'x'))), i4(0), i4(1)}),
              -1);
}

// Records the control's posted messages, as a host that filters the control's window would.
class MessageFilter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == nivora::ControlMessageEvent::type_of(nivora::WM_ZUR_BACKUP_PROGRESS)) {
            const auto* m = static_cast<const nivora::ControlMessageEvent*>(event);
            progress.push_back({m->wparam(), m->lparam()});
        }
        return false;
    }
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> progress;
};

TEST_F(NivoraMediaHost, BackupProgressIsPostedToTheControlWindow) {
    QWidget host;
    host.resize(320, 240);
    ASSERT_EQ(m_window->CreateControlWindow(&host, 0, 0, 320, 240), plat::S_OK);
    void* widget = nullptr;
    ASSERT_EQ(m_window->GetControlWindow(&widget), plat::S_OK);
    MessageFilter filter;
    static_cast<QWidget*>(widget)->installEventFilter(&filter);

    const std::filesystem::path out = m_dir / "progress";
    std::filesystem::create_directories(out);
    const std::uint32_t t0 = 1372951743;
    ASSERT_EQ(call(kStartBackup, {i4(static_cast<std::int32_t>(t0)), i4(static_cast<std::int32_t>(t0 + 4)),
                                  Variant(plat::Bstr(out.string())), i4(0), i4(1)}),
              0);
    cardgen::H264Writer writer(320, 240);
    for (int s = 0; s < 4; ++s) {
        const auto au = writer.key_frame(cardgen::YuvColour::from_rgb(10, 200, 10));
        EXPECT_EQ(call(kBackupData, {i4(0), i4(static_cast<std::int32_t>(t0) + s), i4(0), address(au.data()),
                                     i4(static_cast<std::int32_t>(au.size())), i4(0), i4(1)}),
                  0);
    }
    QApplication::processEvents();
    EXPECT_EQ(filter.progress,
              (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{1, 25}, {1, 50}, {1, 75}}));
    EXPECT_EQ(call(kStopBackup, {}), 0);
    ASSERT_EQ(m_window->DestroyControlWindow(), plat::S_OK);
}

} // namespace
