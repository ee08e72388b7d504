// Builds one window holding every kind of skinned control with the viewer's pictures and writes
// a screenshot of it, for reviewing the look of the controls and the art together.
// Usage: skin_showcase <output.png>   (runs offscreen or under Xvfb)
#include "bit_slider.h"
#include "bitmap_slider.h"
#include "bitmap_speed.h"
#include "colored_list_ctrl.h"
#include "pictures.h"
#include "skin_button.h"
#include "skin_messages.h"
#include "white_tab_ctrl.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>

using namespace skin;

namespace {

// Creates a light grey label at a fixed spot, owned by parent, to title a row of the showcase.
QLabel* caption(QWidget* parent, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: #d0d0d0; font: 11px 'Arial';"));
    l->move(x, y);
    return l;
}

// SetSkin resizes the button to its normal picture, so callers read width() afterwards to place
// the next button edge to edge.
CxSkinButton* skinned(QWidget* parent, int x, int y, int normal, int pressed, int over, int checked,
                      ButtonKind kind = ButtonKind::Push) {
    auto* b = new CxSkinButton(kind, parent);
    b->move(x, y);
    b->SetSkin(normal, pressed, over, checked);
    return b;
}

// Draws ten digit images of CBitmapSpeed's digit size, light blue on near-black. Index d holds
// digit d.
std::array<QImage, 10> speed_digit_pictures() {
    std::array<QImage, 10> digits;
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(72);
    f.setBold(true);
    for (int d = 0; d < 10; ++d) {
        QImage img(CBitmapSpeed::kDigitWidth, CBitmapSpeed::kDigitHeight, QImage::Format_RGB32);
        img.fill(QColor(16, 18, 22));
        QPainter p(&img);
        p.setFont(f);
        p.setPen(QColor(79, 176, 255));
        p.drawText(img.rect(), Qt::AlignCenter, QString::number(d));
        digits[static_cast<std::size_t>(d)] = img;
    }
    return digits;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform is chosen only when neither a platform nor a display is set. It must
    // be set before QApplication is constructed to take effect.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Checked after QApplication is built, because its constructor removes the Qt options it
    // recognises from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }

    QWidget window;
    window.resize(900, 640);
    // The Window palette colour is only painted behind the children when autoFillBackground is on.
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(64, 64, 65));
    window.setPalette(pal);

    // Tool row of the main window.
    caption(&window, QStringLiteral("Push buttons (bitmaps)"), 10, 4);
    int x = 10;
    for (auto ids :
         {std::array{573, 574}, std::array{571, 572}, std::array{567, 568}, std::array{569, 570}}) {
        // ids[0] serves as the normal, over and checked picture, and ids[1] as the pressed one.
        auto* b = skinned(&window, x, 20, ids[0], ids[1], ids[0], ids[0]);
        x += b->width();
    }
    x += 20;
    for (auto ids : {std::array{631, 632}, std::array{577, 578}, std::array{627, 628}, std::array{579, 580},
                     std::array{575, 576}}) {
        auto* b = skinned(&window, x, 28, ids[0], ids[1], ids[0], ids[0]);
        x += b->width();
    }
    // Unlike the others, this button uses 634 for both its pressed and its checked picture.
    auto* aspect_on = skinned(&window, x + 10, 28, 633, 634, 633, 634);
    aspect_on->setToolTip(QStringLiteral("4:3 on"));

    // Transport bar, with the play button as a checked check box.
    caption(&window, QStringLiteral("Transport (play is a check box, checked)"), 10, 66);
    x = 10;
    for (auto ids : {std::array{595, 596}, std::array{597, 598}}) {
        x += skinned(&window, x, 82, ids[0], ids[1], ids[0], ids[0])->width();
    }
    // The play button is a check box with its own checked picture, 607, which SetCheck makes
    // visible.
    auto* play = skinned(&window, x, 82, 599, 600, 599, 607, ButtonKind::Check);
    play->SetCheck(BST_CHECKED);
    x += play->width();
    for (auto ids : {std::array{601, 602}, std::array{603, 604}, std::array{605, 606}}) {
        x += skinned(&window, x, 82, ids[0], ids[1], ids[0], ids[0])->width();
    }
    x += 20;
    for (auto ids :
         {std::array{583, 584}, std::array{581, 582}, std::array{585, 585}, std::array{586, 586}}) {
        // Each button in this row is followed by a 4-pixel gap.
        x += skinned(&window, x, 86, ids[0], ids[1], ids[0], ids[0])->width() + 4;
    }
    for (auto ids :
         {std::array{587, 623}, std::array{624, 588}, std::array{589, 590}, std::array{591, 592}}) {
        x += skinned(&window, x, 84, ids[0], ids[1], ids[0], ids[0])->width();
    }

