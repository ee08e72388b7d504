// The main window's load, play, capture, update and removal commands end to end on generated
// cards of many shapes: dates across midnight, month, year and leap day, one to four channels,
// small and large pictures, hours days apart, cards without setup.ini or with the recorder's files
// at the root, on other drive letters than E and beside a second card.
#include "capture_folder_setting.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_environment.h"
#include "viewer/lumeo_dlg.h"

#include "viewer/blank_key_frame.h"
#include "viewer/dlg_progress.h"
#include "viewer/load_rules.h"
#include "viewer/main_dlg_layout.h"
#include "viewer/playback_engine.h"
#include "viewer/ui_helpers.h"
#include "viewer/update_launcher.h"
#include "viewer/zenvo_player.h"

#include "card/card_ui_support.h"
#include "card_names.h"
#include "card_writer.h"
#include "colored_list_ctrl.h"
#include "data_ctrl.h"
#include "dlg_disk_mgr.h"
#include "page_play_list.h"
#include "platform/drives/drive_table.h"
#include "platform/ini/private_profile.h"
#include "playback_fakes.h"
#include "skin_button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace main_dlg;
using trevik_test::CaptureFolder;
using trevik_test::wait_for;
using trevik_test::when_modal;
using cardgen::CardTime;
using cardgen::EventType;

// Set in main from the temporary folder and the process id before any test runs; each SetUp
// deletes the file, so every read_log in a test sees only that test's message boxes.
fs::path g_log; // TREVIK_TEST_LOG: message boxes are written here and answered with OK

