// CPagePlayList: the card manager's play-list page. Finds the recorder card, lists the card's
// front-camera recordings by date, time and type, filters them by driving or parking and by
// normal, shock or motion, and keeps the user's ticks for the card manager's OK button.
#pragma once

#include "play_list_scan.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class DlgProgress;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

namespace skin {
class CColoredListCtrl;
}

class CPagePlayList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 526;
    // Control ids; each control carries its id as object name.
    static constexpr int kListId = 1024;
    static constexpr int kDriveLabelId = 1028;
    static constexpr int kDriveBoxId = 1030;
    static constexpr int kSelectAllId = 1033;
    static constexpr int kUnselectAllId = 1034;
    static constexpr int kInvertId = 1035;
    static constexpr int kAllGroupId = 1374;
    static constexpr int kEngineGroupId = 1375;
    static constexpr int kEventGroupId = 1376;
    static constexpr int kAllId = 1377;
    static constexpr int kNormalId = 1380;
    static constexpr int kShockId = 1381;
    static constexpr int kMotionId = 1382;
    static constexpr int kDrivingId = 1383;
    static constexpr int kParkingId = 1384;
    // The hidden date-range row.
    static constexpr int kDateLabelId = 1032;
    static constexpr int kFromDateId = 1036;
    static constexpr int kTildeId = 1455;
    static constexpr int kToDateId = 1038;

    static constexpr std::uint32_t kEvenRowColor = 0xF9F7F0;
    static constexpr std::uint32_t kOddRowColor = 0xEFE8E5;

    // Builds the page and scans the card (OnInitDialog).
    explicit CPagePlayList(QWidget* parent = nullptr);
    ~CPagePlayList() override;

    // Rescans the drive shown in the drive box (the argument is replaced by it) and returns the
    // number of rows. With no card the list keeps its rows and 0 is returned.
    int ScanCard(const QString& drive = {});

    // The rows with their check marks, as the card manager's OK button reads them.
    std::vector<card::PlayListRow> Rows() const;
    // The drive box's selected text: "E:" or the no-card text.
    QString SelectedDriveText() const;

    skin::CColoredListCtrl* List() const { return list_; }
    QComboBox* DriveBox() const { return drive_box_; }
    DlgProgress* Progress() const { return progress_.get(); }
    // Over the empty list when no recorder card is found but a card the system does not mount is
    // there: what it is and why it holds no recordings.
    QLabel* Note() const { return note_; }

public slots:
    void OnSelectAll();
    void OnUnselectAll();
    void OnInvertSelection();
    void OnAllFilter();
    void OnFilterChanged();
    // WM_DRIVES_CHANGED: refills the drive box and rescans.
    int OnDrivesChanged();
    // The hidden "to" date button: the calendar picker, then the picked date and a rescan.
    void OnToDateButton();

public:
    // The picked date ("2014-03-15") becomes the "to" date unless it lies before the "from" date,
    // which the "Date setting is not correct." warning answers.
    void ApplyToDate(const QString& picked);
    // Runs the calendar picker modally; tests replace it.
    std::function<int(class DlgCalendar&)> run_calendar;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void SetUpPage();
    void SetUpColumns();
    void FillDriveBox();
    void PlaceNote();
    card::PlayListFilters Filters() const;

    skin::CColoredListCtrl* list_;
    QComboBox* drive_box_;
    QCheckBox* all_;
    QCheckBox* normal_;
    QCheckBox* shock_;
    QCheckBox* motion_;
    QRadioButton* driving_;
    QRadioButton* parking_;
    QLabel* note_;
    std::unique_ptr<DlgProgress> progress_;
};
