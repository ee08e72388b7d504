// The main window's load, removal, capture and update commands end to end, headless, on a generated
// card behind a test drive table.
#include "capture_folder_setting.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_environment.h"
#include "viewer/lumeo_dlg.h"

#include "viewer/blank_key_frame.h"
#include "viewer/dlg_progress.h"
#include "viewer/load_rules.h"
#include "viewer/main_dlg_layout.h"
#include "viewer/playback_engine.h"
#include "viewer/review/dlg_drive.h"
#include "viewer/update_launcher.h"
#include "viewer/zenvo_player.h"

#include "card/card_ui_support.h"
#include "card_names.h"
#include "colored_list_ctrl.h"
#include "data_ctrl.h"
#include "dlg_disk_mgr.h"
#include "dlg_print.h"
#include "page_play_list.h"
#include "platform/com/bstr.h"
#include "platform/com/com_create.h"
#include "platform/folders/user_folders.h"
#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "platform/text/path_text.h"
#include "play_list_entry.h"
#include "playback_fakes.h"
#include "setting_dialog.h"
#include "skin_button.h"
#include "viewer/card/format_job.h"
#include "viewer/folder_helpers.h"
#include "viewer/program_folder.h"
#include "viewer/property_tree.h"
#include "viewer/startup_files.h"
#include "viewer/ui_helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace main_dlg;
using trevik_test::CaptureFolder;
using trevik_test::wait_for;
using trevik_test::when_modal;

fs::path g_log; // TREVIK_TEST_LOG: message boxes are written here and answered with OK

std::string read_log() {
    QFile f(QString::fromStdString(g_log.string()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// Runs act once on the first visible top-level window of type D, as soon as it shows; polling
// rather than a fixed delay, so a slow machine only makes it answer later.
template <class D> std::unique_ptr<QTimer> when_shown(std::function<void(D*)> act) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [t, act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<D*>(w); d != nullptr && d->isVisible()) {
                t->stop();
                act(d);
                return;
            }
    });
    timer->start();
    return timer;
}

// Ticks exactly the given rows of the card manager's play list and confirms.
void choose_rows(CDlgDiskMgr* manager, std::vector<int> rows) {
    CPagePlayList* page = manager->PlayListPage();
    page->OnUnselectAll();
    for (int r : rows)
        page->List()->topLevelItem(r)->setCheckState(0, Qt::Checked);
    manager->OnOkButton();
}

// A control that takes every call and, for zur_capture, writes the file it is given (or refuses).
class CapturingControl final : public plat::IDispatch {
public:
    plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
        *object = iid == plat::IID_IUnknown || iid == plat::IID_IDispatch ? this : nullptr;
        return *object ? plat::S_OK : plat::E_NOINTERFACE;
    }
    plat::ULONG AddRef() override { return 2; }
    plat::ULONG Release() override { return 1; }
    plat::HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        *count = 0;
        return plat::S_OK;
    }
    plat::HRESULT GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo**) override {
        return plat::E_NOTIMPL;
    }
    plat::HRESULT GetIDsOfNames(plat::REFIID, plat::OLECHAR**, std::uint32_t, plat::LCID,
                                plat::DISPID*) override {
        return plat::E_NOTIMPL;
    }
    plat::HRESULT Invoke(plat::DISPID member, plat::REFIID, plat::LCID, std::uint16_t,
                         plat::DISPPARAMS* params, plat::VARIANT* result, plat::EXCEPINFO*,
                         std::uint32_t*) override {
        std::int32_t ret = 0;
        if (member == trevik::dispid::zur_capture) {
            // Arguments arrive last first: the path is the first of three.
            const std::string path = plat::bstr_to_utf8(params->rgvarg[params->cArgs - 1].bstrVal);
            captures.push_back(path);
            if (writes) {
                QFile f(QString::fromStdString(path));
                ret = f.open(QIODevice::WriteOnly) && f.write("BM", 2) == 2 ? 0 : -1;
            } else {
                ret = -1;
            }
        }
        if (result != nullptr) {
            result->vt = plat::VT_I4;
            result->lVal = ret;
        }
        return plat::S_OK;
    }

    bool writes = true;
    std::vector<std::string> captures;
};