    // Radio group and caption buttons.
    caption(&window, QStringLiteral("Radio group (second checked) and caption buttons (normal, held)"), 10,
            128);
    std::array<CxSkinButton*, 3> radios{};
    // Radios 597/598, 599/600 and 601/602 each use their pressed picture as their checked picture.
    for (int i = 0; i < 3; ++i) {
        radios[static_cast<std::size_t>(i)] = skinned(&window, 10 + i * 60, 146, 597 + 2 * i, 598 + 2 * i,
                                                      597 + 2 * i, 598 + 2 * i, ButtonKind::Radio);
    }
    // Two checks in a row, then a run of the event loop. The posted unchecks leave only radios[1]
    // checked, as the TwoChecksInARowLeaveTheSecondChecked test requires.
    radios[0]->SetCheck(BST_CHECKED);
    radios[1]->SetCheck(BST_CHECKED);
    QCoreApplication::processEvents();
    // The caption buttons have no pictures, so setting a caption gives them the grey face with
    // white text.
    auto* ok = new CxSkinButton(ButtonKind::Push, &window);
    ok->setGeometry(200, 146, 110, 37);
    ok->SetCaptionText(QStringLiteral("OK"));
    auto* held = new CxSkinButton(ButtonKind::Push, &window);
    held->setGeometry(320, 146, 110, 37);
    held->SetCaptionText(QStringLiteral("Held"));
    {
        // Hold the left button on it, as a user pressing it.
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(20, 20), held->mapToGlobal(QPointF(20, 20)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // No release follows, so the button is still held, and drawn with its red pressed face,
        // when the window is grabbed.
        QApplication::sendEvent(held, &down);
    }
    auto* plain = new CxSkinButton(ButtonKind::Push, &window);
    plain->setGeometry(440, 146, 60, 37); // no bitmap: the button face
    // Picture id 0 gives a null image from load_bitmap, so this button has no distinct checked
    // picture.
    auto* close = skinned(&window, 510, 156, 136, 137, 138, 0);
    close->setToolTip(QStringLiteral("close"));
    skinned(&window, 530, 156, 138, 137, 138, 0);
    skinned(&window, 556, 146, 1601, 1602, 1601, 1602);
    skinned(&window, 578, 146, 1603, 1604, 1603, 1604);

    // Sliders.
    caption(&window,
            QStringLiteral("CBitSlider: speed (0..5 at 2), volume (0..10 at 7), replay (0..100 at 30)"), 10,
            196);
    // Each CBitSlider is given a thumb strip with its frame size, two pictures, a range and a
    // position. Strip 177 holds three 18x12 frames.
    auto* speed = new CBitSlider(&window);
    speed->move(10, 216);
    speed->SetThumbBitmap(177, 18, 12);
    speed->SetBitmaps(179, 625);
    speed->SetRange(0, 5);
    speed->SetPos(2);
    auto* volume = new CBitSlider(&window);
    volume->move(170, 216);
    volume->SetThumbBitmap(177, 18, 12);
    volume->SetBitmaps(179, 625);
    volume->SetRange(0, 10);
    volume->SetPos(7);
    auto* replay = new CBitSlider(&window);
    replay->move(330, 212);
    replay->SetThumbBitmap(254, 14, 20);
    replay->SetBitmaps(253, 256);
    replay->SetRange(0, 100);
    replay->SetPos(30);

    caption(&window, QStringLiteral("CBitmapSlider (own pictures)"), 600, 196);
    auto* bitmap_slider = new CBitmapSlider(&window);
    bitmap_slider->move(600, 216);
    {
        // active is copied from the plain fill before the grey bar is painted. Painting then
        // detaches the two images, so active ends up with only the blue bar.
        QImage channel(180, 14, QImage::Format_RGB32);
        channel.fill(QColor(44, 44, 46));
        QImage active = channel;
        QPainter(&channel).fillRect(0, 5, 180, 4, QColor(110, 110, 114));
        QPainter(&active).fillRect(0, 5, 180, 4, QColor(79, 176, 255));
        bitmap_slider->SetBitmapChannel(channel, active);
        // Only the first 18x12 frame of strip 177 is used as the thumb.
        bitmap_slider->SetBitmapThumb(pictures::load_bitmap(177).copy(0, 0, 18, 12));
        bitmap_slider->SetMargin(0, 1, 0, 1);
        bitmap_slider->SetPos(65);
    }
    auto* speed_display = new CBitmapSpeed(&window);
    speed_display->move(10, 546);
    caption(&window, QStringLiteral("CBitmapSpeed showing 1234 (thousands, hundreds, tens)"), 10, 528);
    // Sized from its own size hint before the digit pictures are supplied.
    speed_display->resize(speed_display->sizeHint());
    speed_display->SetDigitBitmaps(speed_digit_pictures());
    // Through speed_digits, 1234 shows 1, 2 and 3.
    speed_display->SetValue(1234);

    // List and tab strip.
    caption(&window, QStringLiteral("CColoredListCtrl (row 2 selected) and CWhiteTabCtrl on a grey dialog"),
            10, 250);
    auto* list = new CColoredListCtrl(&window);
    list->setGeometry(10, 268, 300, 200);
    list->InsertColumn(0, QStringLiteral("No."), 50);
    list->InsertColumn(1, QStringLiteral("Date"), 80);
    list->InsertColumn(2, QStringLiteral("Time"), 70);
    list->InsertColumn(3, QStringLiteral("Type"), 93);
    const char* types[] = {"Driving", "Parking", "Shock", "Motion", "Driving"};
    for (int r = 0; r < 5; ++r) {
        // The row number is zero-padded to three digits, so row 0 shows "001".
        list->InsertItem(r, QStringLiteral("%1").arg(r + 1, 3, 10, QLatin1Char('0')));
        list->SetItemText(r, 1, QStringLiteral("2015-11-06"));
        // The minutes are r * 7, zero-padded to two digits, running from "00" to "28".
        list->SetItemText(r, 2, QStringLiteral("12:%1:00").arg(r * 7, 2, 10, QLatin1Char('0')));
        list->SetItemText(r, 3, QString::fromLatin1(types[r]));
    }
    list->topLevelItem(2)->setSelected(true);

    // The grey backing widget makes the white band of the tab control stand out from a non-white
    // dialog.
    auto* sheet_bg = new QWidget(&window);
    sheet_bg->setGeometry(330, 268, 300, 200);
    sheet_bg->setAutoFillBackground(true);
    QPalette sp = sheet_bg->palette();
    sp.setColor(QPalette::Window, QColor(200, 200, 200)); // a non-white dialog colour
    sheet_bg->setPalette(sp);
    auto* tabs = new CWhiteTabCtrl(sheet_bg);
    tabs->setGeometry(0, 0, 300, 200);
    tabs->addTab(new QLabel(QStringLiteral("  Play list page")), QStringLiteral("List"));
    tabs->addTab(new QWidget, QStringLiteral("Format"));

    caption(&window, QStringLiteral("Pictures: logo 209 and main background 637, scaled"), 650, 250);
    auto* logo = new QLabel(&window);
    logo->setGeometry(650, 268, 240, 135);
    logo->setPixmap(
        pictures::load_pixmap(209).scaled(240, 135, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    auto* background = new QLabel(&window);
    background->setGeometry(650, 410, 240, 167);
    background->setPixmap(
        pictures::load_pixmap(637).scaled(240, 167, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    auto* bar = new QLabel(&window);
    bar->setGeometry(10, 480, 630, 40);
    bar->setPixmap(pictures::load_pixmap(609).copy(0, 0, 630, 40));

    // The window is shown and events processed so the tab bar is laid out before its geometry is
    // read.
    window.show();
    QCoreApplication::processEvents();
    // As the sheets do: the white band starts where the laid-out tabs end.
    tabs->SetBandStart(tabs->tabBar()->geometry().right() + 1);
    // A second pass lets the new band start repaint before the grab.
    QCoreApplication::processEvents();
    // grab renders the window and all its children into a pixmap, which also works on the
    // offscreen platform.
    const QImage shot = window.grab().toImage();
    // The image format follows the file's extension. A write failure returns 1, as opposed to 2
    // for bad usage.
    if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
