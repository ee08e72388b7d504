// The update window, headless, against a loopback update server.
#include "pictures.h"
#include "updater/about_dlg.h"
#include "updater/ombrel_dlg.h"
#include "updater/wait_dialog.h"

#include "fifo_watchdog.h"
#include "flush_watch.h"
#include "local_http_server.h"
#include "platform/ini/atomic_file.h"
#include "platform/instance/single_instance.h"
#include "qt_application.h"
#include "temp_folder.h"
#include "test_signing_key.h"
#include "test_tls.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <thread>

namespace {

using test_http::LocalHttpServer;

const std::string kViewerManifestPath = "/update/client/tarsel_bendro_eng/update.txt";
const std::string kFirmwareManifestPath = "/update/firmware/tarsel_bendro_eng/update.txt";
const std::string kInstallerPath = "/update/client/tarsel_bendro_eng/setup.run";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment("ombrel_dlg_test"));

struct Box {
    std::string text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// Calls act once, when the wait window shows "Downloading" and a trickled byte of the body has come
// after that: the download is under way and the server still holds most of it back.
void when_trickling(QTimer& poll, COmbrelDlg& dlg, const LocalHttpServer& server,
                    std::function<void(CWaitDialog&)> act) {
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout,
                     [&poll, &dlg, &server, act = std::move(act), sent_at_download = -1LL]() mutable {
                         CWaitDialog* wait = dlg.wait_dialog();
                         if (!wait || !wait->isVisible() || wait->text() != "Downloading")
                             return;
                         const auto sent = static_cast<long long>(server.body_bytes_sent());
                         if (sent_at_download < 0)
                             sent_at_download = sent;
                         if (sent <= sent_at_download)
                             return;
                         poll.stop();
                         act(*wait);
                     });
    poll.start();
}

// A body the server sends ten bytes at first, then ten more every `every`.
test_http::Route trickling(std::string body, std::chrono::milliseconds every) {
    test_http::Route route(200, std::move(body));
    route.fault = test_http::Route::Fault::Trickle;
    route.fault_after = 10;
    route.trickle_every = every;
    return route;
}

// Only the user ends the download: no stall limit comes before the test does.
void let_only_the_user_stop(COmbrelDlg& dlg) {
    plat::HttpOptions http;
    http.stall_timeout = std::chrono::milliseconds(120000);
    dlg.set_http_options(http);
}

class OmbrelDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The language file beside the program, as the viewer leaves it.
        auto file = plat::read_whole_file(std::filesystem::path(TREVIK_TEST_SOURCE_DIR) / "viewer/res" /
                                          kLanguageFileName);
        ASSERT_TRUE(file);
        ASSERT_TRUE(plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *file));

        std::filesystem::create_directories(cards.path() / "E" / "setup");
        std::filesystem::create_directories(cards.path() / "F");
        std::ofstream(cards.path() / "E" / "setup" / "setup.ini")
            << "\n[SYSTEM]\nTIMEZONE                       = GMT+09:00\nVERSION                        = "
               "1020304\n";
        ASSERT_TRUE(publisher.write_public_key(home.path() / "key.pem"));
    }

    UpdateSettings settings() {
        UpdateSettings s;
        s.viewer_manifest_url = server.url(kViewerManifestPath);
        s.firmware_manifest_url = server.url(kFirmwareManifestPath);
        s.model_marker = "tarsel_bendro_eng/";
        s.home_page_url = "http://www.example.invalid/";
        s.download_folder = home.path() / "Tarsel" / "download";
        s.public_key_file = key_file.empty() ? home.path() / "key.pem" : key_file;
        std::filesystem::path root = cards.path();
        s.card_root = [root](char letter) -> std::optional<std::filesystem::path> {
            if (letter == 'E' || letter == 'F')
                return root / std::string(1, letter);
            return std::nullopt;
        };
        return s;
    }

    std::unique_ptr<COmbrelDlg> make(const std::string& command_line) {
        auto dlg = std::make_unique<COmbrelDlg>(settings(), parse_ombrel_command_line(command_line));
        dlg->set_wait_close_delay(10);
        plat::HttpOptions http;
        http.user_agent = "Update search";
        http.connect_timeout = std::chrono::milliseconds(3000);
        http.stall_timeout = std::chrono::milliseconds(2000);
        dlg->set_http_options(http);
        COmbrelDlg::Hooks hooks;
        hooks.message_box = [this](const QString& text, QMessageBox::Icon icon,
                                   QMessageBox::StandardButtons b) {
            boxes.push_back({text.toStdString(), icon, b});
            return b.testFlag(QMessageBox::Yes) ? answer : QMessageBox::Ok;
        };
        hooks.ask_viewer_to_quit = [this] { calls.push_back("quit viewer"); };
        hooks.start_installer = [this](int, const std::filesystem::path& p) {
            calls.push_back("start " + p.filename().string());
            return installer_starts;
        };
        hooks.open_url = [this](const QString& url) { calls.push_back("open " + url.toStdString()); };
        dlg->set_hooks(hooks);
        return dlg;
    }

    // The firmware manifest offers version 1020305 of size bytes at path on the server.
    void offer_firmware(const std::string& path, const std::string& size = "5000") {
        server.set_body(kFirmwareManifestPath,
                        "version=1020305\r\npath=" + server.url(path) + "\r\nsize=" + size + "\r\nend\r\n");
    }

    QString text(COmbrelDlg& dlg, int id) {
        QWidget* w = dlg.control(id);
        return w ? w->property(qobject_cast<QComboBox*>(w) ? "currentText" : "text").toString() : QString();
    }

    void publish_viewer(long long version, const std::string& installer, const std::string& signature) {
        server.set_body(kViewerManifestPath,
                        "version=" + std::to_string(version) + "\r\npath=" + server.url(kInstallerPath) +
                            "\r\nsize=" + std::to_string(installer.size()) + "\r\nend\r\n");
        server.set_body(kInstallerPath, installer);
        if (!signature.empty())
            server.set_body(kInstallerPath + ".sig", signature);
    }

    LocalHttpServer server;
    TempFolder home;
    TempFolder cards;
    TestSigningKey publisher;
    std::vector<Box> boxes;
    std::vector<std::string> calls;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    bool installer_starts = true;
    // The installers' key the window reads; home/key.pem when empty.
    std::filesystem::path key_file;
};

