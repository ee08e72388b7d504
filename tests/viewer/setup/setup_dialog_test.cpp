// The settings dialog and its pages, headless: what they show for a card's setup.ini, what OK,
// Cancel and the page commands write, and the partition bar's picture.
#include "about_page.h"
#include "black_box_setup_page.h"
#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "setting_dialog.h"
#include "setup_ini.h"
#include "setup_page.h"
#include "setup_prop_sheet.h"
#include "setup_test_support.h"
#include "skin_button.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/box_answerer.h"
#include "time_setup_page.h"
#include "ui_partition.h"
#include "viewer/capture_folder.h"
#include "viewer/dlg_progress.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"
#include "viewer/ui_helpers.h"
#include "white_tab_ctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <pwd.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>

namespace fs = std::filesystem;
using setup_test::ScratchCard;

namespace {

std::string key(const fs::path& ini, const char* section, const char* name) {
    return plat::get_private_profile_string(ini, section, name, "<none>");
}

template <class W> W* item(QWidget* page, int id) {
    W* w = page->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

class SetupDialog : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path source = fs::path(TREVIK_TEST_SOURCE_DIR) / "viewer/res" / kLanguageFileName;
        auto bytes = plat::read_whole_file(source);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *bytes));
    }

    void SetUp() override {
        // Message boxes are logged; notices go on without a click.
        log_ = fs::temp_directory_path() / ("trevik_setup_log_" + std::to_string(::getpid()));
        fs::remove(log_);
        ::setenv("TREVIK_TEST_LOG", log_.c_str(), 1);
        saved_config_ = plat::read_whole_file(config_file_path());
    }
    void TearDown() override {
        ::unsetenv("TREVIK_TEST_LOG");
        fs::remove(log_);
        // The settings file beside the program is shared with other tests: put it back.
        if (saved_config_)
            plat::write_file_atomically(config_file_path(), *saved_config_);
        else
            fs::remove(config_file_path());
    }
    std::string log() const { return plat::read_whole_file(log_).value_or(""); }

    fs::path log_;
    std::optional<std::string> saved_config_;
};

} // namespace

TEST_F(SetupDialog, SheetLayoutAndCaptions) {
    CSettingDialog dlg({});
    CSetupPropSheet* sheet = dlg.Sheet();
    ASSERT_EQ(sheet->PageCount(), 4);
    QTabWidget* tabs = sheet->TabControl();
    EXPECT_EQ(tabs->tabText(0), "Viewer");
    EXPECT_EQ(tabs->tabText(1), "Blackbox");
    EXPECT_EQ(tabs->tabText(2), "Time setup");
    EXPECT_EQ(tabs->tabText(3), "Information");
    EXPECT_EQ(sheet->TabControl()->BandStart(), 278);
    EXPECT_EQ(dlg.windowTitle(), "SETUP");
    // The user page is shown; the recorder and time pages exist already, the about page not yet.
    EXPECT_EQ(sheet->ActiveIndex(), 0);
    EXPECT_TRUE(dlg.RecorderPage()->IsCreated());
    EXPECT_TRUE(dlg.TimePage()->IsCreated());
    EXPECT_FALSE(dlg.AboutPage()->IsCreated());
    // 75 pixels taller than the sheet; OK and Cancel 20 pixels below it; Default hidden.
    EXPECT_EQ(dlg.height(), sheet->height() + 75);
    EXPECT_EQ(dlg.OkButton()->y(), sheet->y() + sheet->height() + 20);
    EXPECT_EQ(dlg.CancelButton()->y(), dlg.OkButton()->y());
    EXPECT_FALSE(dlg.DefaultButton()->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.OkButton()->text(), "OK");
    EXPECT_EQ(dlg.CancelButton()->text(), "CANCEL");
    // The sheet reaches 8 pixels below the pages.
    EXPECT_EQ(dlg.UserPage()->geometry().bottom() + 1 + 8, sheet->height());
    // Every page reaches the inside of the tab frame's right side: no strip of the frame's own colour
    // beside it. Its controls keep their places: the page starts where it did.
    for (int i = 0; i < sheet->PageCount(); ++i) {
        EXPECT_EQ(sheet->Page(i)->x(), CSetupPropSheet::kPageX) << i;
        EXPECT_EQ(sheet->Page(i)->geometry().right(), sheet->TabControl()->PaneContents().right()) << i;
    }

    sheet->SetActivePage(CSettingDialog::kAboutTab);
    EXPECT_TRUE(dlg.AboutPage()->IsCreated());
    EXPECT_EQ(item<QLabel>(dlg.AboutPage(), CAboutPage::kVersionLabel)->text(),
              "Tarsel Bendro Version 1.0.0_20151106");
    EXPECT_FALSE(item<QPushButton>(dlg.AboutPage(), CAboutPage::kHiddenButton)->isVisibleTo(dlg.AboutPage()));
}