struct FakeLauncher : UpdateLauncher {
    bool Start(const plat::HeldFolder& folder, const std::string& name, const std::string& argument,
               std::string*) override {
        starts.emplace_back(folder.path() / name, argument);
        return true;
    }
    std::vector<std::pair<fs::path, std::string>> starts;
};

class LoadCommands : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(card_test::install_language_file());
        base_ = fs::temp_directory_path() / ("trevik_load_commands_" + std::to_string(::getpid()));
        fs::remove_all(base_);
        card_ = base_ / "card";
        other_ = base_ / "other";
        fs::create_directories(other_);
        card_test::write_demo_card(card_);
    }
    static void TearDownTestSuite() { fs::remove_all(base_); }

    void SetUp() override {
        use_drives(true, true);
        QFile::remove(QString::fromStdString(g_log.string()));
        dlg = std::make_unique<CLumeoDlg>();
        // The control records every call; it answers 0 (accepted) to each of them.
        dlg->Player()->AttachControl(plat::ComPtr<plat::IDispatch>(&control));
        auto launcher = std::make_unique<FakeLauncher>();
        launcher_ = launcher.get();
        dlg->SetUpdateLauncher(std::move(launcher));
        dlg->SetVolumeFlush([this](char letter) {
            flushed_ += letter;
            return 0;
        });
        dlg->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        dlg.reset();
        ::unsetenv("TREVIK_DRIVES");
    }

    // The table: E the card, F another FAT32 volume.
    static void use_drives(bool card, bool other) {
        std::string table;
        if (card)
            table += "E=" + card_.string() + ",FAT32,removable";
        if (other)
            table += std::string(table.empty() ? "" : ";") + "F=" + other_.string() + ",FAT32,removable";
        ::setenv("TREVIK_DRIVES", table.empty() ? "none" : table.c_str(), 1);
    }

    QString text(int id) { return static_cast<QLabel*>(dlg->GetDlgItem(id))->text(); }
    int rows() { return dlg->List()->GetItemCount(); }
    QString cell(int row, int column) { return dlg->List()->GetItemText(row, column); }

    // Chooses the card with rows 0 and 2 ticked (09:00 driving normal, 09:15 driving shock).
    void load_two_rows() {
        when_modal<CDlgDiskMgr>([](CDlgDiskMgr* m) { choose_rows(m, {0, 2}); });
        dlg->OnChooseCard();
    }

    void open_file(const fs::path& file) {
        when_modal<QFileDialog>([file](QFileDialog* d) {
            d->selectFile(QString::fromStdString(file.string()));
            static_cast<QDialog*>(d)->accept();
        });
        dlg->OnOpenRecording();
    }

    static fs::path base_;
    static fs::path card_;
    static fs::path other_;
    // Pushes of real frames (not the blank key frame) per stream, and blank key frames per stream.
    std::array<int, 4> frames() const {
        std::array<int, 4> n{};
        for (const auto& c : control.of(trevik::dispid::zur_setstreamdata))
            if (c.args.size() == 7 && c.args[3] == 0 && !is_blank(c))
                ++n[static_cast<std::size_t>(c.args[0])];
        return n;
    }
    std::array<int, 4> blanks() const {
        std::array<int, 4> n{};
        for (const auto& c : control.of(trevik::dispid::zur_setstreamdata))
            if (c.args.size() == 7 && is_blank(c))
                ++n[static_cast<std::size_t>(c.args[0])];
        return n;
    }
    static bool is_blank(const trevik::testing::DispatchCall& c) {
        return c.args[5] == static_cast<std::int64_t>(trevik::kBlankKeyFrame.size()) &&
               std::equal(c.bytes.begin(), c.bytes.end(), trevik::kBlankKeyFrame.begin());
    }

    trevik::testing::FakeControl control; // outlives the window
    std::unique_ptr<CLumeoDlg> dlg;
    FakeLauncher* launcher_ = nullptr;
    std::string flushed_; // letters of the volumes flushed
};
fs::path LoadCommands::base_;
fs::path LoadCommands::card_;
fs::path LoadCommands::other_;