TEST_F(OmbrelDlgTest, ShowsVersionsAndCards) {
    auto dlg = make("v=1000\ndr=EF\n");
    EXPECT_EQ(dlg->windowTitle(), "Update manager");
    EXPECT_EQ(text(*dlg, COmbrelDlg::kViewerVersionId), "Current PC viewer version:  v1.0.0");
    EXPECT_EQ(text(*dlg, COmbrelDlg::kFirmwareVersionId), "Current firmware version:  v1.02.0304");
    auto* list = qobject_cast<QComboBox*>(dlg->control(COmbrelDlg::kDriveListId));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "REMOVABLE DISK (E:)");
    EXPECT_EQ(list->itemText(1), "REMOVABLE DISK (F:)");
    list->setCurrentIndex(1); // F has no "setup/setup.ini"
    EXPECT_EQ(text(*dlg, COmbrelDlg::kFirmwareVersionId),
              "Current firmware version:  No version information");
    dlg->OnTimer();
    EXPECT_TRUE(dlg->control(COmbrelDlg::kViewerUpdateId)->isEnabled());
    EXPECT_TRUE(dlg->control(COmbrelDlg::kFirmwareUpdateId)->isEnabled());
    EXPECT_TRUE(dlg->control(COmbrelDlg::kDriveListId)->isEnabled());
    EXPECT_EQ(text(*dlg, COmbrelDlg::kCloseId), "Close");
    EXPECT_EQ(text(*dlg, COmbrelDlg::kHomePageId), "Homepage");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Tarsel" / "download"));
    static_cast<QPushButton*>(dlg->control(COmbrelDlg::kHomePageId))->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"open http://www.example.invalid/"}));
}

TEST_F(OmbrelDlgTest, FirmwareVersionTexts) {
    struct Case {
        const char* body; // nullptr: no file
        const char* shown;
    } cases[] = {
        {"[SYSTEM]\nVERSION = 1020304\n", "v1.02.0304"},
        {"[SYSTEM]\nVERSION = 0000000\n", "v0.00.0000"},
        {"[SYSTEM]\nMODEL = R20\n", "No version information"},
        {nullptr, "No version information"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(cards.path() / "E" / "setup" / "setup.ini");
        if (c.body)
            std::ofstream(cards.path() / "E" / "setup" / "setup.ini") << c.body;
        auto dlg = make("v=1000\ndr=E\n");
        EXPECT_EQ(text(*dlg, COmbrelDlg::kFirmwareVersionId),
                  QString("Current firmware version:  ") + c.shown);
    }
}

TEST_F(OmbrelDlgTest, NoCardNoVersion) {
    auto dlg = make("");
    EXPECT_EQ(text(*dlg, COmbrelDlg::kViewerVersionId), "Current PC viewer version:  No version information");
    auto* list = qobject_cast<QComboBox*>(dlg->control(COmbrelDlg::kDriveListId));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->itemText(0), "Micro SD memory is not found.");
    for (int tick = 0; tick < 2; ++tick) {
        dlg->OnTimer();
        EXPECT_TRUE(dlg->control(COmbrelDlg::kViewerUpdateId)->isEnabled());
        EXPECT_FALSE(dlg->control(COmbrelDlg::kFirmwareUpdateId)->isEnabled());
        EXPECT_FALSE(dlg->control(COmbrelDlg::kDriveListId)->isEnabled());
    }
}

TEST_F(OmbrelDlgTest, WindowAndAboutBoxShowTheirIcons) {
    auto dlg = make("v=1000\n");
    const QImage icon162 = pictures::load_bitmap(COmbrelDlg::kIconId);
    ASSERT_FALSE(icon162.isNull());
    ASSERT_FALSE(dlg->windowIcon().isNull());
    EXPECT_EQ(dlg->windowIcon().pixmap(QSize(32, 32)).toImage().convertToFormat(icon162.format()), icon162);

    CAboutDlg about(dlg.get());
    auto* shown = about.findChild<QLabel*>(CAboutDlg::kIconName);
    ASSERT_NE(shown, nullptr);
    const QImage icon999 = pictures::load_bitmap(CAboutDlg::kIconId);
    ASSERT_FALSE(icon999.isNull());
    EXPECT_NE(icon999, icon162);
    EXPECT_EQ(shown->pixmap().toImage().convertToFormat(icon999.format()), icon999);
}

TEST_F(OmbrelDlgTest, InstallersGoOnlyToAFolderForTheUserAlone) {
    const std::string installer(3000, 'i');
    publish_viewer(1001, installer, publisher.sign(installer));
    // Made by the window, for the user alone.
    {
        auto dlg = make("v=1000\n");
        const auto folder = settings().download_folder;
        ASSERT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
        // Opened to others meanwhile: closed again before the download.
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        dlg->ViewerUpdate();
        EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateDone);
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    }
    // A link in the folder's place (another user's folder, say): nothing is saved there.
    TempFolder elsewhere;
    std::filesystem::remove_all(settings().download_folder);
    std::filesystem::create_directory_symlink(elsewhere.path(), settings().download_folder);
    boxes.clear();
    auto dlg = make("v=1000\n");
    dlg->ViewerUpdate();
    EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateCannotSave);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text,
              "Can't save file.\n" + settings().download_folder.string() + ": not a folder");
    dlg.reset();

    // A folder of ours inside one that every user may change: another user could move it away and
    // put their own in its place between the check and the start. Nothing is saved there.
    std::filesystem::remove(settings().download_folder);
    const auto above = settings().download_folder.parent_path();
    std::filesystem::permissions(above, std::filesystem::perms::all);
    boxes.clear();
    dlg = make("v=1000\n");
    dlg->ViewerUpdate();
    EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateCannotSave);
    EXPECT_FALSE(std::filesystem::exists(settings().download_folder / "setup.run"));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "Can't save file.\n" + settings().download_folder.string() + ": " +
                                     above.string() + " (above it) may be changed by other users");
    std::filesystem::permissions(above, std::filesystem::perms::owner_all);
    dlg.reset();

    // The folder itself made beforehand by another user, open to all.
    if (::geteuid() == 0) {
        std::filesystem::remove_all(settings().download_folder);
        std::filesystem::create_directory(settings().download_folder);
        std::filesystem::permissions(settings().download_folder, std::filesystem::perms::all);
        ASSERT_EQ(::chown(settings().download_folder.c_str(), 65534, 65534), 0);
        boxes.clear();
        dlg = make("v=1000\n");
        dlg->ViewerUpdate();
        EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateCannotSave);
        EXPECT_TRUE(std::filesystem::is_empty(settings().download_folder));
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text,
                  "Can't save file.\n" + settings().download_folder.string() + ": belongs to another user");
    }
}

TEST_F(OmbrelDlgTest, ViewerUpToDate) {
    publish_viewer(1000, "installer", "");
    auto dlg = make("v=1000\n");
    dlg->ViewerUpdate();
    EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateUpToDate);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The current is the up-to-date version.");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(calls.empty());
}

