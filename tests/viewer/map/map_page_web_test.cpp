// The main window's map page as the user sees it, wherever the user's folder stands and whoever
// could have changed Leaflet: the map with a Leaflet read through the held folders and judged, else
// the page's own "Cannot connect to map data", never the browser's page for a file it could not
// open, and never a script another user put in Leaflet's place. Each row runs the start-up's steps
// (the files beside the program, the page composed with its Leaflet) and asks the loaded page what
// it shows, as the viewer does under TREVIK_TEST_LOG.

#include "gps_map.h"
#include "map_page_source.h"
#include "platform/folders/user_folders.h"
#include "tests/support/as_ordinary_user.h"
#include "viewer/program_folder.h"
#include "viewer/startup_files.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kLoadTimeoutMs = 60000;

// Hears whatever connects to it on the loopback address: a planted script that ran calls it.
class Listener {
public:
    Listener() {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_heard;
                socket->disconnectFromHost();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/x"; }
    int Heard() const { return m_heard; }

private:
    QTcpServer m_server;
    int m_heard = 0;
};

enum class Shipped { Sound, None, ScriptOfAnotherUser, FolderOpenToAll };

struct PageCase {
    const char* name;
    const char* home_name; // the user's HOME below the test's folder
    bool home_writable;    // HOME's ".local" is a folder, else a file: nothing can be made there
    Shipped shipped;       // Leaflet beside the executable
    bool earlier_copy;     // a sound Leaflet in the user's data folder, from an earlier start
    bool map_shown;        // Leaflet's script ran, else the page says "Cannot connect to map data"
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

void copy_leaflet(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(TREVIK_LEAFLET_BIN, to, fs::copy_options::recursive);
    ::chmod(to.c_str(), 0755);
    ::chmod((to / "images").c_str(), 0755);
}

class MapPageFixture : public testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        m_root = fs::temp_directory_path() / ("trevik_map_page_web_" + std::to_string(rd()));
        fs::create_directories(m_root);
        QFile page(TREVIK_MAP_PAGE);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        m_page = page.readAll().toStdString();
        m_map = std::make_unique<GPSMap>(nullptr, MapSettings{QString(), QString(), QString()});
        ASSERT_TRUE(m_map->Create(QRect(0, 0, 480, 320), nullptr, 1011));
    }
    void TearDown() override {
        m_map.reset();
        fs::remove_all(m_root);
    }

    QString Eval(const QString& script) {
        QString result;
        bool done = false;
        QEventLoop loop;
        m_map->Browser()->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value.toString();
            done = true;
            loop.quit();
        });
        QTimer::singleShot(kLoadTimeoutMs, &loop, &QEventLoop::quit);
        if (!done)
            loop.exec();
        EXPECT_TRUE(done) << script.toStdString();
        return result;
    }

    // The script another user puts in Leaflet's place: it calls the listener and then acts as
    // Leaflet would, so a page that ran it would show a map.
    std::string Planted() const {
        return "fetch('" + m_listener.Url() + "'); new Image().src = '" + m_listener.Url() +
               "?i'; window.L = {planted: true};";
    }

    uid_t OtherUser() {
        std::string problem;
        const passwd* other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        EXPECT_NE(other, nullptr) << problem;
        return other ? other->pw_uid : 0;
    }

    fs::path m_root;
    std::string m_page;
    Listener m_listener;
    std::unique_ptr<GPSMap> m_map;
};

class MapPageWeb : public MapPageFixture, public testing::WithParamInterface<PageCase> {};

