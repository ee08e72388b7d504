// DlgCalendar: the modal calendar picker. Compact, it picks a date on the month grid; in list mode
// it also counts the shown day's recordings per half hour and lets the user mark half hours.
#pragma once

#include "play_list_scan.h"

#include <QDialog>
#include <QString>

#include <vector>

class CCalWnd;
class CCalendarListCtrl;
class QPushButton;
class QTreeWidgetItem;

class DlgCalendar : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 1006;
    static constexpr int kInvertId = 3;
    static constexpr int kMorningListId = 1459;
    static constexpr int kAfternoonListId = 1460;

    static constexpr int kCompactMoved = 1;
    static constexpr int kListMode = 2;

    explicit DlgCalendar(QWidget* parent = nullptr);
    ~DlgCalendar() override;

    // Set by the opener before the dialog runs.
    int mode = 0;
    std::vector<card::PlayListFile> records; // list mode, in date-and-time order
    QString date_text;                       // in: the date to show; out after OK: the picked one

    // Builds the layout for the mode (the dialog's initialisation); exec() runs it first.
    void SetUpLayout();
    int exec() override;

    CCalWnd* MonthGrid() const { return grid_; }
    CCalendarListCtrl* MorningList() const { return morning_; }
    CCalendarListCtrl* AfternoonList() const { return afternoon_; }

    void OnOkButton();
    void OnInvertButton();
    int OnCalendarChanged(int what);
    // A click on a cell of the morning (hour = row) or afternoon (hour = row + 12) list.
    void OnListClick(CCalendarListCtrl* list, int row, int column);

private:
    void FillHourLists();
    std::string ShownDay() const;

    bool laid_out_ = false;
    CCalWnd* grid_ = nullptr;
    CCalendarListCtrl* morning_ = nullptr;
    CCalendarListCtrl* afternoon_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* invert_ = nullptr;
};