TEST_F(OmbrelDlgTest, InstallOnlyWhatThePublisherSigned) {
    const std::string installer(3000, 'i');
    const std::string question =
        "The latest PC viewer has been downloaded.\n\nPC viewer will be closed to install "
        "the latest version.\n\nDo you want to install the latest PC viewer?";
    const std::string problem = "Problem is found with installation file.\nTry to download.";
    TestSigningKey stranger;
    struct Case {
        const char* name;
        std::string signature;
        QMessageBox::StandardButton answer;
        bool starts;
        std::vector<std::string> boxes;
        std::vector<std::string> calls;
        bool closed;
        bool key_moved = false; // the key's folder renamed after the window opened
    } cases[] = {
        {"signed, yes",
         publisher.sign(installer),
         QMessageBox::Yes,
         true,
         {question},
         {"quit viewer", "start setup.run"},
         true},
        {"signed, key moved after the window opened",
         publisher.sign(installer),
         QMessageBox::Yes,
         true,
         {question},
         {"quit viewer", "start setup.run"},
         true,
         true},
        {"signed, no", publisher.sign(installer), QMessageBox::No, true, {question}, {}, false},
        // What would not run is not offered: no question, the reason at once.
        {"signed by another key", stranger.sign(installer), QMessageBox::Yes, true, {problem}, {}, false},
        {"not signed", "", QMessageBox::Yes, true, {problem}, {}, false},
        {"signature of other bytes", publisher.sign("other"), QMessageBox::Yes, true, {problem}, {}, false},
        {"installer does not start",
         publisher.sign(installer),
         QMessageBox::Yes,
         false,
         {question, problem},
         {"quit viewer", "start setup.run"},
         false},
    };
    for (const Case& c : cases) {
        boxes.clear();
        calls.clear();
        answer = c.answer;
        installer_starts = c.starts;
        server.set(kInstallerPath + ".sig", test_http::Route(404, LocalHttpServer::not_found_page()));
        publish_viewer(1001, installer, c.signature);
        auto dlg = make("v=1000\n");
        if (c.key_moved)
            std::filesystem::rename(home.path() / "key.pem", home.path() / "key.moved");
        dlg->show();
        dlg->ViewerUpdate();
        if (c.key_moved)
            std::filesystem::rename(home.path() / "key.moved", home.path() / "key.pem");
        EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateDone) << c.name;
        std::vector<std::string> texts;
        for (const Box& b : boxes)
            texts.push_back(b.text);
        EXPECT_EQ(texts, c.boxes) << c.name;
        if (!boxes.empty() && boxes[0].text == question) {
            EXPECT_EQ(boxes[0].icon, QMessageBox::Information) << c.name;
            EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No) << c.name;
        }
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(dlg->isVisible(), !c.closed) << c.name;
        EXPECT_EQ(read_file(home.path() / "Tarsel" / "download" / "setup.run"), installer) << c.name;
    }
}

// A key another user could have written or put in place of the publisher's: no key. Every
// installer, signed by whoever, is refused with the installation-file message; nothing is asked,
// nothing started, the viewer left running.
TEST_F(OmbrelDlgTest, AKeyAnotherUserCouldHaveWrittenRefusesEveryInstaller) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    namespace fs = std::filesystem;
    const std::string installer(3000, 'i');
    const std::string problem = "Problem is found with installation file.\nTry to download.";
    const fs::path key = home.path() / "key.pem";
    TestSigningKey planter;
    struct Row {
        const char* name;
        std::function<void()> plant;
    } rows[] = {
        {"planted by another user",
         [&] {
             fs::remove(key);
             ASSERT_TRUE(planter.write_public_key(key));
             ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
         }},
        {"a link to another user's key",
         [&] {
             fs::remove(key);
             ASSERT_TRUE(planter.write_public_key(home.path() / "theirs.pem"));
             ASSERT_EQ(::chown((home.path() / "theirs.pem").c_str(), 65534, 65534), 0);
             fs::create_symlink(home.path() / "theirs.pem", key);
         }},
        {"writable by all",
         [&] {
             fs::remove(key);
             ASSERT_TRUE(planter.write_public_key(key));
             ::chmod(key.c_str(), 0666);
         }},
        {"in a folder open to all",
         [&] {
             // The publisher's key, where anyone could have put theirs.
             fs::create_directory(home.path() / "open");
             ::chmod((home.path() / "open").c_str(), 0777);
             key_file = home.path() / "open" / "key.pem";
             ASSERT_TRUE(publisher.write_public_key(key_file));
         }},
    };
    for (const Row& r : rows) {
        boxes.clear();
        calls.clear();
        answer = QMessageBox::Yes;
        r.plant();
        for (const TestSigningKey* signer : {&planter, &publisher}) {
            boxes.clear();
            calls.clear();
            publish_viewer(1001, installer, signer->sign(installer));
            auto dlg = make("v=1000\n");
            dlg->show();
            dlg->ViewerUpdate();
            std::vector<std::string> texts;
            for (const Box& b : boxes)
                texts.push_back(b.text);
            EXPECT_EQ(texts, std::vector<std::string>{problem}) << r.name;
            EXPECT_TRUE(calls.empty()) << r.name;
        }
        key_file.clear();
        fs::remove(key);
        fs::remove(home.path() / "theirs.pem");
        ASSERT_TRUE(publisher.write_public_key(key));
    }
}

// A FIFO put in place of the downloaded installer right after it took its name, before it is
// checked: the window refuses it at once with the installation-file message, asks nothing, starts
// nothing and leaves the viewer running.
TEST_F(OmbrelDlgTest, AFifoInPlaceOfTheInstallerIsRefusedAtOnce) {
    const std::string installer(3000, 'i');
    const std::filesystem::path downloaded = home.path() / "Tarsel" / "download" / "setup.run";
    publish_viewer(1001, installer, publisher.sign(installer));
    auto dlg = make("v=1000\n");
    dlg->show();
    {
        // The folder is flushed once the installer has its name.
        FlushWatch watch(downloaded.parent_path(), [&](Flushed what) {
            if (what != Flushed::Folder)
                return;
            std::filesystem::remove(downloaded);
            EXPECT_EQ(::mkfifo(downloaded.c_str(), 0600), 0);
        });
        FifoWatchdog watchdog(downloaded);
        dlg->ViewerUpdate();
        EXPECT_FALSE(watchdog.had_to_release()) << "the window waited on the FIFO";
    }
    EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateDone);
    std::vector<std::string> texts;
    for (const Box& b : boxes)
        texts.push_back(b.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Problem is found with installation file.\nTry to download."});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(dlg->isVisible());
}