TEST_P(MapPageWeb, ShowsAJudgedLeafletOrThePagesOwnFailureText) {
    const PageCase& c = GetParam();
    const fs::path home = m_root / c.home_name;
    fs::create_directories(home);
    if (!c.home_writable)
        std::ofstream(home / ".local") << "not a folder";
    const fs::path module = m_root / "opt" / "Tarsel_Bendro";
    fs::create_directories(module);
    if (c.shipped != Shipped::None)
        copy_leaflet(module / "leaflet");
    if (c.shipped == Shipped::ScriptOfAnotherUser) {
        std::ofstream(module / "leaflet" / "leaflet.js", std::ios::trunc) << Planted();
        ASSERT_EQ(::chown((module / "leaflet" / "leaflet.js").c_str(), OtherUser(), 0), 0);
    }
    if (c.shipped == Shipped::FolderOpenToAll) {
        std::ofstream(module / "leaflet" / "leaflet.js", std::ios::trunc) << Planted();
        ::chmod((module / "leaflet").c_str(), 0777);
    }
    const fs::path folder = per_user_data_folder(nullptr, home.c_str());
    if (c.earlier_copy)
        copy_leaflet(folder / "leaflet");

    // The start-up's steps, as the viewer takes them for a program folder it cannot write.
    plat::make_private_folder(folder);
    const plat::HeldFolder held_program = plat::HeldFolder::open(folder);
    const StartupFileResult written =
        write_startup_files(held_program, m_page, "[STRINGTABLE]\r\n", [] { return std::string(); });
    EXPECT_EQ(written.map_written, c.home_writable);
    const plat::HeldFolder held_module = plat::HeldFolder::open(module);
    ASSERT_TRUE(held_module);
    const plat::HeldFolder* folders[] = {&held_module, &held_program};

    QSignalSpy loaded(m_map.get(), &GPSMap::PageLoaded);
    ASSERT_TRUE(m_map->ShowPage([&] { return choose_map_page(m_page, folders, folder); }));
    ASSERT_TRUE(loaded.wait(kLoadTimeoutMs));
    EXPECT_TRUE(loaded.first().first().toBool());
    const std::string text = Eval("document.body.innerText.trim()").toStdString();
    EXPECT_EQ(Eval("typeof L").toStdString(), c.map_shown ? "object" : "undefined") << text;
    EXPECT_NE(Eval("String(window.L && L.planted)").toStdString(), "true");
    if (!c.map_shown) {
        EXPECT_EQ(text, "Cannot connect to map data");
    } else {
        EXPECT_EQ(Eval("String(document.querySelectorAll('#map_canvas .leaflet-marker-icon').length)")
                      .toStdString(),
                  "1")
            << text;
        // The marker's picture is inside the page, and shows.
        EXPECT_EQ(Eval("document.querySelector('.leaflet-marker-icon').src.slice(0, 22)").toStdString(),
                  "data:image/png;base64,");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return Eval("String(document.querySelector('.leaflet-marker-icon').naturalWidth > 0)") ==
                       "true";
            },
            kLoadTimeoutMs));
        // Nothing of the page was loaded by path.
        EXPECT_EQ(Eval("String(performance.getEntriesByType('resource').filter(function (e) { return "
                       "e.name.indexOf('file:') === 0; }).length)")
                      .toStdString(),
                  "0");
        // Nor can the page read a file of the user's.
        fs::create_directories(home);
        std::ofstream(home / "private.txt") << "private";
        ASSERT_TRUE(Eval(QString::fromStdString(
                        "window.readBack = 'pending'; fetch('file://" + (home / "private.txt").string() +
                        "').then(function (r) { return r.text(); }).then(function (t) "
                        "{ readBack = t; }, function () { readBack = 'refused'; }); "
                        "'started'")) == "started");
        EXPECT_TRUE(QTest::qWaitFor([&] { return Eval("readBack") != "pending"; }, kLoadTimeoutMs));
        EXPECT_EQ(Eval("readBack").toStdString(), "refused");
        // The page takes the viewer's calls.
        ASSERT_TRUE(m_map->CallScript("setPos", {"37.5", "127.25"}));
        EXPECT_EQ(Eval("String(marker.getLatLng().lat)").toStdString(), "37.5");
    }
    // A reload (the map moved, shown again) composes the same page again.
    QSignalSpy reloaded(m_map.get(), &GPSMap::PageLoaded);
    m_map->Refresh();
    ASSERT_TRUE(reloaded.wait(kLoadTimeoutMs));
    EXPECT_TRUE(reloaded.first().first().toBool());
    EXPECT_EQ(Eval("typeof L").toStdString(), c.map_shown ? "object" : "undefined");
    if (c.map_shown) {
        EXPECT_EQ(Eval("String(marker.getLatLng().lat)").toStdString(), "-34.397");
    }
    // Whatever another user put in Leaflet's place never ran.
    QTest::qWait(200);
    EXPECT_EQ(m_listener.Heard(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapPageWeb,
    testing::Values(PageCase{"beside_the_program", "home", true, Shipped::Sound, false, true},
                    // HOME read-only or full: the same page, with the Leaflet beside the executable.
                    PageCase{"home_cannot_be_written", "home", false, Shipped::Sound, false, true},
                    PageCase{"home_cannot_be_written_no_leaflet", "home", false, Shipped::None, false, false},
                    // Leaflet gone beside the executable: the user's own copy of an earlier start.
                    PageCase{"earlier_copy", "home", true, Shipped::None, true, true},
                    PageCase{"no_leaflet_anywhere", "home", true, Shipped::None, false, false},
                    // Another user's script in Leaflet's place: never run; the user's own copy serves.
                    PageCase{"script_of_another_user", "home", true, Shipped::ScriptOfAnotherUser, false,
                             false},
                    PageCase{"script_of_another_user_home_read_only", "home", false,
                             Shipped::ScriptOfAnotherUser, false, false},
                    PageCase{"script_of_another_user_earlier_copy", "home", true,
                             Shipped::ScriptOfAnotherUser, true, true},
                    PageCase{"folder_open_to_all", "home", true, Shipped::FolderOpenToAll, false, false},
                    // Folder names are bytes: a Latin-1 letter, which is not UTF-8, and Hangul.
                    PageCase{"home_not_utf8", "home \xe9", true, Shipped::Sound, false, true},
                    PageCase{"home_hangul_cannot_be_written", "\xeb\x8b\xa4\xec\x9a\xb4", false,
                             Shipped::Sound, false, true}),
    [](const testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

// The map shown again and again (the map button, every card load): the browser keeps no earlier
// showing of the page, whose Leaflet inside it makes it about a megabyte.
TEST_F(MapPageFixture, ShowingTheMapAgainKeepsNoEarlierShowingInTheBrowser) {
    const fs::path module = m_root / "opt" / "Tarsel_Bendro";
    copy_leaflet(module / "leaflet");
    const plat::HeldFolder held = plat::HeldFolder::open(module);
    ASSERT_TRUE(held);
    const plat::HeldFolder* folders[] = {&held};
    QSignalSpy loaded(m_map.get(), &GPSMap::PageLoaded);
    ASSERT_TRUE(m_map->ShowPage([&] { return choose_map_page(m_page, folders, module); }));
    ASSERT_TRUE(loaded.wait(kLoadTimeoutMs));
    for (int i = 0; i < 5; ++i) {
        loaded.clear();
        m_map->Refresh();
        ASSERT_TRUE(loaded.wait(kLoadTimeoutMs));
        ASSERT_TRUE(loaded.first().first().toBool());
    }
    EXPECT_EQ(Eval("typeof L").toStdString(), "object");
    EXPECT_EQ(m_map->Browser()->history()->count(), 1);
    EXPECT_LT(m_map->Browser()->url().toEncoded().size(), 256);
}

// Leaflet changes while the program runs: a refresh reads it again through the held folders, so a
// script another user put in its place after the start never runs, and a renamed folder still
// serves the Leaflet that was judged.
enum class Change { ReplacedByAnotherUser, MadeOpenToAll, FolderRenamed, Removed };

struct ChangeCase {
    const char* name;
    Change change;
    bool map_after;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class MapPageChanges : public MapPageFixture, public testing::WithParamInterface<ChangeCase> {};

TEST_P(MapPageChanges, ARefreshReadsLeafletAgainThroughTheHeldFolder) {
    const ChangeCase& c = GetParam();
    const fs::path module = m_root / "opt" / "Tarsel_Bendro";
    fs::create_directories(module);
    copy_leaflet(module / "leaflet");
    const plat::HeldFolder held = plat::HeldFolder::open(module);
    ASSERT_TRUE(held);
    const plat::HeldFolder* folders[] = {&held};
    QSignalSpy loaded(m_map.get(), &GPSMap::PageLoaded);
    ASSERT_TRUE(m_map->ShowPage([&] { return choose_map_page(m_page, folders, module); }));
    ASSERT_TRUE(loaded.wait(kLoadTimeoutMs));
    ASSERT_EQ(Eval("typeof L").toStdString(), "object");

    const fs::path script = module / "leaflet" / "leaflet.js";
    switch (c.change) {
    case Change::ReplacedByAnotherUser:
        fs::remove(script);
        std::ofstream(script) << Planted();
        ASSERT_EQ(::chown(script.c_str(), OtherUser(), 0), 0);
        break;
    case Change::MadeOpenToAll:
        ::chmod((module / "leaflet").c_str(), 0777);
        std::ofstream(script, std::ios::trunc) << Planted();
        break;
    case Change::FolderRenamed:
        fs::rename(module, m_root / "opt" / "moved");
        break;
    case Change::Removed:
        fs::remove_all(module);
        break;
    }
    QSignalSpy reloaded(m_map.get(), &GPSMap::PageLoaded);
    m_map->Refresh();
    ASSERT_TRUE(reloaded.wait(kLoadTimeoutMs));
    EXPECT_TRUE(reloaded.first().first().toBool());
    EXPECT_EQ(Eval("typeof L").toStdString(), c.map_after ? "object" : "undefined");
    if (!c.map_after) {
        EXPECT_EQ(Eval("document.body.innerText.trim()").toStdString(), "Cannot connect to map data");
    }
    QTest::qWait(200);
    EXPECT_EQ(m_listener.Heard(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapPageChanges,
    testing::Values(ChangeCase{"replaced_by_another_user", Change::ReplacedByAnotherUser, false},
                    ChangeCase{"made_open_to_all", Change::MadeOpenToAll, false},
                    ChangeCase{"folder_renamed", Change::FolderRenamed, true},
                    ChangeCase{"removed", Change::Removed, false}),
    [](const testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

} // namespace
