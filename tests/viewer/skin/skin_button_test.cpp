// CxSkinButton: check, radio and push behaviour with real input events, and what it paints.
#include "pictures.h"
#include "skin_button.h"
#include "skin_messages.h"
#include "widget_test_util.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace skin {
namespace {

using namespace skin_test;

// Fixture that gives each test a fresh 400x200 parent widget. Buttons made by make are its
// children, so releasing the unique_ptr at teardown deletes them with it.
class SkinButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent = std::make_unique<QWidget>();
        parent->resize(400, 200);
    }
    // Places the button with setGeometry. The default 60x30 rectangle is why the local points (30,
    // 15) and (5, 5) used by the tests fall inside the button.
    CxSkinButton* make(ButtonKind kind, QRect geometry = QRect(10, 10, 60, 30)) {
        auto* b = new CxSkinButton(kind, parent.get()); // owned by the parent
        b->setGeometry(geometry);
        return b;
    }
    std::unique_ptr<QWidget> parent;
};

// The check toggles on release, not on press. The first press/release pair checks it and emits
// clicked once. The second pair at (5, 5) is still inside the 60x30 rectangle, so it unchecks it
// again.
TEST_F(SkinButtonTest, CheckBoxTogglesOnReleaseOverIt) {
    auto* b = make(ButtonKind::Check);
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    press(b, {30, 15});
    EXPECT_EQ(b->GetCheck(), 0); // not on the press
    release(b, {30, 15});
    EXPECT_EQ(b->GetCheck(), 1);
    EXPECT_EQ(clicked.count(), 1);
    press(b, {5, 5});
    release(b, {5, 5});
    EXPECT_EQ(b->GetCheck(), 0);
}

// While the mouse is held, isDown follows the pointer in and out of the button. A release outside
// neither toggles the check nor emits clicked, and it leaves the pressed flag cleared.
TEST_F(SkinButtonTest, ReleaseOutsideLeavesCheckAndDrawsUnpushed) {
    auto* b = make(ButtonKind::Check);
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    press(b, {30, 15});
    EXPECT_TRUE(b->isDown());
    move_held(b, {200, 100}); // dragged off the button
    EXPECT_FALSE(b->isDown());
    move_held(b, {30, 15}); // and back: pushed again
    EXPECT_TRUE(b->isDown());
    move_held(b, {200, 100});
    release(b, {200, 100});
    EXPECT_EQ(b->GetCheck(), 0);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(b->IsPressedFlag());
}

// Space acts like a click on a check box, so two key clicks go 0, 1, 0.
TEST_F(SkinButtonTest, SpaceTogglesCheckBox) {
    auto* b = make(ButtonKind::Check);
    QTest::keyClick(b, Qt::Key_Space);
    EXPECT_EQ(b->GetCheck(), 1);
    QTest::keyClick(b, Qt::Key_Space);
    EXPECT_EQ(b->GetCheck(), 0);
}

// The double-click event counts as a second press. Press/release followed by double-click/release
// therefore toggles twice, from 0 to 1 and back to 0.
TEST_F(SkinButtonTest, DoubleClickTogglesTwice) {
    auto* b = make(ButtonKind::Check);
    press(b, {30, 15});
    release(b, {30, 15});
    double_click(b, {30, 15});
    release(b, {30, 15});
    EXPECT_EQ(b->GetCheck(), 0);
}

