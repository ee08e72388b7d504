// The driving-record dialog without maps: its rows, texts, replay timer, capture and print.
#include "drive_test_support.h"
#include "pictures.h"
#include "platform/ini/atomic_file.h"
#include "tests/viewer/capture_folder_setting.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"
#include "viewer/review/dlg_drive.h"
#include "viewer/review/dlg_print.h"
#include "viewer/skin/bit_slider.h"
#include "viewer/skin/colored_list_ctrl.h"
#include "viewer/skin/skin_button.h"
#include "viewer/ui_helpers.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

namespace {

using drive_test::make_day;
using drive_test::trip;
using trevik::CDlgDrive;
using trevik::ScriptRequest;

// has_default_printer reads the flag through the pointer on each call, so the test can change it
// between prints. choose_printer makes a new PDF printer each time, owned by the chooser, and the
// pointer it returns stays valid until the next call or until the chooser is destroyed.
class PdfChooser final : public trevik::PrintChooser {
public:
    explicit PdfChooser(QString file, bool* exists) : m_file(std::move(file)), m_exists(exists) {}
    bool has_default_printer() override { return *m_exists; }
    QPrinter* choose_printer(QWidget*) override {
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        m_printer->setOutputFormat(QPrinter::PdfFormat);
        m_printer->setOutputFileName(m_file);
        return m_printer.get();
    }

private:
    QString m_file;
    bool* m_exists;
    std::unique_ptr<QPrinter> m_printer;
};

// The language file as start-up leaves it beside the program, so that the texts are the real ones.
bool install_language_file() {
    // Copies the language file from the source tree into get_exe_folder, so that Text and
    // language_qtext return the real English strings. It gives false if the read or the write
    // fails.
    const auto bytes = plat::read_whole_file(std::filesystem::path(TREVIK_TEST_SOURCE_DIR) / "viewer/res" /
                                             kLanguageFileName);
    return bytes && plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *bytes);
}

class DlgDriveTest : public ::testing::Test {
protected:
    // The order matters: TREVIK_TEST_LOG is set before the dialog exists, so its message boxes are
    // logged, and the card and the records are set before OnInitDialog reads them. The first day
    // is one trip of 4 samples. The second day joins trips of 3 and 2 samples, so its replay holds
    // 5. The driver name holds HTML on purpose.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(install_language_file());
        m_log = m_dir.filePath("log.txt");
        qputenv("TREVIK_TEST_LOG", m_log.toUtf8());
        m_root = std::filesystem::path(m_dir.path().toStdString()) / "card";
        std::filesystem::create_directories(m_root / "setup");
        std::ofstream(m_root / "setup" / "setup.ini") << "[DRIVER]\nNAME = <b>Kim</b>\n";
        m_days.push_back(make_day(trip(100, 4), 24, 2, 5));
        auto two = trip(2000, 3);
        const auto second = trip(2200, 2, 38.0, 128.0);
        two.insert(two.end(), second.begin(), second.end());
        m_days.push_back(make_day(two, 24, 2, 6));
        m_days.back()->distance = 3.25;
        m_days.back()->maximum_speed = 10.0;
        m_dlg = std::make_unique<CDlgDrive>();
        m_dlg->SetMapFactory({});
        m_dlg->SetPageFolder(m_root.parent_path());
        m_dlg->SetScriptObserver(
            [this](int id, const ScriptRequest& call) { m_calls.emplace_back(id, call); });
        m_dlg->SetCardRoot(m_root);
        m_dlg->SetDayRecords(5, &m_days); // more than the store holds: clamped
        ASSERT_TRUE(m_dlg->OnInitDialog());
    }
    void TearDown() override { qunsetenv("TREVIK_TEST_LOG"); }

    // Choose selects the row and calls the double-click handler directly; no mouse event is sent.
    // Log returns an empty string while no message has been logged.
    QString Text(int id) { return m_dlg->Text(id)->text(); }
    void Choose(int row) {
        m_dlg->DayList()->topLevelItem(row)->setSelected(true);
        m_dlg->OnDayDoubleClicked();
    }
    QString Log() {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    QString m_log;
    std::filesystem::path m_root;
    std::vector<std::unique_ptr<trevik::DriveDayRecord>> m_days;
    std::vector<std::pair<int, ScriptRequest>> m_calls;
    std::unique_ptr<CDlgDrive> m_dlg;
};

