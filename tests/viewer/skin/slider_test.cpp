// CBitSlider with its CBitWnd thumb, CBitmapSlider, CMyMemDC and CBitmapSpeed, driven by input
// events and read back through their notifications and pixels.
#include "bit_slider.h"
#include "bitmap_slider.h"
#include "bitmap_speed.h"
#include "my_mem_dc.h"
#include "pictures.h"
#include "skin_messages.h"
#include "widget_test_util.h"

#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace skin {
namespace {

using namespace skin_test;
using Notes = std::vector<std::pair<int, int>>; // (code, position)

// A single-colour RGB32 picture. Each region a grab is checked in has its own colour, so one pixel
// tells which picture was drawn there.
QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Three thumb frames of 18 x 12 in distinct colours: normal, hover, pressed.
QImage three_frames() {
    // 54 = 3 frames of 18 side by side: x 0..17 stays green (frame 0), 18..35 yellow (frame 1) and
    // 36..53 magenta (frame 2), so a grab shows which frame is in use.
    QImage img(54, 12, QImage::Format_RGB32);
    img.fill(Qt::green);
    QPainter p(&img);
    p.fillRect(18, 0, 18, 12, Qt::yellow);
    p.fillRect(36, 0, 18, 12, Qt::magenta);
    return img;
}

class BitSliderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The parent deletes the slider as its Qt child, so the raw slider pointer stays valid
        // until the fixture's unique_ptr goes.
        parent = std::make_unique<QWidget>();
        parent->resize(300, 100);
        slider = new CBitSlider(parent.get());
        slider->move(10, 10);
        slider->SetThumbImage(three_frames(), 18, 12);
        // 118 pixels wide with an 18-pixel thumb: the channel runs from x = 9 to 109 (100 pixels).
        slider->SetBitmapImages(solid(118, 12, Qt::blue), solid(118, 12, Qt::red));
        slider->SetRange(0, 5);
        slider->SetPos(2);
        // Connected after SetPos(2), so only notifications caused by each test's own input end up
        // in notes.
        QObject::connect(slider, &CBitSlider::hscroll,
                         [this](int code, int pos) { notes.emplace_back(code, pos); });
    }
    Notes take() {
        // Notifications may arrive through posted calls, so those run before the list is read.
        // exchange then empties it, so each check sees only what happened since the previous
        // take().
        flush();
        return std::exchange(notes, {});
    }
    std::unique_ptr<QWidget> parent;
    CBitSlider* slider = nullptr;
    Notes notes;
};

TEST_F(BitSliderTest, SizedByBackgroundKeepingItsPlace) {
    // The slider takes the 118 x 12 size of its pictures and keeps the place given by move(). The
    // channel is inset at each end by half the 18-pixel thumb, 9 pixels.
    EXPECT_EQ(slider->geometry(), QRect(10, 10, 118, 12));
    EXPECT_EQ(slider->GetChannelRect().left, 9);
    EXPECT_EQ(slider->GetChannelRect().right, 109);
}

TEST_F(BitSliderTest, ClickJumpsToPointAndReportsTrackThenEnd) {
    press(slider, {9 + 29, 6}); // 0.29 * 5 + 0.5 = 1.95
    EXPECT_EQ(slider->GetPos(), 1);
    // Position is (x - 9) / 100 * 5 + 0.5, truncated, so 1.95 gives 1. A press that changes the
    // position reports THUMBTRACK at once, and ENDTRACK comes only with the release.
    EXPECT_EQ(take(), (Notes{{TB_THUMBTRACK, 1}}));
    release(slider, {9 + 29, 6});
    EXPECT_EQ(take(), (Notes{{TB_ENDTRACK, 1}}));

    press(slider, {9 + 31, 6}); // 2.05
    EXPECT_EQ(slider->GetPos(), 2);
    release(slider, {9 + 31, 6});
    // Starting from 1, x = 40 gives 2.05, so this click changes the position and reports both
    // notes.
    EXPECT_EQ(take(), (Notes{{TB_THUMBTRACK, 2}, {TB_ENDTRACK, 2}}));
}