// r0, r1 and r2 share the default radio group. other_group is moved to group 1 and check is a
// check box, and both are checked first to show that a group uncheck leaves them alone.
TEST_F(SkinButtonTest, RadioButtonsUncheckTheirGroup) {
    auto* r0 = make(ButtonKind::Radio, {10, 10, 40, 20});
    auto* r1 = make(ButtonKind::Radio, {60, 10, 40, 20});
    auto* r2 = make(ButtonKind::Radio, {110, 10, 40, 20});
    auto* other_group = make(ButtonKind::Radio, {160, 10, 40, 20});
    other_group->SetRadioGroup(1);
    auto* check = make(ButtonKind::Check, {210, 10, 40, 20});
    other_group->SetCheck(BST_CHECKED);
    check->SetCheck(BST_CHECKED);

    r0->SetCheck(BST_CHECKED);
    flush();
    r1->SetCheck(BST_CHECKED);
    EXPECT_EQ(r0->GetCheck(), 1); // posted, not sent: the others change once the queue runs
    // Running the queue delivers the uncheck that r1 posted, which clears r0.
    flush();
    EXPECT_EQ(r0->GetCheck(), 0);
    EXPECT_EQ(r1->GetCheck(), 1);

    // A click checks r2 and unchecks r1.
    press(r2, {20, 10});
    release(r2, {20, 10});
    // The click checks r2 at once, but r1 is only cleared after this flush.
    flush();
    EXPECT_EQ(r1->GetCheck(), 0);
    EXPECT_EQ(r2->GetCheck(), 1);

    // Checking it again changes nothing.
    r2->SetCheck(BST_CHECKED);
    flush();
    EXPECT_EQ(r0->GetCheck(), 0);
    EXPECT_EQ(r1->GetCheck(), 0);
    EXPECT_EQ(r2->GetCheck(), 1);
    // Other groups and check boxes are not members.
    EXPECT_EQ(other_group->GetCheck(), 1);
    EXPECT_EQ(check->GetCheck(), 1);
}

// Both SetCheck calls post their uncheck before either is delivered. The test requires that, once
// the queue runs, r0 ends unchecked and r1 stays checked, so the later check must win.
TEST_F(SkinButtonTest, TwoChecksInARowLeaveTheSecondChecked) {
    auto* r0 = make(ButtonKind::Radio, {10, 10, 40, 20});
    auto* r1 = make(ButtonKind::Radio, {60, 10, 40, 20});
    auto* r2 = make(ButtonKind::Radio, {110, 10, 40, 20});
    // No event loop between the calls, as in a dialog's initialisation.
    r0->SetCheck(BST_CHECKED);
    r1->SetCheck(BST_CHECKED);
    flush();
    EXPECT_EQ(r0->GetCheck(), 0);
    EXPECT_EQ(r1->GetCheck(), 1);
    EXPECT_EQ(r2->GetCheck(), 0);
}

// On an unchecked radio, the uncheck message emits no checkChanged. SetCheck(1) emits one and the
// uncheck that clears it emits a second, which gives the count of 2.
TEST_F(SkinButtonTest, RadioUncheckMessageOnlyClearsACheckedButton) {
    auto* r = make(ButtonKind::Radio);
    QSignalSpy changed(r, &CxSkinButton::checkChanged);
    r->OnSkinRadioUncheck();
    EXPECT_EQ(changed.count(), 0);
    r->SetCheck(1);
    r->OnSkinRadioUncheck();
    EXPECT_EQ(r->GetCheck(), 0);
    EXPECT_EQ(changed.count(), 2);
}

// A second Space and a later click leave the radio checked, because only another member of the
// group can clear it.
TEST_F(SkinButtonTest, RadioClickAndSpaceCheckButNeverUncheck) {
    auto* r = make(ButtonKind::Radio);
    QTest::keyClick(r, Qt::Key_Space);
    EXPECT_EQ(r->GetCheck(), 1);
    QTest::keyClick(r, Qt::Key_Space);
    press(r, {30, 15});
    release(r, {30, 15});
    EXPECT_EQ(r->GetCheck(), 1);
}

// A push button keeps reading 0 even after SetCheck(BST_CHECKED). Both the click and the Space key
// still emit clicked, for a count of 2.
TEST_F(SkinButtonTest, PushButtonIgnoresSetCheck) {
    auto* b = make(ButtonKind::Push);
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    b->SetCheck(BST_CHECKED);
    EXPECT_EQ(b->GetCheck(), 0);
    press(b, {30, 15});
    release(b, {30, 15});
    QTest::keyClick(b, Qt::Key_Space);
    EXPECT_EQ(b->GetCheck(), 0);
    EXPECT_EQ(clicked.count(), 2);
}