// The driver is read from the card alone: a setup.ini that links out of the card shows nothing of
// the file it points at.
TEST_F(DlgDriveTest, TheDriverIsReadFromTheCardAlone) {
    // setup.ini is a link to a file outside the card, so driver and car number are expected to
    // stay blank: a single space, as in the empty fields of the main fixture.
    const std::filesystem::path outside = m_root.parent_path() / "outside.ini";
    const std::filesystem::path linked = m_root.parent_path() / "linked card";
    std::ofstream(outside) << "[DRIVER]\nNAME = not the card's\nNUMBER = 99\n";
    std::filesystem::create_directories(linked / "setup");
    std::filesystem::create_symlink(outside, linked / "setup" / "setup.ini");
    CDlgDrive dlg;
    dlg.SetMapFactory({});
    dlg.SetPageFolder(m_root.parent_path());
    dlg.SetCardRoot(linked);
    dlg.SetDayRecords(2, &m_days);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.Text(CDlgDrive::IDC_DRIVER)->text(), " ");
    EXPECT_EQ(dlg.Text(CDlgDrive::IDC_CAR_NUMBER)->text(), " ");
}

// No row is selected at start. The HTML driver name is shown literally, because the label is set
// to plain text. The car number missing from setup.ini shows as " ". The speed box starts at "X
// 1", and the slider runs to 100.
TEST_F(DlgDriveTest, ListsTheDaysAndTheDriverAsPlainText) {
    ASSERT_EQ(m_dlg->DayList()->GetItemCount(), 2);
    EXPECT_EQ(m_dlg->DayList()->GetItemText(0, 0), "1");
    EXPECT_EQ(m_dlg->DayList()->GetItemText(1, 1), "2024/03/06");
    EXPECT_EQ(m_dlg->DayList()->GetItemText(0, 2), "00:16:40 ~ 00:17:10");
    EXPECT_TRUE(m_dlg->DayList()->selectedItems().isEmpty());
    EXPECT_EQ(Text(CDlgDrive::IDC_DRIVER), "<b>Kim</b>");
    EXPECT_EQ(m_dlg->Text(CDlgDrive::IDC_DRIVER)->textFormat(), Qt::PlainText);
    EXPECT_EQ(Text(CDlgDrive::IDC_CAR_NUMBER), " ");
    EXPECT_FALSE(m_dlg->Text(CDlgDrive::IDC_ADDRESS_TEXT)->isVisibleTo(m_dlg.get()));
    EXPECT_EQ(m_dlg->SpeedBox()->currentText(), "X 1");
    EXPECT_EQ(m_dlg->Slider()->GetRangeMax(), 100);
    // The pages are written beside the program.
    EXPECT_TRUE(std::filesystem::exists(m_root.parent_path() / CDlgDrive::kRoutePage));
    EXPECT_TRUE(std::filesystem::exists(m_root.parent_path() / CDlgDrive::kAddressPage));
}

// The pages are written into the folder held when it was set, as its Leaflet is read: a folder
// moved meanwhile still gets them, and nothing is written at its old path.
TEST_F(DlgDriveTest, ThePagesAreWrittenThroughTheHeldFolder) {
    // The folder is renamed after SetPageFolder and a new one is made under the old name. The
    // pages must land in the moved folder, and the new one must stay empty, so the folder is held
    // when it is set and not looked up by name again.
    const std::filesystem::path pages = m_root.parent_path() / "pages";
    const std::filesystem::path moved = m_root.parent_path() / "pages moved";
    std::filesystem::create_directories(pages);
    CDlgDrive dlg;
    dlg.SetMapFactory({});
    dlg.SetPageFolder(pages);
    std::filesystem::rename(pages, moved);
    std::filesystem::create_directories(pages); // another folder now under the name
    dlg.SetCardRoot(m_root);
    dlg.SetDayRecords(2, &m_days);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_TRUE(std::filesystem::exists(moved / CDlgDrive::kRoutePage));
    EXPECT_TRUE(std::filesystem::exists(moved / CDlgDrive::kAddressPage));
    EXPECT_TRUE(std::filesystem::is_empty(pages));
}