TEST_F(BitSliderTest, DragReportsEveryChangeAndReleaseMovesOnce) {
    press(slider, {9 + 29, 6});
    move_held(slider, {9 + 28, 6}); // 1.9: still 1, nothing
    move_held(slider, {9 + 80, 6}); // 4.5 -> 4
    release(slider, {9 + 300, 6});  // beyond the right end: the maximum
    EXPECT_EQ(slider->GetPos(), 5);
    // The unchanged 1.9 step adds nothing. Each real change adds one THUMBTRACK, and a release at
    // a new position adds its own THUMBTRACK before ENDTRACK.
    EXPECT_EQ(take(), (Notes{{TB_THUMBTRACK, 1}, {TB_THUMBTRACK, 4}, {TB_THUMBTRACK, 5}, {TB_ENDTRACK, 5}}));
}

TEST_F(BitSliderTest, ClickWithoutChangeReportsNothing) {
    press(slider, {9 + 40, 6}); // 2.5 -> 2, the current position
    release(slider, {9 + 40, 6});
    EXPECT_EQ(slider->GetPos(), 2);
    // The press leaves position 2 as it was, so the release sends no ENDTRACK either.
    EXPECT_TRUE(take().empty());
}

TEST_F(BitSliderTest, PressOnThumbIsPassedToTheSlider) {
    CBitWnd* thumb = slider->Thumb();
    ASSERT_NE(thumb, nullptr);
    // The thumb centre is 9 + 2 / 5 * 100 = 49, and the left edge is half the 18-pixel width
    // before that.
    EXPECT_EQ(thumb->geometry(), QRect(40, 0, 18, 12)); // centre 49 for position 2
    press(thumb, {17, 6});                              // x = 57 on the slider: 2.9 -> 2
    // The slider handles the press, yet the thumb itself shows its pressed frame. Position 2 is
    // unchanged, so nothing is reported.
    EXPECT_EQ(thumb->Frame(), 2);
    move_held(thumb, {17 + 30, 6}); // x = 87: 4.4 -> 4, and the thumb moves under the mouse
    // By now the thumb has moved to x = 80, so the release point is mapped from slider coordinates
    // to land on x = 87 again.
    release(thumb, thumb->mapFromParent(QPoint(87, 6)));
    EXPECT_EQ(slider->GetPos(), 4);
    EXPECT_EQ(take(), (Notes{{TB_THUMBTRACK, 4}, {TB_ENDTRACK, 4}}));
    // After the release the thumb goes back from the pressed frame to hover frame 1, not to normal
    // frame 0.
    EXPECT_EQ(thumb->Frame(), 1);
    // Position 4 puts the centre at 9 + 80 = 89, so the left edge is 80.
    EXPECT_EQ(thumb->geometry(), QRect(80, 0, 18, 12));
}