// A signature that cannot be fetched is told with its reason before anything is asked; no
// installer is kept and nothing runs.
TEST_F(OmbrelDlgTest, ASignatureThatCannotBeFetchedIsToldBeforeAnyQuestion) {
    const std::string installer(3000, 'i');
    const test_http::TestTls expired_tls = test_http::make_test_tls(test_http::ServerCertificate::Expired);
    LocalHttpServer expired(expired_tls);
    std::ofstream(home.path() / "ca.pem") << expired_tls.ca_pem;
    expired.set_body("/setup.run.sig", publisher.sign(installer));
    test_http::Route stalled(200, publisher.sign(installer));
    stalled.fault = test_http::Route::Fault::StallMidBody;
    stalled.fault_after = 3;
    stalled.stall = std::chrono::seconds(20);
    test_http::Route silent(200, publisher.sign(installer));
    silent.fault = test_http::Route::Fault::NoAnswer;
    silent.stall = std::chrono::seconds(20);
    // HTTP/1.0 without a length, cut: nothing tells it from the whole signature.
    test_http::Route unsized_cut(200, publisher.sign(installer));
    unsized_cut.protocol = "HTTP/1.0";
    unsized_cut.send_length = false;
    unsized_cut.fault = test_http::Route::Fault::CloseMidBody;
    unsized_cut.fault_after = 3;
    const std::string stalled_box =
        "The download was too slow (under 1 KiB a second for 2 seconds) and was stopped.\nPlease, try again "
        "later.";
    struct Case {
        const char* what;
        test_http::Route signature;
        int code;
        std::string box;
    } cases[] = {
        {"stalled", stalled, kUpdateStalled, stalled_box},
        {"accepted, never answered", silent, kUpdateStalled, stalled_box},
        {"cut without a length", unsized_cut, kUpdateReadFailed,
         "Connection is not good with server.\nPlease, try again later."},
        {"sent on to a server that no longer verifies",
         test_http::Route(302, "", expired.url("/setup.run.sig")), kUpdateUntrusted,
         "The update server's identity could not be verified (SSL certificate problem: certificate has "
         "expired)."},
    };
    for (const Case& c : cases) {
        boxes.clear();
        calls.clear();
        publish_viewer(1001, installer, "unused");
        server.set(kInstallerPath + ".sig", c.signature);
        auto dlg = make("v=1000\n");
        plat::HttpOptions http;
        http.connect_timeout = std::chrono::milliseconds(3000);
        http.stall_timeout = std::chrono::milliseconds(2000);
        http.ca_file = (home.path() / "ca.pem").string();
        dlg->set_http_options(http);
        dlg->show();
        dlg->ViewerUpdate();
        EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), c.code) << c.what;
        std::vector<std::string> texts;
        for (const Box& b : boxes)
            texts.push_back(b.text);
        EXPECT_EQ(texts, std::vector<std::string>{c.box}) << c.what;
        EXPECT_TRUE(calls.empty()) << c.what;
        EXPECT_TRUE(dlg->isVisible()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(home.path() / "Tarsel" / "download" / "setup.run")) << c.what;
    }
}

TEST_F(OmbrelDlgTest, ServerNotFound) {
    // Nothing listens where the manifests are looked for.
    std::string dead = test_http::unused_local_url(kViewerManifestPath);
    auto dead_dlg = std::make_unique<COmbrelDlg>(
        [&] {
            UpdateSettings d = settings();
            d.viewer_manifest_url = dead;
            d.firmware_manifest_url = dead;
            return d;
        }(),
        parse_ombrel_command_line("v=1000\ndr=E\n"));
    dead_dlg->set_wait_close_delay(10);
    COmbrelDlg::Hooks hooks;
    hooks.message_box = [this](const QString& text, QMessageBox::Icon icon, QMessageBox::StandardButtons b) {
        boxes.push_back({text.toStdString(), icon, b});
        return QMessageBox::Ok;
    };
    dead_dlg->set_hooks(hooks);
    dead_dlg->ViewerUpdate();
    EXPECT_EQ(dead_dlg->last_result(UpdateKind::Viewer), kUpdateServerNotFound);
    ASSERT_EQ(boxes.size(), 1u); // at once, and not again with the result
    EXPECT_EQ(boxes[0].text, "Update server is not found.");
    boxes.clear();
    dead_dlg->FirmwareUpdate();
    EXPECT_EQ(dead_dlg->last_result(UpdateKind::Firmware), kUpdateServerNotFound);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Update server is not found.");
}

TEST_F(OmbrelDlgTest, FirmwareToTheCardRoot) {
    const std::string firmware(5000, 'f');
    offer_firmware("/update/firmware/tarsel_bendro_eng/FW_1020305.bin");
    server.set_body("/update/firmware/tarsel_bendro_eng/FW_1020305.bin", firmware);
    auto dlg = make("v=1000\ndr=E\n");
    dlg->FirmwareUpdate();
    EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateDone);
    EXPECT_EQ(read_file(cards.path() / "E" / "FW_1020305.bin"), firmware);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The newest firmware has been downloaded.");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_TRUE(calls.empty()); // nothing is run

    // The same version again: up to date.
    std::ofstream(cards.path() / "E" / "setup" / "setup.ini") << "[SYSTEM]\nVERSION = 1020305\n";
    boxes.clear();
    dlg->FirmwareUpdate();
    EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateUpToDate);
}

TEST_F(OmbrelDlgTest, ResultTexts) {
    struct Case {
        std::string manifest;
        std::string text;
    } cases[] = {
        {"", "Update information is not found."},
        {"version=5\r\n", "Update information is not found."},
        {"version=5\r\npath=" + server.url("/update/client/tarsel_bendro_eng/gone.bin") +
             "\r\nsize=1\r\nend\r\n",
         "Update information is wrong."},
        {"version=5\r\npath=" + server.url("/update/client/tarsel_bendro_eng/..") + "\r\nsize=1\r\nend\r\n",
         "Update information is wrong."},
    };
    for (const Case& c : cases) {
        boxes.clear();
        server.set_body(kViewerManifestPath, c.manifest);
        auto dlg = make("v=1\n");
        dlg->ViewerUpdate();
        ASSERT_EQ(boxes.size(), 1u) << c.manifest;
        EXPECT_EQ(boxes[0].text, c.text) << c.manifest;
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    }
}

