// The card manager and its play-list page over generated cards on test drive tables, with a fake
// main dialog receiving the hand-over.
#include "card_ui_support.h"
#include "colored_list_ctrl.h"
#include "dlg_disk_mgr.h"
#include "dlg_format.h"
#include "page_chk_disk.h"
#include "page_play_list.h"
#include "skin_button.h"
#include "viewer/dlg_progress.h"
#include "white_tab_ctrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidgetItem>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Stands in for the main dialog as the play-list target: it keeps every row and entry handed over,
// so tests can seed rows and entries beforehand and see whether OK replaced them or left them
// alone.
struct FakeMainDialog : card::PlayListTarget {
    void ClearRecordingList() override { rows.clear(); }
    void AppendRecordingRow(const std::array<std::string, 5>& columns) override { rows.push_back(columns); }
    std::vector<card::PlayListEntry>& PlayListEntries() override { return entries; }

    std::vector<std::array<std::string, 5>> rows;
    std::vector<card::PlayListEntry> entries;
};

// Finds a child widget whose object name is the control id written in decimal. A missing control
// records a non-fatal failure that names the id, and the function then returns null.
template <class W> W* control(QWidget* parent, int id) {
    W* w = parent->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// Collects column c of every row the page reports, in row order. c indexes a five-column array, so
// only 0 to 4 are meaningful.
std::vector<std::string> column(const CPagePlayList& page, int c) {
    std::vector<std::string> out;
    for (const auto& r : page.Rows())
        out.push_back(r.columns[static_cast<std::size_t>(c)]);
    return out;
}

// Gives the tick state of each row in row order, so a whole list can be compared against one
// expected vector.
std::vector<bool> checks(const CPagePlayList& page) {
    std::vector<bool> out;
    for (const auto& r : page.Rows())
        out.push_back(r.checked);
    return out;
}

// Writes one demo card per suite and reuses it across tests. Each test points the drive table at
// it again, because some tests switch to having no drive, and TearDown clears TREVIK_DRIVES.
class CardManager : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(card_test::install_language_file());
        // The process id in the folder name keeps concurrent runs apart. The remove_all that
        // follows clears whatever an earlier run with the same id left behind.
        card_ = fs::temp_directory_path() / ("trevik_card_manager_" + std::to_string(::getpid()));
        fs::remove_all(card_);
        card_test::write_demo_card(card_);
    }
    static void TearDownTestSuite() { fs::remove_all(card_); }
    // Runs before every test, so a test that called use_no_drive does not leave later tests
    // without the card.
    void SetUp() override { card_test::use_card_drive(card_); }
    void TearDown() override { ::unsetenv("TREVIK_DRIVES"); }

    static fs::path card_;
};
fs::path CardManager::card_;

// A fresh page picks drive E:, lists all ten recordings numbered from 001, and ticks every row.
TEST_F(CardManager, PageListsTheFrontRecordingsOfTheCard) {
    CPagePlayList page;
    EXPECT_EQ(page.SelectedDriveText(), "E:");
    EXPECT_EQ(page.List()->GetItemCount(), 10);
    const auto rows = page.Rows();
    ASSERT_EQ(rows.size(), 10u);
    const std::array<std::string, 5> first = {"001", "2014-03-15", "09:00:00", "Driving normal",
                                              "20140315_090000_DNF.avi"};
    EXPECT_EQ(rows[0].columns, first);
    EXPECT_EQ(rows[9].columns[0], "010");
    EXPECT_EQ(rows[9].columns[4], "20140315_104500_DMF.avi");
    EXPECT_EQ(checks(page), std::vector<bool>(10, true));
    EXPECT_FALSE(page.Progress()->isVisible());
    // The filters start on "All" with the others disabled; the date row is hidden.
    EXPECT_TRUE(control<QCheckBox>(&page, CPagePlayList::kAllId)->isChecked());
    EXPECT_FALSE(control<QCheckBox>(&page, CPagePlayList::kNormalId)->isEnabled());
    EXPECT_TRUE(control<QRadioButton>(&page, CPagePlayList::kDrivingId)->isChecked());
    EXPECT_TRUE(control<QPushButton>(&page, CPagePlayList::kToDateId)->isHidden());
    EXPECT_TRUE(control<QPushButton>(&page, CPagePlayList::kFromDateId)->isHidden());
}