TEST_F(SetupDialog, NoCardWritesNoCardFileAndSavesTheCaptureFolder) {
    ScratchCard cwd("nocard_cwd");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd.root());
    {
        CSettingDialog dlg({});
        BlackBoxSetupPage* rec = dlg.RecorderPage();
        EXPECT_FALSE(item<QSlider>(rec, BlackBoxSetupPage::kMotionSlider)->isEnabled());
        EXPECT_FALSE(item<QComboBox>(rec, BlackBoxSetupPage::kVoltageList)->isEnabled());
        EXPECT_FALSE(item<QCheckBox>(rec, BlackBoxSetupPage::kAudioBox)->isEnabled());
        EXPECT_FALSE(item<QLineEdit>(dlg.UserPage(), CSetupPage::kNameEdit)->isEnabled());
        EXPECT_FALSE(item<QComboBox>(dlg.UserPage(), CSetupPage::kWifiDelayList)->isEnabled());
        EXPECT_FALSE(item<QPushButton>(dlg.UserPage(), CSetupPage::kSavePassphrase)->isEnabled());
        EXPECT_TRUE(item<QLineEdit>(dlg.UserPage(), CSetupPage::kCaptureEdit)->isEnabled());
        EXPECT_FALSE(item<QPushButton>(dlg.TimePage(), TimeSetupPage::kSaveButton)->isEnabled());
        EXPECT_EQ(item<QLineEdit>(dlg.UserPage(), CSetupPage::kNameEdit)->text(), " ");

        const fs::path capture = cwd.root() / "captures";
        item<QLineEdit>(dlg.UserPage(), CSetupPage::kCaptureEdit)
            ->setText(QString::fromStdString(capture.string()));
        dlg.OnOkButton();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(key(config_file_path(), "CAPTURE", "SAVEPATH"), capture.string());
    }
    EXPECT_FALSE(fs::exists(cwd.root() / "setup"));
    fs::current_path(old_cwd);
}

TEST_F(SetupDialog, BareCardGetsDefaultBodyAndEveryKey) {
    ScratchCard card("dlg_bare");
    CSettingDialog dlg(card.root());
    BlackBoxSetupPage* rec = dlg.RecorderPage();
    // Parking Y untouched at 5, parking Z moved to 7 with the mouse (page steps).
    auto* parking_z = item<QSlider>(rec, 1143);
    parking_z->triggerAction(QAbstractSlider::SliderPageStepAdd);
    parking_z->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(item<QLabel>(rec, 1160)->text(), "7");
    item<QLineEdit>(dlg.UserPage(), CSetupPage::kNameEdit)->setText("Kim");
    item<QComboBox>(dlg.TimePage(), TimeSetupPage::kZoneList)->setCurrentIndex(9);

    dlg.OnOkButton();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::string text = card.read("setup/setup.ini");
    // The default body's first lines stay in place.
    EXPECT_EQ(text.substr(0, 11), "\n[SYSTEM]\nT");
    EXPECT_EQ(key(card.ini(), "SYSTEM", "MODEL"), "R20");
    EXPECT_EQ(key(card.ini(), "SYSTEM", "TIMEZONE"), "GMT-03:30");
    EXPECT_EQ(key(card.ini(), "GSENSOR", "PARKING_Y"), "5");
    EXPECT_EQ(key(card.ini(), "GSENSOR", "PARKING_Z"), "7");
    EXPECT_EQ(key(card.ini(), "DRIVER", "NAME"), "Kim");
    // The blank the field showed is trimmed like every value.
    EXPECT_EQ(key(card.ini(), "DRIVER", "NUMBER"), "");
    // The page showed the defaults of a card without a file (12.0 V); the body's V12 "1" files it
    // as a 12-volt threshold.
    EXPECT_EQ(key(card.ini(), "BATTERY", "THRESHOLD"), "12.0");
    EXPECT_EQ(key(card.ini(), "BATTERY", "REVISION"), "2");
    EXPECT_EQ(key(card.ini(), "BATTERY", "12V"), "12.0");
    EXPECT_EQ(key(card.ini(), "BATTERY", "24V"), "24.0");
    EXPECT_EQ(key(card.ini(), "STORAGE", "PARTITION"), "A");
    EXPECT_EQ(key(card.ini(), "WIFI", "TIMEOUT"), "30");
    EXPECT_EQ(key(card.ini(), "CH1", "AUDIO"), "ON");
    EXPECT_EQ(key(card.ini(), "CH3", "RESOLUTION"), "720x480");
    EXPECT_EQ(key(card.ini(), "SYSTEM", "BUZZER"), "ON");
}