// Returns the whole log, or an empty string while no message box has been written yet, so the find
// checks on it simply report npos.
std::string read_log() {
    QFile f(QString::fromStdString(g_log.string()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// Stands in for the update launcher: it records each argument it is started with and reports
// success without starting anything, so a test can count starts and check the text sent, e.g.
// "v=1001\ndr=E\n".
struct FakeLauncher : UpdateLauncher {
    bool Start(const plat::HeldFolder&, const std::string&, const std::string& argument, std::string*) override {
        arguments.push_back(argument);
        return true;
    }
    std::vector<std::string> arguments;
};

// One card and how it is offered.
struct CardCase {
    // Serves as the test's name through the instantiation and PrintTo, and as the card's folder
    // name below base_, so it must be unique per case and made of letters, digits and underscores.
    const char* name;
    // The hour folders written to the card; each gets every minute of the list, so the manager
    // offers hours.size() × minutes.size() rows, e.g. 3 × 2 = 6 for the days-apart case.
    std::vector<CardTime> hours;
    std::vector<int> minutes;
    std::map<int, EventType> types;
    // Cameras per recording, 1 to 4; channels_play expects pictures on streams 0 to channels − 1
    // and none on the others.
    int channels;
    int width;
    int height;
    bool setup_ini;
    // Year folders, startup.txt, setup.ini and log.txt at the root. The card manager lists only the
    // recordings below a "Blackbox" folder, so such a card offers no rows; one recording of it can
    // still be opened.
    bool recorder_files_at_root;
    // Letter the card takes in TREVIK_DRIVES; CardRoot().letter, the manager's drive text and the
    // update argument are checked against it.
    char letter;
    char second_card;        // another recorder card later in the table, or 0
    // Rows past the offered count are skipped when ticking; in the days-apart case, which offers
    // six rows, {0, 5} ticks the first and the last row.
    std::vector<int> ticked; // rows of the card manager's list
    // Compared with column 1 of the main list's first row and, with first_time cut to hours and
    // minutes, with the engine's start position.
    std::string first_date;  // the first ticked row as the list shows it
    std::string first_time;
    // Reached by one press of the next-minute button, so every case ticks exactly two rows.
    std::string last_date; // the last ticked row
    std::string last_time;
};

// Lets gtest print a failing parameter by its name instead of the struct's raw bytes.
void PrintTo(const CardCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case puts its two ticked rows on either side of a boundary; in the year-change case minutes
// 58 and 59 of the 23:00 and 00:00 hours give rows 23:58, 23:59, 00:58 and 00:59, so ticking rows
// 1 and 2 yields 23:59 and then 00:58.
const CardCase kCards[] = {
    {"leap_day_midnight_four_channels_on_g",
     {{2016, 2, 29, 23, 0, 0}, {2016, 3, 1, 0, 0, 0}},
     {0, 59},
     {{0, EventType::ParkingShock}, {59, EventType::DrivingMotion}},
     4,
     176,
     144,
     true,
     false,
     'G',
     0,
     {1, 2},
     "2016-02-29",
     "23:59:00",
     "2016-03-01",
     "00:00:00"},
    {"year_change_three_channels_1080p",
     {{2019, 12, 31, 23, 0, 0}, {2020, 1, 1, 0, 0, 0}},
     {58, 59},
     {{58, EventType::DrivingShock}, {59, EventType::ParkingMotion}},
     3,
     1920,
     1080,
     true,
     false,
     'E',
     0,
     {1, 2},
     "2019-12-31",
     "23:59:00",
     "2020-01-01",
     "00:58:00"},
    {"one_channel_days_apart_without_setup_on_d",
     {{2024, 1, 31, 22, 0, 0}, {2024, 2, 1, 7, 0, 0}, {2024, 2, 3, 13, 0, 0}},
     {0, 30},
     {{30, EventType::ParkingNormal}},
     1,
     352,
     240,
     false,
     false,
     'D',
     0,
     {0, 5},
     "2024-01-31",
     "22:00:00",
     "2024-02-03",
     "13:30:00"},
    {"two_channels_hour_boundary_beside_a_second_card",
     {{2021, 6, 30, 9, 0, 0}, {2021, 6, 30, 10, 0, 0}},
     {0, 59},
     {{0, EventType::DrivingNormal}, {59, EventType::DrivingShock}},
     2,
     640,
     480,
     true,
     false,
     'E',
     'F',
     {1, 2},
     "2021-06-30",
     "09:59:00",
     "2021-06-30",
     "10:00:00"},
    {"recorder_files_at_the_root_on_h",
     {{2015, 6, 30, 0, 0, 0}},
     {0, 1, 2},
     {{1, EventType::ParkingMotion}},
     2,
     320,
     240,
     true,
     true,
     'H',
     0,
     {0, 2},
     "2015-06-30",
     "00:00:00",
     "2015-06-30",
     "00:02:00"},
};

// Copies the case into a generator plan with fixed three-second recordings at ten frames per
// second, thirty pictures per file.
cardgen::CardSpec spec_of(const CardCase& c) {
    cardgen::CardSpec plan;
    plan.hours = c.hours;
    plan.minutes = c.minutes;
    plan.types = c.types;
    plan.channels = c.channels;
    plan.width = c.width;
    plan.height = c.height;
    plan.seconds = 3;
    plan.fps = 10;
    plan.setup_ini = c.setup_ini;
    // With the recording folder cleared the card's year folders sit at its root, as the root case
    // needs.
    if (c.recorder_files_at_root)
        plan.recording_folder.clear();
    return plan;
}

// The suite shares one temporary base folder named by process id; each test writes its card, and a
// second one where the case asks for it, publishes them through TREVIK_DRIVES and builds a fresh
// window on a fake control, a fake launcher and a volume flush that does nothing.
class LoadCards : public testing::TestWithParam<CardCase> {
protected:
    // Removes any leftover of an earlier run with the same process id before creating the base;
    // the language file is installed once for every case.
    static void SetUpTestSuite() {
        ASSERT_TRUE(card_test::install_language_file());
        base_ = fs::temp_directory_path() / ("trevik_load_cards_" + std::to_string(::getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_);
    }
    // Clears TREVIK_DRIVES so a later suite in the same process does not see the last case's
    // table.
    static void TearDownTestSuite() {
        fs::remove_all(base_);
        ::unsetenv("TREVIK_DRIVES");
    }

    void SetUp() override {
        const CardCase& c = GetParam();
        card_ = base_ / c.name;
        const cardgen::CardContents contents = cardgen::write_card(card_, spec_of(c));
        recordings_ = contents.recordings;
        // The root case also gets empty recorder files: opening each for writing and closing it
        // leaves a file of zero bytes.
        if (c.recorder_files_at_root) {
            for (const char* name : {"startup.txt", "setup.ini", "log.txt"}) {
                QFile f(QString::fromStdString((card_ / name).string()));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
        }
        // An entry reads letter=folder,FAT32,removable; a second card is appended after ';', so
        // the case's own card is the first recorder card of the table, which the update argument
        // relies on.
        std::string table = std::string(1, c.letter) + "=" + card_.string() + ",FAT32,removable";
        if (c.second_card != 0) {
            second_ = base_ / (std::string(c.name) + "_second");
            // A minimal card of one second at 64 × 48, there only so that its removal and the
            // update argument can be checked against a second recorder card.
            cardgen::CardSpec other;
            other.seconds = 1;
            other.width = 64;
            other.height = 48;
            cardgen::write_card(second_, other);
            table += ";" + std::string(1, c.second_card) + "=" + second_.string() + ",FAT32,removable";
        }
        table_ = table;
        ::setenv("TREVIK_DRIVES", table_.c_str(), 1);
        // Deleted before the window is built, so even message boxes shown while it starts land in
        // a fresh log.
        QFile::remove(QString::fromStdString(g_log.string()));

        dlg = std::make_unique<CLumeoDlg>();
        // The window is handed the fake control by address; control is declared before dlg, so it
        // is destroyed after the window.
        dlg->Player()->AttachControl(plat::ComPtr<plat::IDispatch>(&control));
        auto launcher = std::make_unique<FakeLauncher>();
        launcher_ = launcher.get();
        dlg->SetUpdateLauncher(std::move(launcher));
        // Every flush answers 0 and records nothing; these cases do not check flushing.
        dlg->SetVolumeFlush([](char) { return 0; });
        dlg->show();
        // One pass of the event loop handles what show() posted before the test issues its first
        // command.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The window goes first, while the card folders and the control still exist.
        dlg.reset();
        fs::remove_all(card_);
        if (!second_.empty())
            fs::remove_all(second_);
    }

    int rows() { return dlg->List()->GetItemCount(); }
    std::string cell(int row, int column) { return dlg->List()->GetItemText(row, column).toStdString(); }
    QString text(int id) { return static_cast<QLabel*>(dlg->GetDlgItem(id))->text(); }

    // Real pictures (not the blank key frame) pushed per stream since the given call.
    std::array<int, 4> frames(std::size_t from = 0) const {
        // Counts zur_setstreamdata calls of seven arguments whose first argument is the stream 0
        // to 3, leaving out blank key frames; `from` indexes control.calls, so a check after a
        // mark counts only the pictures pushed since.
        std::array<int, 4> n{};
        for (std::size_t i = from; i < control.calls.size(); ++i) {
            const auto& c = control.calls[i];
            if (c.id == trevik::dispid::zur_setstreamdata && c.args.size() == 7 && !is_blank(c))
                ++n[static_cast<std::size_t>(c.args[0])];
        }
        return n;
    }
    // Counts over every call, not from a mark; the removal checks compare it with a snapshot taken
    // before.
    std::array<int, 4> blanks() const {
        std::array<int, 4> n{};
        for (const auto& c : control.of(trevik::dispid::zur_setstreamdata))
            if (c.args.size() == 7 && is_blank(c))
                ++n[static_cast<std::size_t>(c.args[0])];
        return n;
    }
    // Blank only when the size argument, the sixth, equals the blank key frame's length and the
    // recorded bytes equal as many leading bytes of that frame.
    static bool is_blank(const trevik::testing::DispatchCall& c) {
        return c.args[5] == static_cast<std::int64_t>(trevik::kBlankKeyFrame.size()) &&
               std::equal(c.bytes.begin(), c.bytes.end(), trevik::kBlankKeyFrame.begin());
    }
    // Every channel of the card gets pictures after call `from`; the others none.
    ::testing::AssertionResult channels_play(std::size_t from) const {
        // Waits until each of the card's channels has at least three pictures since `from`, then
        // fails if a stream beyond the card's count got any, e.g. "channel 2 got 5 pictures" for a
        // two-channel card.
        const int channels = GetParam().channels;
        const bool all = wait_for([&] {
            const auto n = frames(from);
            for (int ch = 0; ch < channels; ++ch)
                if (n[static_cast<std::size_t>(ch)] < 3)
                    return false;
            return true;
        });
        // Counted again after the wait, so the report shows the final counts even when the wait
        // ran out.
        const auto n = frames(from);
        for (int ch = channels; ch < 4; ++ch)
            if (n[static_cast<std::size_t>(ch)] != 0)
                return ::testing::AssertionFailure() << "channel " << ch << " got " << n[ch] << " pictures";
        if (!all)
            return ::testing::AssertionFailure()
                   << "pictures per channel: " << n[0] << " " << n[1] << " " << n[2] << " " << n[3];
        return ::testing::AssertionSuccess();
    }

    // Shared by every case of the suite and by CardFolderRenamed; each test's cards sit below it
    // under the case's name.
    static inline fs::path base_;
    fs::path card_;
    fs::path second_;
    std::string table_;
    // Every file the generator wrote for this case; the open-recording test picks a front-camera
    // file from it.
    std::vector<fs::path> recordings_;
    trevik::testing::FakeControl control; // outlives the window
    std::unique_ptr<CLumeoDlg> dlg;
    FakeLauncher* launcher_ = nullptr;
};

TEST_P(LoadCards, ChooseTickLoadPlayCaptureUpdateAndRemove) {
    const CardCase& c = GetParam();

    // Choose the card with the case's rows ticked.
    int highest = -1;
    // Keeps the highest progress value seen; a full load is expected to reach 99 and then hide the
    // bar.
    QObject::connect(dlg->Progress()->progress(), &QProgressBar::valueChanged,
                     [&](int v) { highest = std::max(highest, v); });
    int offered = 0;
    std::string drive_offered;
    // Registered before OnChooseCard because the manager runs modally inside that call; the
    // callback notes what is offered, clears the default ticks, ticks the case's rows and
    // confirms.
    when_modal<CDlgDiskMgr>([&](CDlgDiskMgr* m) {
        CPagePlayList* page = m->PlayListPage();
        offered = page->List()->topLevelItemCount();
        drive_offered = page->SelectedDriveText().toStdString();
        page->OnUnselectAll();
        for (int r : c.ticked)
            if (r < offered)
                page->List()->topLevelItem(r)->setCheckState(0, Qt::Checked);
        m->OnOkButton();
    });
    dlg->OnChooseCard();

    // The card's layout decides the recording folder name: empty for the root case, "blackbox" for
    // the others.
    EXPECT_EQ(trevik::recording_folder_name, c.recorder_files_at_root ? L"" : L"blackbox");
    // With no rows offered, OK loads nothing: no rows, no index, an idle engine and no message
    // box, and the rest of the test is skipped.
    if (c.recorder_files_at_root) {
        EXPECT_EQ(offered, 0);
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(dlg->Index().recording_count(), 0);
        EXPECT_EQ(dlg->Engine().State(), trevik::kStateIdle);
        EXPECT_FALSE(dlg->Engine().Playing());
        EXPECT_EQ(read_log().find("message_box"), std::string::npos) << read_log();
        return;
    }
    // The manager listed one row per front-camera recording of the card.
    EXPECT_EQ(offered, static_cast<int>(c.hours.size() * c.minutes.size()));
    // The drive text begins with the letter and a colon, e.g. "G:" for the leap-day case.
    EXPECT_EQ(drive_offered.substr(0, 2), std::string(1, c.letter) + ":");
    ASSERT_EQ(rows(), static_cast<int>(c.ticked.size()));
    EXPECT_EQ(cell(0, 1), c.first_date);
    EXPECT_EQ(cell(0, 2), c.first_time);
    EXPECT_EQ(cell(rows() - 1, 1), c.last_date);
    EXPECT_EQ(cell(rows() - 1, 2), c.last_time);
    EXPECT_EQ(highest, 99);
    EXPECT_FALSE(dlg->Progress()->isVisible());
    EXPECT_EQ(dlg->CardRoot().letter, c.letter);
    EXPECT_EQ(dlg->CardRoot().root, card_);
    // Only the ticked minutes are indexed, each with every channel.
    EXPECT_EQ(dlg->Index().recording_count(), static_cast<int>(c.ticked.size()));

    // Playback starts at the first ticked row and every channel of the card reaches the control.
    const trevik::PlayPosition& p = dlg->Engine().Position();
    // The position holds a two-digit year and a zero-based month, hence the "20" prefix and month
    // + 1: year 16, month 1, day 29 at 23:59 prints "2016-02-29 23:59".
    char first[32];
    std::snprintf(first, sizeof first, "20%02d-%02d-%02d %02d:%02d", p.year, p.month + 1, p.day, p.hour,
                  p.minute);
    // Seconds are cut from first_time because the printed position stops at minutes.
    EXPECT_EQ(std::string(first), c.first_date + " " + c.first_time.substr(0, 5));
    EXPECT_TRUE(dlg->Engine().Playing());
    EXPECT_TRUE(channels_play(0));
    EXPECT_EQ(dlg->Engine().State(), trevik::kStatePlaying);
    // The date label is filled some time after loading, so it is polled rather than read once.
    ASSERT_TRUE(wait_for([&] { return text(kIdDateText).toStdString() == c.first_date; }))
        << text(kIdDateText).toStdString();

    // The capture is named after the position shown.
    {
        // Each case captures into its own folder below base_; the folder is checked to exist after
        // the capture.
        const fs::path folder = base_ / (std::string(c.name) + "_captures");
        CaptureFolder setting(folder);
        const std::size_t before = control.of(trevik::dispid::zur_capture).size();
        // Read before the command, so the expected name uses the same position the capture is
        // named after.
        const trevik::PlayPosition at = dlg->Engine().Position();
        dlg->OnCommand(kIdCapture);
        const auto captures = control.of(trevik::dispid::zur_capture);
        ASSERT_EQ(captures.size(), before + 1);
        const fs::path expected =
            folder / (capture_file_name(at.year, at.month, at.day, at.hour, at.minute, at.second) + ".bmp");
        EXPECT_EQ(captures.back().text, expected.string());
        // The name starts with the case's first date and a dash, e.g.
        // ".../leap_day_midnight_four_channels_on_g_captures/2016-02-29-".
        EXPECT_EQ(captures.back().text.rfind((folder / c.first_date).string() + "-", 0), 0u)
            << captures.back().text;
        EXPECT_TRUE(fs::is_directory(folder));
        // The command reports success through a message box, which lands in the log.
        EXPECT_NE(read_log().find("Capture completed"), std::string::npos) << read_log();
    }

    // The next minute button goes on to the next ticked row, across the hour, day or year.
    const std::size_t mark = control.calls.size();
    dlg->OnCommand(kIdNextMinute);
    // Row 1 is the second ticked row; its position must match last_date and last_time to the
    // minute.
    ASSERT_TRUE(wait_for([&] { return dlg->Engine().CurrentRow() == 1; }));
    char second[32];
    const trevik::PlayPosition& q = dlg->Engine().Position();
    std::snprintf(second, sizeof second, "20%02d-%02d-%02d %02d:%02d", q.year, q.month + 1, q.day, q.hour,
                  q.minute);
    EXPECT_EQ(std::string(second), c.last_date + " " + c.last_time.substr(0, 5));
    EXPECT_TRUE(channels_play(mark));

    // The update checker hears of the first recorder card of the table.
    dlg->OnCommand(kIdUpdate);
    ASSERT_EQ(launcher_->arguments.size(), 1u);
    // A version line, then dr= with the case's letter, each line ending in a newline.
    EXPECT_EQ(launcher_->arguments[0], std::string("v=1001\ndr=") + c.letter + "\n");

    // Removing the second card changes nothing.
    if (c.second_card != 0) {
        // The mask has one bit per letter counted from A, so F is 1 << 5; removing the other
        // letter must keep the loaded card playing.
        dlg->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, 1u << (c.second_card - 'A'));
        EXPECT_EQ(dlg->CardRoot().letter, c.letter);
        EXPECT_EQ(rows(), static_cast<int>(c.ticked.size()));
        EXPECT_FALSE(dlg->Engine().Stopped());
    }

    // The card leaves the drive table: playback stops, every tile gets the blank picture, idle.
    const std::array<int, 4> blanks_before = blanks();
    // The new table keeps only the second card, or reads "none"; no device event is sent, so the
    // window has to notice the change itself, hence the polling of CardRoot.
    const std::string rest = c.second_card != 0
                                 ? std::string(1, c.second_card) + "=" + second_.string() + ",FAT32,removable"
                                 : "none";
    ::setenv("TREVIK_DRIVES", rest.c_str(), 1);
    ASSERT_TRUE(wait_for([&] { return dlg->CardRoot().empty(); }));
    EXPECT_TRUE(dlg->Engine().Stopped());
    EXPECT_FALSE(dlg->Engine().Playing());
    EXPECT_EQ(dlg->Engine().State(), trevik::kStateIdle);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(dlg->Index().recording_count(), 0);
    EXPECT_FALSE(dlg->Button(kIdPlay)->isEnabled());
    // Each of the four tiles, used by the card or not, gets at least one more blank picture.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_GT(blanks()[i], blanks_before[i]) << i;
    EXPECT_NE(read_log().find("message_box: Selected disk is removed."), std::string::npos) << read_log();

    // With the card gone the update checker gets the version only, or the second card.
    dlg->OnCommand(kIdUpdate);
    ASSERT_EQ(launcher_->arguments.size(), 2u);
    // The second start sends only the version when no recorder card is left, and the second card's
    // letter otherwise.
    EXPECT_EQ(launcher_->arguments[1], c.second_card != 0 ? std::string("v=1001\ndr=") + c.second_card + "\n"
                                                          : std::string("v=1001\n"));
}

// One recording opened from the card: its list row, its channels, and the removal of its drive.
TEST_P(LoadCards, OpenOneRecordingOfTheCard) {
    const CardCase& c = GetParam();
    // The last front-camera recording.
    fs::path file;
    // Each match overwrites file, so the order of recordings_ decides which front-camera file is
    // opened.
    for (const fs::path& r : recordings_)
        if (r.filename().string().find("F.avi") != std::string::npos)
            file = r;
    ASSERT_FALSE(file.empty());
    // The callback runs while OnOpenRecording shows the file dialog: it selects the path and
    // accepts.
    when_modal<QFileDialog>([file](QFileDialog* d) {
        d->selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog*>(d)->accept();
    });
    dlg->OnOpenRecording();
    ASSERT_EQ(rows(), 1) << read_log();
    const std::string name = file.filename().string();
    // Names start yyyymmdd_hhmmss, so characters 0–3, 4–5 and 6–7 give the date and 9–10, 11–12
    // and 13–14 the time: "20160229_235900…" shows 2016-02-29 and 23:59:00.
    EXPECT_EQ(cell(0, 1), name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2));
    EXPECT_EQ(cell(0, 2), name.substr(9, 2) + ":" + name.substr(11, 2) + ":" + name.substr(13, 2));
    EXPECT_EQ(dlg->CardRoot().letter, c.letter);
    // A single opened file records the drive it lies on, but not as a chosen card.
    EXPECT_FALSE(dlg->CardRoot().chosen_card);
    EXPECT_TRUE(channels_play(0));
    EXPECT_EQ(read_log().find("message_box"), std::string::npos) << read_log();

    // Its drive goes: the recording is unloaded as a card would be.
    ::setenv("TREVIK_DRIVES", "none", 1);
    ASSERT_TRUE(wait_for([&] { return dlg->CardRoot().empty(); }));
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(dlg->Engine().Stopped());
}

// Runs both tests above for every card case, each named by its case.
INSTANTIATE_TEST_SUITE_P(Cards, LoadCards, testing::ValuesIn(kCards),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo's card is a folder of the test table: renaming the folder while the card plays is taking
// the card out, and the viewer answers as it does for a real card.
class CardFolderRenamed : public LoadCards {};

// Runs for only two cases: the year change on E alone and the two-channel card beside F.
TEST_P(CardFolderRenamed, WhilePlayingStopsAndSaysTheCardWasRemoved) {
    const CardCase& c = GetParam();
    // OK without touching the ticks keeps the manager's default selection; the test only needs
    // some rows loaded and playing.
    when_modal<CDlgDiskMgr>([](CDlgDiskMgr* m) { m->OnOkButton(); });
    dlg->OnChooseCard();
    ASSERT_GT(rows(), 0);
    ASSERT_TRUE(dlg->Engine().Playing());
    EXPECT_TRUE(channels_play(0));
    EXPECT_EQ(read_log().find("message_box"), std::string::npos) << read_log();

    const std::array<int, 4> blanks_before = blanks();
    const fs::path taken_out = card_.string() + "-taken-out";
    // The drive table still names the folder, but its root is gone, which the window must treat as
    // the card being taken out.
    fs::rename(card_, taken_out);
    ASSERT_TRUE(wait_for([&] { return dlg->CardRoot().empty(); }));
    EXPECT_NE(read_log().find("message_box: Selected disk is removed."), std::string::npos) << read_log();
    EXPECT_TRUE(dlg->Engine().Stopped());
    EXPECT_FALSE(dlg->Engine().Playing());
    EXPECT_EQ(dlg->Engine().State(), trevik::kStateIdle);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(dlg->Index().recording_count(), 0);
    EXPECT_FALSE(dlg->Button(kIdPlay)->isEnabled());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_GT(blanks()[i], blanks_before[i]) << i;
    // Another card of the table is still there.
    if (c.second_card != 0) {
        // The second card's letter stays in the drive table while the first is gone.
        EXPECT_TRUE(plat::drive_table().find(c.second_card));
    }
    // Renamed back so that TearDown removes the folder under its own name.
    fs::rename(taken_out, card_);
}

INSTANTIATE_TEST_SUITE_P(PlayingCards, CardFolderRenamed, testing::Values(kCards[1], kCards[3]),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening one recording of each kind and camera shows its type in the list row.
struct TypeCase {
    EventType type;
    // Camera of the file opened; the card gets channel + 1 channels so that this camera's file
    // exists.
    int channel;
    // Expected text of column 3 of the list row.
    const char* text;
};

class OpenRecordingType : public testing::TestWithParam<TypeCase> {};

TEST_P(OpenRecordingType, ListRowShowsTheType) {
    const TypeCase& t = GetParam();
    // A card folder of its own per process, outside the LoadCards base, removed before writing and
    // at the end.
    const fs::path card = fs::temp_directory_path() / ("trevik_open_type_" + std::to_string(::getpid()));
    fs::remove_all(card);
    cardgen::CardSpec plan;
    plan.hours = {CardTime{2022, 12, 31, 23, 0, 0}};
    plan.minutes = {59};
    plan.types = {{59, t.type}};
    plan.channels = t.channel + 1;
    plan.seconds = 2;
    plan.width = 64;
    plan.height = 48;
    const cardgen::CardContents contents = cardgen::write_card(card, plan);
    // The path is built by hand as blackbox/yy/mm/dd/hh plus the generator's file name; the ASSERT
    // proves the generator wrote that very file.
    const fs::path file = card / "blackbox/22/12/31/23" /
                          cardgen::recording_name(CardTime{2022, 12, 31, 23, 59, 0}, t.type, t.channel);
    ASSERT_NE(std::find(contents.recordings.begin(), contents.recordings.end(), file),
              contents.recordings.end());
    ::setenv("TREVIK_DRIVES", ("E=" + card.string() + ",FAT32,removable").c_str(), 1);
    QFile::remove(QString::fromStdString(g_log.string()));
    {
        // Declared before the window inside the block, so the window is destroyed first and both
        // go before the card is removed.
        trevik::testing::FakeControl control;
        CLumeoDlg dlg;
        dlg.Player()->AttachControl(plat::ComPtr<plat::IDispatch>(&control));
        dlg.show();
        when_modal<QFileDialog>([file](QFileDialog* d) {
            d->selectFile(QString::fromStdString(file.string()));
            static_cast<QDialog*>(d)->accept();
        });
        dlg.OnOpenRecording();
        ASSERT_EQ(dlg.List()->GetItemCount(), 1) << read_log();
        EXPECT_EQ(dlg.List()->GetItemText(0, 1).toStdString(), "2022-12-31");
        EXPECT_EQ(dlg.List()->GetItemText(0, 2).toStdString(), "23:59:00");
        EXPECT_EQ(dlg.List()->GetItemText(0, 3).toStdString(), t.text);
        EXPECT_TRUE(dlg.Engine().Playing());
        EXPECT_EQ(read_log().find("message_box"), std::string::npos) << read_log();
    }
    ::unsetenv("TREVIK_DRIVES");
    fs::remove_all(card);
}

// Covers each of the six event types, spread over cameras 0 to 3.
INSTANTIATE_TEST_SUITE_P(Kinds, OpenRecordingType,
                         testing::Values(TypeCase{EventType::DrivingNormal, 0, "Driving normal"},
                                         TypeCase{EventType::DrivingMotion, 2, "Driving motion"},
                                         TypeCase{EventType::DrivingShock, 3, "Driving shock"},
                                         TypeCase{EventType::ParkingNormal, 1, "Parking normal"},
                                         TypeCase{EventType::ParkingMotion, 0, "Parking motion"},
                                         TypeCase{EventType::ParkingShock, 1, "Parking shock"}),
                         [](const auto& info) {
                             // Joins the type's letters and the camera's letter, so each case gets
                             // its own name.
                             return cardgen::type_letters(info.param.type) +
                                    std::string(1, cardgen::channel_letter(info.param.channel));
                         });

} // namespace

// Own entry point: the web map needs its QApplication created before and destroyed after every
// window, inside main.
int main(int argc, char** argv) {
    // Defaults come first; the log path then goes into TREVIK_TEST_LOG before any window can show
    // a message box.
    trevik_test::set_test_environment_defaults();
    g_log = fs::temp_directory_path() / ("trevik_load_cards_log_" + std::to_string(::getpid()) + ".txt");
    ::setenv("TREVIK_TEST_LOG", g_log.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    // Qt requires this attribute to be set before the QApplication is built.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The application is created before RUN_ALL_TESTS and destroyed after it, so every window of
    // every test is made and destroyed while it exists.
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // The log is removed after the last test; each test has already deleted its own copy at SetUp.
    std::remove(g_log.c_str());
    return result;
}
