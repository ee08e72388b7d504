// The control's mouse as a user works it, through Qt's input events on the control window of the
// library loaded at run time: clicks reach an advised sink, dragging a tile onto another swaps
// them, a double click switches between the layout and one tile, and in single view the wheel and
// a Shift-drawn rectangle zoom (seen in the frame of the zoom overview).
#include "h264_writer.h"
#include "nivora_test_host.h"
#include "platform/com/com_create.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "player/inivora_ctrl.h"
#include "player/nivora_ids.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace {

using nivora_test::address;
using nivora_test::i4;

using plat::ComPtr;
using plat::HRESULT;
using plat::Variant;

constexpr QRgb kFrameRed = qRgb(237, 28, 36);
constexpr int kColours[4][3] = {{40, 60, 220}, {30, 200, 40}, {200, 200, 200}, {230, 220, 30}};

bool near(QRgb px, const int (&c)[3]) {
    return std::abs(qRed(px) - c[0]) <= 12 && std::abs(qGreen(px) - c[1]) <= 12 &&
           std::abs(qBlue(px) - c[2]) <= 12;
}

class NivoraMouse : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("nivora-mouse-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        ::setenv("TREVIK_REGISTRY_DIR", m_dir.c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(nivora_test::register_and_create(m_library, m_control));
    }
    void TearDown() override {
        if (m_point && m_cookie != 0)
            m_point->Unadvise(m_cookie);
        m_point.reset();
        if (m_window)
            m_window->DestroyControlWindow();
        m_window.reset();
        m_control.reset();
        m_host.reset();
        ::unsetenv("TREVIK_REGISTRY_DIR");
        std::filesystem::remove_all(m_dir);
    }

    std::int32_t call(plat::DISPID id, std::initializer_list<Variant> args) {
        std::int32_t ret = 0x5A5A;
        EXPECT_TRUE(plat::succeeded(plat::invoke_method(m_control.get(), id, args, &ret))) << "dispid " << id;
        return ret;
    }

    // The control in a host of the given size, set up as the viewer does, with a sink advised.
    QWidget* open_control(int width, int height) {
        m_host = std::make_unique<QWidget>();
        m_host->resize(width, height);
        m_host->show();
        EXPECT_EQ(m_control.query(nivora::IID_IControlWindow, m_window), plat::S_OK);
        EXPECT_EQ(m_window->CreateControlWindow(m_host.get(), 0, 0, width, height), plat::S_OK);
        void* widget = nullptr;
        EXPECT_EQ(m_window->GetControlWindow(&widget), plat::S_OK);
        EXPECT_EQ(call(77, {i4(4)}), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(call(9, {i4(i), i4(i), i4(0), i4(1)}), 0);
        for (int id : {57, 58, 59, 60, 61, 62, 63, 74})
            EXPECT_EQ(call(id, {i4(0)}), 0) << id;
        ComPtr<plat::IConnectionPointContainer> container;
        EXPECT_EQ(m_control.query(plat::IID_IConnectionPointContainer, container), plat::S_OK);
        EXPECT_EQ(container->FindConnectionPoint(nivora::DIID__Inivora_ctrlEvents, m_point.put()),
                  plat::S_OK);
        EXPECT_EQ(m_point->Advise(&m_sink, &m_cookie), plat::S_OK);
        return static_cast<QWidget*>(widget);
    }

    // One key frame of each channel's colour in full HD.
    void push_pictures() {
        for (int ch = 0; ch < 4; ++ch) {
            cardgen::H264Writer writer(1920, 1080);
            const auto au = writer.key_frame(
                cardgen::YuvColour::from_rgb(kColours[ch][0], kColours[ch][1], kColours[ch][2]));
            EXPECT_EQ(call(76, {i4(ch), i4(0), i4(0), i4(0), i4(1), i4(static_cast<std::int32_t>(au.size())),
                                address(au.data())}),
                      0);
        }
    }

    // Grabs the control until ok holds (generously); the last grab in any case.
    static std::optional<QImage> wait_for(QWidget& control, const std::function<bool(const QImage&)>& ok,
                                          const std::function<void()>& poke = {}) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            if (poke)
                poke();
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            const QImage img = control.grab().toImage();
            if (ok(img))
                return img;
            QTest::qWait(20);
        }
        return std::nullopt;
    }

    // A double click as the system delivers it: press, release, double click, release.
    static void double_click(QWidget* w, QPoint p) {
        QTest::mousePress(w, Qt::LeftButton, {}, p);
        QTest::mouseRelease(w, Qt::LeftButton, {}, p);
        QTest::mouseDClick(w, Qt::LeftButton, {}, p);
        QTest::mouseRelease(w, Qt::LeftButton, {}, p);
    }

    static void send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button,
                     Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
        QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, modifiers);
        QApplication::sendEvent(w, &e);
    }

    static void hover(QWidget* w, QPoint p) { send(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, {}); }

    static void wheel(QWidget* w, QPoint p, int delta) {
        QWheelEvent e(p, w->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }

    std::vector<std::int32_t> decoder_map() {
        std::vector<std::int32_t> out;
        for (int i = 0; i < 4; ++i)
            out.push_back(call(71, {i4(i)}));
        return out;
    }

    // The red columns and rows of the zoom overview's frame: its outline as first and last red
    // pixel along the middle row and column of the overview of a 960 x 540 control.
    struct Outline {
        int left = -1, right = -1, top = -1, bottom = -1;
    };
    static Outline frame_outline(const QImage& img) {
        Outline o;
        const int row = 467; // middle of the overview (10, 405, 270, 530)
        for (int x = 10; x < 270; ++x) {
            if (img.pixel(x, row) == kFrameRed) {
                if (o.left < 0)
                    o.left = x;
                o.right = x;
            }
        }
        const int column = (o.left + o.right) / 2;
        for (int y = 405; y < 530 && column >= 0; ++y) {
            if (img.pixel(column, y) == kFrameRed) {
                if (o.top < 0)
                    o.top = y;
                o.bottom = y;
            }
        }
        return o;
    }

    // Shows single view of tile 0 with its picture and returns its widget.
    QWidget* single_view_of_tile_0() {
        QWidget* control = open_control(960, 540);
        push_pictures();
        const auto quad = wait_for(*control, [](const QImage& img) {
            return near(img.pixel(240, 135), kColours[0]) && near(img.pixel(720, 405), kColours[3]);
        });
        EXPECT_TRUE(quad.has_value());
        double_click(control, QPoint(100, 100));
        EXPECT_EQ(call(4, {}), 1);
        EXPECT_EQ(call(5, {}), 0);
        const auto single = wait_for(*control, [](const QImage& img) {
            return near(img.pixel(240, 135), kColours[0]) && near(img.pixel(720, 405), kColours[0]);
        });
        EXPECT_TRUE(single.has_value());
        return control;
    }

    // Waits for the overview's frame to stand where expected (within the pen's width): a hover
    // restarts the overview's time and a paint redraws. The last outline seen in any case.
    Outline overview_frame(QWidget* control, const Outline& want) {
        Outline seen;
        const auto close = [](int a, int b) { return std::abs(a - b) <= 2; };
        wait_for(
            *control,
            [&](const QImage& img) {
                seen = frame_outline(img);
                return close(seen.left, want.left) && close(seen.right, want.right) &&
                       close(seen.top, want.top) && close(seen.bottom, want.bottom);
            },
            [&] {
                hover(control, QPoint(500, 200));
                call(6, {});
            });
        return seen;
    }

    std::filesystem::path m_dir;
    void* m_library = nullptr;
    ComPtr<plat::IDispatch> m_control;
    ComPtr<nivora::IControlWindow> m_window;
    ComPtr<plat::IConnectionPoint> m_point;
    std::uint32_t m_cookie = 0;
    nivora_test::EventSink m_sink;
    std::unique_ptr<QWidget> m_host;
};

