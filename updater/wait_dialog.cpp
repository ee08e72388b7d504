#include "updater/wait_dialog.h"

#include "viewer/dlg_progress.h"
#include "viewer/ui_helpers.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

CWaitDialog::CWaitDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), text_(new QLabel(this)),
      progress_(new QProgressBar(this)) {
    use_dialog_font(*this);
    setModal(true);
    setFixedSize(dialog_units_x(292), dialog_units_y(57));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    text_->setObjectName(QString::number(kTextId));
    text_->setGeometry(dialog_rect(18, 6, 256, 8));
    text_->setAlignment(Qt::AlignCenter);
    text_->setText(language_qtext("IDS_CAPTION_UPDATE_WAIT"));

    progress_->setObjectName(QString::number(kProgressId));
    progress_->setGeometry(dialog_rect(21, 23, 250, 19));
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
}

void CWaitDialog::SetPercent(int percent) {
    if (percent == last_percent_)
        return;
    last_percent_ = percent;
    progress_->setValue(std::clamp(percent, 0, 100));
}

void CWaitDialog::SetText(const QString& text) {
    text_->setText(text);
}

QString CWaitDialog::text() const {
    return text_->text();
}

void CWaitDialog::CloseLater(int code, int delay_ms) {
    QPointer<CWaitDialog> self(this);
    QTimer::singleShot(delay_ms, this, [self, code] {
        if (!self)
            return;
        self->closing_ = true;
        self->result_code_ = code < 0 ? code : 0;
        self->done(code < 0 ? QDialog::Rejected : QDialog::Accepted);
    });
}

void CWaitDialog::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape would end the dialog while the download still runs.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CWaitDialog::closeEvent(QCloseEvent* event) {
    if (!closing_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void CWaitDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
