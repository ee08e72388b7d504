/*
 * Tests GPSMap's web page end to end: each fixture copies the map page and the built Leaflet into
 * a temporary per-user program folder, points the tile address at a loopback server that records
 * requests, creates the control and loads the page. Tests then drive the page through CallScript
 * and read its state back by running script. The connection check reads a bool the fixture owns,
 * so a test can go offline between calls. Eval pumps an event loop until the page returns a value,
 * and Load waits for PageLoaded carrying true. main fills in a headless environment before the
 * QApplication exists.
 */
#include "gps_map.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>
#include <utility>

namespace {

// One bound shared by page loads, script results and polling waits.
constexpr int kLoadTimeoutMs = 60000;

class SwitchableConnection : public ConnectionCheck {
public:
    // Keeps a reference, not a copy, so the bool must outlive this object and each change to it
    // shows in the next IsConnected call.
    explicit SwitchableConnection(const bool& connected) : m_connected(connected) {}
    bool IsConnected() const override { return m_connected; }

private:
    const bool& m_connected;
};

// Copies files only, recursively, creating each target's parent folder first, so empty subfolders
// are not copied. It stops at the first failure; QFile::copy refuses to overwrite, so an existing
// target also fails it.
bool copy_tree(const QString& from, const QString& to) {
    QDir source(from);
    if (!source.exists() || !QDir().mkpath(to)) {
        return false;
    }
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // relativeFilePath keeps the layout, e.g. from/images/marker-icon.png becomes
        // to/images/marker-icon.png.
        const QString target = to + "/" + source.relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target)) {
            return false;
        }
    }
    return true;
}

// Stands in for the tile server on the loopback address: notes each request and answers 404,
// so the page reaches "the network" without any network.
class TileServer {
public:
    TileServer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Drains every pending connection, since one signal may stand for several queued ones.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Each readyRead is recorded as one entry; the test reads only the first
                    // entry's request line and headers.
                    const QByteArray head = socket->readAll();
                    m_requests.append(head);
                    // A zero-length body with Connection: close lets the browser finish without
                    // waiting for more data.
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                // The socket is its own context, so both connections vanish when deleteLater
                // destroys it.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port, which TileUrl reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString TileUrl() const {
        // The {z}/{x}/{y} placeholders are filled in by Leaflet, so a zoom 15 tile arrives as "GET
        // /15/...".
        return QString("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_server.serverPort());
    }
    const QList<QByteArray>& Requests() const { return m_requests; }

private:
    QTcpServer m_server;
    QList<QByteArray> m_requests;
};

class GPSMapWeb : public testing::Test {
protected:
    // Order matters: the folder must exist before the page and Leaflet are copied, and the map is
    // created last. A failed ASSERT here stops the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        ASSERT_TRUE(QDir(m_temp.path()).mkdir(kProgramFolder));
        ASSERT_TRUE(QFile::copy(TREVIK_MAP_PAGE, PagePath()));
        ASSERT_TRUE(copy_tree(TREVIK_LEAFLET_BIN, ProgramFile("leaflet")))
            << "the build did not copy Leaflet beside the program";
        MapSettings settings{m_tiles.TileUrl(), QString(), QString()};
        m_map = std::make_unique<GPSMap>(std::make_unique<SwitchableConnection>(m_connected), settings);
        // 1011 is the control id; CreateMakesOneBrowserInItsParent reads it back through
        // GetDlgCtrlID.
        ASSERT_TRUE(m_map->Create(QRect(0, 0, 480, 320), nullptr, 1011));
    }

    // The per-user program folder is named after the model, blank included.
    static constexpr const char* kProgramFolder = "Tarsel Bendro";
    QString ProgramFile(const QString& name) const { return m_temp.filePath(kProgramFolder) + "/" + name; }
    QString PagePath() const { return ProgramFile("map.html"); }

    // The spy is made before Navigate so a load that finishes quickly is still caught; success
    // also needs the signal's first argument to be true.
    bool Load() {
        QSignalSpy loaded(m_map.get(), &GPSMap::PageLoaded);
        if (!m_map->Navigate(PagePath())) {
            return false;
        }
        return loaded.wait(kLoadTimeoutMs) && loaded.first().first().toBool();
    }

    // Runs script in the page and waits for its value; script calls run in the order given, so
    // this also waits for every call made before it.
    QVariant Eval(const QString& script) {
        QVariant result;
        bool done = false;
        QEventLoop loop;
        // The callback sets done and quits the loop; if the timer quits first, done stays false,
        // the EXPECT fails and an invalid QVariant is returned.
        m_map->Browser()->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
            loop.quit();
        });
        // The loop is the timer's context, so the timer cannot fire after Eval returns and the
        // loop is gone.
        QTimer::singleShot(kLoadTimeoutMs, &loop, &QEventLoop::quit);
        if (!done) {
            loop.exec();
        }
        EXPECT_TRUE(done) << script.toStdString();
        return result;
    }

    QString BodyText() { return Eval("document.body.innerText.trim()").toString(); }

    // Declared before m_map, so it is destroyed after the map whose connection check refers to it.
    bool m_connected = true;
    QTemporaryDir m_temp;
    TileServer m_tiles;
    std::unique_ptr<GPSMap> m_map;
};