TEST_F(NivoraMouse, AClickOnATileReachesTheSinkWithXThenY) {
    QWidget* control = open_control(729, 417);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(500, 300));
    ASSERT_EQ(m_sink.events.size(), 1u);
    EXPECT_EQ(m_sink.events[0].dispid, 2);
    EXPECT_EQ(m_sink.events[0].x, 500);
    EXPECT_EQ(m_sink.events[0].y, 300);
    EXPECT_EQ(call(5, {}), 3); // the click selected the tile under it
    // The last column belongs to no tile: no event, no new selection.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(728, 20));
    EXPECT_EQ(m_sink.events.size(), 1u);
    EXPECT_EQ(call(5, {}), 3);
    // The vtable's hit test agrees.
    ComPtr<nivora::Inivora_ctrl> direct;
    ASSERT_EQ(m_control.query(nivora::IID_Inivora_ctrl, direct), plat::S_OK);
    std::int32_t tile = 0;
    EXPECT_EQ(direct->GetTileAtPoint(500, 300, &tile), plat::S_OK);
    EXPECT_EQ(tile, 3);
    EXPECT_EQ(direct->GetTileAtPoint(728, 20, &tile), plat::S_OK);
    EXPECT_EQ(tile, -1);
}

TEST_F(NivoraMouse, DraggingTile0OntoTile3SwapsThem) {
    QWidget* control = open_control(960, 540);
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(control, QPoint(400, 300));
    QTest::mouseMove(control, QPoint(700, 400));
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(700, 400));
    EXPECT_EQ(decoder_map(), (std::vector<std::int32_t>{3, 1, 2, 0}));
    EXPECT_EQ(call(53, {}), 3);      // tile 3 is drawn first
    EXPECT_EQ(call(65, {i4(3)}), 0); // at position 0
    EXPECT_EQ(call(65, {i4(0)}), 3); // and tile 0 at position 3
    // A release on the pressed tile changes nothing.
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(decoder_map(), (std::vector<std::int32_t>{3, 1, 2, 0}));
}

