#include "viewer/dlg_progress.h"
#include "viewer/ui_helpers.h"

#include <QProgressBar>

namespace {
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