TEST_F(GPSMapWeb, LoadsFromTheProgramFolderWithLocalLeaflet) {
    EXPECT_TRUE(
        m_map->Browser()->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
    ASSERT_TRUE(Load());
    EXPECT_EQ(Eval("typeof L").toString(), "object");
    // -34.397, 120.844 at zoom 15 is the page's starting view; later tests compare against the
    // same latitude.
    EXPECT_EQ(Eval("marker.getLatLng().lat").toDouble(), -34.397);
    EXPECT_EQ(Eval("marker.getLatLng().lng").toDouble(), 120.844);
    EXPECT_EQ(Eval("map.getZoom()").toInt(), 15);
    EXPECT_EQ(Eval("marker.options.title").toString(), "");
    EXPECT_FALSE(BodyText().contains("Cannot connect to map data"));
    // The map fills the whole control, without scroll bars.
    EXPECT_TRUE(Eval("var c = document.getElementById('map_canvas'); window.innerHeight > 0 && "
                     "c.clientHeight === window.innerHeight && c.clientWidth === window.innerWidth && "
                     "document.documentElement.scrollHeight <= window.innerHeight")
                    .toBool());

    // The marker picture comes from the images copied with Leaflet.
    const QString icon = "(function(){var i=document.querySelector('.leaflet-marker-icon');"
                         "return i?i.src:'';})()";
    const QString src = Eval(icon).toString();
    EXPECT_TRUE(src.startsWith("file://") && src.endsWith("leaflet/images/marker-icon.png"))
        << src.toStdString();
    // naturalWidth above zero means the picture was actually read from disk, not only referenced.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Eval("document.querySelector('.leaflet-marker-icon').naturalWidth > 0").toBool(); },
        kLoadTimeoutMs));

    // The local page may fetch its tiles from the tile address it was given.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_tiles.Requests().isEmpty(); }, kLoadTimeoutMs));
    const QByteArray request = m_tiles.Requests().first();
    // Zoom 15 here matches the map's starting zoom checked above.
    EXPECT_TRUE(request.startsWith("GET /15/")) << request.toStdString();
    // The tile server can tell which application asks.
    EXPECT_TRUE(request.contains("\r\nUser-Agent: ") && request.contains(" Trevik/"))
        << request.toStdString();
}

TEST_F(GPSMapWeb, SetPosMovesTheMarkerAndCentresTheMap) {
    ASSERT_TRUE(Load());
    ASSERT_TRUE(m_map->CallScript("setPos", {"37.5", "127.25"}));
    EXPECT_EQ(Eval("marker.getLatLng().lat").toDouble(), 37.5);
    EXPECT_EQ(Eval("marker.getLatLng().lng").toDouble(), 127.25);
    EXPECT_NEAR(Eval("map.getCenter().lat").toDouble(), 37.5, 1e-6);
    EXPECT_NEAR(Eval("map.getCenter().lng").toDouble(), 127.25, 1e-6);

    // The texts the playback formats ("%.6f") and the static form reach the page the same way.
    ASSERT_TRUE(GPSMap::CallScript(*m_map, "setPos", {"-33.856784", "151.215297"}));
    EXPECT_EQ(Eval("marker.getLatLng().lat").toDouble(), -33.856784);
    EXPECT_EQ(Eval("marker.getLatLng().lng").toDouble(), 151.215297);
}

TEST_F(GPSMapWeb, OfflineLeavesTheMapWhereItWas) {
    ASSERT_TRUE(Load());
    // Through the reference, IsConnected now returns false, so the call is refused and the marker
    // stays at the start.
    m_connected = false;
    EXPECT_FALSE(m_map->CallScript("setPos", {"37.5", "127.25"}));
    EXPECT_EQ(Eval("marker.getLatLng().lat").toDouble(), -34.397);
    m_connected = true;
    EXPECT_TRUE(m_map->CallScript("setPos", {"37.5", "127.25"}));
    EXPECT_EQ(Eval("marker.getLatLng().lat").toDouble(), 37.5);
}

