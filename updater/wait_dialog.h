#pragma once
// The wait dialog shown while an update worker runs: one line of text and a progress bar. It closes
// itself a moment after the worker has ended. Escape or its close button asks the worker to stop
// (the download ends and leaves nothing behind); Enter does nothing. The update window runs it and
// holds its own input back meanwhile; it is not modal for Qt, so that the update window's close
// request still arrives (and stops the download).

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;

class CWaitDialog : public QDialog {
public:
    // Template 129: 292 x 57 dialog units, no caption, thin border.
    static constexpr int kTemplateId = 129;
    static constexpr int kTextId = 1011;
    static constexpr int kProgressId = 1010;

    explicit CWaitDialog(QWidget* parent = nullptr);

    // WM_UPDATE_PROGRESS: a percent that differs from the last one moves the bar (past 100 it stays
    // at its maximum).
    void SetPercent(int percent);
    int last_percent() const { return last_percent_; }

    void SetText(const QString& text);
    QString text() const;
    QProgressBar* progress() const { return progress_; }

    // WM_WAIT_CLOSE: after delay_ms of handling events, ends with OK (code 0 or more) or with the
    // code as its result (negative). Sent once the worker has ended: a stop asked after it changes
    // nothing.
    void CloseLater(int code, int delay_ms);
    int result_code() const { return result_code_; }

    // Called (once) when the user asks to stop while the worker runs: Escape or the close button.
    void set_stop_handler(std::function<void()> handler) { stop_handler_ = std::move(handler); }
    void RequestStop();
    bool stop_requested() const { return stop_requested_; }

    // Anything that would cancel the dialog asks to stop instead.
    void reject() override { RequestStop(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
    QProgressBar* progress_;
    int last_percent_ = 0;
    int result_code_ = 0;
    bool closing_ = false;
    bool stop_requested_ = false;
    bool worker_ended_ = false;
    std::function<void()> stop_handler_;
};