TEST_F(SetupDialog, CancelWritesNothing) {
    ScratchCard card("dlg_cancel");
    card.write_ini(std::string(setup::default_setup_body()));
    {
        CSettingDialog dlg(card.root());
        item<QSlider>(dlg.RecorderPage(), BlackBoxSetupPage::kMotionSlider)
            ->triggerAction(QAbstractSlider::SliderToMinimum);
        dlg.OnCancelButton();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    {
        CSettingDialog dlg(card.root());
        dlg.CloseButton()->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(card.read("setup/setup.ini"), std::string(setup::default_setup_body()));
}

TEST_F(SetupDialog, InvalidCaptureFolderKeepsTheDialogOpen) {
    ScratchCard card("dlg_capture");
    CSettingDialog dlg(card.root());
    dlg.Sheet()->SetActivePage(CSettingDialog::kTimeTab);
    item<QLineEdit>(dlg.UserPage(), CSetupPage::kCaptureEdit)->setText("relative/folder");
    dlg.OnOkButton();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Sheet()->ActiveIndex(), CSettingDialog::kUserTab);
    EXPECT_TRUE(fs::exists(card.ini())); // the card file is written already
    item<QLineEdit>(dlg.UserPage(), CSetupPage::kCaptureEdit)
        ->setText(QString::fromStdString((card.root() / "pictures").string()));
    dlg.OnOkButton();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// Root writes into read-only folders: the case runs as an ordinary user, whose settings file lies in
// a data folder root makes for them (the copied program's own folder is root's).
TEST_F(SetupDialog, UnwritableSettingsFileIsToldAndTheOldCaptureFolderStays) {
    if (::geteuid() == 0 && std::getenv("TREVIK_TEST_AS_ORDINARY_USER") == nullptr) {
        std::string problem;
        const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
        ASSERT_NE(user, nullptr) << problem;
        std::string pattern = (fs::temp_directory_path() / "trevik-setup-data-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path data = pattern;
        ASSERT_EQ(::chown(data.c_str(), user->pw_uid, user->pw_gid), 0);
        trevik_test::rerun_as_ordinary_user_when_root({"XDG_DATA_HOME=" + data.string()});
        fs::remove_all(data);
        return;
    }
    ASSERT_NE(::geteuid(), 0u);
    const fs::path settings = config_file_path();
    const fs::path folder = settings.parent_path();
    const fs::path old_shots = fs::temp_directory_path() / ("old_shots_" + std::to_string(::getpid()));
    const fs::path new_shots = fs::temp_directory_path() / ("new_shots_" + std::to_string(::getpid()));
    fs::create_directories(old_shots);
    fs::create_directories(new_shots);
    ASSERT_TRUE(plat::write_private_profile_string(settings, "CAPTURE", "SAVEPATH", old_shots.native()));
    const std::optional<std::string> before = plat::read_whole_file(settings);
    const fs::perms mode = fs::status(folder).permissions();
    struct Restore {
        fs::path folder;
        fs::perms mode;
        ~Restore() { fs::permissions(folder, mode); }
    } restore{folder, mode};
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string told =
        "message_box: The viewer's settings could not be saved: " + settings.string() +
        " could not be written (Permission denied).\\nCaptured pictures are still saved in " +
        old_shots.string() + ".";
    ScratchCard card("dlg_unwritable_settings");
    for (const fs::path& root : {card.root(), fs::path()}) {
        SCOPED_TRACE(root.empty() ? "no card" : "a card");
        fs::remove(log_);
        CSettingDialog dlg(root);
        auto* edit = item<QLineEdit>(dlg.UserPage(), CSetupPage::kCaptureEdit);
        EXPECT_EQ(edit->text().toStdString(), old_shots.string());
        edit->setText(QString::fromStdString(new_shots.string()));
        dlg.OnOkButton();

        // Told, and nothing pretends the new folder is in force.
        EXPECT_NE(log().find(told), std::string::npos) << log();
        EXPECT_EQ(dlg.UserPage()->GetCapturePath().toStdString(), old_shots.string());
        EXPECT_EQ(plat::read_whole_file(settings), before);
        EXPECT_EQ(capture_folder_setting(settings), old_shots);
        if (root.empty()) {
            // Without a card OK closes the dialog whatever the capture folder gives.
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            continue;
        }
        // With a card the dialog stays open on the user page, its card settings saved.
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Sheet()->ActiveIndex(), CSettingDialog::kUserTab);
        EXPECT_TRUE(fs::exists(card.ini()));

        // The folder in force needs no write: OK closes, saying nothing more.
        fs::remove(log_);
        edit->setText(QString::fromStdString(old_shots.string()));
        dlg.OnOkButton();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(log(), "");
    }
    EXPECT_EQ(plat::read_whole_file(settings), before);
    fs::remove_all(old_shots);
    fs::remove_all(new_shots);
}

// The program folder opened to other users while the viewer runs (made 0777, or given to another
// user's group): its files are no longer read, so a setting saved there would not be in force. OK
// writes nothing there, says the settings could not be saved and why, and the dialog stays open.
// Run as an ordinary user, whose program folder is the data folder root makes for them.
class SettingsFolderOpened : public SetupDialog, public testing::WithParamInterface<const char*> {};

TEST_P(SettingsFolderOpened, SavingIsRefusedSaidAndTheDialogStaysOpen) {
    const bool group = std::string(GetParam()) == "given_to_another_users_group";
    if (::geteuid() == 0 && std::getenv("TREVIK_TEST_AS_ORDINARY_USER") == nullptr) {
        std::string problem;
        const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
        ASSERT_NE(user, nullptr) << problem;
        const uid_t uid = user->pw_uid;
        const gid_t gid = user->pw_gid;
        const passwd* other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        ASSERT_NE(other, nullptr) << problem;
        std::string pattern = (fs::temp_directory_path() / "trevik-setup-data-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path data = pattern;
        ASSERT_EQ(::chown(data.c_str(), uid, gid), 0);
        // The user's program folder, private for now; its group the other user's where the case
        // gives it to them.
        const fs::path own = data / kModelName;
        fs::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), uid, group ? other->pw_gid : gid), 0);
        ::chmod(own.c_str(), 0700);
        trevik_test::rerun_as_ordinary_user_when_root({"XDG_DATA_HOME=" + data.string()});
        fs::remove_all(data);
        return;
    }
    ASSERT_NE(::geteuid(), 0u);
    const fs::path settings = config_file_path();
    const fs::path folder = settings.parent_path();
    ASSERT_TRUE(program_folder()) << "the program folder is decided and held";
    const fs::path old_shots = fs::temp_directory_path() / ("old_shots_" + std::to_string(::getpid()));
    const fs::path new_shots = fs::temp_directory_path() / ("new_shots_" + std::to_string(::getpid()));
    fs::create_directories(old_shots);
    fs::create_directories(new_shots);
    ASSERT_TRUE(plat::write_private_profile_string(settings, "CAPTURE", "SAVEPATH", old_shots.native()));
    const std::optional<std::string> before = plat::read_whole_file(settings);
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> names_before = listing();
    const fs::perms mode = fs::status(folder).permissions();
    struct Restore {
        fs::path folder;
        fs::perms mode;
        ~Restore() { fs::permissions(folder, mode); }
    } restore{folder, mode};
    // While the viewer runs, the folder is opened to others.
    ASSERT_EQ(::chmod(folder.c_str(), group ? 0770 : 0777), 0);

    ScratchCard card("dlg_opened_settings_folder");
    CSettingDialog dlg(card.root());
    auto* edit = item<QLineEdit>(dlg.UserPage(), CSetupPage::kCaptureEdit);
    edit->setText(QString::fromStdString(new_shots.string()));
    dlg.OnOkButton();

    const std::string told = "message_box: The viewer's settings could not be saved: " + settings.string() +
                             " could not be written (";
    const std::string text = log();
    const std::size_t at = text.find(told);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.substr(at, text.find('\n', at) - at).find("may be changed by other users"), std::string::npos)
        << text;
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Sheet()->ActiveIndex(), CSettingDialog::kUserTab);
    EXPECT_EQ(plat::read_whole_file(settings), before);
    EXPECT_EQ(listing(), names_before) << "something was written there";
    fs::remove_all(old_shots);
    fs::remove_all(new_shots);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFolderOpened,
                         testing::Values("made_open_to_all", "given_to_another_users_group"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_F(SetupDialog, SetupEntryThatIsAFileIsReported) {
    ScratchCard card("dlg_setupfile");
    plat::write_file_atomically(card.root() / "setup", "x");
    CSettingDialog dlg(card.root());
    dlg.OnOkButton();
    EXPECT_EQ(card.read("setup"), "x");
    EXPECT_NE(log().find("Can't save file."), std::string::npos);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// The card's settings lead out of the card (a link to the user's private file, a link in place of
// "setup", a FIFO): the pages show nothing of what lies outside, OK and Default refuse with the reason,
// the file outside is unchanged and the card keeps what it held.
TEST_F(SetupDialog, SettingsThatLeadOutOfTheCardAreRefusedWithTheReason) {
    const std::string secret = "-----BEGIN PRIVATE KEY-----\nMIIEvQ\n[DRIVER]\nNAME=not the card's\n";
    const std::string link_reason =
        " is a link; the card's settings are read and written on the card itself, never through a link";
    const struct {
        const char* what;
        std::function<void(const fs::path& root, const fs::path& outside)> make;
        std::string reason;
    } cases[] = {
        {"setup.ini a link to a private file",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root / "setup");
             fs::create_symlink(outside / "private.key", root / "setup" / "setup.ini");
         },
         "setup/setup.ini" + link_reason},
        {"setup a link to a folder outside",
         [](const fs::path& root, const fs::path& outside) { fs::create_symlink(outside, root / "setup"); },
         "setup" + link_reason},
        {"setup.ini a FIFO",
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "setup");
             ASSERT_EQ(::mkfifo((root / "setup" / "setup.ini").c_str(), 0600), 0);
         },
         "setup/setup.ini is not a plain file"},
    };
    for (const auto& c : cases) {
        for (const bool default_button : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (default_button ? ", Default" : ", OK"));
            ScratchCard scratch("dlg_leadout");
            const fs::path root = scratch.card();
            const fs::path outside = scratch.outside();
            ASSERT_TRUE(scratch.make_card_and_outside(secret));
            ASSERT_TRUE(plat::write_file_atomically(outside / "setup.ini", secret));
            c.make(root, outside);
            ASSERT_FALSE(HasFatalFailure());
            fs::remove(log_);
            CSettingDialog dlg(root);
            EXPECT_EQ(item<QLineEdit>(dlg.UserPage(), CSetupPage::kNameEdit)->text(), " ");
            if (default_button) {
                BoxAnswerer answers(QMessageBox::Ok);
                dlg.OnDefaultButton();
                EXPECT_FALSE(answers.texts.empty());
            } else {
                dlg.OnOkButton();
            }
            EXPECT_NE(
                log().find("Can't save file.\\nThe card's settings (setup/setup.ini) could not be saved: " +
                           c.reason + "."),
                std::string::npos)
                << log();
            EXPECT_EQ(plat::read_whole_file(outside / "private.key"), secret);
            EXPECT_EQ(plat::read_whole_file(outside / "setup.ini"), secret);
            std::vector<std::string> outside_names;
            for (const auto& e : fs::directory_iterator(outside))
                outside_names.push_back(e.path().filename().string());
            std::sort(outside_names.begin(), outside_names.end());
            EXPECT_EQ(outside_names, (std::vector<std::string>{"private.key", "setup.ini"}));
            // The card holds what it held: the link (or FIFO) itself, nothing written beside it.
            std::vector<std::string> card_names;
            for (const auto& e : fs::recursive_directory_iterator(root))
                card_names.push_back(e.path().lexically_relative(root).string());
            std::sort(card_names.begin(), card_names.end());
            EXPECT_EQ(card_names, fs::is_symlink(root / "setup")
                                      ? std::vector<std::string>{"setup"}
                                      : (std::vector<std::string>{"setup", "setup/setup.ini"}));
            EXPECT_TRUE(fs::is_symlink(root / "setup") || fs::is_symlink(root / "setup" / "setup.ini") ||
                        fs::is_fifo(root / "setup" / "setup.ini"));
        }
    }
}

