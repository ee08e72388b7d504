// The loading window as the window system shows it: placed over its owner, on the screen before
// the work starts, and its bar painted at every step while the work holds the thread (no events
// are served between the steps). What the screen shows is read back from the window's backing
// store, not rendered anew.
#include "viewer/dlg_progress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>

#include <cstdlib>

namespace {

class LoadingWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "trevik_widgets_test";
            static char* argv[] = {name, nullptr};
            static QApplication app(argc, argv);
        }
    }
};

// The bar's filled part in percent of its width, read from what the window last put on the screen.
int shown_percent(DlgProgress& dlg) {
    const QImage shot = dlg.screen()->grabWindow(dlg.winId()).toImage();
    if (shot.isNull())
        return -1;
    const QRect bar = dlg.progress()->geometry().adjusted(3, 0, -3, 0);
    const int y = bar.center().y();
    // The empty part keeps the groove's colour at the right end; the chunk differs from it.
    const QColor empty = shot.pixelColor(bar.right(), y);
    int filled = 0;
    for (int x = bar.left(); x <= bar.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - empty.red()) + std::abs(c.green() - empty.green()) +
                std::abs(c.blue() - empty.blue()) >
            60)
            ++filled;
    }
    return (filled * 100 + bar.width() / 2) / bar.width();
}

TEST_F(LoadingWindow, ShowsOverItsOwnerAndTheScreenFollowsEveryStep) {
    QWidget owner;
    owner.setGeometry(200, 150, 1050, 730);
    owner.show();
    DlgProgress dlg(&owner);
    dlg.hide();

    dlg.ShowOver(&owner, 1);
    ASSERT_TRUE(dlg.windowHandle() != nullptr && dlg.windowHandle()->isExposed());
    const QPoint centre = owner.frameGeometry().center();
    EXPECT_LE((dlg.frameGeometry().center() - centre).manhattanLength(), 2);
    EXPECT_LE(shown_percent(dlg), 2);
    // The whole window is on the screen, not only its bar: the background around the bar is the
    // window's own colour.
    const QImage shot = dlg.screen()->grabWindow(dlg.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(2, 2), dlg.palette().color(QPalette::Window));
    EXPECT_EQ(shot.pixelColor(dlg.width() - 3, dlg.height() - 3), dlg.palette().color(QPalette::Window));

    // The work holds the thread: only the steps themselves paint.
    for (int percent : {10, 25, 50, 75, 99}) {
        dlg.Step(percent);
        EXPECT_NEAR(shown_percent(dlg), percent, 3) << percent;
    }
}

TEST_F(LoadingWindow, WithoutAShownOwnerItIsCentredOnTheScreen) {
    QWidget owner; // never shown
    DlgProgress dlg(&owner);
    dlg.ShowOver(&owner, 0);
    const QRect screen = dlg.screen()->availableGeometry();
    EXPECT_LE((dlg.frameGeometry().center() - screen.center()).manhattanLength(), 2);
    EXPECT_TRUE(dlg.isVisible());
}

} // namespace