// A double click with no row selected sends nothing. Choosing the second day starts with
// removeMarker, sends every call to the route map, and places one "start" marker per trip, 2 here.
// The stored distance 3.25 is shown five wide with one decimal.
TEST_F(DlgDriveTest, ChoosingADayDrawsItsRouteAndStatistics) {
    m_dlg->OnDayDoubleClicked();
    EXPECT_TRUE(m_calls.empty()) << "no row selected";
    Choose(1);
    EXPECT_EQ(m_dlg->SelectedDay(), 1);
    ASSERT_FALSE(m_calls.empty());
    EXPECT_EQ(m_calls.front().second.function, "removeMarker");
    int starts = 0;
    for (const auto& [id, call] : m_calls) {
        EXPECT_EQ(id, CDlgDrive::IDC_ROUTE_MAP);
        starts += call.function == "createMarker" && call.args[0] == "start" ? 1 : 0;
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(Text(CDlgDrive::IDC_DISTANCE), "  3.2");
    EXPECT_EQ(Text(CDlgDrive::IDC_MAXIMUM), " 18.0");
    EXPECT_EQ(m_dlg->Replay().SampleCount(), 5);
}

// Playing before a day is chosen runs the timer at 1000 ms, but a tick sends nothing. Speed index
// 3 gives 250 ms. Four ticks reach the last sample, and one more tick stops both the replay and
// the timer, with the slider left short of 100.
TEST_F(DlgDriveTest, PlayRunsTheReplayToItsEndAtTheChosenSpeed) {
    // Play before any day: the timer runs and does nothing.
    m_dlg->OnPlay();
    EXPECT_TRUE(m_dlg->TimerRunning());
    EXPECT_EQ(m_dlg->TimerInterval(), 1000);
    m_dlg->OnReplayTimer();
    EXPECT_TRUE(m_calls.empty());

    Choose(0);
    EXPECT_TRUE(m_dlg->IsStopped()) << "choosing a day stops the replay";
    EXPECT_FALSE(m_dlg->TimerRunning());
    m_dlg->OnPlay();
    m_dlg->SpeedBox()->setCurrentIndex(3);
    EXPECT_EQ(m_dlg->TimerInterval(), 250);
    m_dlg->OnMarker();
    m_calls.clear();
    for (int tick = 0; tick < 4; ++tick)
        m_dlg->OnReplayTimer();
    EXPECT_FALSE(m_dlg->IsStopped());
    EXPECT_EQ(Text(CDlgDrive::IDC_PLAY_DATE), "2024/03/05");
    EXPECT_EQ(Text(CDlgDrive::IDC_PLAY_TIME), "00:17:10");
    int addresses = 0;
    for (const auto& [id, call] : m_calls)
        addresses += id == CDlgDrive::IDC_ADDRESS_MAP && call.function == "displayAddress" ? 1 : 0;
    EXPECT_EQ(addresses, 1);
    m_dlg->OnReplayTimer();
    EXPECT_TRUE(m_dlg->IsStopped());
    EXPECT_FALSE(m_dlg->TimerRunning());
    EXPECT_LT(m_dlg->Slider()->GetPos(), 100);
}

// Releasing the slider stops the replay, sends exactly one removePolyFront to clear the replay
// line, and leaves the replay at the step the slider position gives, 2 here.
TEST_F(DlgDriveTest, ReleasingTheSliderStopsTheReplayAndClearsTheReplayLine) {
    Choose(0);
    m_dlg->OnPlay();
    m_calls.clear();
    m_dlg->Slider()->SetPos(50);
    m_dlg->OnSliderEndTrack();
    EXPECT_TRUE(m_dlg->IsStopped());
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].second.function, "removePolyFront");
    EXPECT_EQ(m_dlg->Replay().StepCount(), 2);
}