// Unticking All enables the other filters. Parking mode with Normal and Motion unticked leaves
// only the two parking-shock files. They are numbered 001 and 002, so the number column follows
// the filtered list, not the card.
TEST_F(CardManager, ParkingAndShockShowOnlyParkingShock) {
    CPagePlayList page;
    control<QCheckBox>(&page, CPagePlayList::kAllId)->click();
    EXPECT_TRUE(control<QCheckBox>(&page, CPagePlayList::kNormalId)->isEnabled());
    control<QRadioButton>(&page, CPagePlayList::kParkingId)->click();
    control<QCheckBox>(&page, CPagePlayList::kNormalId)->click();
    control<QCheckBox>(&page, CPagePlayList::kMotionId)->click();
    EXPECT_EQ(column(page, 4),
              (std::vector<std::string>{"20140315_090700_PSF.avi", "20140315_100700_PSF.avi"}));
    EXPECT_EQ(column(page, 0), (std::vector<std::string>{"001", "002"}));
    EXPECT_EQ(column(page, 3), (std::vector<std::string>{"Parking shock", "Parking shock"}));
    // Back to "All": every recording again.
    control<QCheckBox>(&page, CPagePlayList::kAllId)->click();
    EXPECT_EQ(page.List()->GetItemCount(), 10);
}

// With no drive, the filter clicks leave a hand-inserted row in place. ScanCard still returns 0
// and adds nothing.
TEST_F(CardManager, NoCardShowsDriveNotFoundAndFiltersLeaveTheList) {
    card_test::use_no_drive();
    CPagePlayList page;
    EXPECT_EQ(page.SelectedDriveText(), "Drive not found.");
    EXPECT_EQ(page.List()->GetItemCount(), 0);
    page.List()->InsertItem(0, "kept");
    control<QCheckBox>(&page, CPagePlayList::kAllId)->click();
    control<QRadioButton>(&page, CPagePlayList::kParkingId)->click();
    control<QCheckBox>(&page, CPagePlayList::kShockId)->click();
    EXPECT_EQ(page.ScanCard(), 0);
    ASSERT_EQ(page.List()->GetItemCount(), 1);
    EXPECT_EQ(page.List()->GetItemText(0, 0), "kept");
}

// The page is built with no drive. Pointing the table at the card and calling OnDrivesChanged
// refills the box with one drive and rescans, giving ten rows.
TEST_F(CardManager, DrivesChangedRefillsTheBoxAndRescans) {
    card_test::use_no_drive();
    CPagePlayList page;
    EXPECT_EQ(page.List()->GetItemCount(), 0);
    card_test::use_card_drive(card_);
    EXPECT_EQ(page.OnDrivesChanged(), 0);
    EXPECT_EQ(page.SelectedDriveText(), "E:");
    EXPECT_EQ(page.DriveBox()->count(), 1);
    EXPECT_EQ(page.List()->GetItemCount(), 10);
}

// Invert flips the ticks of the selected rows plus the focused row. With neither, the first click
// leaves all ten ticked.
TEST_F(CardManager, SelectUnselectAndInvert) {
    CPagePlayList page;
    auto* list = page.List();
    control<QPushButton>(&page, CPagePlayList::kInvertId)->click(); // nothing selected or focused
    EXPECT_EQ(checks(page), std::vector<bool>(10, true));
    control<QPushButton>(&page, CPagePlayList::kUnselectAllId)->click();
    EXPECT_EQ(checks(page), std::vector<bool>(10, false));
    list->topLevelItem(1)->setSelected(true);
    list->topLevelItem(3)->setSelected(true);
    // Rows 1 and 3 are selected after Unselect all, so only those two become ticked.
    control<QPushButton>(&page, CPagePlayList::kInvertId)->click();
    std::vector<bool> expected(10, false);
    expected[1] = expected[3] = true;
    EXPECT_EQ(checks(page), expected);
    control<QPushButton>(&page, CPagePlayList::kSelectAllId)->click();
    EXPECT_EQ(checks(page), std::vector<bool>(10, true));
    // The focused row counts as well, even when it is not selected.
    list->clearSelection();
    // NoUpdate makes row 6 current without selecting it, which shows that focus alone is enough
    // for Invert.
    list->setCurrentItem(list->topLevelItem(6), 0, QItemSelectionModel::NoUpdate);
    control<QPushButton>(&page, CPagePlayList::kInvertId)->click();
    expected.assign(10, true);
    expected[6] = false;
    EXPECT_EQ(checks(page), expected);
}

