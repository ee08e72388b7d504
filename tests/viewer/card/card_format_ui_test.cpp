// The card manager's format and check pages over test drives whose device is a FAT32 image file:
// the options dialog's facts, the format keeping the recorder's configuration, failure, the close
// guard, and the check page's output, with fake and real dosfstools behind them.
#include "card_check.h"
#include "card_format.h"
#include "card_ui_support.h"
#include "child_process.h"
#include "colored_list_ctrl.h"
#include "dlg_calendar.h"
#include "dlg_disk_mgr.h"
#include "dlg_format.h"
#include "dlg_format_option.h"
#include "format_call.h"
#include "page_chk_disk.h"
#include "page_play_list.h"
#include "tests/support/box_answerer.h"
#include "viewer/dlg_progress.h"
#include "viewer/language.h"
#include "white_tab_ctrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Stands in for the volume formatter. Format records each request under the mutex, sets started,
// reports 50 once a progress callback is given, then spins while hold is true, so a test can keep
// a format running as long as it needs. On failure it hands back error_text and written; on
// success only formatted is set.
class FakeFormatter : public card::VolumeFormatter {
public:
    card::FormatResult Format(const card::FormatRequest& request,
                              const std::function<void(int)>& progress) override {
        {
            // The tests read requests from the GUI thread while Format may run on the dialog's
            // worker, so every push and read of the list goes through this lock.
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        // Set only after the request is recorded, so a test that waits on started can then read
        // requests[0].
        started = true;
        if (progress)
            progress(50);
        // A test that sets hold before OnStart gets a format that stays running, which the close
        // guard tests need; clearing hold lets Format return.
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        card::FormatResult done;
        done.formatted = result;
        // written and format_error are filled only on failure; a successful result keeps written
        // at its default.
        if (!result) {
            done.format_error = error_text;
            done.written = written;
        }
        return done;
    }
    // Every label write succeeds, so no test here reaches a label failure.
    bool SetLabel(const card::FormatRequest&, std::string*) override { return true; }

    // A test sets this to signatures_wiped to make a failure report that the card was already
    // written to.
    card::CardWrite written = card::CardWrite::nothing; // what a failure had written to the card
    std::mutex mutex;
    std::vector<card::FormatRequest> requests;
    std::atomic<bool> started{false};
    std::atomic<bool> hold{false};
    // false turns every later Format call into a failure; tests switch it between runs on the same
    // dialog.
    bool result = true;
    std::string error_text = "refused by the test";
};

// Stands in for the volume checker. Check records the request, reports 30, hands each line of
// lines to the page after trim_check_line, then spins while hold is true and always reports
// success.
class FakeChecker : public card::VolumeChecker {
public:
    bool Check(const card::CheckRequest& request, const std::function<void(int)>& progress,
               const std::function<void(const std::string&)>& line) override {
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        started = true;
        // Called without a null check, unlike the formatter's progress, so the page must always
        // pass a progress callback.
        progress(30);
        // Lines are trimmed here but not split on newline characters, so a text holding a newline
        // reaches the page as one line and the page must split it.
        for (const std::string& l : lines)
            line(card::trim_check_line(l));
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    std::mutex mutex;
    std::vector<card::CheckRequest> requests;
    std::vector<std::string> lines;
    std::atomic<bool> started{false};
    std::atomic<bool> hold{false};
};

// Reads the whole file as bytes; a file that does not exist reads as an empty string, since the
// stream then yields nothing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    // Parent folders are made first, so a test can write a deep path such as blackbox/.../x.avi in
    // one call.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Lists every file and folder under root as a path relative to root, sorted, so two trees compare
// equal whatever order the file system returns them in.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The dialogs name each control by the decimal text of its id, so the lookup is by that name. A
// missing control fails the test with the id in the message, but the test still goes on.
template <class W> W* control(QWidget* parent, int id) {
    W* w = parent->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// Fixture for every test in this file: a per-process folder holds the card's folder, a 2200 MB
// image file used as the card's device, and the user's data folder.
class CardFormatUi : public testing::Test {
protected:
    // The language file is installed once for the suite; the expected message texts below depend
    // on it.
    static void SetUpTestSuite() { ASSERT_TRUE(card_test::install_language_file()); }

    void SetUp() override {
        // The process id keeps two test processes from sharing a folder; remove_all first clears
        // anything an earlier run with the same id left behind.
        base_ = fs::temp_directory_path() / ("trevik_card_format_" + std::to_string(::getpid()));
        fs::remove_all(base_);
        card_ = base_ / "card";
        fs::create_directories(card_);
        image_ = base_ / "card.img";
        std::ofstream(image_, std::ios::binary).close();
        // 2200 * 1024 * 1024 = 2306867200 bytes, which is about 2.15 GB when counted in units of
        // 1024 MB; the RAW card test expects the dialog to show this as "2.1 GB".
        fs::resize_file(image_, 2200ull * 1024 * 1024); // sparse; FAT32 with 32 KB clusters fits
        // The card's settings are kept in the user's data folder during a format: this one.
        ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
        ::setenv("TREVIK_DRIVES",
                 ("E=" + card_.string() + ",FAT32,removable,device:" + image_.string() +
                  ";F=" + (base_ / "other").string() + ",exFAT,removable")
                     .c_str(),
                 1);
    }
    // Both variables are removed so that a later test starts from its own SetUp and not from
    // values set here.
    void TearDown() override {
        ::unsetenv("TREVIK_DRIVES");
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(base_);
    }

    // Every regular file anywhere under the user's data folder. A copy of setup.ini kept during a
    // format lands there, so the tests count these files to see whether a copy was left; no folder
    // means no copies.
    std::vector<fs::path> SettingsCopies() const {
        std::vector<fs::path> copies;
        if (fs::exists(base_ / "data"))
            for (const auto& e : fs::recursive_directory_iterator(base_ / "data"))
                if (e.is_regular_file())
                    copies.push_back(e.path());
        return copies;
    }

    fs::path base_, card_, image_;
};

} // namespace

// Checks what the options dialog shows for E: before anything runs: the drive in the title, FAT32
// with a new cluster size of 32 KB, the label field (at most 10 characters), quick format ticked,
// and the dialog's fixed size and Start button position.
TEST_F(CardFormatUi, OptionsDialogShowsTheCardAndItsDefaults) {
    auto formatter = std::make_shared<FakeFormatter>();
    CDlgFormatOption dlg("E:", nullptr, formatter);
    EXPECT_EQ(dlg.windowTitle(), "Format E:");
    EXPECT_EQ(control<QLineEdit>(&dlg, CDlgFormatOption::kFileSystemId)->text(), "FAT32");
    EXPECT_EQ(control<QLineEdit>(&dlg, CDlgFormatOption::kClusterNewId)->text(), "32 KB");
    EXPECT_TRUE(control<QLineEdit>(&dlg, CDlgFormatOption::kCapacityId)->text().endsWith(" GB"));
    EXPECT_TRUE(control<QLineEdit>(&dlg, CDlgFormatOption::kClusterNowId)->text().endsWith(" KB"));
    EXPECT_EQ(control<QLineEdit>(&dlg, CDlgFormatOption::kLabelId)->text(), "TARSEL");
    EXPECT_EQ(control<QLineEdit>(&dlg, CDlgFormatOption::kLabelId)->maxLength(), 10);
    EXPECT_TRUE(control<QCheckBox>(&dlg, CDlgFormatOption::kQuickId)->isChecked());
    EXPECT_EQ(dlg.size(), QSize(375, 353));
    EXPECT_EQ(control<QPushButton>(&dlg, CDlgFormatOption::kStartId)->geometry(), QRect(210, 323, 75, 23));
}

// A successful format must leave only the blackbox folder (now empty) and setup/setup.ini, with
// setup.ini back byte for byte; notes.txt and the recording are gone.
TEST_F(CardFormatUi, FormatKeepsTheConfigurationAndLeavesBlackboxAndSetup) {
    std::string body;
    // Each repetition adds 27 bytes, so the loop stops after 93 of them at 2511 bytes and the
    // resize cuts the body to 2500, mid-line. The test then checks that a setup.ini that does not
    // end on a line break comes back unchanged.
    while (body.size() < 2500)
        body += "[SYSTEM]\r\nVERSION=1020304\r\n";
    body.resize(2500);
    write_file(card_ / "setup" / "setup.ini", body);
    write_file(card_ / "blackbox" / "2014" / "03" / "15" / "09" / "x.avi", "recording");
    write_file(card_ / "notes.txt", "x");

    auto formatter = std::make_shared<FakeFormatter>();
    CDlgFormatOption dlg("E:", nullptr, formatter);
    // Ten characters are typed, and the request below expects only the first nine of them.
    control<QLineEdit>(&dlg, CDlgFormatOption::kLabelId)->setText("ABCDEFGHIJ");
    dlg.show();
    // The answerer is created before OnStart so that it records the warning and the completion
    // message; by default it accepts the warning.
    BoxAnswerer answers;
    dlg.OnStart();
    // Waits until both messages are recorded and the run has ended.
    ASSERT_TRUE(wait_for([&] { return answers.texts.size() >= 2 && !dlg.Running(); }));
    EXPECT_EQ(
        answers.texts[0],
        "Warning: All data will be deleted after format.\nSelect \"OK\" for disk format or \"CANCEL\".");
    EXPECT_EQ(answers.texts[1], "Format completed.");
    ASSERT_EQ(formatter->requests.size(), 1u);
    EXPECT_EQ(formatter->requests[0].device, image_);
    EXPECT_EQ(formatter->requests[0].label, "ABCDEFGHI");
    EXPECT_TRUE(formatter->requests[0].quick);
    EXPECT_FALSE(formatter->requests[0].mounted); // a test drive is no mounted volume
    // A finished format leaves the bar at 100 and Start enabled again.
    EXPECT_EQ(control<QProgressBar>(&dlg, CDlgFormatOption::kProgressId)->value(), 100);
    EXPECT_TRUE(control<QPushButton>(&dlg, CDlgFormatOption::kStartId)->isEnabled());
    EXPECT_EQ(tree(card_), (std::vector<std::string>{"blackbox", "setup", "setup/setup.ini"}));
    EXPECT_EQ(read_file(card_ / "setup" / "setup.ini"), body);
}

// Runs the real dosfstools formatter on the image, so it is skipped when mkfs.fat or fatlabel
// cannot be found.
TEST_F(CardFormatUi, RealFormatOfTheImageWritesTheDefaultConfiguration) {
    if (card::find_program("mkfs.fat").empty() || card::find_program("fatlabel").empty())
        GTEST_SKIP() << "dosfstools missing";
    write_file(card_ / "blackbox" / "old.avi", "x");
    CDlgFormatOption dlg("E:", nullptr, std::make_shared<card::FatToolFormatter>());
    dlg.show();
    BoxAnswerer answers;
    dlg.OnStart();
    ASSERT_TRUE(wait_for([&] { return answers.texts.size() >= 2 && !dlg.Running(); }));
    EXPECT_EQ(answers.texts.back(), "Format completed.");
    EXPECT_EQ(tree(card_), (std::vector<std::string>{"blackbox", "setup", "setup/setup.ini"}));
    // There was no setup.ini before, so this is the configuration written after the format; its
    // size is what the test pins down.
    EXPECT_EQ(read_file(card_ / "setup" / "setup.ini").size(), 1729u);
    std::vector<std::string> lines;
    // fatlabel's last output line, once trimmed, must be the default label from the options
    // dialog.
    card::run_program({card::find_program("fatlabel").string(), image_.string()}, &lines, nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(card::trim_check_line(lines.back()), "TARSEL");
}

// The card's tree is taken first so that the test can prove a failed format removed and changed
// nothing on it.
TEST_F(CardFormatUi, FailedFormatSaysWhyReturnsTheBarToZeroAndDeletesNothing) {
    write_file(card_ / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=1\r\n");
    write_file(card_ / "blackbox" / "14" / "03" / "15" / "09" / "20140315_090000_DNF.avi", "recording");
    write_file(card_ / "notes.txt", "x");
    const std::vector<std::string> before = tree(card_);
    auto formatter = std::make_shared<FakeFormatter>();
    // Every Format call on this formatter now fails with error_text and nothing written.
    formatter->result = false;
    CDlgFormatOption dlg("E:", nullptr, formatter);
    dlg.show();
    BoxAnswerer answers;
    dlg.OnStart();
    ASSERT_TRUE(wait_for([&] { return formatter->started && !dlg.Running() && answers.texts.size() >= 2; }));
    // Nothing more may come.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(answers.texts.size(), 2) << answers.texts.join("|").toStdString();
    // The reason is shown with its first letter capitalised and a full stop added, between a fixed
    // first line and a last line saying nothing was deleted.
    EXPECT_EQ(answers.texts[1],
              "The card could not be formatted.\nRefused by the test.\nNothing on the card was deleted.");
    // After a failure the bar goes back to 0, not 100.
    EXPECT_EQ(control<QProgressBar>(&dlg, CDlgFormatOption::kProgressId)->value(), 0);
    EXPECT_TRUE(control<QPushButton>(&dlg, CDlgFormatOption::kStartId)->isEnabled());
    EXPECT_EQ(tree(card_), before);
    EXPECT_EQ(read_file(card_ / "setup" / "setup.ini"), "[SYSTEM]\r\nVERSION=1\r\n");
    EXPECT_EQ(read_file(card_ / "notes.txt"), "x");

    // A tool's own error line keeps the tool's name as it is spelt.
    formatter->error_text = "mkfs.fat: unable to open /dev/sdz1: Read-only file system";
    // The same dialog is started again, so the old texts are cleared first and the indexes below
    // refer to this run only.
    answers.texts.clear();
    dlg.OnStart();
    ASSERT_TRUE(wait_for([&] { return !dlg.Running() && answers.texts.size() >= 2; }));
    EXPECT_EQ(answers.texts[1],
              "The card could not be formatted.\nmkfs.fat: unable to open /dev/sdz1: Read-only "
              "file system.\nNothing on the card was deleted.");
    EXPECT_EQ(tree(card_), before);
}

// A format that failed after it had written to the card says so, and that formatting again helps;
// the card's settings stay in the user's data folder and the message names the file. A failure
// that wrote nothing leaves no copy behind; a format that worked puts the settings back and
// removes the copy.
TEST_F(CardFormatUi, FailureAfterWritingSaysTheCardMayBeUnreadableAndWhereItsSettingsAre) {
    write_file(card_ / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=7\r\n");
    auto formatter = std::make_shared<FakeFormatter>();
    formatter->result = false;
    formatter->error_text = "mkfs.vfat: Label can be no longer than 11 characters";
    // The failure now claims the card's signatures were already wiped, which must change the
    // message and keep the settings copy in place.
    formatter->written = card::CardWrite::signatures_wiped;
    CDlgFormatOption dlg("E:", nullptr, formatter);
    dlg.show();
    BoxAnswerer answers;
    dlg.OnStart();
    ASSERT_TRUE(wait_for([&] { return !dlg.Running() && answers.texts.size() >= 2; }));
    const std::vector<fs::path> copies = SettingsCopies();
    // Exactly one copy of setup.ini must be in the user's data folder, holding the card's bytes
    // unchanged.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), "[SYSTEM]\r\nVERSION=7\r\n");
    // The folder holding the copy must be readable and writable by its owner only (owner_all, that
    // is rwx------).
    EXPECT_EQ(fs::status(copies[0].parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(
        answers.texts[1].toStdString(),
        "The card could not be formatted.\nmkfs.vfat: Label can be no longer than 11 characters.\nBefore the "
        "failure, the disk service had already wiped the card's file-system signatures: the card may no "
        "longer be readable. Formatting it again makes it usable.\nThe card's settings (setup.ini) were "
        "kept in " +
            copies[0].string() + ".");
    // The copy is removed here so that the checks after the next two runs count only files those
    // runs leave.
    fs::remove(copies[0]);

    // A failure that wrote nothing must not leave a copy behind, and its message keeps the
    // "Nothing on the card was deleted." ending.
    formatter->written = card::CardWrite::nothing;
    answers.texts.clear();
    dlg.OnStart();
    ASSERT_TRUE(wait_for([&] { return !dlg.Running() && answers.texts.size() >= 2; }));
    EXPECT_TRUE(answers.texts[1].endsWith("Nothing on the card was deleted."))
        << answers.texts[1].toStdString();
    EXPECT_TRUE(SettingsCopies().empty());

    // A successful run must put the same settings back on the card and leave no copy.
    formatter->result = true;
    answers.texts.clear();
    dlg.OnStart();
    ASSERT_TRUE(wait_for([&] { return !dlg.Running() && answers.texts.size() >= 2; }));
    EXPECT_EQ(answers.texts[1], "Format completed.");
    EXPECT_EQ(read_file(card_ / "setup" / "setup.ini"), "[SYSTEM]\r\nVERSION=7\r\n");
    EXPECT_TRUE(SettingsCopies().empty());
}

// Settings that cannot be kept outside the card stop the format before it touches anything.
TEST_F(CardFormatUi, SettingsThatCannotBeKeptStopTheFormat) {
    write_file(card_ / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=7\r\n");
    // A plain file now sits where the user's data folder would be, so no folder for the settings
    // copy can be made under it.
    write_file(base_ / "data", "a file where the data folder should be");
    auto formatter = std::make_shared<FakeFormatter>();
    CDlgFormatOption dlg("E:", nullptr, formatter);
    dlg.show();
    BoxAnswerer answers;
    dlg.OnStart();
    ASSERT_TRUE(wait_for([&] { return !dlg.Running() && answers.texts.size() >= 2; }));
    EXPECT_TRUE(
        answers.texts[1].startsWith("The card could not be formatted: its settings (setup.ini) could not "
                                    "be kept outside the card first."))
        << answers.texts[1].toStdString();
    EXPECT_TRUE(answers.texts[1].endsWith("Nothing on the card was changed."))
        << answers.texts[1].toStdString();
    // The formatter was never called, so the card could not have been touched.
    EXPECT_TRUE(formatter->requests.empty());
    EXPECT_EQ(read_file(card_ / "setup" / "setup.ini"), "[SYSTEM]\r\nVERSION=7\r\n");
}

// Each label is refused by OnStart itself: the message comes before OnStart returns, so no wait is
// needed, and no format starts. The quoted label (shown) can be shorter than what was typed
// (typed).
TEST_F(CardFormatUi, LabelNoCodePageHoldsIsRefusedBeforeAnythingIsTouched) {
    write_file(card_ / "notes.txt", "x");
    auto formatter = std::make_shared<FakeFormatter>();
    CDlgFormatOption dlg("E:", nullptr, formatter);
    dlg.show();
    const struct {
        QString typed;
        QString shown;
        const char* reason;
    } cases[] = {
        {QString::fromUtf8("caf\u00e9\ud55c"), QString::fromUtf8("caf\u00e9\ud55c"), "code page"},
        {"A:B", "A:B", "character :"},
        {QString::fromUtf8("\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"),
         QString::fromUtf8("\u0e20\u0e32\u0e29\u0e32\u0e44"), "code page"},
        // Emoji: the cut keeps no half of one, and the reason is not a character never typed.
        {QString::fromUtf8("\U0001F697\uCE74\uB4DC\U0001F600\U0001F600"),
         QString::fromUtf8("\U0001F697\uCE74\uB4DC"), "code page"},
    };
    for (const auto& c : cases) {
        control<QLineEdit>(&dlg, CDlgFormatOption::kLabelId)->setText(c.typed);
        // A fresh answerer for each case, so texts holds only that case's message.
        BoxAnswerer answers;
        dlg.OnStart();
        // Exactly one message, the refusal; no warning question follows it.
        ASSERT_EQ(answers.texts.size(), 1) << c.typed.toStdString();
        EXPECT_TRUE(
            answers.texts[0].startsWith("The label \"" + c.shown + "\" cannot be written to the card."))
            << answers.texts[0].toStdString();
        EXPECT_TRUE(answers.texts[0].endsWith("Nothing on the card was changed."));
        EXPECT_TRUE(answers.texts[0].contains(c.reason)) << answers.texts[0].toStdString();
        EXPECT_FALSE(dlg.Running());
        // The bar stayed below 1, so the format never began.
        EXPECT_LT(control<QProgressBar>(&dlg, CDlgFormatOption::kProgressId)->value(), 1); // never started
    }
    EXPECT_TRUE(formatter->requests.empty());
    EXPECT_EQ(read_file(card_ / "notes.txt"), "x");
}

// Labels with non-ASCII characters, and one beginning with a dash, must reach the formatter as
// typed and format without error.
TEST_F(CardFormatUi, LabelsBeyondAsciiReachTheFormatter) {
    for (const QString& label :
         {QString::fromUtf8("caf\u00e9"), QString::fromUtf8("\ud55c\uae00\uce74\ub4dc"), QString("-n")}) {
        // A new formatter and dialog for each label, so requests[0] always holds the label from
        // this pass.
        auto formatter = std::make_shared<FakeFormatter>();
        CDlgFormatOption dlg("E:", nullptr, formatter);
        control<QLineEdit>(&dlg, CDlgFormatOption::kLabelId)->setText(label);
        dlg.show();
        BoxAnswerer answers;
        dlg.OnStart();
        ASSERT_TRUE(wait_for([&] { return answers.texts.size() >= 2 && !dlg.Running(); }));
        EXPECT_EQ(answers.texts[1], "Format completed.");
        ASSERT_EQ(formatter->requests.size(), 1u);
        // The request's label is compared after conversion back from its std::string form, so any
        // change made on the way would show here.
        EXPECT_EQ(QString::fromStdString(formatter->requests[0].label), label);
    }
}

TEST_F(CardFormatUi, CancelledWarningFormatsNothing) {
    write_file(card_ / "blackbox" / "x.avi", "x");
    auto formatter = std::make_shared<FakeFormatter>();
    CDlgFormatOption dlg("E:", nullptr, formatter);
    dlg.show();
    // This answerer answers the warning with Cancel.
    BoxAnswerer answers(QMessageBox::Cancel);
    dlg.OnStart();
    ASSERT_TRUE(wait_for([&] { return !answers.texts.empty() && !dlg.Running(); }));
    // Only the warning was recorded: a cancel brings no further message.
    EXPECT_EQ(answers.texts.size(), 1);
    // Ready for another start.
    EXPECT_TRUE(control<QPushButton>(&dlg, CDlgFormatOption::kStartId)->isEnabled());
    EXPECT_TRUE(formatter->requests.empty());
    EXPECT_TRUE(fs::exists(card_ / "blackbox" / "x.avi"));
}

namespace {

// A disk service that mounts a card that nothing mounted on a folder standing for it, and keeps the
// caller waiting until the test lets it go (as polkit does while it asks for a password).
class SlowMountFormatter : public FakeFormatter {
public:
    // folder_ is the folder the card is "mounted" on, and Format reports it as mounted_at.
    explicit SlowMountFormatter(fs::path folder) : folder_(std::move(folder)) {}
    // Sets mounting, then blocks until the test clears hold_mount (true from the start), so the
    // caller is kept waiting inside MountCard for as long as the test wants.
    std::optional<card::CardMount> MountCard(const card::FormatRequest&, std::string*) override {
        mounting = true;
        while (hold_mount)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return card::CardMount{folder_, true};
    }
    bool ReleaseCard(const card::FormatRequest&, std::string*) override {
        // Counted so that a test can check the card was released exactly once.
        ++released;
        return true;
    }
    card::FormatResult Format(const card::FormatRequest& request,
                              const std::function<void(int)>& progress) override {
        // The base class records the request and builds the result; only the mount folder is added
        // to it.
        card::FormatResult done = FakeFormatter::Format(request, progress);
        done.mounted_at = folder_;
        return done;
    }
    std::atomic<bool> mounting{false};
    std::atomic<bool> hold_mount{true};
    std::atomic<int> released{0};

private:
    fs::path folder_;
};

} // namespace

// While the card is mounted to read its settings, the window is the user's: Start has returned,
// the bar runs, a Close is answered; the question comes once the card is mounted, and its settings
// are kept.
TEST_F(CardFormatUi, TheMountThatReadsTheSettingsLeavesTheWindowFree) {
    // Settings on the card's folder; the drive entry below gives E: no folder, so the dialog has
    // to mount the card to reach them.
    write_file(card_ / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=7\r\n");
    ::setenv("TREVIK_DRIVES", ("E=,FAT32,removable,device:" + image_.string()).c_str(), 1);
    auto formatter = std::make_shared<SlowMountFormatter>(card_);
    CDlgFormatOption dlg("E:", nullptr, formatter);
    dlg.show();
    BoxAnswerer answers;
    dlg.OnStart();
    // The wait ends while the worker is still blocked in MountCard, so the checks below see the
    // window during the mount.
    ASSERT_TRUE(wait_for([&] { return formatter->mounting.load(); }));
    EXPECT_TRUE(answers.texts.empty());
    // Nothing has been asked yet, yet the run counts as started: the bar is in Qt's busy mode
    // (maximum 0) and Start is disabled.
    EXPECT_TRUE(dlg.Running());
    EXPECT_EQ(control<QProgressBar>(&dlg, CDlgFormatOption::kProgressId)->maximum(), 0); // running
    EXPECT_FALSE(control<QPushButton>(&dlg, CDlgFormatOption::kStartId)->isEnabled());
    // Close during the mount is answered with "Formatting." and does not close the dialog.
    control<QPushButton>(&dlg, CDlgFormatOption::kCloseId)->click();
    ASSERT_TRUE(wait_for([&] { return !answers.texts.empty(); }));
    EXPECT_EQ(answers.texts[0], "Formatting.");
    // Releasing the mount lets the warning, and then the format and its completion, follow in
    // order after the close message.
    formatter->hold_mount = false;
    ASSERT_TRUE(wait_for([&] { return answers.texts.size() >= 3 && !dlg.Running(); }));
    EXPECT_TRUE(answers.texts[1].startsWith("Warning: All data will be deleted after format."));
    EXPECT_EQ(answers.texts[2], "Format completed.");
    EXPECT_EQ(read_file(card_ / "setup" / "setup.ini"), "[SYSTEM]\r\nVERSION=7\r\n");
    // The settings are back on the card and no copy was left in the user's data folder.
    EXPECT_TRUE(SettingsCopies().empty());
}

// The page closed while its worker mounts the card to read the settings: the card the worker
// mounted is released once, whether the page's queued call for it was served before it went or not.
TEST_F(CardFormatUi, ThePageClosedWhileTheCardIsMountedToBeReadReleasesIt) {
    ::setenv("TREVIK_DRIVES", ("E=,FAT32,removable,device:" + image_.string()).c_str(), 1);
    // The mount ends at several moments of the page's going.
    for (const int delay_ms : {0, 5, 20, 60}) {
        // Each pass is labelled with its delay, so a failure shows which timing broke.
        SCOPED_TRACE(delay_ms);
        auto formatter = std::make_shared<SlowMountFormatter>(card_);
        auto dlg = std::make_unique<CDlgFormatOption>("E:", nullptr, formatter);
        dlg->show();
        dlg->OnStart();
        ASSERT_TRUE(wait_for([&] { return formatter->mounting.load(); }));
        // A second thread ends the mount after the delay while the main thread destroys the
        // dialog, so the mount ends before, during or after the dialog goes.
        std::thread let_go([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            formatter->hold_mount = false;
        });
        // Destroying the dialog mid-mount must release the mounted card exactly once and must
        // never start a format.
        dlg.reset();
        // Joined before the checks and before the loop moves on, since the thread refers to this
        // pass's formatter.
        let_go.join();
        EXPECT_EQ(formatter->released.load(), 1);
        EXPECT_TRUE(formatter->requests.empty());
    }
}

TEST_F(CardFormatUi, ClosingWhileFormattingIsRefused) {
    auto formatter = std::make_shared<FakeFormatter>();
    // The format is held inside Format until the test clears hold.
    formatter->hold = true;
    CDlgFormatOption dlg("E:", nullptr, formatter);
    dlg.show();
    {
        BoxAnswerer answers;
        dlg.OnStart();
        ASSERT_TRUE(wait_for([&] { return formatter->started.load(); }));
        EXPECT_FALSE(control<QPushButton>(&dlg, CDlgFormatOption::kStartId)->isEnabled());
        control<QPushButton>(&dlg, CDlgFormatOption::kCloseId)->click();
        // texts[0] is the warning; texts[1] must be the refusal to close.
        ASSERT_TRUE(wait_for([&] { return answers.texts.size() >= 2; }));
        EXPECT_EQ(answers.texts[1], "Formatting.");
        EXPECT_TRUE(dlg.isVisible());
        formatter->hold = false;
        // The third text is the message at the end of the format.
        ASSERT_TRUE(wait_for([&] { return !dlg.Running() && answers.texts.size() >= 3; }));
    }
    // With no format running, Close now closes the dialog.
    control<QPushButton>(&dlg, CDlgFormatOption::kCloseId)->click();
    EXPECT_FALSE(dlg.isVisible());
}

// Three drives: E and G are FAT32 and F is exFAT, so the page lists only E and G, in that order.
TEST_F(CardFormatUi, FormatPageListsFat32DrivesAndRemembersTheFormattedOne) {
    ::setenv("TREVIK_DRIVES",
             ("E=" + card_.string() + ",FAT32,removable;F=/tmp,exFAT,removable;G=" + base_.string() +
              ",FAT32,removable")
                 .c_str(),
             1);
    CDlgFormat page;
    EXPECT_EQ(page.DriveCount(), 2);
    EXPECT_EQ(page.DriveLetters(), "EG");
    EXPECT_EQ(page.DriveBox()->itemText(1), "G:");
    QString opened;
    // The hook takes the place of showing the options dialog and captures the drive the dialog was
    // opened for.
    page.run_option_dialog = [&](CDlgFormatOption& option) { opened = option.DriveText(); };
    page.DriveBox()->setCurrentIndex(1);
    page.OnStartFormat();
    EXPECT_EQ(opened, "G:");
    // The page remembers the drive that was handed to the options dialog.
    EXPECT_EQ(page.FormattedDrive(), "G:");
}

// With only an exFAT drive the card manager shows the message from the language file and exec
// returns Rejected without staying open.
TEST_F(CardFormatUi, CardManagerWithoutFat32DriveSaysSoAndCloses) {
    ::setenv("TREVIK_DRIVES", ("F=" + card_.string() + ",exFAT,removable").c_str(), 1);
    CDlgDiskMgr dlg(nullptr);
    BoxAnswerer answers;
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    ASSERT_GE(answers.texts.size(), 1);
    EXPECT_EQ(answers.texts[0].toStdString(), language_text("IDS_CAPTION_DISK_SD_FAIL_NONMICRO"));
    // Start without a drive says the same.
    CDlgFormat page;
    page.OnStartFormat();
    EXPECT_EQ(answers.texts.back(), answers.texts[0]);
}

// A wiped card (no file system: Windows shows RAW) is the only drive: the card manager stays open,
// the play list says the card holds no recordings, the check page that there is nothing to check,
// and the format page offers it and formats it through the program's own formatter.
TEST_F(CardFormatUi, CardManagerWithOnlyARawCardOffersItOnTheFormatPage) {
    // Uses the real formatter and checker tools, so it is skipped when they are missing.
    if (card::find_program("mkfs.fat").empty() || card::find_program("fsck.fat").empty())
        GTEST_SKIP() << "dosfstools missing";
    ::setenv("TREVIK_DRIVES", ("E=,removable,device:" + image_.string()).c_str(), 1);
    CDlgDiskMgr dlg(nullptr);
    dlg.show();
    BoxAnswerer answers;
    // The event loop runs for 300 ms so that any message the manager would show on opening is
    // recorded before the check that none came.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
    ASSERT_TRUE(dlg.isVisible());

    CPagePlayList* list = dlg.PlayListPage();
    // The play list finds no drive and shows a note about the RAW card instead of an empty list.
    EXPECT_EQ(list->SelectedDriveText(), "Drive not found.");
    EXPECT_EQ(list->List()->GetItemCount(), 0);
    EXPECT_TRUE(list->Note()->isVisible());
    EXPECT_EQ(list->Note()->text(), "The card in E: has no file system (RAW): it holds no recordings. "
                                    "Formatting it on the format tab makes it usable.");

    dlg.TabStrip()->setCurrentIndex(CDlgDiskMgr::kCheckTab);
    auto checker = std::make_shared<FakeChecker>();
    dlg.CheckPage()->SetChecker(checker);
    ASSERT_EQ(dlg.CheckPage()->DriveBox()->count(), 1);
    EXPECT_EQ(dlg.CheckPage()->DriveBox()->itemText(0), "E: (RAW)");
    // On a RAW card Start does not reach the checker; the page writes two lines of its own, and no
    // message box is shown.
    dlg.CheckPage()->OnStartCheck();
    EXPECT_FALSE(checker->started);
    ASSERT_EQ(dlg.CheckPage()->Output()->count(), 2);
    EXPECT_EQ(dlg.CheckPage()->Output()->item(0)->text(),
              "The card in E: has no file system to check (RAW): it holds no recordings.");
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();

    dlg.TabStrip()->setCurrentIndex(CDlgDiskMgr::kFormatTab);
    CDlgFormat* page = dlg.FormatPage();
    ASSERT_EQ(page->DriveCount(), 1);
    EXPECT_EQ(page->DriveLetters(), "E");
    EXPECT_EQ(page->DriveBox()->itemText(0), "E: (RAW)");
    bool opened = false;
    // The hook runs the whole format inside the options dialog and waits for it to end, so
    // FormattedDrive and the messages can be checked after the click. An ASSERT failing inside it
    // leaves only the hook.
    page->run_option_dialog = [&](CDlgFormatOption& option) {
        opened = true;
        EXPECT_EQ(option.windowTitle(), "Format E:");
        EXPECT_EQ(control<QLineEdit>(&option, CDlgFormatOption::kFileSystemId)->text(), "RAW");
        // The image is 2200 MB, about 2.15 GB in units of 1024 MB, shown as "2.1 GB"; no current
        // cluster size is shown, since there is no file system.
        EXPECT_EQ(control<QLineEdit>(&option, CDlgFormatOption::kCapacityId)->text(), "2.1 GB");
        EXPECT_EQ(control<QLineEdit>(&option, CDlgFormatOption::kClusterNowId)->text(), "");
        EXPECT_EQ(control<QLineEdit>(&option, CDlgFormatOption::kClusterNewId)->text(), "32 KB");
        EXPECT_TRUE(control<QCheckBox>(&option, CDlgFormatOption::kQuickId)->isChecked());
        option.show();
        option.OnStart();
        ASSERT_TRUE(wait_for([&] { return !option.Running() && answers.texts.size() >= 2; }));
    };
    // No formatter is given to the page here, so the real formatter runs on the image.
    control<QPushButton>(page, CDlgFormat::kStartId)->click();
    ASSERT_TRUE(opened);
    EXPECT_EQ(page->FormattedDrive(), "E:");
    ASSERT_GE(answers.texts.size(), 2);
    EXPECT_EQ(
        answers.texts[0],
        "Warning: All data will be deleted after format.\nSelect \"OK\" for disk format or \"CANCEL\".");
    // The test table cannot mount the new volume: the message says that the card was formatted.
    EXPECT_TRUE(answers.texts[1].startsWith("The card was formatted")) << answers.texts[1].toStdString();
    std::vector<std::string> lines;
    // fsck.fat with -n only reads, and exit code 0 means the image now holds a clean FAT file
    // system.
    EXPECT_EQ(
        card::run_program({card::find_program("fsck.fat").string(), "-n", image_.string()}, &lines, nullptr),
        0);
    // A RAW card has no settings to keep, so no copy is left.
    EXPECT_TRUE(SettingsCopies().empty());
}

TEST_F(CardFormatUi, CheckPageHandsTheChoicesOverAndListsOnlyTheLastCheck) {
    auto checker = std::make_shared<FakeChecker>();
    CPageChkDisk page;
    page.SetChecker(checker);
    // The defaults are fix errors on and scan for bad sectors off; only E: (the FAT32 drive) is
    // offered.
    EXPECT_TRUE(control<QCheckBox>(&page, CPageChkDisk::kFixErrorsId)->isChecked());
    EXPECT_FALSE(control<QCheckBox>(&page, CPageChkDisk::kBadSectorsId)->isChecked());
    EXPECT_EQ(page.DriveBox()->count(), 1);

    control<QCheckBox>(&page, CPageChkDisk::kBadSectorsId)->setChecked(true);
    // The fake trims these lines before the page sees them: spaces around the first line and the
    // trailing carriage return go, and the empty line is kept as an empty entry.
    checker->lines = {"  fsck.fat 4.2  ", "", "card.img: 1 files, 1/70380 clusters\r"};
    page.OnStartCheck();
    ASSERT_TRUE(wait_for([&] { return checker->started && !page.Running(); }));
    ASSERT_EQ(checker->requests.size(), 1u);
    // Both boxes were ticked, so the request asks for repair and a scan, with the fixture's image
    // as the device.
    EXPECT_TRUE(checker->requests[0].correct_errors);
    EXPECT_TRUE(checker->requests[0].scan);
    EXPECT_EQ(checker->requests[0].file_system, "FAT32");
    EXPECT_EQ(checker->requests[0].device, image_);
    ASSERT_EQ(page.Output()->count(), 3);
    EXPECT_EQ(page.Output()->item(0)->text(), "fsck.fat 4.2");
    EXPECT_EQ(page.Output()->item(1)->text(), "");
    EXPECT_EQ(page.Output()->item(2)->text(), "card.img: 1 files, 1/70380 clusters");
    // A finished check leaves the bar at 100.
    EXPECT_EQ(page.Progress()->value(), 100);

    control<QCheckBox>(&page, CPageChkDisk::kFixErrorsId)->setChecked(false);
    control<QCheckBox>(&page, CPageChkDisk::kBadSectorsId)->setChecked(false);
    // Reset so that the wait below waits for the second run rather than passing on the first run's
    // flag.
    checker->started = false;
    checker->lines = {"second"};
    page.OnStartCheck();
    ASSERT_TRUE(wait_for([&] { return checker->started && !page.Running(); }));
    EXPECT_FALSE(checker->requests[1].correct_errors);
    EXPECT_FALSE(checker->requests[1].scan);
    // The output holds only the second run's line: each start clears what the previous check
    // listed.
    ASSERT_EQ(page.Output()->count(), 1);
    EXPECT_EQ(page.Output()->item(0)->text(), "second");
}

// A reason longer than the list is wide wraps and can be read whole; each line of a text of several
// lines is an entry of its own.
TEST_F(CardFormatUi, CheckPageShowsALongReasonWholeAndOneEntryPerLine) {
    auto checker = std::make_shared<FakeChecker>();
    CPageChkDisk page;
    page.SetChecker(checker);
    // The page is given its usual size in dialog units and shown, so the list has a real width to
    // wrap within.
    page.resize(dialog_units_x(316), dialog_units_y(324));
    page.show();
    const std::string reason =
        "Errors were found; the repair could not be done: Error reparing filesystem on /dev/loop0: Process "
        "reported exit code 4: fsck.fat 4.2 (2021-01-31)\nLogical sector size is zero.";
    // One string with a newline in it; the page must turn it into two entries, the long reason and
    // "Logical sector size is zero.".
    checker->lines = {reason};
    // The fake hands each line over as it is; the page splits it.
    page.OnStartCheck();
    ASSERT_TRUE(wait_for([&] { return checker->started && !page.Running(); }));
    QListWidget* list = page.Output();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "Logical sector size is zero.");
    // Layout is done before the item rectangles are read, so they show the wrapped size.
    QCoreApplication::processEvents();
    const QRect first = list->visualItemRect(list->item(0));
    const QRect second = list->visualItemRect(list->item(1));
    // The long line takes several rows of text within the list's width.
    EXPECT_GE(first.height(), 2 * second.height()) << first.height() << " " << second.height();
    EXPECT_LE(first.right(), list->viewport()->width());
    // The full text is also kept in the tooltip.
    EXPECT_EQ(list->item(0)->toolTip(), list->item(0)->text());
}

TEST_F(CardFormatUi, RunningCheckBlocksTheCardManagerAndTheFormat) {
    auto checker = std::make_shared<FakeChecker>();
    // The check is held running so that the manager's guards can be tried against it.
    checker->hold = true;
    CDlgDiskMgr dlg(nullptr);
    dlg.CheckPage()->SetChecker(checker);
    dlg.show();
    BoxAnswerer answers;
    dlg.CheckPage()->OnStartCheck();
    ASSERT_TRUE(wait_for([&] { return checker->started.load(); }));
    EXPECT_TRUE(dlg.CheckRunning());
    const QString checking = QString::fromStdString(language_text("IDS_CAPTION_DISK_SD_CHECKING"));
    // OK, Cancel and the format page's Start each give the "checking" message, three in all, and
    // none closes the manager or opens the options dialog.
    dlg.OnOkButton();
    dlg.reject();
    bool opened = false;
    dlg.FormatPage()->run_option_dialog = [&](CDlgFormatOption&) { opened = true; };
    dlg.FormatPage()->OnStartFormat();
    EXPECT_EQ(answers.texts, (QStringList{checking, checking, checking}));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(dlg.isVisible());
    checker->hold = false;
    // Once the check is over, the same reject closes the manager.
    ASSERT_TRUE(wait_for([&] { return !dlg.CheckRunning(); }));
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(CardFormatUi, RealCheckOfTheImageListsTheToolsSummary) {
    if (card::find_program("mkfs.fat").empty())
        GTEST_SKIP() << "dosfstools missing";
    // The image is formatted with the real tool first, so the real checker has a FAT32 volume to
    // read.
    card::FormatRequest r;
    r.device = image_;
    r.label = "TARSEL";
    ASSERT_TRUE(card_test::format_call(card::FatToolFormatter(), r, nullptr, nullptr));
    CPageChkDisk page;
    // No checker is set, so the page's own checker runs; its output must hold the tool's summary
    // line, which mentions clusters.
    page.OnStartCheck();
    ASSERT_TRUE(wait_for([&] { return page.Output()->count() > 0 && !page.Running(); }));
    bool summary = false;
    for (int i = 0; i < page.Output()->count(); ++i)
        summary = summary || page.Output()->item(i)->text().contains("clusters");
    EXPECT_TRUE(summary);
    EXPECT_EQ(page.Progress()->value(), 100);
}

TEST_F(CardFormatUi, ToDateBeforeTheFromDateIsRefusedWithTheWarning) {
    CPagePlayList page;
    auto* from = control<QPushButton>(&page, CPagePlayList::kFromDateId);
    auto* to = control<QPushButton>(&page, CPagePlayList::kToDateId);
    // The date row is hidden, yet ApplyToDate still checks and sets the "to" date.
    EXPECT_FALSE(to->isVisible()); // the date row stays hidden
    from->setText("2014-03-15");
    to->setText("2014-03-20");
    const struct {
        const char* picked;
        bool warned;
    } cases[] = {
        {"2014-03-14", true},  {"2013-12-31", true},      {"2014-03-15", false},
        {"2014-03-16", false}, {" 2014 - 4 - 1 ", false}, {"2014-02-x", true}, // x reads as 0
    };
    for (const auto& c : cases) {
        to->setText("2014-03-20");
        BoxAnswerer answers;
        page.ApplyToDate(c.picked);
        if (c.warned) {
            EXPECT_EQ(answers.texts, QStringList{"Date setting is not correct."}) << c.picked;
            EXPECT_EQ(to->text(), "2014-03-20") << c.picked;
        } else {
            EXPECT_TRUE(answers.texts.isEmpty()) << c.picked;
            EXPECT_EQ(to->text(), c.picked);
        }
    }
    // A "from" text that names no date counts as 0: every date is later.
    from->setText("");
    BoxAnswerer answers;
    page.ApplyToDate("2000-01-01");
    EXPECT_TRUE(answers.texts.isEmpty());
    EXPECT_EQ(to->text(), "2000-01-01");
}

TEST_F(CardFormatUi, ToDateButtonOpensTheCompactPickerAndAppliesItsDate) {
    CPagePlayList page;
    control<QPushButton>(&page, CPagePlayList::kFromDateId)->setText("2014-03-15");
    auto* to = control<QPushButton>(&page, CPagePlayList::kToDateId);
    to->setText("2014-03-20");
    QString shown;
    int mode = -1;
    // The hook takes the place of running the calendar: it captures the date and mode the page
    // gives it, sets the date the user "picked" and returns how the dialog was closed.
    page.run_calendar = [&](DlgCalendar& calendar) {
        shown = calendar.date_text;
        mode = calendar.mode;
        calendar.date_text = "2014-03-22";
        return int(QDialog::Accepted);
    };
    page.OnToDateButton();
    EXPECT_EQ(shown, "2014-03-20");
    // The picker is opened in a mode other than the list mode.
    EXPECT_NE(mode, DlgCalendar::kListMode);
    EXPECT_EQ(to->text(), "2014-03-22");
    // Cancelled: nothing changes.
    page.run_calendar = [&](DlgCalendar& calendar) {
        calendar.date_text = "2014-03-25";
        return int(QDialog::Rejected);
    };
    page.OnToDateButton();
    EXPECT_EQ(to->text(), "2014-03-22");
    // A date before the "from" date: the warning, and the button keeps its date.
    page.run_calendar = [&](DlgCalendar& calendar) {
        calendar.date_text = "2014-03-01";
        return int(QDialog::Accepted);
    };
    BoxAnswerer answers;
    page.OnToDateButton();
    EXPECT_EQ(answers.texts, QStringList{"Date setting is not correct."});
    EXPECT_EQ(to->text(), "2014-03-22");
}
