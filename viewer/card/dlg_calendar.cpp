/*
 * Runs the calendar picker. The constructor places the buttons and two hour lists, exec() calls
 * SetUpLayout once to rearrange them for the mode, and the grid's CalendarChanged signal refills
 * the lists. In list mode the lists show the shown day's recording counts per half hour from
 * count_half_hours. Clicks and Invert write choices back into records through the card helpers, so
 * records is both input and output. OK copies the grid's day into date_text before accepting.
 */
#include "dlg_calendar.h"

#include "cal_wnd.h"
#include "calendar_list_ctrl.h"
#include "viewer/dlg_progress.h"
#include "viewer/language.h"
#include "viewer/ui_helpers.h"

#include <QHeaderView>
#include <QPushButton>

// This is the template layout only: SetUpLayout moves, resizes or hides every control placed here,
// in both modes.
DlgCalendar::DlgCalendar(QWidget* parent) : QDialog(parent) {
    use_dialog_font(*this);
    setObjectName(QString::number(kTemplateId));
    resize(dialog_units_x(198), dialog_units_y(160));
    ok_ = new QPushButton(this);
    ok_->setObjectName("1");
    ok_->setGeometry(dialog_rect(87, 139, 50, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName("2");
    cancel_->setGeometry(dialog_rect(141, 139, 50, 14));
    invert_ = new QPushButton(this);
    invert_->setObjectName(QString::number(kInvertId));
    invert_->setGeometry(dialog_rect(29, 139, 50, 14));
    morning_ = new CCalendarListCtrl(this);
    morning_->setObjectName(QString::number(kMorningListId));
    morning_->setGeometry(dialog_rect(7, 55, 92, 83));
    afternoon_ = new CCalendarListCtrl(this);
    afternoon_->setObjectName(QString::number(kAfternoonListId));
    afternoon_->setGeometry(dialog_rect(101, 55, 90, 83));
    connect(ok_, &QPushButton::clicked, this, &DlgCalendar::OnOkButton);
    connect(cancel_, &QPushButton::clicked, this, &DlgCalendar::reject);
    connect(invert_, &QPushButton::clicked, this, &DlgCalendar::OnInvertButton);
    // indexOfTopLevelItem gives the row, or -1 for an item not at top level, which OnListClick
    // rejects.
    connect(morning_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        OnListClick(morning_, morning_->indexOfTopLevelItem(item), column);
    });
    connect(afternoon_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        OnListClick(afternoon_, afternoon_->indexOfTopLevelItem(item), column);
    });
}

DlgCalendar::~DlgCalendar() = default;

int DlgCalendar::exec() {
    SetUpLayout();
    return QDialog::exec();
}

void DlgCalendar::SetUpLayout() {
    // Without this guard a second exec() would create another grid and connect CalendarChanged
    // again, filling the lists twice per change.
    if (laid_out_)
        return;
    laid_out_ = true;
    // Both compact modes (0 and kCompactMoved) take this branch; kCompactMoved only shifts the
    // window a further 150 pixels right.
    if (mode != kListMode) {
        QPoint at = pos();
        if (mode == kCompactMoved)
            at.rx() += 150;
        move(at.x(), at.y() - 30);
        // 166 by 198 holds the 173-pixel grid plus a 25-pixel button row starting at y 173.
        setFixedSize(166, 198);
        ok_->setGeometry(0, height() - 25, 82, 25);
        cancel_->setGeometry(width() - 82, height() - 25, 82, 25);
        ok_->setText(language_qtext("IDS_CAPTION_OK"));
        cancel_->setText(language_qtext("IDS_CAPTION_CANCEL"));
        invert_->hide();
        grid_ = new CCalWnd(166, 173, this);
        grid_->setGeometry(0, 0, 166, 173);
        grid_->show();
        grid_->SetDate(card::date_from_text(date_text.toStdString(), card::local_now()));
        morning_->hide();
        afternoon_->hide();
    } else {
        move(pos().x() + 30, pos().y() + 200);
        setFixedSize(450, 440);
        const int top = height() - 30;
        // The 450-pixel width is split into thirds of 150: OK spans x 10 to 145, Cancel 155 to 295
        // and Invert 305 to 445, each kept 5 pixels off a third boundary.
        ok_->setGeometry(10, top, 450 / 3 - 5 - 10, 25);
        cancel_->setGeometry(450 / 3 + 5, top, 2 * 450 / 3 - 5 - (450 / 3 + 5), 25);
        invert_->setGeometry(2 * 450 / 3 + 5, top, width() - 5 - (2 * 450 / 3 + 5), 25);
        ok_->setText(language_qtext("IDS_CAPTION_OK2"));
        cancel_->setText(language_qtext("IDS_CAPTION_CANCEL2"));
        invert_->setText(language_qtext("IDS_CAPTION_SELECT"));
        grid_ = new CCalWnd(450, 173, this);
        grid_->setGeometry(0, 0, 450, 173);
        grid_->show();
        // 440 - 35 - 173 = 232 pixels of list between the grid and the button row.
        const int list_height = height() - 35 - 173;
        morning_->setGeometry(0, 173, 225, list_height);
        afternoon_->setGeometry(225, 173, 225, list_height);
        // (225 - 50) / 2 - 2 = 85 pixels for each period column beside the 50-pixel hour column.
        const int period_width = (450 / 2 - 50) / 2 - 2;
        for (CCalendarListCtrl* list : {morning_, afternoon_}) {
            list->setColumnCount(3);
            list->setHeaderLabels({language_qtext("IDS_CAPTION_LIST_CAL_NUMBER"),
                                   language_qtext("IDS_CAPTION_LIST_CAL_PERIOD1"),
                                   language_qtext("IDS_CAPTION_LIST_CAL_PERIOD2")});
            list->header()->setDefaultAlignment(Qt::AlignCenter);
            list->setColumnWidth(0, 50);
            list->setColumnWidth(1, period_width);
            list->setColumnWidth(2, period_width);
            // The morning rows show hours 0 to 11 and the afternoon rows 12 to 23; FillHourLists
            // and OnListClick both rely on row = hour % 12.
            const int first_hour = list == morning_ ? 0 : 12;
            for (int row = 0; row < 12; ++row) {
                auto* item =
                    new QTreeWidgetItem(list, {QString::number(first_hour + row), QString(), QString()});
                for (int c = 0; c < 3; ++c)
                    item->setTextAlignment(c, Qt::AlignCenter);
            }
            list->ClearCells();
            list->show();
        }
        // The first recording's day is shown; without recordings the grid keeps today.
        if (!records.empty())
            grid_->SetDate(
                card::date_from_text(records.front().date_time_text.substr(0, 10), card::local_now()));
        FillHourLists();
    }
    // Connected in both modes; in compact mode the refill does nothing because the lists have no
    // rows.
    connect(grid_, &CCalWnd::CalendarChanged, this, &DlgCalendar::OnCalendarChanged);
}