// OK replaces the main list with the ticked rows only, renumbered by their place among the ticked
// rows.
TEST_F(CardManager, OkHandsOverTheTickedRows) {
    FakeMainDialog main;
    main.rows.push_back({"001", "old", "", "", ""});
    CDlgDiskMgr dlg(&main);
    CPagePlayList* page = dlg.PlayListPage();
    control<QPushButton>(page, CPagePlayList::kUnselectAllId)->click();
    for (int row : {2, 5, 9})
        page->List()->topLevelItem(row - 1)->setCheckState(0, Qt::Checked);
    // The rows are read before OK so the expected columns come from the page as it was when handed
    // over.
    const auto rows = page->Rows();
    control<QPushButton>(&dlg, CDlgDiskMgr::kOkButtonId)->click();

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.SelectedDrive(), "E:");
    EXPECT_EQ(dlg.SelectedTab(), 0);
    // The seeded "old" row is gone: three rows remain, not four.
    ASSERT_EQ(main.rows.size(), 3u);
    ASSERT_EQ(main.entries.size(), 3u);
    const int picked[] = {2, 5, 9};
    const char* numbers[] = {"001", "002", "003"};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& src = rows[static_cast<std::size_t>(picked[k] - 1)].columns;
        // Columns 1 to 4 are copied from the source row, and the number is replaced. For example,
        // list row 5 becomes "002" because it is the second ticked row.
        EXPECT_EQ(main.rows[k], (std::array<std::string, 5>{numbers[k], src[1], src[2], src[3], src[4]}));
        EXPECT_EQ(main.entries[k], (card::PlayListEntry{numbers[k], src[1], src[2], src[3], src[4]}));
    }
    // The entry's path holds the file name column of list row 5.
    EXPECT_EQ(main.entries[1].path, "20140315_094500_DMF.avi");
}

// Return and Enter are both sent to the focused list. A result of 0 means the dialog has not
// finished, and an empty SelectedDrive shows that nothing was recorded.
TEST_F(CardManager, EnterWithFocusInTheListKeepsTheDialogOpenAndHandsNothingOver) {
    FakeMainDialog main;
    main.rows = {{"001", "2014-01-01", "00:00:00", "Driving normal", "earlier.avi"}};
    CDlgDiskMgr dlg(&main);
    dlg.show();
    skin::CColoredListCtrl* list = dlg.PlayListPage()->List();
    list->setFocus();
    ASSERT_EQ(list->GetItemCount(), 10);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(list, key);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dlg.isVisible()) << key;
        EXPECT_EQ(dlg.result(), 0) << key;
    }
    ASSERT_EQ(main.rows.size(), 1u);
    EXPECT_EQ(main.rows[0][4], "earlier.avi");
    EXPECT_TRUE(main.entries.empty());
    EXPECT_TRUE(dlg.SelectedDrive().isEmpty());
    // The OK button still hands over.
    dlg.OnOkButton();
    // All ten rows are still ticked, so OK replaces the one earlier row with ten.
    EXPECT_EQ(main.rows.size(), 10u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// Enter wherever the focus is when the card manager opens, and on the page's other controls: the
// dialog stays open and nothing is handed over.
TEST_F(CardManager, EnterAsTheDialogOpensAndOnThePagesControlsHandsNothingOver) {
    FakeMainDialog main;
    main.rows = {{"001", "2014-01-01", "00:00:00", "Driving normal", "earlier.avi"}};
    CDlgDiskMgr dlg(&main);
    dlg.show();
    // Making the dialog active lets focusWidget report the focus the dialog gives itself on
    // opening.
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    std::vector<QWidget*> targets{first};
    // Also tried are the drive box and the All check box, each with Return and Enter.
    for (int id : {CPagePlayList::kDriveBoxId, CPagePlayList::kAllId})
        targets.push_back(control<QWidget>(dlg.PlayListPage(), id));
    for (QWidget* target : targets) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            // The key goes to whatever holds the focus after setFocus, which need not be the
            // target itself.
            QTest::keyClick(QApplication::focusWidget(), key);
            QCoreApplication::processEvents();
            EXPECT_TRUE(dlg.isVisible()) << target->objectName().toStdString() << " " << key;
            EXPECT_EQ(dlg.result(), 0) << target->objectName().toStdString() << " " << key;
        }
    }
    // A tab switch hides the page that held the focus: the focus goes into the page shown, never
    // to OK or Cancel.
    for (int tab : {CDlgDiskMgr::kFormatTab, CDlgDiskMgr::kCheckTab, CDlgDiskMgr::kPlayListTab}) {
        dlg.TabStrip()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        ASSERT_NE(QApplication::focusWidget(), nullptr) << tab;
        // The focus must sit inside the page now shown.
        EXPECT_TRUE(dlg.CurrentPage()->isAncestorOf(QApplication::focusWidget())) << tab;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dlg.isVisible()) << tab;
        EXPECT_EQ(dlg.result(), 0) << tab;
    }
    ASSERT_EQ(main.rows.size(), 1u);
    EXPECT_EQ(main.rows[0][4], "earlier.avi");
    EXPECT_TRUE(main.entries.empty());
}

