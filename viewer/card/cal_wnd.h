// CCalWnd: the calendar picker's month grid. Shows one month on its background picture with the
// shown day highlighted; a click picks a day, the arrow buttons step a month.
#pragma once

#include "calendar_math.h"

#include <QWidget>

namespace skin {
class CxSkinButton;
}

namespace card {
// The local date and time now, with its weekday.
SystemTimeFields local_now();
} // namespace card

class CCalWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPrevMonthId = 10040;
    static constexpr int kNextMonthId = 10041;
    static constexpr int kWmCalendarChanged = 0x59C;

    // The grid is drawn for the design size and scaled to the window.
    CCalWnd(int design_width, int design_height, QWidget* parent = nullptr);
    ~CCalWnd() override;

    const SystemTimeFields& Date() const { return date_; }
    void SetDate(const SystemTimeFields& date);
    card::CalendarGrid Grid() const { return grid_; }

    void OnPrevMonth();
    void OnNextMonth();

signals:
    // WM_CALENDAR_CHANGED: 0 after a day was picked, 1 after a month step.
    void CalendarChanged(int what);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    SystemTimeFields date_;
    int design_width_;
    int design_height_;
    card::CalendarGrid grid_;
    skin::CxSkinButton* prev_ = nullptr;
    skin::CxSkinButton* next_ = nullptr;
};
