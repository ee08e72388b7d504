#pragma once
// The modeless "File Loading" dialog shown while a card is scanned: one progress bar, driven by its
// owner.

#include <QDialog>
#include <QRect>

class QProgressBar;

class DlgProgress : public QDialog {
public:
    // Template 1000: 316 x 37 dialog units, the bar (control 1434) at 7, 7, 301 x 23 units.
    static constexpr int kTemplateId = 1000;
    static constexpr int kProgressId = 1434;

    explicit DlgProgress(QWidget* parent = nullptr);

    QProgressBar* progress() const { return progress_; }

    // Shows the window centred over the owner's window (the screen when there is none) with the
    // bar at percent, and returns once the window system shows it and it is painted: the work that
    // follows runs on this thread and serves no events.
    void ShowOver(QWidget* owner, int percent);
    // Moves the bar and paints the window at once.
    void Step(int percent);

private:
    QProgressBar* progress_;
};

// Dialog units to pixels for an 8-point dialog font at 96 DPI.
int dialog_units_x(int units);
int dialog_units_y(int units);
// A template rectangle in dialog units, converted edge by edge as the dialog manager does.
QRect dialog_rect(int x, int y, int w, int h);