TEST_F(LoadCommands, ChoosingTheCardLoadsTheTickedRowsWithProgress) {
    int highest = -1;
    std::vector<int> values;
    QObject::connect(dlg->Progress()->progress(), &QProgressBar::valueChanged, [&](int v) {
        values.push_back(v);
        highest = std::max(highest, v);
    });
    load_two_rows();

    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0, 0), "001");
    EXPECT_EQ(cell(0, 2), "09:00:00");
    EXPECT_EQ(cell(1, 0), "002");
    EXPECT_EQ(cell(1, 3), "Driving shock");
    EXPECT_EQ(cell(1, 2), "09:15:00");
    ASSERT_EQ(dlg->PlayListEntries().size(), 2u);
    EXPECT_EQ(dlg->PlayListEntries()[1].path, "20140315_091500_DSF.avi");

    EXPECT_EQ(highest, 99);
    // The counting pass reports 0 done, the last hour folder 99.
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 99);
    EXPECT_FALSE(dlg->Progress()->isVisible());

    EXPECT_EQ(dlg->CardRoot().letter, 'E');
    EXPECT_EQ(dlg->CardRoot().root, card_);
    EXPECT_TRUE(dlg->CardRoot().chosen_card);
    // Only the two chosen minutes are indexed.
    EXPECT_EQ(dlg->Index().recording_count(), 2);
    EXPECT_GT(dlg->Index().hour_count(), 0);
    EXPECT_TRUE(dlg->Button(kIdPlay)->isEnabled());
    EXPECT_TRUE(dlg->OsdSetupTimerActive());
    EXPECT_TRUE(text(kIdDateText).isEmpty());
    EXPECT_TRUE(dlg->GetDlgItem(kIdDateText)->isVisible());

    // Playback starts at the first row and reaches the control on both of the card's channels.
    EXPECT_FALSE(dlg->Engine().Stopped());
    EXPECT_TRUE(dlg->Engine().Playing());
    EXPECT_EQ(dlg->Engine().RowCount(), 2);
    EXPECT_EQ(dlg->Engine().Position().hour, 9);
    EXPECT_EQ(dlg->Engine().Position().minute, 0);
    ASSERT_TRUE(wait_for([&] { return frames()[0] >= 10 && frames()[1] >= 10; }))
        << frames()[0] << " " << frames()[1];
    EXPECT_EQ(dlg->Engine().State(), trevik::kStatePlaying);
}

TEST_F(LoadCommands, OnlyAChosenCardIsFlushedBeforeTheNextChoice) {
    load_two_rows();
    EXPECT_EQ(flushed_, "");
    // The same card chosen again: the one loaded before is flushed first.
    load_two_rows();
    EXPECT_EQ(flushed_, "E");
    ASSERT_EQ(rows(), 2);
    // A recording opened from the card's volume leaves that volume alone at the next choice.
    open_file(card_ / "blackbox/14/03/15/09/20140315_090700_PSB.avi");
    ASSERT_EQ(rows(), 1);
    load_two_rows();
    EXPECT_EQ(flushed_, "E");
}