TEST_F(OmbrelDlgTest, ClosingWhileADownloadRunsStopsItAndWaitsForIt) {
    const std::string path = "/update/firmware/tarsel_bendro_eng/slow.bin";
    offer_firmware(path);
    test_http::Route slow(200, std::string(5000, 's'));
    slow.fault = test_http::Route::Fault::StallMidBody;
    slow.fault_after = 3000;
    slow.stall = std::chrono::milliseconds(20000);
    server.set(path, slow);
    auto dlg = make("v=1000\ndr=E\n");
    dlg->show();
    bool closed_while_busy = false;
    QTimer::singleShot(300, dlg.get(), [&] {
        dlg->OnTimer();
        closed_while_busy = !dlg->control(COmbrelDlg::kFirmwareUpdateId)->isEnabled();
        dlg->reject(); // stops the download; the window goes once it has stopped
    });
    dlg->FirmwareUpdate();
    EXPECT_TRUE(closed_while_busy);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateStopped); // closing stopped the transfer
    EXPECT_TRUE(boxes.empty());                                        // the window has gone: no result box
    // Nothing of the part received stays on the card, not even under another name.
    EXPECT_FALSE(std::filesystem::exists(cards.path() / "E" / "slow.bin"));
    for (const auto& entry : std::filesystem::directory_iterator(cards.path() / "E"))
        EXPECT_FALSE(plat::is_temporary_name(entry.path().filename().string())) << entry.path();
}

// The update window closed by the user (its title bar's close button, the window manager's close
// request) while a trickling download runs: nothing holds the request back, the download stops as
// Escape stops it, the wait window says so, and then the update window closes. Its own buttons and
// keys take no input meanwhile, as under a modal window.
TEST_F(OmbrelDlgTest, ClosingTheUpdateWindowDuringADownloadStopsItThenCloses) {
    const std::string path = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";
    offer_firmware(path);
    server.set(path, trickling(std::string(5000, 'f'), std::chrono::milliseconds(1000)));
    std::ofstream(cards.path() / "E" / "FW_1020305.bin") << "old firmware";
    auto dlg = make("v=1000\ndr=E\n");
    let_only_the_user_stop(*dlg);
    dlg->show();
    bool nothing_modal = false;
    bool input_held_back = false;
    QString wait_text_after_close;
    bool visible_after_close = false;
    QString wait_text_at_end;
    QTimer poll;
    when_trickling(poll, *dlg, server, [&](CWaitDialog& waiting) {
        CWaitDialog* wait = &waiting;
        // Qt drops the close request of a window that a modal one blocks.
        nothing_modal = QGuiApplication::modalWindow() == nullptr && !wait->isModal();
        QTest::mouseClick(dlg->control(COmbrelDlg::kCloseId), Qt::LeftButton);
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        input_held_back = dlg->isVisible() && wait->text() == "Downloading";
        // What the window manager's close request reaches.
        dlg->windowHandle()->close();
        wait_text_after_close = wait->text();
        visible_after_close = dlg->isVisible();
        QObject::connect(wait, &QDialog::finished, [&, wait] { wait_text_at_end = wait->text(); });
    });
    dlg->FirmwareUpdate(); // returns once the wait window has closed
    EXPECT_TRUE(nothing_modal);
    EXPECT_TRUE(input_held_back);
    EXPECT_EQ(wait_text_after_close, "Stopping the download...");
    EXPECT_TRUE(visible_after_close); // until the download has stopped
    EXPECT_EQ(wait_text_at_end, "The download was stopped.");
    EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateStopped);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.empty()); // the window has gone: no result box
    EXPECT_EQ(read_file(cards.path() / "E" / "FW_1020305.bin"), "old firmware");
    for (const auto& entry : std::filesystem::directory_iterator(cards.path() / "E"))
        EXPECT_FALSE(plat::is_temporary_name(entry.path().filename().string())) << entry.path();
}

// A download stopped while the card flushes its file, which takes seconds on a slow card (the bar
// at 100 %): the test's own fsync holds the worker there while the user stops it, by Escape on the
// wait window or by closing the update window. Up to the rename the stop wins: the card keeps its
// old firmware and the window says the download was stopped. A stop during the folder's flush,
// after the rename, comes too late: the new firmware is in place and the window says so, also when
// the window was closed (the result box comes before the window goes).
TEST_F(OmbrelDlgTest, AStopDuringTheFlushAndTheMessageAgreeWithTheCard) {
    const std::string path = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";
    const std::string firmware(5000, 'n');
    offer_firmware(path);
    server.set_body(path, firmware);
    const std::string stopped = "The download was stopped.";
    const std::string downloaded = "The newest firmware has been downloaded.";
    struct Case {
        const char* how;
        bool close_window; // else Escape on the wait window
        Flushed during;
        int code;
        std::string wait_text_at_end;
        std::vector<std::string> boxes;
        bool window_closed;
        bool new_firmware;
    } cases[] = {
        {"Escape while the file is flushed",
         false,
         Flushed::File,
         kUpdateStopped,
         stopped,
         {stopped},
         false,
         false},
        {"Escape while the folder is flushed",
         false,
         Flushed::Folder,
         kUpdateDone,
         downloaded,
         {downloaded},
         false,
         true},
        {"closed while the file is flushed", true, Flushed::File, kUpdateStopped, stopped, {}, true, false},
        {"closed while the folder is flushed",
         true,
         Flushed::Folder,
         kUpdateDone,
         downloaded,
         {downloaded},
         true,
         true},
    };
    const auto card = cards.path() / "E";
    for (const Case& c : cases) {
        boxes.clear();
        std::ofstream(card / "FW_1020305.bin", std::ios::trunc) << "old firmware";
        auto dlg = make("v=1000\ndr=E\n");
        dlg->show();
        QString wait_text_after_stop;
        int bar_at_stop = -1;
        QString wait_text_at_end;
        FlushWatch watch(card, [&](Flushed what) {
            if (what != c.during)
                return;
            // The user acts on the window's thread while the worker is held in the flush.
            QMetaObject::invokeMethod(
                dlg.get(),
                [&] {
                    CWaitDialog* wait = dlg->wait_dialog();
                    bar_at_stop = wait->progress()->value();
                    if (c.close_window)
                        dlg->windowHandle()->close(); // what the window manager's close request reaches
                    else
                        QTest::keyClick(wait, Qt::Key_Escape);
                    wait_text_after_stop = wait->text();
                    QObject::connect(wait, &QDialog::finished,
                                     [&, wait] { wait_text_at_end = wait->text(); });
                },
                Qt::BlockingQueuedConnection);
        });
        dlg->FirmwareUpdate(); // returns once the wait window has closed and the result is shown
        EXPECT_EQ(bar_at_stop, 100) << c.how; // every byte had come
        EXPECT_EQ(wait_text_after_stop, "Stopping the download...") << c.how;
        EXPECT_EQ(wait_text_at_end.toStdString(), c.wait_text_at_end) << c.how;
        EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), c.code) << c.how;
        std::vector<std::string> texts;
        for (const Box& b : boxes)
            texts.push_back(b.text);
        EXPECT_EQ(texts, c.boxes) << c.how;
        EXPECT_EQ(!dlg->isVisible(), c.window_closed) << c.how;
        // What the card holds: the old or the new firmware, nothing else.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(card))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"FW_1020305.bin", "setup"})) << c.how;
        EXPECT_EQ(read_file(card / "FW_1020305.bin"), c.new_firmware ? firmware : "old firmware") << c.how;
    }
}

