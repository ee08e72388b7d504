// The calendar picker on screen: compact layout and date text, a click on a day, month steps, and
// the list mode's half-hour cells.
#include "cal_wnd.h"
#include "calendar_list_ctrl.h"
#include "card_ui_support.h"
#include "dlg_calendar.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidgetItem>

namespace {

// Builds a recording with only its date-time text set, which is all the list mode reads in this
// test.
card::PlayListFile record(const std::string& date_time) {
    card::PlayListFile f;
    f.date_time_text = date_time;
    return f;
}

class Calendar : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(card_test::install_language_file()); }
};

} // namespace

// January 31 plus one month lands on 2013-02-28, so the day is clamped to the month's end. The
// changes counter sees two signals: one for the month step and one for the day click.
TEST_F(Calendar, CompactPicksADayAndStepsMonths) {
    DlgCalendar dlg;
    dlg.date_text = "2013-01-31";
    dlg.SetUpLayout();
    EXPECT_EQ(dlg.size(), QSize(166, 198));
    EXPECT_FALSE(dlg.findChild<QPushButton*>("3")->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.findChild<QPushButton*>("1")->geometry(), QRect(0, 173, 82, 25));
    EXPECT_EQ(dlg.findChild<QPushButton*>("2")->geometry(), QRect(84, 173, 82, 25));
    CCalWnd* grid = dlg.MonthGrid();
    ASSERT_NE(grid, nullptr);
    int changes = 0;
    QObject::connect(grid, &CCalWnd::CalendarChanged, [&](int) { ++changes; });
    auto* next = grid->findChild<QAbstractButton*>("10041");
    ASSERT_NE(next, nullptr);
    next->click();
    EXPECT_EQ(card::date_text(grid->Date()), "2013-02-28");

    // Click day 14 of February 2013 (it starts on a Friday: column 5).
    const card::CalendarGrid g = grid->Grid();
    const auto cell =
        card::day_cell(g, card::first_day_column(grid->Date().day, grid->Date().day_of_week), 14);
    // The click point is computed from the same grid helpers as the day's cell, so the click lands
    // within day 14.
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(cell[0] + 3, cell[1] - 11 + 5 + 3));
    EXPECT_EQ(card::date_text(grid->Date()), "2013-02-14");
    EXPECT_EQ(changes, 2);
    // OK copies the grid's date back into date_text.
    dlg.OnOkButton();
    EXPECT_EQ(dlg.date_text, "2013-02-14");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// The grid opens on 2014-03-15, so the record dated the 16th is not counted. In the afternoon
// list, row 2 is hour 14, where 14:10 and 14:12 fall in column 1 and 14:40 in column 2. The
// morning list puts 09:05 in row 9, column 1.
TEST_F(Calendar, ListModeCountsHalfHoursAndMarksThem) {
    DlgCalendar dlg;
    dlg.mode = DlgCalendar::kListMode;
    dlg.records = {record("2014-03-15 09:05:00"), record("2014-03-15 14:10:00"),
                   record("2014-03-15 14:12:00"), record("2014-03-15 14:40:00"),
                   record("2014-03-16 14:10:00")};
    dlg.SetUpLayout();
    EXPECT_EQ(dlg.size(), QSize(450, 440));
    EXPECT_EQ(card::date_text(dlg.MonthGrid()->Date()), "2014-03-15");
    CCalendarListCtrl* pm = dlg.AfternoonList();
    EXPECT_EQ(pm->topLevelItem(2)->text(0), "14");
    EXPECT_EQ(pm->GetCell(2, 1).count, 2);
    EXPECT_EQ(pm->GetCell(2, 2).count, 1);
    EXPECT_EQ(pm->topLevelItem(2)->text(1), "Recording(2)");
    EXPECT_EQ(dlg.MorningList()->GetCell(9, 1).count, 1);
    EXPECT_TRUE(pm->topLevelItem(3)->text(1).isEmpty());

    // Clicking a counted cell marks it and chooses every record in that half hour: both 14:10 and
    // 14:12, but not 14:40.
    dlg.OnListClick(pm, 2, 1);
    EXPECT_TRUE(pm->GetCell(2, 1).chosen);
    EXPECT_TRUE(dlg.records[1].chosen && dlg.records[2].chosen);
    EXPECT_FALSE(dlg.records[3].chosen);
    EXPECT_EQ(pm->topLevelItem(2)->background(1).color(), QColor(0xFF, 0x32, 0x32));
    dlg.OnListClick(pm, 3, 1); // an empty cell: nothing
    EXPECT_FALSE(pm->GetCell(3, 1).chosen);
    dlg.OnListClick(pm, 2, 0); // the hour column: nothing
    EXPECT_TRUE(pm->GetCell(2, 1).chosen);

    // Invert flips every counted cell of the day along with its records. Empty cells stay
    // unmarked, and records from other days stay unchosen.
    dlg.OnInvertButton();
    EXPECT_FALSE(pm->GetCell(2, 1).chosen);
    EXPECT_TRUE(pm->GetCell(2, 2).chosen);
    EXPECT_TRUE(dlg.records[0].chosen && dlg.records[3].chosen);
    EXPECT_FALSE(dlg.records[4].chosen);    // another day
    EXPECT_FALSE(pm->GetCell(3, 1).chosen); // empty cells stay unmarked
}