TEST_F(LoadCommands, CardWithTheRecorderFilesAtItsRootHasNoRecordingFolder) {
    const fs::path root_card = base_ / "root_card";
    fs::create_directories(root_card);
    for (const char* name : {"startup.txt", "setup.ini", "log.txt"}) {
        QFile f(QString::fromStdString((root_card / name).string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ::setenv("TREVIK_DRIVES", ("E=" + root_card.string() + ",FAT32,removable").c_str(), 1);
    when_modal<CDlgDiskMgr>([](CDlgDiskMgr* m) { m->reject(); });
    dlg->OnChooseCard();
    EXPECT_EQ(trevik::recording_folder_name, L"");
    use_drives(true, true);
    when_modal<CDlgDiskMgr>([](CDlgDiskMgr* m) { m->reject(); });
    dlg->OnChooseCard();
    EXPECT_EQ(trevik::recording_folder_name, L"blackbox");
}

TEST_F(LoadCommands, CancelledCardManagerLeavesNothingLoaded) {
    load_two_rows();
    ASSERT_EQ(rows(), 2);
    when_modal<CDlgDiskMgr>([](CDlgDiskMgr* m) { m->reject(); });
    dlg->OnChooseCard();
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(dlg->CardRoot().empty());
    EXPECT_EQ(dlg->Index().recording_count(), 0);
    EXPECT_FALSE(dlg->Button(kIdPlay)->isEnabled());
    EXPECT_TRUE(dlg->OsdSetupTimerActive());
}

TEST_F(LoadCommands, RemovingTheCardFromTheTableUnloadsIt) {
    load_two_rows();
    ASSERT_EQ(rows(), 2);
    ASSERT_TRUE(wait_for([&] { return frames()[0] > 0 && frames()[1] > 0; }));
    const std::array<int, 4> blanks_before = blanks();
    use_drives(false, true);
    ASSERT_TRUE(wait_for([&] { return dlg->CardRoot().empty(); }));
    // Playback is stopped and idle, and every tile got the blank picture.
    EXPECT_TRUE(dlg->Engine().Stopped());
    EXPECT_FALSE(dlg->Engine().Playing());
    EXPECT_EQ(dlg->Engine().State(), trevik::kStateIdle);
    EXPECT_EQ(dlg->Engine().RowCount(), 0);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_GT(blanks()[i], blanks_before[i]) << i;
    const std::array<int, 4> frames_after = frames();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(frames(), frames_after);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(dlg->Index().recording_count(), 0);
    EXPECT_FALSE(dlg->Button(kIdPlay)->isEnabled());
    EXPECT_FALSE(dlg->Button(kIdStop)->isEnabled());
    EXPECT_NE(read_log().find("message_box: Selected disk is removed."), std::string::npos) << read_log();
}

TEST_F(LoadCommands, RemovingAnotherDriveKeepsTheCard) {
    load_two_rows();
    ASSERT_EQ(rows(), 2);
    use_drives(true, false);
    // The watch reports F; the card stays loaded.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(dlg->CardRoot().letter, 'E');
    EXPECT_EQ(rows(), 2);
    EXPECT_FALSE(dlg->Engine().Stopped());
    EXPECT_NE(dlg->Engine().State(), trevik::kStateIdle);
    EXPECT_EQ(read_log().find("Selected disk is removed."), std::string::npos);
    // A later removal of the card is still noticed.
    dlg->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, 1u << ('E' - 'A'));
    EXPECT_TRUE(dlg->CardRoot().empty());
    EXPECT_EQ(rows(), 0);
}

TEST_F(LoadCommands, OtherDeviceEventsAreIgnored) {
    load_two_rows();
    dlg->OnDeviceChange(0x8000, 1u << ('E' - 'A'));
    EXPECT_EQ(dlg->CardRoot().letter, 'E');
    EXPECT_EQ(rows(), 2);
}

TEST_F(LoadCommands, OpeningOneParkingShockFileShowsItsType) {
    // The rear camera's parking-shock recording of 09:07.
    const fs::path file = card_ / "blackbox/14/03/15/09/20140315_090700_PSB.avi";
    ASSERT_TRUE(fs::exists(file));
    open_file(file);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(0, 1), "2014-03-15");
    EXPECT_EQ(cell(0, 2), "09:07:00");
    EXPECT_EQ(cell(0, 3), "Parking shock");
    EXPECT_GT(dlg->Index().recording_count(), 0);
    // The volume that holds the file is remembered, but as no chosen card.
    EXPECT_EQ(dlg->CardRoot().letter, 'E');
    EXPECT_FALSE(dlg->CardRoot().chosen_card);
    EXPECT_EQ(read_log().find("message_box"), std::string::npos) << read_log();
}

TEST_F(LoadCommands, FileOutsideTheNamingRuleEndsInNoData) {
    const fs::path file = other_ / "holiday.avi";
    QFile f(QString::fromStdString(file.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a recording");
    f.close();
    open_file(file);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(dlg->Index().recording_count(), 0);
    EXPECT_NE(read_log().find("message_box: There is no video information."), std::string::npos)
        << read_log();
}

TEST_F(LoadCommands, CaptureWritesThePositionsPictureIntoTheCaptureFolder) {
    const fs::path folder = base_ / "captures" / "new";
    const fs::perms base_mode = fs::status(base_).permissions();
    CaptureFolder setting(folder);
    CapturingControl capturing;
    dlg->Player()->AttachControl(plat::ComPtr<plat::IDispatch>(&capturing));
    // Nothing loaded: no capture.
    dlg->OnCommand(kIdCapture);
    EXPECT_TRUE(capturing.captures.empty());

    open_file(card_ / "blackbox/14/03/15/09/20140315_090700_PSB.avi");
    ASSERT_EQ(rows(), 1);
    dlg->OnCommand(kIdCapture);
    ASSERT_EQ(capturing.captures.size(), 1u);
    const fs::path expected = folder / "2014-03-15-090700.bmp";
    EXPECT_EQ(capturing.captures[0], expected.string());
    EXPECT_TRUE(fs::exists(expected));
    // The folders the command made hold the user's pictures: closed to others; the one that was
    // there keeps its mode.
    EXPECT_EQ(fs::status(base_ / "captures").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(base_).permissions(), base_mode);
    EXPECT_NE(read_log().find("message_box: " + folder.string() + "\\n\\nCapture completed"),
              std::string::npos)
        << read_log();

    // A capture the control refuses reports nothing.
    capturing.writes = false;
    EXPECT_EQ(dlg->CaptureToFolder(), 0);
    dlg->OnCommand(kIdCapture);
    EXPECT_EQ(capturing.captures.size(), 3u);
    const std::string log = read_log();
    EXPECT_EQ(log.find("Capture completed"), log.rfind("Capture completed"));
    dlg->Player()->AttachControl(plat::ComPtr<plat::IDispatch>(&control));
}

// The same capture through the player control itself: the bitmap is on disk when the command
// reports it.
TEST_F(LoadCommands, RealControlWritesTheCaptureBitmap) {
    const fs::path registry = base_ / "registry";
    fs::create_directories(registry);
    ::setenv("TREVIK_REGISTRY_DIR", registry.c_str(), 1);
    void* library = ::dlopen(NIVORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), plat::S_OK);
    dlg.reset();
    dlg = std::make_unique<CLumeoDlg>();
    dlg->show();
    ::unsetenv("TREVIK_REGISTRY_DIR");
    ASSERT_TRUE(dlg->Player()->HasControl());

    const fs::path folder = base_ / "real_captures";
    CaptureFolder setting(folder);
    open_file(card_ / "blackbox/14/03/15/10/20140315_100700_PSF.avi");
    ASSERT_EQ(rows(), 1);
    // The control captures once it has a picture to capture.
    ASSERT_TRUE(wait_for([&] { return dlg->CaptureToFolder() == 1; }));
    // Named after the second shown when it was taken; playback may have moved on a second or two
    // while the control got its first picture.
    auto captures = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    };
    std::vector<std::string> names = captures();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("2014-03-15-1007", 0), 0u) << names[0];
    EXPECT_EQ(names[0].size(), std::string("2014-03-15-100700.bmp").size()) << names[0];
    const fs::path file = folder / names[0];
    QFile bmp(QString::fromStdString(file.string()));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    EXPECT_EQ(bmp.read(2), QByteArray("BM"));
    bmp.close();
    fs::remove(file);
    dlg->OnCommand(kIdCapture);
    EXPECT_EQ(captures().size(), 1u);
    EXPECT_NE(read_log().find("Capture completed"), std::string::npos) << read_log();
    dlg.reset();
}