// The file was renamed to its name, but the flush of its folder failed (a card pulled, a write
// error): its name may never reach the medium. The window does not say "downloaded" and offers no
// install; it says what may have happened and what to do.
TEST_F(OmbrelDlgTest, AFolderFlushThatFailsAfterTheRenameIsTold) {
    const std::string firmware(5000, 'n');
    const std::string firmware_path = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";
    offer_firmware(firmware_path);
    server.set_body(firmware_path, firmware);
    const std::string installer(3000, 'i');
    publish_viewer(1001, installer, publisher.sign(installer));
    struct Case {
        UpdateKind kind;
        std::filesystem::path folder;
        std::string box;
    } cases[] = {
        {UpdateKind::Firmware, cards.path() / "E",
         "The firmware was written, but the card did not confirm its name, so the firmware may not have "
         "reached the card. Leave the card in place and download the firmware again; remove the card only "
         "after the download has been reported complete."},
        {UpdateKind::Viewer, home.path() / "Tarsel" / "download",
         "The installer was written, but the disk did not confirm its name, so it may not have been saved. "
         "Please download it again."},
    };
    for (const Case& c : cases) {
        boxes.clear();
        calls.clear();
        auto dlg = make("v=1000\ndr=E\n");
        std::filesystem::create_directories(c.folder);
        FlushWatch watch(
            c.folder, [](Flushed) {}, Flushed::Folder);
        if (c.kind == UpdateKind::Firmware)
            dlg->FirmwareUpdate();
        else
            dlg->ViewerUpdate();
        EXPECT_EQ(dlg->last_result(c.kind), kUpdateNameNotFlushed);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(calls.empty()); // no install: nothing asked of the viewer, nothing started
    }
}

// While the wait window is up, a click on the update window (which takes no input then) gives the
// keyboard back to the wait window, where Escape stops the download.
TEST_F(OmbrelDlgTest, ActivatingTheUpdateWindowGivesTheKeyboardBackToTheWaitWindow) {
    const std::string path = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";
    offer_firmware(path);
    server.set(path, trickling(std::string(5000, 'f'), std::chrono::milliseconds(1000)));
    auto dlg = make("v=1000\ndr=E\n");
    let_only_the_user_stop(*dlg);
    dlg->show();
    bool update_window_had_it = false;
    bool wait_active_again = false;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, dlg.get(), [&](QWindow* w) {
        update_window_had_it = update_window_had_it || (w && w == dlg->windowHandle());
    });
    QTimer poll;
    when_trickling(poll, *dlg, server, [&](CWaitDialog& wait) {
        update_window_had_it = false;
        dlg->activateWindow(); // as a click on it does
        wait_active_again = QTest::qWaitFor(
            [&] { return update_window_had_it && QApplication::activeWindow() == &wait; }, 10000);
        // The user's Escape goes to whichever window has the keyboard.
        QTest::keyClick(QApplication::activeWindow(), Qt::Key_Escape);
    });
    dlg->FirmwareUpdate();
    EXPECT_TRUE(update_window_had_it);
    EXPECT_TRUE(wait_active_again);
    EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateStopped);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The download was stopped.");
}

TEST_F(OmbrelDlgTest, WaitDialogAsksToStopOnEscapeAndCloseNeverEndsOnItsOwn) {
    struct Case {
        const char* how;
        std::function<void(CWaitDialog&)> act;
        bool asks;
    } cases[] = {
        {"Enter", [](CWaitDialog& w) { QTest::keyClick(&w, Qt::Key_Enter); }, false},
        {"Return", [](CWaitDialog& w) { QTest::keyClick(&w, Qt::Key_Return); }, false},
        {"Escape", [](CWaitDialog& w) { QTest::keyClick(&w, Qt::Key_Escape); }, true},
        {"close button", [](CWaitDialog& w) { w.close(); }, true},
        {"cancel", [](CWaitDialog& w) { w.reject(); }, true},
    };
    for (const Case& c : cases) {
        CWaitDialog wait;
        EXPECT_EQ(wait.text(), "In preparation");
        int asked = 0;
        wait.set_stop_handler([&] { ++asked; });
        wait.show();
        c.act(wait);
        c.act(wait); // asked once only
        // The dialog stays until its worker has ended.
        EXPECT_TRUE(wait.isVisible()) << c.how;
        EXPECT_EQ(asked, c.asks ? 1 : 0) << c.how;
        EXPECT_EQ(wait.stop_requested(), c.asks) << c.how;
        EXPECT_EQ(wait.text(), c.asks ? "Stopping the download..." : "In preparation") << c.how;
        wait.CloseLater(0, 10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !wait.isVisible(); }, 30000)) << c.how;
        EXPECT_EQ(wait.result(), QDialog::Accepted) << c.how;
    }
    CWaitDialog wait;
    wait.show();
    wait.SetPercent(40);
    EXPECT_EQ(wait.progress()->value(), 40);
    wait.SetPercent(250);
    EXPECT_EQ(wait.last_percent(), 250);
    EXPECT_EQ(wait.progress()->value(), 100);
}

