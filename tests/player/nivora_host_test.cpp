// The control as the viewer hosts it, in a process of its own: the library is loaded and
// registered into a temporary registry, the control is created by class id and called only by
// dispid; its window lives inside a host widget, shows four decoded channels as four tiles, fires
// its mouse events on an advised sink, and can be destroyed and created again.
#include "h264_writer.h"
#include "nivora_test_host.h"
#include "platform/com/com_create.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "player/inivora_ctrl.h"
#include "player/nivora_ids.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using nivora_test::address;
using nivora_test::i4;
using nivora_test::text;

using plat::ComPtr;
using plat::HRESULT;
using plat::Variant;

class NivoraHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("nivora-host-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        ::setenv("TREVIK_REGISTRY_DIR", m_dir.c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(nivora_test::register_and_create(m_library, m_control));
    }
    void TearDown() override {
        m_control.reset();
        ::unsetenv("TREVIK_REGISTRY_DIR");
        std::filesystem::remove_all(m_dir);
    }

    std::int32_t call(plat::DISPID id, std::initializer_list<Variant> args, HRESULT* hr_out = nullptr) {
        std::int32_t ret = 0x5A5A;
        const HRESULT hr = plat::invoke_method(m_control.get(), id, args, &ret);
        if (hr_out)
            *hr_out = hr;
        else
            EXPECT_TRUE(plat::succeeded(hr)) << "dispid " << id;
        return ret;
    }

    ComPtr<nivora::IControlWindow> window_interface() {
        ComPtr<nivora::IControlWindow> w;
        EXPECT_EQ(m_control.query(nivora::IID_IControlWindow, w), plat::S_OK);
        return w;
    }

    // The viewer's set-up at creation and after the first load: every call answers 0.
    void viewer_set_up() {
        EXPECT_EQ(call(77, {i4(4)}), 0);
        EXPECT_EQ(call(74, {i4(0)}), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(call(9, {i4(i), i4(i), i4(0), i4(1)}), 0);
        const char16_t* names[] = {u"Front camera", u"Rear camera", u"Left camera", u"Right camera"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(call(67, {i4(i), text(names[i])}), 0);
        EXPECT_EQ(call(75, {i4(2)}), 0);
        for (int id : {57, 58, 59, 60, 62, 63, 74})
            EXPECT_EQ(call(id, {i4(0)}), 0) << id;
        EXPECT_EQ(call(61, {i4(1)}), 0);
        EXPECT_EQ(call(4, {}), 4);
    }

    // Pushes one key frame of a colour to each channel through dispid 76.
    void push_four_channels() {
        for (int ch = 0; ch < 4; ++ch) {
            cardgen::H264Writer writer(320, 240);
            const auto au = writer.key_frame(
                cardgen::YuvColour::from_rgb(kColours[ch][0], kColours[ch][1], kColours[ch][2]));
            EXPECT_EQ(call(76, {i4(ch), i4(0), i4(0), i4(0), i4(1), i4(static_cast<std::int32_t>(au.size())),
                                address(au.data())}),
                      0);
        }
    }

    // Waits for a grab of the control that shows the four colours in the four tiles.
    bool four_tiles_visible(QWidget& control, QImage* last = nullptr) {
        QElapsedTimer t;
        t.start();
        QImage img;
        while (t.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            img = control.grab().toImage();
            bool all = true;
            for (int p = 0; p < 4 && all; ++p) {
                const QPoint c((p % 2) * img.width() / 2 + img.width() / 4,
                               (p / 2) * img.height() / 2 + img.height() / 4);
                const QRgb px = img.pixel(c);
                all = std::abs(qRed(px) - kColours[p][0]) <= 12 &&
                      std::abs(qGreen(px) - kColours[p][1]) <= 12 &&
                      std::abs(qBlue(px) - kColours[p][2]) <= 12;
            }
            if (all) {
                if (last)
                    *last = img;
                return true;
            }
            QTest::qWait(20);
        }
        if (last)
            *last = img;
        return false;
    }

    static constexpr int kColours[4][3] = {{220, 30, 30}, {30, 200, 40}, {40, 60, 220}, {230, 220, 30}};
    std::filesystem::path m_dir;
    void* m_library = nullptr;
    ComPtr<plat::IDispatch> m_control;
};

TEST_F(NivoraHost, EveryMethodBeforeTheWindowAnswersTheNoEngineTable) {
    const std::int32_t map[4] = {0, 1, 2, 3};
    const std::uint8_t frame[8] = {0, 0, 0, 1, 0x67, 0, 0, 0};
    struct Case {
        plat::DISPID id;
        std::vector<Variant> args;
        std::int32_t want;
    };
    std::vector<Case> cases = {
        {3, {i4(0), i4(4)}, -1},
        {4, {}, -1},
        {5, {}, -1},
        {9, {i4(0), i4(0), i4(0), i4(1)}, -1},
        {53, {}, -1},
        {54, {}, -1},
        {55, {i4(0), i4(1)}, -1},
        {56, {}, -1},
        {57, {i4(0)}, -1},
        {58, {i4(0)}, -1},
        {59, {i4(0)}, -1},
        {60, {i4(0)}, -1},
        {61, {i4(0)}, -1},
        {62, {i4(0)}, -1},
        {63, {i4(0)}, -1},
        {64, {i4(0)}, -1},
        {65, {i4(0)}, -1},
        {66, {i4(0)}, -1},
        {67, {i4(0), text(u"Front")}, -1},
        {68, {i4(0)}, -1},
        {69, {address(map)}, -1},
        {70, {text(u"/tmp/x.bmp"), i4(0), i4(0)}, -1},
        {71, {i4(0)}, -1},
        {73, {}, 0},
        {74, {i4(0)}, -1},
        {76, {i4(0), i4(0), i4(0), i4(0), i4(1), i4(8), address(frame)}, 0},
        {76, {i4(4), i4(0), i4(0), i4(0), i4(1), i4(8), address(frame)}, -1},
        {76, {i4(1), i4(0), i4(0), i4(1), i4(0), i4(8), address(frame)}, 0}, // audio
        {77, {i4(4)}, -1},
        {79, {i4(10)}, 0},
        {82, {}, 0},
        {81, {i4(0), i4(0), i4(0), address(frame), i4(8), i4(0), i4(1)}, -1},
        {84, {i4(1)}, -1},
        {85, {i4(1)}, -1},
        {86, {i4(1)}, 0},
        {87, {i4(7), i4(8)}, 0},
    };
    for (auto& c : cases) {
        std::int32_t ret = 0x5A5A;
        EXPECT_EQ(plat::invoke_method(m_control.get(), c.id, c.args, &ret), plat::S_OK) << c.id;
        EXPECT_EQ(ret, c.want) << "dispid " << c.id;
    }
    // zur_paint and zur_setoemlogo succeed without an engine; zur_showolnylogo answers S_FALSE.
    HRESULT hr = plat::E_FAIL;
    call(6, {}, &hr);
    EXPECT_EQ(hr, plat::S_OK);
    call(75, {i4(2)}, &hr);
    EXPECT_EQ(hr, plat::S_OK);
    EXPECT_EQ(call(88, {i4(0)}, &hr), -1);
    EXPECT_EQ(hr, plat::S_FALSE);
    // An unknown dispid is refused.
    call(72, {}, &hr);
    EXPECT_EQ(hr, plat::DISP_E_MEMBERNOTFOUND);
}

TEST_F(NivoraHost, FourChannelsShowAsFourTilesAndTheWindowCanBeMadeAgain) {
    QWidget host;
    host.resize(728, 416);
    host.show();
    auto window = window_interface();
    ASSERT_TRUE(window);
    ASSERT_EQ(window->CreateControlWindow(&host, 0, 0, 728, 416), plat::S_OK);
    void* widget = nullptr;
    ASSERT_EQ(window->GetControlWindow(&widget), plat::S_OK);
    auto* control = static_cast<QWidget*>(widget);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget(), &host);

    viewer_set_up();
    push_four_channels();
    QImage img;
    EXPECT_TRUE(four_tiles_visible(*control, &img));
    EXPECT_EQ(img.size(), QSize(728, 416));

    // Events reach an advised sink: a click on a tile fires dispid 2, a double click dispid 3.
    ComPtr<plat::IConnectionPointContainer> container;
    ASSERT_EQ(m_control.query(plat::IID_IConnectionPointContainer, container), plat::S_OK);
    ComPtr<plat::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(nivora::DIID__Inivora_ctrlEvents, point.put()), plat::S_OK);
    nivora_test::EventSink sink;
    std::uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), plat::S_OK);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(500, 300));
    QTest::mouseDClick(control, Qt::LeftButton, {}, QPoint(100, 50));
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events.front().dispid, 2);
    EXPECT_EQ(sink.events.front().x, 500);
    EXPECT_EQ(sink.events.front().y, 300);
    EXPECT_EQ(sink.events.back().dispid, 3);
    EXPECT_EQ(sink.events.back().x, 100);
    EXPECT_EQ(sink.events.back().y, 50);
    EXPECT_EQ(point->Unadvise(cookie), plat::S_OK);

    // Window gone: the engine is gone with it, the object stays.
    ASSERT_EQ(window->DestroyControlWindow(), plat::S_OK);
    EXPECT_EQ(call(4, {}), -1);
    ASSERT_EQ(window->CreateControlWindow(&host, 0, 0, 728, 416), plat::S_OK);
    ASSERT_EQ(window->GetControlWindow(&widget), plat::S_OK);
    control = static_cast<QWidget*>(widget);
    viewer_set_up();
    push_four_channels();
    EXPECT_TRUE(four_tiles_visible(*control));
    ASSERT_EQ(window->DestroyControlWindow(), plat::S_OK);
}