TEST_F(LoadCommands, UpdateCheckerGetsTheVersionAndTheCard) {
    dlg->OnCommand(kIdUpdate);
    ASSERT_EQ(launcher_->starts.size(), 1u);
    EXPECT_EQ(launcher_->starts[0].first.filename(), "Tarsel_Bendro_update");
    // From the executable's own folder, as held since the start.
    EXPECT_EQ(launcher_->starts[0].first.parent_path(), get_module_directory());
    EXPECT_EQ(launcher_->starts[0].second, "v=1001\ndr=E\n");

    use_drives(false, true); // F holds no recorder card
    dlg->OnStartUpdateChecker();
    ASSERT_EQ(launcher_->starts.size(), 2u);
    EXPECT_EQ(launcher_->starts[1].second, "v=1001\n");
}

TEST_F(LoadCommands, SettingsDialogGetsTheCardRoot) {
    load_two_rows();
    fs::path root_seen = "<not opened>";
    auto answer = when_shown<CSettingDialog>([&](CSettingDialog* settings) {
        root_seen = settings->UserPage()->CardRoot();
        settings->reject();
    });
    dlg->OnCommand(kIdSetup);
    EXPECT_EQ(root_seen, card_);
    EXPECT_EQ(rows(), 2);
}

TEST_F(LoadCommands, PrintOpensThePrintDialog) {
    load_two_rows();
    bool print_seen = false;
    auto answer = when_shown<trevik::CDlgPrint>([&](trevik::CDlgPrint* print) {
        print_seen = true;
        print->reject();
    });
    dlg->OnCommand(kIdPrint);
    EXPECT_TRUE(print_seen);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(read_log().find("message_box"), std::string::npos);
}

