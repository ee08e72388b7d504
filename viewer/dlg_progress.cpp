#include "viewer/dlg_progress.h"
#include "viewer/ui_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>

namespace {
// How long the window system may take to show a new window.
constexpr int kExposeWaitMs = 2000;

// MulDiv: the product divided with rounding to nearest.
int mul_div(int value, int num, int den) {
    long long p = static_cast<long long>(value) * num;
    long long half = den / 2;
    return static_cast<int>(p >= 0 ? (p + half) / den : -((-p + half) / den));
}
} // namespace

int dialog_units_x(int units) {
    return mul_div(units, 6, 4);
}
QRect dialog_rect(int x, int y, int w, int h) {
    const int left = dialog_units_x(x);
    const int top = dialog_units_y(y);
    return QRect(left, top, dialog_units_x(x + w) - left, dialog_units_y(y + h) - top);
}

int dialog_units_y(int units) {
    return mul_div(units, 13, 8);
}

DlgProgress::DlgProgress(QWidget* parent) : QDialog(parent), progress_(new QProgressBar(this)) {
    use_dialog_font(*this);
    setWindowTitle("File Loading");
    setModal(false);
    setFixedSize(dialog_units_x(316), dialog_units_y(37));
    progress_->setObjectName(QString::number(kProgressId));
    progress_->setGeometry(dialog_units_x(7), dialog_units_y(7), dialog_units_x(301), dialog_units_y(23));
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
}

void DlgProgress::ShowOver(QWidget* owner, int percent) {
    // The nearest shown window of the owner's chain: a page scans before its sheet is shown.
    QWidget* over = owner != nullptr ? owner->window() : nullptr;
    while (over != nullptr && !over->isVisible())
        over = over->parentWidget() != nullptr ? over->parentWidget()->window() : nullptr;
    QRect area;
    if (over != nullptr)
        area = over->frameGeometry();
    else if (QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    auto centre = [&] {
        if (!area.isEmpty())
            move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    };
    centre();
    progress_->setValue(percent);
    show();
    // Once shown the frame is known.
    centre();
    raise();
    // Only user input is held back while the window comes up; the owner repaints what a closed
    // window left on it.
    QElapsedTimer waited;
    waited.start();
    while (!(windowHandle() != nullptr && windowHandle()->isExposed()) && waited.elapsed() < kExposeWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint();
}

void DlgProgress::Step(int percent) {
    if (progress_->value() == percent)
        return;
    progress_->setValue(percent);
    // The work runs on this thread: paint now rather than when the event loop next runs.
    progress_->repaint();
}