// A server that sends one byte a second, stopped through the wait window as the user stops it.
TEST_F(OmbrelDlgTest, ATricklingDownloadStopsThroughTheWaitWindow) {
    const std::string path = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";
    const std::string firmware(5000, 'f');
    offer_firmware(path);
    server.set(path, trickling(firmware, std::chrono::milliseconds(1000)));
    struct Case {
        const char* how;
        std::function<void(CWaitDialog&)> stop;
    } cases[] = {
        {"Escape", [](CWaitDialog& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"close button", [](CWaitDialog& w) { w.close(); }},
    };
    for (const Case& c : cases) {
        boxes.clear();
        auto dlg = make("v=1000\ndr=E\n");
        let_only_the_user_stop(*dlg); // long before the speed floor would
        dlg->show();
        QElapsedTimer since_stop;
        qint64 ended_after_ms = -1;
        QString wait_text_at_end;
        int bar_at_end = -1;
        COmbrelDlg::Hooks hooks;
        hooks.message_box = [&](const QString& text, QMessageBox::Icon icon, QMessageBox::StandardButtons b) {
            ended_after_ms = since_stop.elapsed();
            wait_text_at_end = dlg->wait_dialog()->text();
            bar_at_end = dlg->wait_dialog()->progress()->value();
            boxes.push_back({text.toStdString(), icon, b});
            return QMessageBox::Ok;
        };
        dlg->set_hooks(hooks);
        // Once the body trickles in, the user stops it.
        QTimer poll;
        when_trickling(poll, *dlg, server, [&](CWaitDialog& wait) {
            since_stop.start();
            c.stop(wait);
        });
        dlg->FirmwareUpdate(); // returns once the wait window has closed and the result is shown
        EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateStopped) << c.how;
        ASSERT_EQ(boxes.size(), 1u) << c.how;
        EXPECT_EQ(boxes[0].text, "The download was stopped.") << c.how;
        EXPECT_EQ(wait_text_at_end, "The download was stopped.") << c.how;
        EXPECT_EQ(bar_at_end, 0) << c.how; // a few bytes of 5000: the bar never moved, nor jumped to the end
        EXPECT_FALSE(std::filesystem::exists(cards.path() / "E" / "FW_1020305.bin")) << c.how;
        for (const auto& entry : std::filesystem::directory_iterator(cards.path() / "E"))
            EXPECT_FALSE(plat::is_temporary_name(entry.path().filename().string())) << entry.path();
        // The time from the stop to the result (the wait window stays 10 ms here after its worker).
        std::cout << "| " << c.how << " | transfer ended and result shown " << ended_after_ms
                  << " ms after the stop |\n";
    }
}

TEST_F(OmbrelDlgTest, ADownloadBelowTheSpeedFloorEndsAsStalled) {
    const std::string path = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";
    offer_firmware(path);
    server.set(path, trickling(std::string(5000, 'f'), std::chrono::milliseconds(100))); // 10 bytes a second
    auto dlg = make("v=1000\ndr=E\n"); // floor 1 KiB a second over 2 s
    dlg->FirmwareUpdate();
    EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateStalled);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The download was too slow (under 1 KiB a second for 2 seconds) and was "
                             "stopped.\nPlease, try again later.");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    for (const auto& entry : std::filesystem::directory_iterator(cards.path() / "E"))
        EXPECT_NE(entry.path().filename(), "FW_1020305.bin");
}

TEST_F(OmbrelDlgTest, AnswersWithoutTheFileNameTheirReason) {
    const std::string path = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";
    test_http::Route gzip(200, std::string("\x1f\x8b\x08\x00", 4) + std::string(100, 'z'));
    gzip.headers = {"Content-Encoding: gzip"};
    // A header with a blank before its colon, which the library does not read as one.
    test_http::Route spaced_gzip = gzip;
    spaced_gzip.headers = {"Content-Encoding : gzip"};
    // A length, then an empty one.
    test_http::Route empty_second_length(200, std::string(100, 'f'));
    empty_second_length.headers = {"Content-Length:"};
    struct Case {
        test_http::Route route;
        std::string size;
        std::string text;
    } cases[] = {
        {spaced_gzip, "104",
         "The server sent the file encoded (Content-Encoding : gzip), not as the file itself."},
        {empty_second_length, "100",
         "The server's answer gives no single size for the file (100; Invalid Content-Length: value)."},
        {test_http::Route(204, ""), "0", "The server's answer (status 204) holds no file."},
        {test_http::Route(302, "<html>Moved</html>"), "0", "The server's answer (status 302) holds no file."},
        {test_http::Route(200, ""), "0", "The server sent an empty file."},
        {gzip, "0", "The server sent the file encoded (gzip), not as the file itself."},
        {gzip, "104", "The server sent the file encoded (gzip), not as the file itself."},
        {test_http::Route(200, std::string(100, 'f')), "99",
         "The file is not the size the update information gives."},
    };
    for (const Case& c : cases) {
        boxes.clear();
        offer_firmware(path, c.size);
        server.set(path, c.route);
        auto dlg = make("v=1000\ndr=E\n");
        dlg->FirmwareUpdate();
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_FALSE(std::filesystem::exists(cards.path() / "E" / "FW_1020305.bin")) << c.text;
    }
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The bytes checked are the bytes that run: whatever happens to the downloaded file after the check
// (its name given to another file or to a link, its own bytes rewritten in place by a process of
// the user's) is not what starts. The installer records a word and the hash of the bytes it was
// started from.
TEST_F(OmbrelDlgTest, TheCheckedInstallerIsTheOneThatRuns) {
    const auto marker = home.path() / "ran";
    const auto download = settings().download_folder;
    auto script = [&](const char* word) {
        return "#!/bin/sh\necho " + std::string(word) + " $(sha256sum < \"$0\" | cut -c1-64) > '" +
               marker.string() + "'\n";
    };
    const std::string checked = script("checked");
    const std::string swapped = script("swapped"); // as long as the checked one
    ASSERT_EQ(checked.size(), swapped.size());
    enum class Change { Renamed, Linked, RewrittenInPlace };
    auto change = [&](Change how) {
        if (how == Change::RewrittenInPlace) {
            // Same file, same inode: the bytes are overwritten where they lie.
            const int fd = ::open((download / "setup.run").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, swapped.data(), swapped.size(), 0), static_cast<ssize_t>(swapped.size()));
            ::close(fd);
            return;
        }
        const auto other = home.path() / "other.run";
        std::ofstream(other) << swapped;
        std::filesystem::permissions(other, std::filesystem::perms::owner_all);
        const auto staged = download / "staged";
        if (how == Change::Linked)
            std::filesystem::create_symlink(other, staged);
        else
            std::filesystem::copy_file(other, staged);
        std::filesystem::rename(staged, download / "setup.run");
    };
    const std::string ran_checked = "checked " + sha256_hex(checked) + "\n";
    // The check comes once the installer has its name, before the question; the start after it.
    enum class When { BeforeTheCheck, AtTheQuestion, BeforeTheStart };
    struct Case {
        const char* what;
        When when;
        Change how;
        std::string ran; // "" : nothing ran
    } cases[] = {
        {"the name given to another file after the check", When::BeforeTheStart, Change::Renamed,
         ran_checked},
        {"the name turned into a link after the check", When::BeforeTheStart, Change::Linked, ran_checked},
        {"the file rewritten in place after the check", When::BeforeTheStart, Change::RewrittenInPlace,
         ran_checked},
        {"the name given to another file at the question", When::AtTheQuestion, Change::Renamed, ran_checked},
        {"the file rewritten in place at the question", When::AtTheQuestion, Change::RewrittenInPlace,
         ran_checked},
        {"the name given to another file before the check", When::BeforeTheCheck, Change::Renamed, ""},
        {"the file rewritten in place before the check", When::BeforeTheCheck, Change::RewrittenInPlace, ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(marker);
        boxes.clear();
        publish_viewer(1001, checked, publisher.sign(checked));
        auto dlg = make("v=1000\n");
        dlg->show();
        COmbrelDlg::Hooks hooks;
        hooks.message_box = [&](const QString& text, QMessageBox::Icon icon, QMessageBox::StandardButtons b) {
            boxes.push_back({text.toStdString(), icon, b});
            if (c.when == When::AtTheQuestion && b.testFlag(QMessageBox::Yes))
                change(c.how);
            return b.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        };
        // Between the question and the start.
        hooks.ask_viewer_to_quit = [&] {
            if (c.when == When::BeforeTheStart)
                change(c.how);
        };
        hooks.start_installer = [](int fd, const std::filesystem::path& p) { return start_installer(fd, p); };
        dlg->set_hooks(hooks);
        {
            // Once the installer has its name (its folder is flushed), before the check.
            FlushWatch watch(download, [&](Flushed what) {
                if (c.when == When::BeforeTheCheck && what == Flushed::Folder)
                    change(c.how);
            });
            dlg->ViewerUpdate();
        }
        EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateDone) << c.what;
        if (c.ran.empty()) {
            // Nothing asked about what would not run.
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes[0].text, "Problem is found with installation file.\nTry to download.") << c.what;
            EXPECT_FALSE(std::filesystem::exists(marker)) << c.what;
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            QElapsedTimer waited;
            waited.start();
            while (!read_file(marker).ends_with('\n') && waited.elapsed() < 30000)
                QThread::msleep(10);
            EXPECT_EQ(read_file(marker), c.ran) << c.what;
            EXPECT_FALSE(dlg->isVisible()) << c.what;
        }
        const std::string ran = read_file(marker);
        std::cout << "| " << c.what << " | ran: " << (ran.empty() ? "nothing" : ran.substr(0, ran.size() - 1))
                  << " |\n";
        std::filesystem::remove(download / "setup.run");
    }
    std::cout << "| (hash of the checked installer " << sha256_hex(checked) << ", of the changed one "
              << sha256_hex(swapped) << ") |\n";
}