TEST_F(SetupDialog, DefaultButtonWritesFactoryKeysAfterConfirmation) {
    ScratchCard card("dlg_default");
    card.write_ini("[SYSTEM]\nTIMEZONE = GMT+01:00\n[BATTERY]\nTHRESHOLD = 12.4\n");
    CSettingDialog dlg(card.root());
    BoxAnswerer answers(QMessageBox::Ok);
    dlg.OnDefaultButton();
    ASSERT_EQ(answers.texts.size(), 1);
    EXPECT_TRUE(answers.texts[0].startsWith("To set the default setting")) << answers.texts[0].toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(key(card.ini(), "SYSTEM", "TIMEZONE"), "GMT+09:00");
    EXPECT_EQ(key(card.ini(), "DISPLAY", "PIP"), "ON");
    EXPECT_EQ(key(card.ini(), "BATTERY", "THRESHOLD"), "12.4");
    EXPECT_EQ(key(card.ini(), "DRIVER", "NAME"), "<none>");
}

// The question is the user's: the test log does not answer it, and Cancel leaves the file alone.
TEST_F(SetupDialog, DefaultButtonCancelledKeepsTheFile) {
    ScratchCard card("dlg_default_cancel");
    const std::string body = "[SYSTEM]\nTIMEZONE = GMT+01:00\n";
    card.write_ini(body);
    CSettingDialog dlg(card.root());
    BoxAnswerer answers(QMessageBox::Cancel);
    dlg.OnDefaultButton();
    EXPECT_EQ(answers.texts.size(), 1);
    EXPECT_NE(log().find("To set the default setting"), std::string::npos) << log();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(plat::read_whole_file(card.ini()).value_or(""), body);
}