TEST_F(BitSliderTest, WheelDoesNothing) {
    QWheelEvent wheel(QPointF(50, 6), slider->mapToGlobal(QPointF(50, 6)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    // The wheel event stays accepted while the position and the notes stay unchanged.
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(slider->GetPos(), 2);
    EXPECT_TRUE(take().empty());
}

TEST_F(BitSliderTest, KeysStepAndEndTheTrack) {
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(slider->GetPos(), 5);
    // Right steps 2 -> 3 with LINEDOWN, End jumps to the maximum 5 with BOTTOM, and each key is
    // followed by its own ENDTRACK.
    EXPECT_EQ(take(), (Notes{{TB_LINEDOWN, 3}, {TB_ENDTRACK, 3}, {TB_BOTTOM, 5}, {TB_ENDTRACK, 5}}));
}

TEST_F(BitSliderTest, SecondThumbBitmapChangesNothing) {
    CBitWnd* thumb = slider->Thumb();
    // With a thumb already made from an image, a resource bitmap keeps the same thumb widget, its
    // 18 x 12 size and its three frames.
    slider->SetThumbBitmap(254, 14, 20);
    EXPECT_EQ(slider->Thumb(), thumb);
    EXPECT_EQ(thumb->size(), QSize(18, 12));
    EXPECT_EQ(thumb->Strip().FrameCount(), 3);
}

TEST_F(BitSliderTest, PaintsBackgroundLeftAndChannelRightOfTheThumb) {
    // Row 16 is the slider's middle row (10 + 6). Left of the thumb the second picture (red)
    // shows, under the thumb frame 0 (green), and from x 58 on the first picture (blue).
    const QImage img = grab_image(parent.get());
    // Slider at x = 10; thumb from 40 to 58 in its coordinates.
    EXPECT_EQ(pixel(img, 10 + 5, 16), QColor(Qt::red));
    EXPECT_EQ(pixel(img, 10 + 39, 16), QColor(Qt::red));
    EXPECT_EQ(pixel(img, 10 + 45, 16), QColor(Qt::green));
    EXPECT_EQ(pixel(img, 10 + 58, 16), QColor(Qt::blue));
    EXPECT_EQ(pixel(img, 10 + 117, 16), QColor(Qt::blue));
}

TEST(BitWnd, FramesFollowHoverAndPress) {
    QWidget parent;
    CBitWnd wnd(&parent);
    wnd.SetBitmapImage(three_frames(), 18, 12);
    // The window takes the size of one 18 x 12 frame and stays at the parent's origin.
    EXPECT_EQ(wnd.geometry(), QRect(0, 0, 18, 12));
    QSignalSpy commands(&wnd, &CBitWnd::command);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&wnd, &enter);
    // Entering selects hover frame 1.
    EXPECT_EQ(wnd.Frame(), 1);
    EXPECT_EQ(pixel(grab_image(&wnd), 5, 5), QColor(Qt::yellow));
    press(&wnd, {5, 5});
    EXPECT_EQ(wnd.Frame(), 2);
    EXPECT_EQ(pixel(grab_image(&wnd), 5, 5), QColor(Qt::magenta));
    // By default a press changes only the look; command is emitted on release.
    EXPECT_EQ(commands.count(), 0);
    release(&wnd, {5, 5});
    EXPECT_EQ(wnd.Frame(), 1);
    // Release emits command once and goes back to the hover frame, since the pointer has not left.
    EXPECT_EQ(commands.count(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&wnd, &leave);
    // Leaving returns to normal frame 0.
    EXPECT_EQ(wnd.Frame(), 0);
    EXPECT_EQ(pixel(grab_image(&wnd), 5, 5), QColor(Qt::green));
}

TEST(BitWnd, OneFrameStripLooksTheSameInEveryState) {
    QWidget parent;
    CBitWnd wnd(&parent);
    // Given a zero frame size, the 18 x 12 picture acts as the only frame, so hover and press keep
    // frame 0.
    wnd.SetBitmapImage(solid(18, 12, Qt::cyan), 0, 0);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&wnd, &enter);
    EXPECT_EQ(wnd.Frame(), 0);
    press(&wnd, {5, 5});
    EXPECT_EQ(wnd.Frame(), 0);
    EXPECT_EQ(pixel(grab_image(&wnd), 5, 5), QColor(Qt::cyan));
}

TEST(BitWnd, ToggleModeKeepsPressedLook) {
    QWidget parent;
    CBitWnd wnd(&parent);
    wnd.SetBitmapImage(three_frames(), 18, 12);
    wnd.SetToggleMode(true);
    // With command-on-press the command fires at the press, and the release adds none.
    wnd.SetCommandOnPress(true);
    QSignalSpy commands(&wnd, &CBitWnd::command);
    press(&wnd, {5, 5});
    EXPECT_TRUE(wnd.IsToggled());
    EXPECT_EQ(commands.count(), 1);
    release(&wnd, {5, 5});
    EXPECT_EQ(commands.count(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&wnd, &leave);
    // In toggle mode the pressed frame 2 stays after release and leave, and IsToggled() is true.
    EXPECT_EQ(wnd.Frame(), 2);
}

TEST(BitSliderVertical, PositionFromYAndPartsAboveAndBelowTheThumb) {
    QWidget parent;
    CBitSlider slider(&parent, Qt::Vertical);
    QImage thumb(12, 54, QImage::Format_RGB32); // three frames of 12 x 18, stacked
    thumb.fill(Qt::green);
    // The frames are stacked here: a height of 54 gives three frames of 18.
    slider.SetThumbImage(thumb, 12, 18);
    EXPECT_EQ(slider.Thumb()->Strip().FrameCount(), 3);
    slider.SetBitmapImages(solid(12, 118, Qt::blue), solid(12, 118, Qt::red));
    slider.SetRange(0, 5);
    Notes notes;
    // A vertical slider still reports through hscroll.
    QObject::connect(&slider, &CBitSlider::hscroll,
                     [&notes](int code, int pos) { notes.emplace_back(code, pos); });
    // Position comes from y on the same 9..109 channel: 29 / 100 * 5 + 0.5 = 1.95 -> 1.
    press(&slider, {6, 9 + 29});
    release(&slider, {6, 9 + 29});
    flush();
    EXPECT_EQ(slider.GetPos(), 1);
    EXPECT_EQ(notes, (Notes{{TB_THUMBTRACK, 1}, {TB_ENDTRACK, 1}}));
    // The 18-high thumb around that centre spans y 20..37.
    EXPECT_EQ(slider.Thumb()->geometry(), QRect(0, 20, 12, 18)); // centre 29
    const QImage img = grab_image(&slider);
    // Above the thumb the second picture (red) shows, inside it frame 0 (green), and below it the
    // first picture (blue).
    EXPECT_EQ(pixel(img, 6, 5), QColor(Qt::red));
    EXPECT_EQ(pixel(img, 6, 25), QColor(Qt::green));
    EXPECT_EQ(pixel(img, 6, 100), QColor(Qt::blue));
}

TEST(BitSliderLayout, NoWidthYetNeverDividesByZero) {
    CBitSlider slider;
    slider.resize(0, 0);
    slider.SetRange(0, 5);
    slider.SetPos(3);
    // A 0 x 0 slider has no channel; the press leaves position 3 instead of dividing by a zero
    // length.
    press(&slider, {4, 0});
    release(&slider, {4, 0});
    EXPECT_EQ(slider.GetPos(), 3);
    slider.SetRange(4, 4); // a range without width
    slider.resize(100, 10);
    // With the minimum equal to the maximum, any point gives 4, again without dividing by a zero
    // range.
    press(&slider, {60, 5});
    EXPECT_EQ(slider.GetPos(), 4);
}

TEST(BitSliderLayout, ResourceBitmapsSizeTheSpeedSlider) {
    QWidget parent;
    CBitSlider slider(&parent);
    slider.move(679, 682);
    // The size comes from the loaded pictures, and the position set by move() is kept.
    EXPECT_TRUE(slider.SetThumbBitmap(177, 18, 12));
    EXPECT_TRUE(slider.SetBitmaps(179, 625));
    EXPECT_EQ(slider.geometry(), QRect(679, 682, 137, 10));
    EXPECT_FALSE(slider.SetBitmaps(179, 521)); // not a picture of the viewer
}

// ---- CBitmapSlider ----

class BitmapSliderTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent = std::make_unique<QWidget>();
        slider = new CBitmapSlider(parent.get());
        // Every sliderMessage carries this id, and the handler below checks it.
        slider->SetControlId(1021);
        // 120 pixels wide, thumb 20 wide: the thumb centre travels from 10 to 110.
        slider->SetBitmapChannel(solid(120, 10, Qt::blue), solid(120, 10, Qt::red));
        slider->SetBitmapThumb(solid(20, 10, Qt::green));
        QObject::connect(slider, &CBitmapSlider::sliderMessage, [this](unsigned msg, int id, int pos) {
            EXPECT_EQ(id, 1021);
            notes.emplace_back(static_cast<int>(msg), pos);
        });
    }
    Notes take() {
        flush();
        return std::exchange(notes, {});
    }
    std::unique_ptr<QWidget> parent;
    CBitmapSlider* slider = nullptr;
    Notes notes;
};

