/*
 * Draws and drives the calendar's month grid. The grid geometry comes from calendar_math for the
 * current size. paintEvent lays the background, title, weekday letters and days over it. Clicks
 * and the two arrow buttons move date_, which every drawing and hit test reads; each change
 * repaints and emits CalendarChanged.
 */
#include "cal_wnd.h"

#include "colorref_qt.h"
#include "pictures.h"
#include "skin_button.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

SystemTimeFields card::local_now() {
    const QDateTime now = QDateTime::currentDateTime();
    SystemTimeFields t;
    t.year = now.date().year();
    t.month = now.date().month();
    t.day = now.date().day();
    // Qt counts Monday 1 to Sunday 7; % 7 turns that into Sunday 0 .. Saturday 6, the column order
    // the grid uses.
    t.day_of_week = now.date().dayOfWeek() % 7;
    t.hour = now.time().hour();
    t.minute = now.time().minute();
    t.second = now.time().second();
    return t;
}

CCalWnd::CCalWnd(int design_width, int design_height, QWidget* parent)
    : QWidget(parent), date_(card::local_now()), design_width_(design_width), design_height_(design_height) {
    setObjectName("1006");
    prev_ = new skin::CxSkinButton(skin::ButtonKind::Push, this);
    prev_->setObjectName(QString::number(kPrevMonthId));
    // The arrows sit left and right of the title's centre, placed in design coordinates.
    prev_->setGeometry(design_width / 2 - 60, 4, 20, 22);
    prev_->SetSkin(1601, 1602, 1601, 1602);
    next_ = new skin::CxSkinButton(skin::ButtonKind::Push, this);
    next_->setObjectName(QString::number(kNextMonthId));
    next_->setGeometry(design_width / 2 + 40, 4, 20, 22);
    next_->SetSkin(1603, 1604, 1603, 1604);
    connect(prev_, &QAbstractButton::clicked, this, &CCalWnd::OnPrevMonth);
    connect(next_, &QAbstractButton::clicked, this, &CCalWnd::OnNextMonth);
    // First computed for the design size; resizeEvent recomputes it for the real size.
    grid_ = card::calendar_grid(design_width, design_height, design_width, design_height);
}

CCalWnd::~CCalWnd() = default;

void CCalWnd::resizeEvent(QResizeEvent*) {
    grid_ = card::calendar_grid(width(), height(), design_width_, design_height_);
}

void CCalWnd::SetDate(const SystemTimeFields& date) {
    // No day is ever marked, so a date is taken as it is.
    date_ = date;
    update();
}

void CCalWnd::OnPrevMonth() {
    date_ = card::previous_month(date_);
    emit CalendarChanged(1);
    update();
}

void CCalWnd::OnNextMonth() {
    date_ = card::next_month(date_);
    emit CalendarChanged(1);
    update();
}

void CCalWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The background picture is drawn at the design size, not stretched to the window.
    p.drawPixmap(QRect(0, 0, design_width_, design_height_), pictures::load_pixmap(1600));

    const float sy = static_cast<float>(height()) / static_cast<float>(design_height_);
    QFont font("Arial");
    // The text height follows the vertical scale: 12 pixels at the design height, never below 1.
    font.setPixelSize(std::max(1, static_cast<int>(sy * 12)));
    font.setWeight(QFont::Black);
    font.setStyleHint(QFont::SansSerif);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 7, width(), 23), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
               QString::fromStdString(card::month_title(date_)));

    const char* letters[] = {"S", "M", "T", "W", "T", "F", "S"};
    for (int i = 0; i < 7; ++i) {
        p.drawText(QRect(grid_.grid_left + i * grid_.column_width, grid_.grid_top - grid_.row_height,
                         grid_.column_width, grid_.row_height),
                   Qt::AlignRight | Qt::AlignTop, letters[i]);
    }
    // The column of day 1, derived from the shown day and its weekday, the same way
    // mouseReleaseEvent finds the clicked day.
    const int first = card::first_day_column(date_.day, date_.day_of_week);
    const int days = card::days_in_month(date_, 0);
    for (int d = 1; d <= days; ++d) {
        const auto cell = card::day_cell(grid_, first, d);
        p.setPen(d == date_.day ? skin::colorref_color(0xFFFF00) : QColor(Qt::white));
        p.drawText(QRect(cell[0], cell[1], cell[2], cell[3]), Qt::AlignRight | Qt::AlignTop,
                   QString::asprintf("%2d", d));
    }
}

void CCalWnd::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const int day =
        card::day_at(grid_, pos.x(), pos.y(), card::first_day_column(date_.day, date_.day_of_week),
                     card::days_in_month(date_, 0));
    if (day != 0) {
        // Moving by the difference in days keeps the time of day and recomputes the weekday. A
        // click outside any day gives 0 and changes nothing.
        date_ = card::move_days(date_, day - date_.day);
        update();
        emit CalendarChanged(0);
    }
    QWidget::mouseReleaseEvent(e);
}