// The constructor taking a raw style word derives the kind from it. These three values match cases
// of button_kind_from_style in the rules test.
TEST_F(SkinButtonTest, KindFromTemplateStyle) {
    CxSkinButton check(std::uint32_t{0x50010003}, parent.get());
    CxSkinButton radio(std::uint32_t{0x50000009}, parent.get());
    CxSkinButton push(std::uint32_t{0x50010000}, parent.get());
    EXPECT_EQ(check.Kind(), ButtonKind::Check);
    EXPECT_EQ(radio.Kind(), ButtonKind::Radio);
    EXPECT_EQ(push.Kind(), ButtonKind::Push);
}

// Colours are COLORREF values with red in the lowest byte. Setting caption text changes the face
// from 0x808080 to 0x606060. The pressed face 0x0000FF therefore paints as pure red.
TEST_F(SkinButtonTest, CaptionFaceIsDarkGreyWithWhiteTextAndRedWhileHeld) {
    auto* b = make(ButtonKind::Push, {10, 10, 120, 40});
    EXPECT_EQ(b->FaceColor(), 0x808080u);
    b->SetCaptionText(QStringLiteral("OK"));
    EXPECT_EQ(b->FaceColor(), 0x606060u);
    EXPECT_EQ(b->CaptionColor(), 0xFFFFFFu);
    EXPECT_EQ(b->PressedFaceColor(), 0x0000FFu);

    // Counts exact white pixels. More than 10 shows the caption was drawn, without depending on
    // the font's glyph shapes.
    auto count_white = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                n += QColor(img.pixel(x, y)) == QColor(255, 255, 255) ? 1 : 0;
            }
        }
        return n;
    };
    QImage img = grab_image(b);
    // Checks two pixels near opposite corners of the 120x40 button, inside any one-pixel edge.
    EXPECT_EQ(pixel(img, 1, 1), QColor(0x60, 0x60, 0x60));
    EXPECT_EQ(pixel(img, 118, 38), QColor(0x60, 0x60, 0x60));
    EXPECT_GT(count_white(img), 10); // the caption

    press(b, {60, 20});
    img = grab_image(b);
    EXPECT_EQ(pixel(img, 1, 1), QColor(255, 0, 0)); // COLORREF 0x0000FF is red
    EXPECT_GT(count_white(img), 10);
    release(b, {60, 20});
    img = grab_image(b);
    EXPECT_EQ(pixel(img, 1, 1), QColor(0x60, 0x60, 0x60));
}

// With no pictures set, the whole face is filled with the palette's Button colour. The test checks
// this at both corners of the 60x30 button.
TEST_F(SkinButtonTest, WithoutBitmapsPaintsButtonFace) {
    auto* b = make(ButtonKind::Push);
    QPalette pal = b->palette();
    pal.setColor(QPalette::Button, QColor(12, 34, 56));
    b->setPalette(pal);
    const QImage img = grab_image(b);
    EXPECT_EQ(pixel(img, 0, 0), QColor(12, 34, 56));
    EXPECT_EQ(pixel(img, 59, 29), QColor(12, 34, 56));
}