TEST_F(OmbrelDlgTest, ViewerIsAskedToQuitOverItsInstanceChannel) {
    qputenv("TREVIK_INSTANCE_DIR", QByteArray::fromStdString((home.path() / "instance").string()));
    std::atomic<int> quits{0};
    std::atomic<bool> listening{false};
    // A stand-in viewer on a thread of its own: it ends at the first "quit".
    std::thread viewer([&] {
        QEventLoop loop;
        {
            plat::SingleInstance instance(QString::fromStdString(kModelName));
            ASSERT_EQ(instance.acquire(), plat::SingleInstance::State::Primary);
            instance.set_command_handler([&](const QString& command) {
                if (command == "quit") {
                    ++quits;
                    loop.quit();
                }
            });
            listening = true;
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
        }
    });
    while (!listening)
        QThread::msleep(5);
    ask_viewer_to_quit(8000);
    viewer.join();
    EXPECT_GE(quits.load(), 1);
    // Nobody there: returns at once.
    ask_viewer_to_quit(8000);
    qunsetenv("TREVIK_INSTANCE_DIR");
}

// Opened as the update window opens it (a sealed copy), and started from that copy.
bool start_installer_file(const std::filesystem::path& installer) {
    const int fd = open_installer(installer, kDefaultMaxFileBytes);
    if (fd < 0)
        return false;
    const bool started = start_installer(fd, installer);
    ::close(fd);
    return started;
}

TEST_F(OmbrelDlgTest, InstallerStartsAsAProgramWithoutAShell) {
    auto script = home.path() / "setup.run";
    auto marker = home.path() / "started";
    std::ofstream(script) << "#!/bin/sh\necho \"$#\" > '" << marker.string() << "'\n";
    EXPECT_TRUE(start_installer_file(script));
    // The marker is complete once its line has ended; the shell may be slow to write it.
    QElapsedTimer waited;
    waited.start();
    while (!read_file(marker).ends_with('\n') && waited.elapsed() < 30000)
        QThread::msleep(10);
    EXPECT_EQ(read_file(marker), "0\n"); // no arguments
    auto junk = home.path() / "junk.run";
    std::ofstream(junk) << "\x01\x02 not a program";
    EXPECT_FALSE(start_installer_file(junk));
}

} // namespace

namespace {

// The program itself, started as the viewer starts it: one argument of "key=value" lines.
TEST(OmbrelProgram, StartsWithTheViewersCommandLine) {
    TempFolder dir;
    std::filesystem::create_directories(dir.path() / "card" / "setup");
    std::ofstream(dir.path() / "card" / "setup" / "setup.ini") << "[SYSTEM]\nVERSION = 1020304\n";
    const std::filesystem::path exe = std::filesystem::path(TREVIK_TEST_OMBREL_EXE);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TREVIK_TEST_LOG", QString::fromStdString((dir.path() / "log.txt").string()));
    env.insert("TREVIK_DRIVES",
               QString::fromStdString("E=" + (dir.path() / "card").string() + ",FAT32,removable"));
    env.insert("HOME", QString::fromStdString(dir.path().string()));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString::fromStdString(exe.string()), {"v=1000\ndr=E\n"});
    ASSERT_TRUE(p.waitForStarted(10000));
    std::string log;
    QElapsedTimer t;
    t.start();
    while (log.find("update window shown") == std::string::npos && t.elapsed() < 30000) {
        p.waitForFinished(50);
        log = read_file(dir.path() / "log.txt");
    }
    p.terminate();
    p.waitForFinished(5000);
    EXPECT_NE(log.find("v1.0.0"), std::string::npos) << log;
    EXPECT_NE(log.find("v1.02.0304"), std::string::npos) << log;
    // The download folder: in the user's cache, for the user alone.
    const auto download = dir.path() / ".cache" / kModelName / "download";
    EXPECT_TRUE(std::filesystem::is_directory(download));
    EXPECT_EQ(std::filesystem::status(download).permissions(), std::filesystem::perms::owner_all);
}

TEST(OmbrelProgram, StopsWithoutAFolderOfTheUsersOwn) {
    TempFolder dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TREVIK_TEST_LOG", QString::fromStdString((dir.path() / "log.txt").string()));
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        env.remove(v);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString::fromStdString(TREVIK_TEST_OMBREL_EXE), {"v=1000\n"});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(p.waitForFinished(30000));
    const std::string log = read_file(dir.path() / "log.txt");
    EXPECT_NE(log.find("message_box: Tarsel Bendro keeps its files only in folders of your own"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("update window shown"), std::string::npos) << log;
}

} // namespace