TEST_F(SetupDialog, RecorderPageShowsTheFileAndFollowsItsSliders) {
    ScratchCard card("rec_page");
    card.write_ini("[MOTION]\nTHRESHOLD = high\n[GSENSOR]\nDRIVING_X = 15\nPARKING_X = "
                   "<b>9</b>\n[STORAGE]\nPARTITION = E\n"
                   "[BATTERY]\nREVISION = 1\nV12 = 0\nTHRESHOLD = 11.8\nTIMEOUT = 0\n"
                   "[CH1]\nRESOLUTION = 720X480\nQUALITY = super\nFRAMERATE = 7\n[SYSTEM]\nBUZZER = OFF\n");
    BlackBoxSetupPage page(card.root());
    page.EnsureCreated();
    auto* motion = item<QSlider>(&page, BlackBoxSetupPage::kMotionSlider);
    auto* motion_label = item<QLabel>(&page, BlackBoxSetupPage::kMotionLabel);
    EXPECT_EQ(motion->value(), 3);
    EXPECT_EQ(motion_label->text(), "Sensitive");
    motion->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(motion_label->text(), "Normal");
    motion->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(motion_label->text(), "High");

    auto* dx = item<QSlider>(&page, 1135);
    auto* dx_label = item<QLabel>(&page, 1155);
    EXPECT_EQ(dx->value(), 10);
    EXPECT_EQ(dx_label->text(), "15");
    dx->triggerAction(QAbstractSlider::SliderToMinimum); // Home: the label stays
    EXPECT_EQ(dx->value(), 1);
    EXPECT_EQ(dx_label->text(), "15");

    // A card's text is shown as text, not as markup.
    EXPECT_EQ(item<QLabel>(&page, 1158)->text(), "<b>9</b>");
    EXPECT_EQ(item<QLabel>(&page, 1158)->textFormat(), Qt::PlainText);

    EXPECT_EQ(item<QRadioButton>(&page, BlackBoxSetupPage::kBuzzerOff)->isChecked(), true);
    EXPECT_EQ(page.BuzzerChoice(), 0);

    auto* voltage = item<QComboBox>(&page, BlackBoxSetupPage::kVoltageList);
    ASSERT_EQ(voltage->count(), 5);
    EXPECT_EQ(voltage->itemText(0), "23.6 V");
    EXPECT_EQ(voltage->currentText(), "23.8 V");
    EXPECT_EQ(item<QComboBox>(&page, BlackBoxSetupPage::kTimeoutList)->currentText(), "6");

    EXPECT_EQ(item<QComboBox>(&page, BlackBoxSetupPage::kPartitionList)->currentText(), "D");
    EXPECT_EQ(page.PartitionBar()->Letter(), "E");

    EXPECT_EQ(item<QSlider>(&page, 1197)->value(), 0);
    EXPECT_EQ(item<QLabel>(&page, 1204)->text(), "720X480");
    EXPECT_EQ(item<QLabel>(&page, 1189)->text(), "SUPER");
    EXPECT_EQ(item<QSlider>(&page, 1146)->value(), 1);
    EXPECT_EQ(item<QLabel>(&page, 1193)->text(), "7");
    item<QSlider>(&page, 1145)->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(item<QLabel>(&page, 1189)->text(), "HIGH(M)");
    item<QSlider>(&page, 1146)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(item<QLabel>(&page, 1193)->text(), "10");

    // Mirror boxes hidden; the audio box keeps its right edge 85 pixels wider.
    EXPECT_FALSE(item<QCheckBox>(&page, 1213)->isVisibleTo(&page));
    EXPECT_EQ(item<QCheckBox>(&page, BlackBoxSetupPage::kAudioBox)->geometry(),
              dialog_rect(65, 249, 36, 10).adjusted(-85, 0, 0, 0));

    // Checking "off" disables both cut-off lists; unchecking enables them.
    auto* off = item<QCheckBox>(&page, BlackBoxSetupPage::kCutoffOff);
    off->click();
    EXPECT_FALSE(voltage->isEnabled());
    EXPECT_FALSE(item<QComboBox>(&page, BlackBoxSetupPage::kTimeoutList)->isEnabled());
    off->click();
    EXPECT_TRUE(voltage->isEnabled());

    // A letter picked in the list goes to the bar.
    auto* partition = item<QComboBox>(&page, BlackBoxSetupPage::kPartitionList);
    partition->setCurrentIndex(1);
    emit partition->activated(1);
    EXPECT_EQ(page.PartitionBar()->Letter(), "B");

    setup::SetupValues v;
    page.FillValues(v);
    EXPECT_EQ(v.gsensor[0], "15");
    EXPECT_EQ(v.motion_position, 3);
    EXPECT_EQ(v.partition_item, "B");
    EXPECT_EQ(v.voltage_item, "23.8 V");
    EXPECT_EQ(v.resolution_position[0], 0);
    EXPECT_EQ(v.framerate[0], "10");
    EXPECT_FALSE(v.buzzer_on);
}