// Notes stores ints, so the message values are converted once for comparison.
constexpr int kMoving = static_cast<int>(WM_SLIDER_MOVING);
constexpr int kMoved = static_cast<int>(WM_SLIDER_MOVED);

TEST_F(BitmapSliderTest, KeysClampAndAlwaysReportMoved) {
    // The slider takes its channel's size. End below shows that the range runs 0..100, matching
    // the 100 pixels of travel.
    EXPECT_EQ(slider->size(), QSize(120, 10));
    QTest::keyClick(slider, Qt::Key_End);
    QTest::keyClick(slider, Qt::Key_Home);
    QTest::keyClick(slider, Qt::Key_Left); // at 0: stays
    slider->SetPos(90);
    QTest::keyClick(slider, Qt::Key_PageDown); // 90 + 20 clamped
    QTest::keyClick(slider, Qt::Key_Up);
    // End gives 100 and Home gives 0. Left at 0 still reports 0, SetPos reports nothing, PageDown
    // clamps 90 + 20 to 100 and Up takes one off. Every key sends MOVED, even without a change.
    EXPECT_EQ(take(), (Notes{{kMoved, 100}, {kMoved, 0}, {kMoved, 0}, {kMoved, 100}, {kMoved, 99}}));
}

TEST_F(BitmapSliderTest, DragKeepsTheGrabOffset) {
    slider->SetPos(50); // thumb centre at 60
    // The centre is 10 + position, since 100 pixels of travel cover positions 0..100.
    EXPECT_EQ(slider->ThumbCentre(), 60);
    press(slider, {66, 5}); // within the thumb, 6 right of its centre: nothing moves
    EXPECT_EQ(slider->GetPos(), 50);
    move_held(slider, {76, 5}); // centre to 70: position 60
    EXPECT_EQ(slider->GetPos(), 60);
    release(slider, {76, 5});
    // MOVING comes with each change while the button is held, and the release sends MOVED.
    EXPECT_EQ(take(), (Notes{{kMoving, 60}, {kMoved, 60}}));
}