TEST_F(LoadCommands, DrivingRecordOpensTheDialogAndReopensPlayback) {
    load_two_rows();
    bool shown = false;
    auto answer = when_shown<trevik::CDlgDrive>([&](trevik::CDlgDrive* drive) {
        shown = true;
        drive->accept();
    });
    dlg->OnCommand(kIdDrivingRecord);
    EXPECT_TRUE(shown);
    EXPECT_EQ(dlg->Engine().State(), trevik::kStateReopen);
    EXPECT_EQ(rows(), 2);
}

// ---- Folders named beyond ASCII ----

// Sets or clears an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Names below root that hold U+FFFD: what a folder whose name is not UTF-8 becomes when it is taken
// as text and made again.
std::vector<fs::path> replaced_names(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().native().find("\xEF\xBF\xBD") != std::string::npos)
            found.push_back(it->path());
    return found;
}

std::string logo_bytes() {
    return "BM";
}

enum class Place { ProgramFolder, CardRoot, Home, CaptureFolder };

struct NamedPlace {
    const char* name;
    Place place;
    std::string folder; // the name given to that folder
};

void PrintTo(const NamedPlace& c, std::ostream* os) {
    *os << c.name;
}

const std::string kBeyondAscii =
    "Tarsel Bendro \xC3\xA9 \xEB\x8B\xA4\xEC\x9A\xB4\xEB\xA1\x9C\xEB\x93\x9C"; // é, 다운로드
const std::string kLatin1 = "Tarsel Bendro \xE9"; // é written under a Latin-1 locale: not UTF-8

class NamedFolders : public LoadCommands, public testing::WithParamInterface<NamedPlace> {
protected:
    void SetUp() override {
        LoadCommands::SetUp();
        named_ = base_ / "named" / GetParam().folder;
        fs::create_directories(named_);
    }
    void TearDown() override {
        LoadCommands::TearDown();
        fs::remove_all(base_ / "named");
    }