TEST_F(SetupDialog, TimePageZoneAndClockFile) {
    ScratchCard card("time_page");
    card.write_ini("[SYSTEM]\nTIMEZONE = GMT+10:00\n");
    TimeSetupPage page(card.root());
    page.SetClockSource([] { return setup::ClockTime{2015, 11, 6, 14, 5, 9}; });
    page.EnsureCreated();
    auto* zones = item<QComboBox>(&page, TimeSetupPage::kZoneList);
    EXPECT_EQ(zones->count(), 32);
    EXPECT_EQ(zones->currentIndex(), 29);
    EXPECT_EQ(item<QLineEdit>(&page, TimeSetupPage::kClockEdit)->text(), "2015/11/06 14:05:09");
    EXPECT_FALSE(item<QCheckBox>(&page, TimeSetupPage::kDaylightBox)->isVisibleTo(&page));
    page.OnSaveTime();
    EXPECT_EQ(card.read("time.txt"), "151106140509 ");
    EXPECT_NE(log().find("Time setup completed."), std::string::npos);

    // A card that went away: the failure box.
    TimeSetupPage gone(card.root() / "removed");
    gone.EnsureCreated();
    gone.OnSaveTime();
    EXPECT_NE(log().find("Can't save time."), std::string::npos);
    EXPECT_EQ(item<QComboBox>(&gone, TimeSetupPage::kZoneList)->currentIndex(), 27);

    ScratchCard none("time_none");
    none.write_ini("[SYSTEM]\nTIMEZONE = GMT+13:00\n");
    TimeSetupPage unknown(none.root());
    unknown.EnsureCreated();
    EXPECT_EQ(item<QComboBox>(&unknown, TimeSetupPage::kZoneList)->currentIndex(), -1);
    EXPECT_FALSE(unknown.SelectedZone().has_value());
}