TEST_F(DlgDriveTest, TimeLabelsToggleTheButton) {
    EXPECT_FALSE(m_dlg->TimeLabelsOn());
    m_dlg->OnTimeLabels();
    EXPECT_TRUE(m_dlg->TimeLabelsOn());
    m_dlg->OnTimeLabels();
    EXPECT_FALSE(m_dlg->TimeLabelsOn());
}

// While stopped, changing the speed neither starts the timer nor moves the replay. While running,
// it restarts the timer at the new interval. Index 0 gives 2000 ms, 1 gives 1000, 2 gives 500, and
// 3 gives 250, so Play at the end uses index 1.
TEST_F(DlgDriveTest, SpeedChangesWhileStoppedChangeNothingUntilPlay) {
    Choose(0);
    ASSERT_TRUE(m_dlg->IsStopped());
    m_dlg->SpeedBox()->setCurrentIndex(0); // "X 1/2"
    EXPECT_FALSE(m_dlg->TimerRunning());
    EXPECT_TRUE(m_dlg->IsStopped());
    EXPECT_EQ(m_dlg->Replay().StepCount(), 0);
    m_calls.clear();
    // Play takes the selection as it stands.
    m_dlg->OnPlay();
    EXPECT_TRUE(m_dlg->TimerRunning());
    EXPECT_EQ(m_dlg->TimerInterval(), 2000);
    m_dlg->SpeedBox()->setCurrentIndex(2); // "X 2", while running: the timer restarts with it
    EXPECT_TRUE(m_dlg->TimerRunning());
    EXPECT_EQ(m_dlg->TimerInterval(), 500);
    m_dlg->OnPlay(); // stop
    EXPECT_FALSE(m_dlg->TimerRunning());
    for (const int index : {3, 0, 1}) {
        m_dlg->SpeedBox()->setCurrentIndex(index);
        EXPECT_FALSE(m_dlg->TimerRunning()) << index;
        EXPECT_TRUE(m_dlg->IsStopped()) << index;
    }
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(m_dlg->Replay().StepCount(), 0);
    m_dlg->OnPlay();
    EXPECT_EQ(m_dlg->TimerInterval(), 1000);
}

// The button as painted in its normal, pressed and mouse-over states.
std::vector<QImage> button_looks(skin::CxSkinButton* button) {
    // Grabs are converted to RGB32 so they compare pixel for pixel with the loaded bitmaps. The
    // mouse move sets the hover state, and the Leave event clears it again, so the next call
    // starts from the normal look.
    auto grab = [button] { return button->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    std::vector<QImage> looks{grab()};
    button->setDown(true);
    looks.push_back(grab());
    button->setDown(false);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &move);
    EXPECT_TRUE(button->IsMouseOver());
    looks.push_back(grab());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    return looks;
}

TEST_F(DlgDriveTest, TimeLabelButtonShowsItsBitmapsAndToolTips) {
    // The two bitmaps are the button's off and on looks. They must differ, or the comparisons
    // below could not tell the states apart.
    const QImage off = pictures::load_bitmap(271).convertToFormat(QImage::Format_RGB32);
    const QImage on = pictures::load_bitmap(272).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(off.isNull());
    ASSERT_NE(off, on);
    skin::CxSkinButton* button = m_dlg->Button(CDlgDrive::IDC_TIME);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->size(), off.size());

    // At start: 271, pressed 272.
    auto looks = button_looks(button);
    EXPECT_EQ(looks[0], off);
    EXPECT_EQ(looks[1], on);
    EXPECT_EQ(looks[2], off);
    EXPECT_EQ(button->toolTip(), language_qtext("IDS_CAPTION_TOOLTIP_MAP_TIME"));
    EXPECT_EQ(button->toolTip(), "Time information");

    // On: 272 in every state, and the tool tip offers to switch them off.
    button->click();
    ASSERT_TRUE(m_dlg->TimeLabelsOn());
    for (const QImage& look : button_looks(button)) {
        EXPECT_EQ(look, on);
    }
    EXPECT_EQ(button->toolTip(), language_qtext("IDS_CAPTION_DRIVING_TIME_OFF"));
    EXPECT_EQ(button->toolTip(), "Disable time information");

    // Off again: 271 in every state.
    button->click();
    ASSERT_FALSE(m_dlg->TimeLabelsOn());
    for (const QImage& look : button_looks(button)) {
        EXPECT_EQ(look, off);
    }
    EXPECT_EQ(button->toolTip(), language_qtext("IDS_CAPTION_DRIVING_TIME_ON"));
    EXPECT_EQ(button->toolTip(), "Time information");
}