// The slots after the type library's methods, reached through the vtable as a C++ host would.
TEST_F(NivoraHost, VtableSlotsAfterTheTypeLibraryAnswerThroughTheControl) {
    ComPtr<nivora::Inivora_ctrl> direct;
    ASSERT_EQ(m_control.query(nivora::IID_Inivora_ctrl, direct), plat::S_OK);
    std::int32_t ret = 0;
    // No window, no engine: -1 everywhere.
    EXPECT_EQ(direct->GetScreenChannelInfo(0, &ret), plat::S_OK);
    EXPECT_EQ(ret, -1);
    ret = 0;
    EXPECT_EQ(direct->SetEngineMode(1, &ret), plat::S_OK);
    EXPECT_EQ(ret, -1);
    ret = 0;
    EXPECT_EQ(direct->Reserved50(7, &ret), plat::S_OK);
    EXPECT_EQ(ret, -1);

    // The logo the devices load, in a folder of its own: blue now, green later.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString old_dir = QDir::currentPath();
    QDir::setCurrent(folder.path());
    const auto write_logo = [&](QRgb colour) {
        QImage logo(64, 40, QImage::Format_RGB32);
        logo.fill(colour);
        ASSERT_TRUE(logo.save(folder.filePath("LOGO_1.bmp"), "BMP"));
    };
    write_logo(0xFF1030C0);
    QWidget host;
    host.resize(640, 360);
    host.show();
    auto window = window_interface();
    ASSERT_EQ(window->CreateControlWindow(&host, 0, 0, 640, 360), plat::S_OK);
    void* widget = nullptr;
    ASSERT_EQ(window->GetControlWindow(&widget), plat::S_OK);
    auto* control = static_cast<QWidget*>(widget);
    EXPECT_EQ(call(77, {i4(4)}), 0);
    EXPECT_EQ(call(75, {i4(2)}), 0);

    // Slot 48: the stream and device channel of each tile as zur_setsplitchannel bound it.
    EXPECT_EQ(call(9, {i4(2), i4(5), i4(3), i4(1)}), 0);
    EXPECT_EQ(call(9, {i4(1), i4(63), i4(15), i4(1)}), 0);
    EXPECT_EQ(direct->GetScreenChannelInfo(2, &ret), plat::S_OK);
    EXPECT_EQ(ret, (5 << 16) | 3);
    EXPECT_EQ(direct->GetScreenChannelInfo(1, &ret), plat::S_OK);
    EXPECT_EQ(ret, (63 << 16) | 15);
    EXPECT_EQ(direct->GetScreenChannelInfo(0, &ret), plat::S_OK);
    EXPECT_EQ(ret, -1); // unbound: (-1, -1)
    for (int screen : {-1, 4}) {
        ret = 0;
        EXPECT_EQ(direct->GetScreenChannelInfo(screen, &ret), plat::S_OK);
        EXPECT_EQ(ret, -1) << screen;
    }
    EXPECT_EQ(call(9, {i4(2), i4(5), i4(3), i4(0)}), 0);
    EXPECT_EQ(direct->GetScreenChannelInfo(2, &ret), plat::S_OK);
    EXPECT_EQ(ret, -1);

    const auto centre_is = [&](QRgb colour) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            const QImage img = control->grab().toImage();
            if (img.pixel(img.width() / 4, img.height() / 4) == colour)
                return true;
            QTest::qWait(20);
        }
        return false;
    };
    EXPECT_TRUE(centre_is(0xFF1030C0));

    // Slot 49: a new engine mode rebuilds the devices, which load the logo afresh.
    write_logo(0xFF20A040);
    ret = 7;
    EXPECT_EQ(direct->SetEngineMode(1, &ret), plat::S_OK);
    EXPECT_EQ(ret, 0);
    EXPECT_TRUE(centre_is(0xFF20A040));
    ret = 7;
    EXPECT_EQ(direct->SetEngineMode(1, &ret), plat::S_OK);
    EXPECT_EQ(ret, 0);
    // Slot 50: nothing but the answer.
    ret = 7;
    EXPECT_EQ(direct->Reserved50(1, &ret), plat::S_OK);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(call(4, {}), 4);

    ASSERT_EQ(window->DestroyControlWindow(), plat::S_OK);
    QDir::setCurrent(old_dir);
}