// With nothing ticked, OK empties both the rows and the entries, yet still records drive E:.
TEST_F(CardManager, OkWithNothingTickedEmptiesTheMainListAndKeepsTheDrive) {
    FakeMainDialog main;
    main.rows.push_back({"001", "2014-03-15", "09:00:00", "Driving normal", "x.avi"});
    main.entries.push_back({"001", "", "", "", ""});
    CDlgDiskMgr dlg(&main);
    control<QPushButton>(dlg.PlayListPage(), CPagePlayList::kUnselectAllId)->click();
    dlg.OnOkButton();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(main.rows.empty());
    EXPECT_TRUE(main.entries.empty());
    EXPECT_EQ(dlg.SelectedDrive(), "E:");
}

// With no card, the drive remembered on OK is the "Drive not found." text, and nothing is handed
// over.
TEST_F(CardManager, OkWithoutCardRemembersTheNoCardText) {
    card_test::use_no_drive();
    FakeMainDialog main;
    CDlgDiskMgr dlg(&main);
    dlg.OnOkButton();
    EXPECT_EQ(dlg.SelectedDrive(), "Drive not found.");
    EXPECT_TRUE(main.rows.empty());
}

TEST_F(CardManager, OkOnFormatOrCheckTabLeavesTheMainList) {
    // Each tab gets a fresh main dialog and a fresh card manager, so the two cases cannot affect
    // each other.
    for (int tab : {CDlgDiskMgr::kFormatTab, CDlgDiskMgr::kCheckTab}) {
        FakeMainDialog main;
        main.rows.push_back({"001", "2014-03-15", "09:00:00", "Driving normal", "x.avi"});
        main.entries.push_back({"001", "2014-03-15", "09:00:00", "Driving normal", "x.avi"});
        const auto before_rows = main.rows;
        const auto before_entries = main.entries;
        CDlgDiskMgr dlg(&main);
        dlg.TabStrip()->setCurrentIndex(tab);
        // Both pointers are cast to QWidget* because the two page types differ and the conditional
        // needs one type.
        EXPECT_EQ(dlg.CurrentPage(), tab == CDlgDiskMgr::kFormatTab ? static_cast<QWidget*>(dlg.FormatPage())
                                                                    : static_cast<QWidget*>(dlg.CheckPage()));
        dlg.OnOkButton();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        // OK on these tabs is accepted and records the tab, but it neither touches the main list
        // nor records a drive.
        EXPECT_EQ(dlg.SelectedTab(), tab);
        EXPECT_EQ(main.rows, before_rows);
        EXPECT_EQ(main.entries, before_entries);
        EXPECT_TRUE(dlg.SelectedDrive().isEmpty());
    }
}

// The row keeps the full type text, while the entry's type is cut to 19 characters, "Parking
// shock, reco".
TEST_F(CardManager, LongTypeTextIsCutInTheEntryOnly) {
    FakeMainDialog main;
    CDlgDiskMgr dlg(&main);
    auto* list = dlg.PlayListPage()->List();
    control<QPushButton>(dlg.PlayListPage(), CPagePlayList::kUnselectAllId)->click();
    const QString long_type = "Parking shock, recorded while parked";
    // Row index 3 is the fourth recording. After Unselect all it is the only ticked row, so it
    // becomes the single handed-over row.
    list->SetItemText(3, 3, long_type);
    list->topLevelItem(3)->setCheckState(0, Qt::Checked);
    dlg.OnOkButton();
    ASSERT_EQ(main.rows.size(), 1u);
    EXPECT_EQ(main.rows[0][3], long_type.toStdString());
    EXPECT_EQ(main.entries[0].type, "Parking shock, reco");
    EXPECT_EQ(main.entries[0].type.size(), 19u);
}