// The SetSkin arguments are normal, pressed, over and checked picture ids. SetSkin resizes the
// button to the normal picture while keeping its top-left corner, so 10x10 becomes 52x37.
TEST_F(SkinButtonTest, SkinSizesButtonAndShowsStatePictures) {
    auto* b = make(ButtonKind::Check, {317, 5, 10, 10});
    b->SetSkin(599, 600, 599, 607);
    EXPECT_EQ(b->geometry(), QRect(317, 5, 52, 37)); // the normal bitmap's size, same place
    // The pictures are converted to RGB32 so they can be compared with the grabbed widget images.
    const QImage normal = pictures::load_bitmap(599).convertToFormat(QImage::Format_RGB32);
    const QImage pressed = pictures::load_bitmap(600).convertToFormat(QImage::Format_RGB32);
    const QImage checked = pictures::load_bitmap(607).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(grab_image(b), normal);
    // (20, 20) lies inside the resized 52x37 button, so the pressed picture is shown while the
    // button is held.
    press(b, {20, 20});
    EXPECT_EQ(grab_image(b), pressed);
    release(b, {20, 20});
    // The release checks the box, and the checked picture then replaces the normal one.
    EXPECT_EQ(b->GetCheck(), 1);
    EXPECT_EQ(grab_image(b), checked);
}

// A move with no button held sets mouse-over and shows the over picture. A Leave event clears it
// and brings the normal picture back.
TEST_F(SkinButtonTest, HoverShowsOverPictureUntilLeave) {
    auto* b = make(ButtonKind::Push);
    const QImage normal = pictures::load_bitmap(567);
    const QImage over = pictures::load_bitmap(568);
    b->SetSkinImages(normal, QImage(), over, QImage());
    EXPECT_FALSE(b->IsMouseOver());
    move_free(b, {10, 10});
    EXPECT_TRUE(b->IsMouseOver());
    EXPECT_EQ(grab_image(b), over.convertToFormat(QImage::Format_RGB32));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    EXPECT_FALSE(b->IsMouseOver());
    EXPECT_EQ(grab_image(b), normal.convertToFormat(QImage::Format_RGB32));
}

// A disabled button with no disabled picture falls back to the normal one (blue). Once
// SetExtraBitmaps supplies a disabled picture (gray), that picture is drawn.
TEST_F(SkinButtonTest, DisabledUsesDisabledThenNormalPicture) {
    auto* b = make(ButtonKind::Push, {10, 10, 20, 10});
    QImage normal(20, 10, QImage::Format_RGB32);
    normal.fill(Qt::blue);
    QImage disabled = normal;
    disabled.fill(Qt::gray);
    b->SetSkinImages(normal, QImage(), QImage(), QImage());
    b->setEnabled(false);
    EXPECT_EQ(pixel(grab_image(b), 5, 5), QColor(Qt::blue));
    b->SetExtraBitmaps(disabled, QImage());
    EXPECT_EQ(pixel(grab_image(b), 5, 5), QColor(Qt::gray));
}

// The 10x10 tile is red in columns 0 to 4 and blue in 5 to 9. Across 25 pixels, x = 12 is column 2
// of the second tile (red), 17 is column 7 (blue) and 22 is column 2 of the third tile (red).
TEST_F(SkinButtonTest, TileModeRepeatsThePicture) {
    auto* b = make(ButtonKind::Push);
    QImage tile(10, 10, QImage::Format_RGB32);
    tile.fill(Qt::red);
    QPainter(&tile).fillRect(5, 0, 5, 10, Qt::blue);
    b->SetSkinImages(tile, QImage(), QImage(), QImage());
    b->resize(25, 10);
    b->SetDrawMode(CxSkinButton::kDrawTile);
    const QImage img = grab_image(b);
    EXPECT_EQ(pixel(img, 12, 5), QColor(Qt::red));
    EXPECT_EQ(pixel(img, 17, 5), QColor(Qt::blue));
    EXPECT_EQ(pixel(img, 22, 5), QColor(Qt::red));
}

// A second SetToolTipText replaces the first rather than adding to it.
TEST_F(SkinButtonTest, ToolTipText) {
    auto* b = make(ButtonKind::Push);
    b->SetToolTipText(QStringLiteral("Play"));
    b->SetToolTipText(QStringLiteral("Pause"));
    EXPECT_EQ(b->toolTip(), QStringLiteral("Pause"));
}

} // namespace
} // namespace skin