TEST_F(NivoraMouse, ADoubleClickTogglesSingleViewAndBack) {
    QWidget* control = open_control(960, 540);
    double_click(control, QPoint(200, 400)); // tile 2
    EXPECT_EQ(call(4, {}), 1);
    EXPECT_EQ(call(5, {}), 2);
    EXPECT_EQ(call(53, {}), 2);
    EXPECT_EQ(call(65, {i4(2)}), 0);
    double_click(control, QPoint(200, 400));
    EXPECT_EQ(call(4, {}), 4);
    EXPECT_EQ(call(53, {}), 0);
    EXPECT_EQ(decoder_map(), (std::vector<std::int32_t>{0, 1, 2, 3}));
    // Every double click is told to the sink, after the click of its first press.
    std::vector<plat::DISPID> ids;
    for (const auto& e : m_sink.events)
        ids.push_back(e.dispid);
    EXPECT_EQ(ids, (std::vector<plat::DISPID>{2, 3, 2, 3}));
    EXPECT_EQ(m_sink.events[1].x, 200);
    EXPECT_EQ(m_sink.events[1].y, 400);
}

TEST_F(NivoraMouse, ADoubleClickOutsideEveryTileDoesNotBreakLaterInput) {
    QWidget* control = open_control(961, 541);
    push_pictures();
    double_click(control, QPoint(960, 540));
    EXPECT_EQ(call(4, {}), 1); // the tile at the first position alone
    EXPECT_EQ(call(5, {}), -1);
    EXPECT_EQ(call(53, {}), 0);
    ASSERT_EQ(m_sink.events.size(), 1u);
    EXPECT_EQ(m_sink.events[0].dispid, 3);
    // Wheel, drag and hover with no tile selected: nothing to zoom, nothing breaks.
    wheel(control, QPoint(300, 300), 120);
    QTest::mousePress(control, Qt::LeftButton, Qt::ShiftModifier, QPoint(961, 10));
    QTest::mouseMove(control, QPoint(300, 300));
    QTest::mouseRelease(control, Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 300));
    hover(control, QPoint(20, 20));
    call(6, {});
    QTest::qWait(50);
    // A click selects the single tile again, and a double click returns to the layout.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(call(5, {}), 0);
    EXPECT_EQ(m_sink.events.back().dispid, 2);
    double_click(control, QPoint(100, 100));
    EXPECT_EQ(call(4, {}), 4);
}

TEST_F(NivoraMouse, TheWheelZoomsInStepsShownByTheOverviewFrame) {
    QWidget* control = single_view_of_tile_0();
    // One step: 1824 x 1026 at (48, 28), so the frame starts 6 pixels into the 260 x 125 overview
    // at (10, 405) and ends 6 before its right edge.
    wheel(control, QPoint(480, 270), 120);
    auto frame = overview_frame(control, {16, 263, 408, 526});
    EXPECT_NEAR(frame.left, 16, 1);
    EXPECT_NEAR(frame.right, 263, 1);
    EXPECT_NEAR(frame.top, 408, 1);
    EXPECT_NEAR(frame.bottom, 526, 1);
    // Eighteen steps: 192 x 108 at (864, 504), a frame of (127, 463, 153, 476).
    for (int i = 1; i < 18; ++i)
        wheel(control, QPoint(480, 270), 120);
    frame = overview_frame(control, {127, 152, 463, 475});
    EXPECT_NEAR(frame.left, 127, 1);
    EXPECT_NEAR(frame.right, 152, 1);
    EXPECT_NEAR(frame.top, 463, 1);
    EXPECT_NEAR(frame.bottom, 475, 1);
}

TEST_F(NivoraMouse, AShiftDragZoomsToTheDrawnRectangle) {
    QWidget* control = single_view_of_tile_0();
    // QTest takes the point (0, 0) for "the centre", so these events are sent as they are.
    send(control, QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    send(control, QEvent::MouseMove, QPoint(480, 540), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    // While drawing, the rubber band outlines the left half of the window.
    const auto band = wait_for(
        *control,
        [](const QImage& img) {
            return img.pixel(0, 200) == kFrameRed && img.pixel(479, 200) == kFrameRed &&
                   img.pixel(240, 0) == kFrameRed && img.pixel(240, 200) != kFrameRed &&
                   img.pixel(481, 200) != kFrameRed;
        },
        [&] { call(6, {}); });
    EXPECT_TRUE(band.has_value());
    send(control, QEvent::MouseButtonRelease, QPoint(480, 540), Qt::LeftButton, Qt::NoButton,
         Qt::ShiftModifier);
    // Zoom (6, 290, 956, 790) of 1920 x 1080: the frame (10, 438, 140, 497) in the overview.
    const auto frame = overview_frame(control, {10, 139, 438, 496});
    EXPECT_NEAR(frame.left, 10, 1);
    EXPECT_NEAR(frame.right, 139, 1);
    EXPECT_NEAR(frame.top, 438, 1);
    EXPECT_NEAR(frame.bottom, 496, 1);
    // The single view shows the zoomed part stretched: still the one tile's colour.
    const QImage img = control->grab().toImage();
    EXPECT_TRUE(near(img.pixel(800, 100), kColours[0]));
}

} // namespace