TEST_F(GPSMapWeb, RefusedCallsLeaveTheMarker) {
    // With no document loaded, CallScript refuses before anything reaches a page.
    EXPECT_FALSE(m_map->CallScript("setPos", {"1", "2"})) << "no page loaded yet";
    ASSERT_TRUE(Load());
    EXPECT_FALSE(m_map->CallScript("alert", {"1", "2"}));
    // An argument that is not a plain number is refused whole, so the injected statement never
    // runs.
    EXPECT_FALSE(m_map->CallScript("setPos", {"1);marker=null;(", "2"}));
    EXPECT_FALSE(m_map->CallScript("setPos", {"inf", "2"}));
    // The guard returns null instead of throwing if the marker had been cleared.
    EXPECT_EQ(Eval("marker ? marker.getLatLng().lat : null").toDouble(), -34.397);
}

TEST_F(GPSMapWeb, RefreshReloadsThePage) {
    ASSERT_TRUE(Load());
    ASSERT_TRUE(m_map->CallScript("setPos", {"37.5", "127.25"}));
    EXPECT_EQ(Eval("marker.getLatLng().lat").toDouble(), 37.5);
    // The spy comes before Refresh so the reload's signal is not missed; the marker then back at
    // -34.397 shows the page was rebuilt.
    QSignalSpy loaded(m_map.get(), &GPSMap::PageLoaded);
    m_map->Refresh();
    ASSERT_TRUE(loaded.wait(kLoadTimeoutMs));
    EXPECT_TRUE(m_map->HasDocument());
    EXPECT_EQ(Eval("marker.getLatLng().lat").toDouble(), -34.397);
}

TEST_F(GPSMapWeb, WithoutTheMapLibraryThePageSaysSo) {
    // Without leaflet.js the page falls back to its message, yet CallScript still returns true
    // below.
    ASSERT_TRUE(QFile::remove(ProgramFile("leaflet/leaflet.js")));
    ASSERT_TRUE(Load());
    EXPECT_EQ(BodyText(), "Cannot connect to map data");
    EXPECT_EQ(Eval("getComputedStyle(document.body.firstElementChild).fontFamily").toString(), "Arial");
    // Calls still reach the page, which ignores them.
    EXPECT_TRUE(m_map->CallScript("setPos", {"37.5", "127.25"}));
    EXPECT_EQ(BodyText(), "Cannot connect to map data");
}

TEST(GPSMapWindow, CreateMakesOneBrowserInItsParent) {
    QWidget dialog;
    std::unique_ptr<GPSMap> map = GPSMap::CreateObject();
    ASSERT_NE(map, nullptr);
    // Before Create there is no browser: Navigate and CallScript fail and Refresh must return
    // without effect.
    EXPECT_FALSE(map->Navigate("/nowhere/map.html")) << "no browser before Create";
    EXPECT_FALSE(map->CallScript("setPos", {"1", "2"}));
    map->Refresh();

    ASSERT_TRUE(map->Create(QRect(10, 20, 300, 200), &dialog, 1011));
    EXPECT_EQ(map->parentWidget(), &dialog);
    EXPECT_EQ(map->geometry(), QRect(10, 20, 300, 200));
    EXPECT_EQ(map->GetDlgCtrlID(), 1011);
    EXPECT_NE(map->Browser(), nullptr);
    // A second Create is refused while the first browser exists.
    EXPECT_FALSE(map->Create(QRect(0, 0, 1, 1), &dialog, 1012));
    EXPECT_FALSE(map->Navigate(""));
    map->setParent(nullptr); // the unique_ptr owns it, not the dialog
}

} // namespace

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    // Listing tests returns before the environment is touched or a QApplication is made.
    if (testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // The same environment the test runner gives, for a run by hand: headless, no sandbox (the
    // tests run as root), no background network traffic.
    const std::pair<const char*, const char*> defaults[] = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
        {"QTWEBENGINE_CHROMIUM_FLAGS",
         "--disable-gpu --disable-background-networking --disable-component-update"}};
    for (const auto& [name, value] : defaults) {
        // Only unset or empty variables are filled, so values given by the test runner win.
        if (qEnvironmentVariableIsEmpty(name)) {
            qputenv(name, value);
        }
    }
    // Must be set before the QApplication is constructed, as Qt WebEngine needs shared OpenGL
    // contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