TEST_F(NivoraHost, HostDestroyingItsWidgetStopsTheControlCleanly) {
    auto host = std::make_unique<QWidget>();
    host->resize(320, 200);
    auto window = window_interface();
    ASSERT_EQ(window->CreateControlWindow(host.get(), 0, 0, 320, 200), plat::S_OK);
    EXPECT_EQ(call(77, {i4(4)}), 0);
    host.reset();
    void* widget = reinterpret_cast<void*>(1);
    EXPECT_EQ(window->GetControlWindow(&widget), plat::S_FALSE);
    EXPECT_EQ(widget, nullptr);
    EXPECT_EQ(call(4, {}), -1);
}

// The names of this process's threads that start with prefix.
std::vector<std::string> threads_named(const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

// Stands for Qt's static objects, made before the control: when exit() destroys it, no thread of
// the control may run any more (a joined thread may take a moment to leave the list).
struct StaticObjectProbe {
    ~StaticObjectProbe() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::vector<std::string> running = threads_named("nivora-");
        while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            running = threads_named("nivora-");
        }
        if (!running.empty()) {
            std::fprintf(stderr, "still running when the static objects went: %s\n", running.front().c_str());
            std::_Exit(3);
        }
    }
};

// A start that fails after the control began to play (the web engine ending the process from
// inside, the display going away) calls exit(): the control's threads stop before the static
// objects they paint with are destroyed, and the process ends with the status it was given.
TEST_F(NivoraHost, ExitWhileTheControlPaintsStopsItsThreadsFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static StaticObjectProbe probe;
            // Never destroyed: exit() does not unwind.
            auto* host = new QWidget;
            host->resize(728, 416);
            host->show();
            auto window = window_interface();
            if (!window || window->CreateControlWindow(host, 0, 0, 728, 416) != plat::S_OK)
                std::_Exit(4);
            void* widget = nullptr;
            window->GetControlWindow(&widget);
            viewer_set_up();
            push_four_channels();
            if (widget == nullptr || !four_tiles_visible(*static_cast<QWidget*>(widget)))
                std::_Exit(5);
            if (threads_named("nivora-render").empty())
                std::_Exit(6);
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
}

} // namespace