// Escape and Return must leave the dialog open. Only the Exit button closes it, and it ends the
// dialog as Accepted.
TEST_F(DlgDriveTest, EnterAndEscapeDoNotEndTheDialog) {
    m_dlg->show();
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(m_dlg.get(), &press);
    }
    EXPECT_TRUE(m_dlg->isVisible());
    m_dlg->Button(CDlgDrive::IDC_EXIT)->click();
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Accepted);
}

// The file must be a 15-character name with ".bmp". It must start with "BM", and the little-endian
// width field at byte 18 must read 945. Capturing into a folder that does not exist gives no file.
TEST_F(DlgDriveTest, CaptureWritesTheClientAreaAsABitmap) {
    const std::filesystem::path folder = m_root.parent_path() / "shots";
    std::filesystem::create_directories(folder);
    const auto file = m_dlg->CaptureTo(folder);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->extension(), ".bmp");
    EXPECT_EQ(file->stem().string().size(), 15u);
    std::ifstream in(*file, std::ios::binary);
    std::string head(26, '\0');
    in.read(head.data(), 26);
    EXPECT_EQ(head.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(head[18]) | static_cast<unsigned char>(head[19]) << 8, 945);
    EXPECT_FALSE(m_dlg->CaptureTo(folder / "missing").has_value());
}

// The capture button saves where the main window's capture and the settings dialog say: the folder
// of the setting, made when missing; a folder that cannot be one goes to the default folder.
TEST_F(DlgDriveTest, CaptureButtonSavesIntoTheCaptureFolderSetting) {
    // HOME points into the temporary folder, so the default folders are made there. An absolute
    // setting is used as given and made when missing. "C:\\Pictures" maps to HOME/Pictures, and a
    // relative setting falls back to HOME/Tarsel/capture. Each folder must end up holding exactly
    // one bitmap, and the log must hold three completion messages.
    const std::filesystem::path home = m_root.parent_path() / "home";
    std::filesystem::create_directories(home);
    const QByteArray saved_home = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    struct Rows {
        std::string setting;
        std::filesystem::path folder;
    } rows[] = {
        {(m_root.parent_path() / "shots" / "day 1").string(), m_root.parent_path() / "shots" / "day 1"},
        {"C:\\Pictures", home / "Pictures"},
        {"relative/shots", home / "Tarsel" / "capture"},
    };
    for (const Rows& row : rows) {
        trevik_test::CaptureFolder setting(row.setting);
        m_dlg->Button(CDlgDrive::IDC_CAPTURE)->click();
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(row.folder, ec))
            files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u) << row.setting;
        EXPECT_EQ(files[0].extension(), ".bmp") << row.setting;
    }
    EXPECT_EQ(Log().count("message_box: Capture completed"), 3) << Log().toStdString();
    qputenv("HOME", saved_home);
}

// Without a default printer, OnPrint returns 0, shows a message box and writes no PDF. With one,
// it returns 1 and writes a non-empty PDF through the chooser.
TEST_F(DlgDriveTest, PrintsOnePageOrReportsTheMissingPrinter) {
    bool exists = false;
    const QString pdf = m_dir.filePath("drive.pdf");
    m_dlg->SetPrintChooser(std::make_unique<PdfChooser>(pdf, &exists));
    EXPECT_EQ(m_dlg->OnPrint(), 0);
    EXPECT_TRUE(Log().contains("message_box")) << Log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(pdf));
    exists = true;
    EXPECT_EQ(m_dlg->OnPrint(), 1);
    EXPECT_GT(QFileInfo(pdf).size(), 0);
}

} // namespace