TEST_F(BitmapSliderTest, PressOutsideThumbJumpsAndReleaseAlwaysReports) {
    slider->SetPos(50);
    press(slider, {100, 5}); // outside the thumb: its centre jumps to the pointer
    // The thumb spans 50..69, so x = 100 is outside it. The centre jumps there, giving 100 - 10 =
    // 90.
    EXPECT_EQ(slider->GetPos(), 90);
    move_held(slider, {500, 5}); // held within the travel
    // x = 500 is held to the end of travel, position 100.
    EXPECT_EQ(slider->GetPos(), 100);
    release(slider, {500, 5});
    press(slider, {110, 5}); // on the thumb centre: no move
    release(slider, {110, 5});
    // The press on the thumb centre at 110 moves nothing and so sends no MOVING, but its release
    // still sends MOVED.
    EXPECT_EQ(take(), (Notes{{kMoving, 90}, {kMoving, 100}, {kMoved, 100}, {kMoved, 100}}));
}

TEST_F(BitmapSliderTest, DisabledIgnoresInput) {
    slider->Enable(false);
    press(slider, {100, 5});
    release(slider, {100, 5});
    // A disabled slider neither moves nor sends messages.
    EXPECT_EQ(slider->GetPos(), 0);
    EXPECT_TRUE(take().empty());
}

TEST_F(BitmapSliderTest, PaintsActiveChannelBeforeTheThumb) {
    // Position 50 puts the 20-wide thumb at x 50..69.
    slider->SetPos(50);
    const QImage img = grab_image(slider);
    EXPECT_EQ(pixel(img, 5, 5), QColor(Qt::red));    // active part
    EXPECT_EQ(pixel(img, 60, 5), QColor(Qt::green)); // thumb
    EXPECT_EQ(pixel(img, 115, 5), QColor(Qt::blue)); // channel after it
}

TEST(BitmapSliderEdges, ZeroRangeAndNoSize) {
    CBitmapSlider slider;
    slider.SetRange(5, 5);
    slider.resize(0, 0);
    // With range 5..5 and no size, press, drag and PageDown all leave position 5.
    press(&slider, {40, 0});
    move_held(&slider, {80, 0});
    release(&slider, {80, 0});
    QTest::keyClick(&slider, Qt::Key_PageDown);
    EXPECT_EQ(slider.GetPos(), 5);
}

// ---- CMyMemDC ----