    // The window with the player control itself, as the viewer makes it.
    void use_real_control() {
        const fs::path registry = base_ / "registry";
        fs::create_directories(registry);
        ScopedEnv registry_env("TREVIK_REGISTRY_DIR", registry.string());
        void* library = ::dlopen(NIVORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), plat::S_OK);
        dlg.reset();
        dlg = std::make_unique<CLumeoDlg>();
        dlg->show();
        ASSERT_TRUE(dlg->Player()->HasControl());
    }

    // A capture through the control into the capture folder; the path of the picture written.
    std::optional<fs::path> capture_into(const fs::path& folder) {
        CaptureFolder setting(folder);
        // Loaded through the card manager: Qt's own file dialog keeps its state below HOME taken as
        // UTF-8 text, which no code of ours decides.
        load_two_rows();
        if (rows() != 2 || !wait_for([&] { return dlg->CaptureToFolder() == 1; }))
            return std::nullopt;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            return e.path();
        return std::nullopt;
    }

    fs::path named_;
};

// Each folder the user names, with letters beyond ASCII and with a byte that is not UTF-8, through
// the road the user takes to it: nothing throws, the files land in that very folder (never in one
// of a garbled name), and the names shown are its letters.
TEST_P(NamedFolders, FilesLandInTheNamedFolderItself) {
    const NamedPlace& c = GetParam();
    switch (c.place) {
    case Place::ProgramFolder: {
        // The files written beside the program at start-up, and the update button's diagnostics
        // read of "test.prop" there (the installed viewer's update window: installed_layout_test).
        const StartupFileResult r = write_startup_files(plat::HeldFolder::open(named_), "<html/>", "[STRINGTABLE]\r\n", logo_bytes);
        EXPECT_TRUE(r.map_written && r.language_written && r.config_created);
        EXPECT_EQ(plat::read_whole_file(named_ / kMapPageName), std::optional<std::string>("<html/>"));
        TestPropCheck check = check_test_prop(named_);
        EXPECT_FALSE(check.opened);
        EXPECT_EQ(check.text, L"Cannot open a file." + plat::display_wide((named_ / "test.prop").native()));
        EXPECT_NE(check.text.find(c.folder == kLatin1
                                      ? L"Tarsel Bendro \uFFFD/test.prop"
                                      : L"Tarsel Bendro \u00E9 \uB2E4\uC6B4\uB85C\uB4DC/test.prop"),
                  std::wstring::npos);
        ASSERT_TRUE(
            plat::write_file_atomically(named_ / "test.prop", "test : { kind : { average : 7, not : 3 } }"));
        check = check_test_prop(named_);
        EXPECT_TRUE(check.opened);
        EXPECT_EQ(check.average, 7);
        EXPECT_EQ(check.not_value, 3);
        break;
    }
    case Place::CardRoot: {
        // A card mounted at a folder of that name: listed and loaded through the card manager.
        const fs::path root = named_ / "card";
        card_test::write_demo_card(root);
        ::setenv("TREVIK_DRIVES", ("E=" + root.string() + ",FAT32,removable").c_str(), 1);
        load_two_rows();
        ASSERT_EQ(rows(), 2);
        EXPECT_EQ(cell(0, 2), "09:00:00");
        EXPECT_EQ(dlg->CardRoot().root, root);
        break;
    }
    case Place::Home: {
        // The user's own folders below a home of that name: the data folder (files beside the
        // program when its folder is read-only), the kept copy of a card's settings, the cache, the
        // viewer's and the control's default capture folders.
        ScopedEnv home("HOME", named_.string());
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
        const fs::path data_folder = per_user_data_folder(nullptr, std::getenv("HOME"));
        EXPECT_EQ(data_folder, named_ / ".local" / "share" / kModelName / "");
        std::string why;
        ASSERT_TRUE(plat::make_private_folder(data_folder, &why)) << why;
        EXPECT_TRUE(
            write_startup_files(plat::HeldFolder::open(data_folder), "<html/>", "[STRINGTABLE]\r\n", logo_bytes)
                .language_written);
        EXPECT_TRUE(fs::exists(data_folder / kLanguageFileName));
        const std::optional<fs::path> copy =
            card::keep_settings_copy(card::default_settings_folder(), 'E', "[SYSTEM]\r\n", &why);
        ASSERT_TRUE(copy) << why;
        EXPECT_EQ(copy->parent_path(), named_ / ".local" / "share" / kModelName / "card settings");
        EXPECT_EQ(plat::cache_home(), named_ / ".cache");
        fs::path cache_folder;
        ASSERT_TRUE(plat::make_private_folder(named_ / ".cache" / kModelName, &why, &cache_folder)) << why;
        EXPECT_EQ(cache_folder, named_ / ".cache" / kModelName);
        EXPECT_EQ(get_default_capture_folder(), named_ / "Tarsel" / "capture");
        ASSERT_NO_FATAL_FAILURE(use_real_control());
        const std::optional<fs::path> picture = capture_into(base_ / "named_home_captures");
        ASSERT_TRUE(picture);
        EXPECT_TRUE(fs::is_directory(named_ / "Documents" / "ZEZ" / "Capture"));
        fs::remove_all(base_ / "named_home_captures");
        dlg.reset();
        break;
    }
    case Place::CaptureFolder: {
        // The capture path crosses the control's dispatch interface as a BSTR: the picture lands in
        // the folder of exactly these bytes, and the message shows the folder's letters.
        ASSERT_NO_FATAL_FAILURE(use_real_control());
        const fs::path folder = named_ / "captures";
        const std::optional<fs::path> picture = capture_into(folder);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->parent_path(), folder);
        EXPECT_EQ(plat::read_whole_file(*picture).value_or("").substr(0, 2), "BM");
        fs::remove(*picture);
        {
            CaptureFolder setting(folder);
            dlg->OnCommand(kIdCapture);
            // The settings dialog shows the folder and saves it unchanged.
            CSettingDialog settings({});
            settings.OnOkButton();
            EXPECT_EQ(settings.result(), QDialog::Accepted);
            EXPECT_EQ(plat::get_private_profile_bytes(config_file_path(), "CAPTURE", "SAVEPATH"),
                      folder.native());
        }
        EXPECT_NE(read_log().find("message_box: " + plat::display_utf8(folder.native()) +
                                  "\\n\\nCapture completed"),
                  std::string::npos)
            << read_log();
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        dlg.reset();
        break;
    }
    }
    EXPECT_EQ(replaced_names(base_), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamedFolders,
    testing::Values(NamedPlace{"program_folder_utf8", Place::ProgramFolder, kBeyondAscii},
                    NamedPlace{"program_folder_latin1", Place::ProgramFolder, kLatin1},
                    NamedPlace{"card_root_utf8", Place::CardRoot, kBeyondAscii},
                    NamedPlace{"card_root_latin1", Place::CardRoot, kLatin1},
                    NamedPlace{"home_utf8", Place::Home, kBeyondAscii},
                    NamedPlace{"home_latin1", Place::Home, kLatin1},
                    NamedPlace{"capture_folder_utf8", Place::CaptureFolder, kBeyondAscii},
                    NamedPlace{"capture_folder_latin1", Place::CaptureFolder, kLatin1}),
    [](const testing::TestParamInfo<NamedPlace>& i) { return std::string(i.param.name); });

} // namespace

// Own entry point: the web map needs its QApplication created before and destroyed after every
// window, inside main.
int main(int argc, char** argv) {
    trevik_test::set_test_environment_defaults();
    g_log = fs::temp_directory_path() / ("trevik_load_commands_log_" + std::to_string(::getpid()) + ".txt");
    ::setenv("TREVIK_TEST_LOG", g_log.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::remove(g_log.c_str());
    return result;
}