std::string DlgCalendar::ShownDay() const {
    return card::date_text(grid_->Date());
}

void DlgCalendar::OnOkButton() {
    date_text = QString::fromStdString(ShownDay());
    accept();
}

void DlgCalendar::OnInvertButton() {
    // Flips the day's choices in records and in both lists' cells together, so the two stay in
    // step without a refill.
    card::invert_day_choice(records, ShownDay());
    morning_->InvertCells();
    afternoon_->InvertCells();
}

int DlgCalendar::OnCalendarChanged(int) {
    FillHourLists();
    return 0;
}

void DlgCalendar::FillHourLists() {
    // Only the list layout adds the twelve rows, so in compact mode this makes the refill a no-op.
    if (morning_->topLevelItemCount() < 12 || afternoon_->topLevelItemCount() < 12)
        return;
    // table[hour][half] holds the count and chosen flag of each half hour; for example, hour 14
    // with half 1 lands in the afternoon list at row 2, column 2.
    const card::HalfHourTable table = card::count_half_hours(records, ShownDay());
    for (int hour = 0; hour < 24; ++hour) {
        CCalendarListCtrl* list = hour < 12 ? morning_ : afternoon_;
        const int row = hour % 12;
        for (int half = 0; half < 2; ++half) {
            const card::HalfHourCell& cell =
                table[static_cast<std::size_t>(hour)][static_cast<std::size_t>(half)];
            QTreeWidgetItem* item = list->topLevelItem(row);
            // The text of an empty cell is cleared, and OnListClick ignores clicks on empty text.
            if (cell.count < 1) {
                item->setText(half + 1, QString());
                list->SetCell(half + 1, row, false, false, 0);
            } else {
                item->setText(
                    half + 1,
                    QString("%1(%2)").arg(language_qtext("IDS_CALENDAR_FILE_NUMBER")).arg(cell.count));
                list->SetCell(half + 1, row, cell.chosen, false, cell.count);
            }
        }
    }
}

void DlgCalendar::OnListClick(CCalendarListCtrl* list, int row, int column) {
    // Column 0 is the hour label; only columns 1 and 2 carry half hours.
    if (row < 0 || row >= 12 || column < 1 || column > 2)
        return;
    QTreeWidgetItem* item = list->topLevelItem(row);
    item->setSelected(false);
    // Empty text means no recordings in that half hour, so there is nothing to choose.
    if (item->text(column).isEmpty())
        return;
    const CCalendarListCtrl::Cell cell = list->GetCell(row, column);
    const bool chosen = !cell.chosen;
    const int hour = list == morning_ ? row : row + 12;
    // column - 1 turns the list column into half index 0 or 1; for example, afternoon row 3,
    // column 2 marks the second half of hour 15.
    card::set_half_hour_choice(records, ShownDay(), hour, column - 1, chosen);
    list->SetCell(column, row, chosen, cell.second, -1);
}