TEST_F(SetupDialog, UserPageWifi) {
    struct Case {
        const char* timeout;
        int index;
    } cases[] = {{"45", 1}, {nullptr, 1}, {"120", 3}, {"5", 0}, {"60", 2}};
    for (const Case& c : cases) {
        ScratchCard card("wifi");
        card.write_ini(c.timeout ? std::string("[WIFI]\nTIMEOUT = ") + c.timeout + "\n" : "[SYSTEM]\n");
        CSetupPage page(card.root());
        page.EnsureCreated();
        EXPECT_EQ(item<QComboBox>(&page, CSetupPage::kWifiDelayList)->currentIndex(), c.index)
            << (c.timeout ? c.timeout : "missing");
        EXPECT_EQ(item<QLineEdit>(&page, CSetupPage::kNameEdit)->text(), " ");
    }

    ScratchCard card("passphrase");
    CSetupPage page(card.root());
    page.EnsureCreated();
    auto* pass = item<QLineEdit>(&page, CSetupPage::kPassphraseEdit);
    auto* confirm = item<QLineEdit>(&page, CSetupPage::kConfirmEdit);
    pass->setText("12a3b4");
    EXPECT_EQ(pass->text(), "1234");
    pass->setText("1234567890");
    EXPECT_EQ(pass->text(), "12345678"); // cut to eight by the limit

    pass->setText("1234567");
    confirm->setText("1234567");
    page.OnSaveWifiPassphrase();
    EXPECT_NE(log().find("Please enter 8 digits"), std::string::npos);
    EXPECT_FALSE(fs::exists(card.root() / "wpa_passphrase.txt"));

    pass->setText("12345678");
    confirm->setText("12345679");
    page.OnSaveWifiPassphrase();
    EXPECT_NE(log().find("Password is not correct.\\nPlease enter the correct password"), std::string::npos);
    EXPECT_FALSE(fs::exists(card.root() / "wpa_passphrase.txt"));

    confirm->setText("12345678");
    page.OnSaveWifiPassphrase();
    EXPECT_EQ(card.read("wpa_passphrase.txt"), "12345678");
    EXPECT_NE(log().find("Password is saved.\\n\\nRegister the new password"), std::string::npos);
}

TEST_F(SetupDialog, PartitionBarPicture) {
    UIPartition bar;
    bar.resize(400, 20);
    auto colour_at = [&](int x) { return bar.grab().toImage().pixelColor(x, 10); };
    bar.SetLetter("A");
    EXPECT_EQ(colour_at(10), QColor(179, 177, 226));
    EXPECT_EQ(colour_at(85), QColor(179, 226, 177));
    EXPECT_EQ(colour_at(160), QColor(179, 226, 177));
    EXPECT_EQ(colour_at(161), QColor(255, 255, 255)); // the gap after segment 2
    EXPECT_EQ(colour_at(170), QColor(235, 150, 118));
    EXPECT_EQ(colour_at(300), QColor(255, 0, 0));
    EXPECT_EQ(colour_at(0), QColor(200, 200, 200)); // the frame's left line
    bar.SetLetter("a");
    EXPECT_EQ(colour_at(300), QColor(179, 226, 177));
    EXPECT_EQ(colour_at(241), QColor(179, 177, 226));
}