// Switching tabs hides the play-list page without rebuilding it. On return, row 0 is still
// unticked and all ten rows remain.
TEST_F(CardManager, TabsSwitchPagesAndKeepTheirState) {
    FakeMainDialog main;
    CDlgDiskMgr dlg(&main);
    dlg.show();
    EXPECT_EQ(dlg.CurrentPage(), dlg.PlayListPage());
    dlg.PlayListPage()->List()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    dlg.TabStrip()->setCurrentIndex(CDlgDiskMgr::kCheckTab);
    EXPECT_EQ(dlg.CurrentPage(), static_cast<QWidget*>(dlg.CheckPage()));
    EXPECT_FALSE(dlg.PlayListPage()->isVisible());
    EXPECT_TRUE(dlg.CheckPage()->isVisible());
    dlg.TabStrip()->setCurrentIndex(CDlgDiskMgr::kPlayListTab);
    EXPECT_TRUE(dlg.PlayListPage()->isVisible());
    EXPECT_FALSE(checks(*dlg.PlayListPage())[0]);
    EXPECT_EQ(dlg.PlayListPage()->List()->GetItemCount(), 10);
}

TEST_F(CardManager, CancelCloseButtonAndCloseRequestEndTheDialog) {
    // way 0 clicks Cancel, way 1 clicks the close button, and way 2 queues OnCloseRequest. Each
    // must reject, hide the dialog and leave the seeded row alone.
    for (int way = 0; way < 3; ++way) {
        FakeMainDialog main;
        main.rows.push_back({"001", "", "", "", ""});
        CDlgDiskMgr dlg(&main);
        dlg.show();
        if (way == 0) {
            control<QPushButton>(&dlg, CDlgDiskMgr::kCancelButtonId)->click();
        } else if (way == 1) {
            dlg.CloseButton()->click();
        } else {
            // WM_DISKMGR_CLOSE is posted by the format page.
            QMetaObject::invokeMethod(&dlg, "OnCloseRequest", Qt::QueuedConnection);
            // The queued call runs only when events are processed, so without this the checks
            // would run before it.
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(dlg.result(), QDialog::Rejected) << way;
        EXPECT_FALSE(dlg.isVisible()) << way;
        EXPECT_EQ(main.rows.size(), 1u);
    }
}

TEST_F(CardManager, DialogLayout) {
    // A null target is enough for the layout checks, because nothing is handed over.
    CDlgDiskMgr dlg(nullptr);
    EXPECT_EQ(dlg.size(), QSize(510, 679));
    EXPECT_EQ(dlg.CloseButton()->geometry(), QRect(490, 3, 17, 17));
    EXPECT_EQ(dlg.TabStrip()->geometry(), QRect(11, 28, 489, 599));
    EXPECT_EQ(dlg.PlayListPage()->geometry(), QRect(5, 25, 479, 569));
    EXPECT_EQ(dlg.TabStrip()->tabText(0), "Play list");
    EXPECT_EQ(dlg.TabStrip()->tabText(1), "Format SD memory");
    EXPECT_EQ(dlg.TabStrip()->tabText(2), "Check disk");
    EXPECT_EQ(dlg.TabStrip()->BandStart(), 200);
    EXPECT_EQ(control<QPushButton>(&dlg, CDlgDiskMgr::kOkButtonId)->text(), "OK");
    EXPECT_EQ(control<QPushButton>(&dlg, CDlgDiskMgr::kCancelButtonId)->text(), "Cancel");
    // The title band and frame.
    const QImage img = dlg.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(200, 2)), QColor(0x39, 0x39, 0x39));
    EXPECT_EQ(QColor(img.pixel(0, 300)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(509, 300)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(3, 640)), QColor(Qt::white));
}

// The property sheet has no tab control until OnInitDialog. After it, set_sheet_tab_text changes
// only tab 1 and leaves the other captions.
TEST_F(CardManager, SheetTabTextSetsOneCaption) {
    CDiskMgrPropSheet sheet;
    EXPECT_EQ(sheet.TabControl(), nullptr); // never created by the card manager
    ASSERT_TRUE(sheet.OnInitDialog());
    EXPECT_EQ(sheet.TabControl()->tabText(2), "Check disk");
    EXPECT_EQ(sheet.TabControl()->BandStart(), 233);
    EXPECT_TRUE(set_sheet_tab_text(*sheet.TabControl(), 1, "Format"));
    EXPECT_EQ(sheet.TabControl()->tabText(1), "Format");
    EXPECT_EQ(sheet.TabControl()->tabText(0), "Play list");
}

} // namespace
