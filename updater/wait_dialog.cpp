/*
 * Builds the wait dialog's white face, with a centred text line and a 0..100 bar, and ties it to
 * the worker. Stop requests from the user become at most one call of the stop handler, and the
 * dialog finishes only through CloseLater. Three flags carry the state: stop_requested_ blocks a
 * second request, worker_ended_ blocks requests once the result is known, and closing_ lets the
 * final close through.
 */
#include "updater/wait_dialog.h"

#include "updater/update_texts.h"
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
    // A caption with only a close button: the way to stop a download that takes too long.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      text_(new QLabel(this)), progress_(new QProgressBar(this)) {
    use_dialog_font(*this);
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
    setWindowTitle(language_qtext("IDS_CAPTION_UPDATE_MANAGER"));
}

void CWaitDialog::RequestStop() {
    // Once the worker has ended there is nothing left to stop: its result stands.
    if (stop_requested_ || closing_ || worker_ended_)
        return;
    stop_requested_ = true;
    SetText(update_text(kTextStopping));
    if (stop_handler_)
        stop_handler_();
}

void CWaitDialog::SetPercent(int percent) {
    // The comparison uses the unclamped value: 150 after 150 is ignored, while 150 after 100 sets
    // the bar to 100 again.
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
    // Set at once rather than when the timer fires, so a stop asked during the delay is already
    // ignored.
    worker_ended_ = true;
    QPointer<CWaitDialog> self(this);
    QTimer::singleShot(delay_ms, this, [self, code] {
        if (!self)
            return;
        // Set before done() so that RequestStop and closeEvent no longer turn the close into a
        // stop request.
        self->closing_ = true;
        // A negative code is kept and rejects the dialog; any other becomes 0 and accepts it.
        // CloseLater(-14, ...) gives -14; CloseLater(3, ...) gives 0.
        self->result_code_ = code < 0 ? code : 0;
        self->done(code < 0 ? QDialog::Rejected : QDialog::Accepted);
    });
}

void CWaitDialog::keyPressEvent(QKeyEvent* event) {
    // The dialog never ends while its worker runs: Escape asks the worker to stop, and the dialog
    // closes once it has; Enter does nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        RequestStop();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CWaitDialog::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    // While the worker may still run, the close is refused and becomes a stop request.
    event->ignore();
    RequestStop();
}

void CWaitDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