TEST(MyMemDC, OffScreenPictureReachesTargetAtTheEnd) {
    QImage target = solid(40, 30, Qt::red);
    QPainter p(&target);
    {
        // The rectangle is x 10, y 10, 20 x 10. The last argument starts the buffer from the
        // target's own pixels.
        CMyMemDC mem(p, QRect(10, 10, 20, 10), true);
        EXPECT_TRUE(mem.IsOffScreen());
        mem->fillRect(QRect(10, 10, 5, 10), Qt::blue);            // target coordinates
        EXPECT_EQ(QColor(target.pixel(12, 12)), QColor(Qt::red)); // not yet on the target
    }
    // The buffer is copied out when mem goes out of scope. Ending the painter completes drawing on
    // the image before its pixels are read.
    p.end();
    EXPECT_EQ(QColor(target.pixel(12, 12)), QColor(Qt::blue));
    EXPECT_EQ(QColor(target.pixel(20, 12)), QColor(Qt::red)); // copied first, so unchanged
    EXPECT_EQ(QColor(target.pixel(5, 5)), QColor(Qt::red));   // outside the rectangle
}

TEST(MyMemDC, WithoutCopyStartsFromBackground) {
    QImage target = solid(40, 30, Qt::red);
    QPainter p(&target);
    p.setBackground(Qt::white);
    { CMyMemDC mem(p, QRect(0, 0, 10, 10)); }
    p.end();
    EXPECT_EQ(QColor(target.pixel(5, 5)), QColor(Qt::white));
    // Outside that area the target keeps its red.
    EXPECT_EQ(QColor(target.pixel(15, 15)), QColor(Qt::red));
}

TEST(MyMemDC, PrinterIsDrawnDirectly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("page.pdf")));
    QPainter p(&printer);
    ASSERT_TRUE(p.isActive());
    // A printer painter gets no off-screen buffer, so Painter() hands back the caller's own
    // painter.
    CMyMemDC mem(p);
    EXPECT_FALSE(mem.IsOffScreen());
    EXPECT_EQ(&mem.Painter(), &p);
}

// ---- CBitmapSpeed ----

std::array<QImage, 10> digit_pictures() {
    std::array<QImage, 10> d;
    for (int i = 0; i < 10; ++i) {
        // Digit i gets colour (i * 20, 255 - i * 20, 100), which is distinct for 0..9 and stays
        // within 0..255. digit_colour repeats the formula to check grabs.
        d[static_cast<std::size_t>(i)] = solid(48, 86, QColor(i * 20, 255 - i * 20, 100));
    }
    return d;
}

QColor digit_colour(int i) {
    return QColor(i * 20, 255 - i * 20, 100);
}

TEST(BitmapSpeed, ShowsThousandsHundredsAndTens) {
    CBitmapSpeed speed;
    speed.resize(speed.sizeHint());
    speed.SetDigitBitmaps(digit_pictures());
    const struct {
        int value;
        std::array<int, 3> digits;
    } cases[] = {
        {1234, {1, 2, 3}}, {56, {0, 0, 5}}, {9999, {9, 9, 9}}, {10000, {9, 9, 9}}, {2147483647, {9, 9, 9}}};
    for (const auto& c : cases) {
        speed.SetValue(c.value);
        const QImage img = grab_image(&speed);
        for (int i = 0; i < 3; ++i) {
            // x = i * 50 + 24 is the middle of digit i, 48 wide, at a spacing of 50 pixels.
            EXPECT_EQ(pixel(img, i * 50 + 24, 40), digit_colour(c.digits[static_cast<std::size_t>(i)]))
                << c.value << " digit " << i;
        }
        // x = 49 lies after the first 48-pixel digit and stays black.
        EXPECT_EQ(pixel(img, 49, 40), QColor(Qt::black)); // the gap between digits
    }
}

TEST(BitmapSpeed, ResourcesHoldNoDigitsSoNothingShows) {
    CBitmapSpeed speed;
    speed.resize(speed.sizeHint());
    speed.SetValue(1234);
    const QImage img = grab_image(&speed);
    // No digit pictures were given and the first digit's resource loads null, so the background
    // stays black.
    EXPECT_EQ(pixel(img, 24, 40), QColor(Qt::black));
    EXPECT_TRUE(pictures::load_bitmap(CBitmapSpeed::kFirstDigitId).isNull());
}

} // namespace
} // namespace skin
