// The main window's map page as the user sees it when the folder of the files beside the program
// can or cannot be written: the map, or the page's own "Cannot connect to map data", never the
// browser's page for a file it could not open. Each row runs the start-up's steps (the files
// beside the program, Leaflet's copy, the page's source) and reports what the loaded page shows as
// the viewer does under TREVIK_TEST_LOG: whether Leaflet's script ran, and the page's text.

#include "gps_map.h"
#include "map_library.h"
#include "map_page_source.h"
#include "platform/folders/user_folders.h"
#include "viewer/program_folder.h"
#include "viewer/startup_files.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kLoadTimeoutMs = 60000;

struct PageCase {
    const char* name;
    const char* home_name; // the user's HOME below the test's folder
    bool home_writable;    // HOME's ".local" is a folder, else a file: nothing can be made there
    bool shipped_leaflet;  // Leaflet beside the executable
    bool earlier_copy;     // Leaflet copied beside the pages by an earlier start
    bool page_file;        // the page is loaded from the file beside the program, else from memory
    bool map_shown;        // Leaflet's script ran, else the page says "Cannot connect to map data"
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

void copy_leaflet(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(TREVIK_LEAFLET_BIN, to, fs::copy_options::recursive);
}

class MapPageWeb : public testing::TestWithParam<PageCase> {
protected:
    void SetUp() override {
        std::random_device rd;
        m_root = fs::temp_directory_path() / ("trevik_map_page_web_" + std::to_string(rd()));
        fs::create_directories(m_root);
        QFile page(TREVIK_MAP_PAGE);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        m_page = page.readAll();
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

    fs::path m_root;
    QByteArray m_page;
    std::unique_ptr<GPSMap> m_map;
};

TEST_P(MapPageWeb, ShowsTheMapOrThePagesOwnFailureText) {
    const PageCase& c = GetParam();
    const fs::path home = m_root / c.home_name;
    fs::create_directories(home);
    if (!c.home_writable)
        std::ofstream(home / ".local") << "not a folder";
    const fs::path module = m_root / "opt" / "Tarsel_Bendro";
    fs::create_directories(module);
    if (c.shipped_leaflet)
        copy_leaflet(module / "leaflet");
    const fs::path folder = per_user_data_folder(nullptr, home.c_str());
    if (c.earlier_copy)
        copy_leaflet(folder / "leaflet");

    // The start-up's steps, as the viewer takes them for a program folder it cannot write.
    plat::make_private_folder(folder);
    const StartupFileResult written = write_startup_files(
        folder, std::string_view(m_page.constData(), static_cast<std::size_t>(m_page.size())),
        "[STRINGTABLE]\r\n", [](const fs::path&) { return true; });
    EXPECT_EQ(written.map_written, c.home_writable);
    std::string error;
    install_map_library(folder, module, error);
    const MapPageSource source =
        choose_map_page(folder / kMapPageName, module,
                        std::string_view(m_page.constData(), static_cast<std::size_t>(m_page.size())));
    EXPECT_EQ(source.file.empty(), !c.page_file) << source.file;

    QSignalSpy loaded(m_map.get(), &GPSMap::PageLoaded);
    ASSERT_TRUE(m_map->ShowPage(source, m_page));
    ASSERT_TRUE(loaded.wait(kLoadTimeoutMs));
    EXPECT_TRUE(loaded.first().first().toBool());
    const std::string text = Eval("document.body.innerText.trim()").toStdString();
    EXPECT_EQ(Eval("typeof L").toStdString(), c.map_shown ? "object" : "undefined") << text;
    if (!c.map_shown) {
        EXPECT_EQ(text, "Cannot connect to map data");
        return;
    }
    EXPECT_EQ(
        Eval("String(document.querySelectorAll('#map_canvas .leaflet-marker-icon').length)").toStdString(),
        "1")
        << text;
    // Leaflet's pictures come from the same folder as its script.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Eval("String(document.querySelector('.leaflet-marker-icon').naturalWidth > 0)") == "true";
        },
        kLoadTimeoutMs));
    // The page takes the viewer's calls.
    ASSERT_TRUE(m_map->CallScript("setPos", {"37.5", "127.25"}));
    EXPECT_EQ(Eval("String(marker.getLatLng().lat)").toStdString(), "37.5");
    // A reload (the map moved, shown again) shows the same page again.
    QSignalSpy reloaded(m_map.get(), &GPSMap::PageLoaded);
    m_map->Refresh();
    ASSERT_TRUE(reloaded.wait(kLoadTimeoutMs));
    EXPECT_TRUE(reloaded.first().first().toBool());
    EXPECT_EQ(Eval("typeof L").toStdString(), "object");
    EXPECT_EQ(Eval("String(marker.getLatLng().lat)").toStdString(), "-34.397");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapPageWeb,
    testing::Values(PageCase{"written_beside_the_program", "home", true, true, false, true, true},
                    // HOME read-only or full: the page from memory, with the Leaflet beside the executable.
                    PageCase{"home_cannot_be_written", "home", false, true, false, false, true},
                    PageCase{"home_cannot_be_written_no_leaflet", "home", false, false, false, false, false},
                    // Leaflet gone beside the executable: the copy of an earlier start still serves the page.
                    PageCase{"earlier_copy", "home", true, false, true, true, true},
                    PageCase{"no_leaflet_anywhere", "home", true, false, false, true, false},
                    // Folder names are bytes: a Latin-1 letter, which is not UTF-8, and Hangul.
                    PageCase{"home_not_utf8", "home \xe9", true, true, false, true, true},
                    PageCase{"home_hangul_cannot_be_written", "\xeb\x8b\xa4\xec\x9a\xb4", false, true, false,
                             false, true}),
    [](const testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

} // namespace
