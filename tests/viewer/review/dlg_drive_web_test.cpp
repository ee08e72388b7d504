// The driving-record dialog with its route and address pages in the web engine. Tiles and
// addresses come from a server on the loopback address, so no network is needed.
#include "drive_test_support.h"
#include "tests/support/as_ordinary_user.h"
#include "viewer/map/gps_map.h"
#include "viewer/review/dlg_drive.h"
#include "viewer/skin/colored_list_ctrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Upper bound for every wait in these tests: each script evaluation and each qWaitFor gives up
// after sixty seconds and records a failure.
constexpr int kTimeoutMs = 60000;

// Connection check given to every GPSMap the dialog's factory builds; it always reports a
// connection, so the pages load even though only the loopback server answers.
class Connected : public ConnectionCheck {
public:
    bool IsConnected() const override { return true; }
};

// Copies every file under from into to, keeping relative subfolders, and returns false if the
// source is missing or any folder creation or copy fails. Files copied before a failure stay in
// place. QFile::copy does not overwrite, so an existing target also counts as a failure.
bool copy_tree(const QString& from, const QString& to) {
    QDir source(from);
    if (!source.exists() || !QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // relativeFilePath keeps the subfolder, so from/images/a.png lands at to/images/a.png.
        const QString target = to + "/" + source.relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// Answers every tile with 404 and every address request with the given JSON answer.
class LocalServer {
public:
    LocalServer() {
        // The loop takes every pending socket, because one newConnection signal can stand for
        // several waiting connections.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Whatever bytes the first readyRead delivers are treated as the whole request
                    // head and answered at once.
                    const QByteArray head = socket->readAll();
                    // Only paths starting with /reverse count as address lookups; each one is
                    // recorded before the answer so tests can count requests and read their query.
                    if (head.startsWith("GET /reverse")) {
                        m_addressRequests.append(head);
                        // The Access-Control-Allow-Origin header lets the page's fetch read the
                        // answer from another origin. Status, Content-Length and body are read at
                        // answer time, so tests can change status and answer between lookups.
                        socket->write("HTTP/1.1 " + status +
                                      "\r\nContent-Type: application/json\r\n"
                                      "Access-Control-Allow-Origin: *\r\nContent-Length: " +
                                      QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" +
                                      answer);
                    } else {
                        socket->write(
                            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    }
                    // Closing after each answer matches the Connection: close header, and the
                    // disconnected signal then frees the socket through deleteLater.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port, which Url reads back with serverPort.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString Url(const char* path) const {
        return QString("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    const QList<QByteArray>& AddressRequests() const { return m_addressRequests; }
    // Stops listening: requests are refused from then on.
    void Close() { m_server.close(); }
    // Status line and JSON body sent for address requests; tests set them before a lookup.
    QByteArray status = "200 OK";
    QByteArray answer;

private:
    QTcpServer m_server;
    QList<QByteArray> m_addressRequests;
};

// Runs the script in the map's page and blocks in a local event loop until the callback stores the
// result or the timeout quits the loop. Exec is skipped if the callback already ran. On timeout
// the failure names the script and an invalid QVariant is returned.
QVariant Eval(GPSMap* map, const QString& script) {
    QVariant result;
    bool done = false;
    QEventLoop loop;
    map->Browser()->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
        loop.quit();
    });
    // Passing the loop as context cancels the timer when the loop is destroyed, so it cannot quit
    // a later loop.
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    EXPECT_TRUE(done) << script.toStdString();
    return result;
}

class DlgDriveWeb : public testing::Test {
protected:
    // The program folder is fully prepared (Leaflet copied, then changed by the hooks below)
    // before SetPageFolder and OnInitDialog, so the dialog sees its final state. The tests start
    // only after both maps report a document.
    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        ASSERT_TRUE(copy_tree(TREVIK_LEAFLET_BIN, m_temp.filePath("leaflet")));
        if (!WithMapLibrary()) {
            // Without leaflet.js the pages have to fall back to their "Cannot connect to map data"
            // text.
            ASSERT_TRUE(QFile::remove(m_temp.filePath("leaflet/leaflet.js")));
        }
        if (LibraryOfAnotherUser()) {
            std::string problem;
            // test_user looks up the named account and fills problem when it cannot, so a missing
            // account stops the test with its reason.
            const passwd* other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
            ASSERT_NE(other, nullptr) << problem;
            // chown must succeed, or the folder would not show the other-user ownership the
            // fixture is meant to test.
            ASSERT_EQ(::chown(m_temp.filePath("leaflet/leaflet.js").toLocal8Bit().constData(), other->pw_uid,
                              other->pw_gid),
                      0);
        }
        if (!PagesWritable()) {
            // A folder in each page's place: the page cannot be written there, even by root.
            ASSERT_TRUE(QDir(m_temp.path()).mkpath("drive_route.html/x"));
            ASSERT_TRUE(QDir(m_temp.path()).mkpath("drive_address.html/x"));
        }
        // Day 0 holds one trip; day 1 joins two trips into one record list, the second placed at
        // 38.0, 128.0, so it carries two starts and two ends.
        m_days.push_back(drive_test::make_day(drive_test::trip(100, 4)));
        auto two = drive_test::trip(2000, 3);
        const auto second = drive_test::trip(2200, 2, 38.0, 128.0);
        two.insert(two.end(), second.begin(), second.end());
        m_days.push_back(drive_test::make_day(two));
        // Tiles and addresses both point at the loopback server, so every tile gets 404 and every
        // lookup gets m_server's current answer.
        const MapSettings settings{m_server.Url("/{z}/{x}/{y}.png"), QString(), m_server.Url("/reverse")};
        m_dlg = std::make_unique<trevik::CDlgDrive>();
        // The factory must be set before OnInitDialog so that both maps are built with the
        // connected check and the local settings.
        m_dlg->SetMapFactory(
            [settings] { return std::make_unique<GPSMap>(std::make_unique<Connected>(), settings); });
        m_dlg->SetPageFolder(m_temp.path().toStdString());
        // The dialog keeps a pointer to m_days; m_dlg is declared after m_days and m_server, so it
        // is destroyed first and never outlives them.
        m_dlg->SetDayRecords(2, &m_days);
        ASSERT_TRUE(m_dlg->OnInitDialog());
        m_dlg->show();
        // Both pages load asynchronously and independently, so each map is waited for separately.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_dlg->RouteMap()->HasDocument(); }, kTimeoutMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_dlg->AddressMap()->HasDocument(); }, kTimeoutMs));
    }

    // Hooks the fixtures below override to build folders without Leaflet, with Leaflet owned by
    // another user, or with no writable page files.
    virtual bool WithMapLibrary() const { return true; }
    virtual bool LibraryOfAnotherUser() const { return false; }
    virtual bool PagesWritable() const { return true; }
    QVariant Route(const QString& script) { return Eval(m_dlg->RouteMap(), script); }
    QVariant Address(const QString& script) { return Eval(m_dlg->AddressMap(), script); }
    QString AddressText() { return Address("document.getElementById('address').value").toString(); }
    // The page's alerts are noted instead of shown, and so are its requests.
    void WatchAddressPage() {
        // Replaces alert and fetch in the address page: alert texts are kept in window.alerts, and
        // fetch calls are counted but still go through the original fetch. The trailing true
        // confirms the script ran.
        ASSERT_TRUE(
            Address("window.alerts = []; window.alert = function (m) { alerts.push(String(m)); };"
                    "window.fetches = 0; var fetchFirst = window.fetch;"
                    "window.fetch = function () { ++fetches; return fetchFirst.apply(window, arguments); };"
                    "true")
                .toBool());
    }
    QStringList Alerts() { return Address("alerts").toStringList(); }
    // Each lookup asks for the same Sydney coordinates; the result tells whether the call reached
    // the page.
    bool LookUp() { return m_dlg->AddressMap()->CallScript("displayAddress", {"-33.85678", "151.21530"}); }

    QTemporaryDir m_temp;
    LocalServer m_server;
    std::vector<std::unique_ptr<trevik::DriveDayRecord>> m_days;
    std::unique_ptr<trevik::CDlgDrive> m_dlg;
};

TEST_F(DlgDriveWeb, PagesLoadTheirMaps) {
    EXPECT_EQ(Route("map.getZoom()").toInt(), 14);
    EXPECT_EQ(Route("map.getCenter().lat").toDouble(), -34.397);
    EXPECT_EQ(Route("carMarker.options.opacity").toDouble(), 0.0);
    EXPECT_EQ(Route("poly.options.color + ' ' + polyFront.options.color").toString(), "#FF88C4 #FF0000");
    EXPECT_FALSE(Route("document.body.innerText").toString().contains("Cannot connect to map data"));
    EXPECT_EQ(Address("document.getElementById('address').readOnly").toBool(), true);
    EXPECT_EQ(Address("document.getElementById('address').offsetWidth").toInt(), 200);
    // Leaflet is inside the pages, its default marker's picture too: nothing is loaded by path.
    EXPECT_EQ(Route("carMarker.getElement().src.slice(0, 22)").toString(), "data:image/png;base64,");
    // Neither page may have fetched any resource through a file: URL.
    for (GPSMap* map : {m_dlg->RouteMap(), m_dlg->AddressMap()})
        EXPECT_EQ(Eval(map, "performance.getEntriesByType('resource').filter(function (e) { return "
                            "e.name.indexOf('file:') === 0; }).length")
                      .toInt(),
                  0);
}

TEST_F(DlgDriveWeb, ADayWithTwoTripsGetsTwoStartsTwoEndsAndItsRouteLine) {
    m_dlg->DayList()->topLevelItem(1)->setSelected(true);
    m_dlg->OnDayDoubleClicked();
    EXPECT_EQ(
        Route("startMarkers.length + ',' + endMarkers.length + ',' + poly.getLatLngs().length").toString(),
        "2,2,3");
    // A second day replaces the first one's markers and line.
    m_dlg->DayList()->clearSelection();
    m_dlg->DayList()->topLevelItem(0)->setSelected(true);
    m_dlg->OnDayDoubleClicked();
    // The .trip-marker class covers start and end markers together, so a single-trip day gives 2.
    EXPECT_EQ(Route("document.querySelectorAll('.trip-marker').length").toInt(), 2);
    EXPECT_EQ(Route("poly.getLatLngs().length").toInt(), 3);
}

TEST_F(DlgDriveWeb, ReplayMovesTheCarAndDrawsTheReplayLine) {
    m_dlg->DayList()->topLevelItem(0)->setSelected(true);
    m_dlg->OnDayDoubleClicked();
    // OnTimeLabels comes before the ticks; after three OnReplayTimer ticks the replay line holds
    // three points and the car has moved to the third.
    m_dlg->OnTimeLabels();
    for (int tick = 0; tick < 3; ++tick)
        m_dlg->OnReplayTimer();
    EXPECT_EQ(Route("polyFront.getLatLngs().length").toInt(), 3);
    EXPECT_NEAR(Route("carMarker.getLatLng().lat").toDouble(), 37.502, 1e-9);
    EXPECT_EQ(Route("infoOpen ? infoWindow.getContent().textContent : ''").toString(), "00:17:00");
    // Two more ticks run past the end of the replay.
    m_dlg->OnReplayTimer();
    m_dlg->OnReplayTimer();
    EXPECT_FALSE(Route("infoOpen").toBool()) << "the end of the replay closes the information window";
}

TEST_F(DlgDriveWeb, PageTextsAreNeverMarkup) {
    // Texts reach the pages as JSON strings and are shown as text.
    const QString hostile = "<img src=x onerror=\"window.hit=1\">";
    ASSERT_TRUE(m_dlg->RouteMap()->CallScript("createMarker", {hostile, "37.5", "127"}));
    EXPECT_EQ(Route("infoWindow.getContent().textContent").toString(), hostile);
    EXPECT_EQ(Route("document.querySelectorAll('.leaflet-popup img').length").toInt(), 0);
    EXPECT_FALSE(Route("window.hit === 1").toBool());
    // The empty text closes it; removeMarker then addMarker leaves only the new marker.
    ASSERT_TRUE(m_dlg->RouteMap()->CallScript("createMarker", {"", "37.5", "127"}));
    EXPECT_FALSE(Route("infoOpen").toBool());
    ASSERT_TRUE(m_dlg->RouteMap()->CallScript("addMarker", {"37.5", "127"}));
    ASSERT_TRUE(m_dlg->RouteMap()->CallScript("removeMarker", {}));
    ASSERT_TRUE(m_dlg->RouteMap()->CallScript("addMarker", {"37.6", "127"}));
    EXPECT_EQ(Route("document.querySelectorAll('.leaflet-marker-icon').length - 1").toInt(), 1)
        << "the invisible car marker plus the new marker";
    // A "start" marker leaves the car marker where it began, at the initial centre latitude of
    // -34.397.
    ASSERT_TRUE(m_dlg->RouteMap()->CallScript("setMarker", {"start", "1", "2"}));
    EXPECT_EQ(Route("carMarker.getLatLng().lat").toDouble(), -34.397);
}

TEST_F(DlgDriveWeb, AddressLookupWritesTheAnswerAsText) {
    // The answer carries markup; the field must show it verbatim and no b element may appear.
    m_server.answer = R"({"display_name":"<b>1 Harbour St</b>, Sydney"})";
    ASSERT_TRUE(m_dlg->AddressMap()->CallScript("displayAddress", {"-33.85678", "151.21530"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !Address("document.getElementById('address').value").toString().isEmpty(); },
        kTimeoutMs));
    EXPECT_EQ(Address("document.getElementById('address').value").toString(), "<b>1 Harbour St</b>, Sydney");
    EXPECT_EQ(Address("document.querySelectorAll('b').length").toInt(), 0);
    ASSERT_EQ(m_server.AddressRequests().size(), 1);
    const QByteArray request = m_server.AddressRequests().first();
    // The longitude appears as lon=151.2153, without the trailing zero of the argument 151.21530,
    // so the request carries the number, not the passed text.
    EXPECT_TRUE(request.contains("lat=-33.85678") && request.contains("lon=151.2153"))
        << request.toStdString();
}

TEST_F(DlgDriveWeb, FailedAddressLookupShowsTheGeocodersStatus) {
    WatchAddressPage();
    // With a 500 status the alert carries the HTTP code and the address field stays empty.
    m_server.status = "500 Internal Server Error";
    m_server.answer = "{}";
    ASSERT_TRUE(LookUp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alerts().isEmpty(); }, kTimeoutMs));
    EXPECT_EQ(Alerts(), QStringList{"Geocoder failed due to: HTTP 500"});
    EXPECT_EQ(AddressText(), "");
    // A geocoder that cannot be reached at all.
    m_server.Close();
    ASSERT_TRUE(LookUp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Alerts().size() == 2; }, kTimeoutMs));
    EXPECT_EQ(Alerts().last(), "Geocoder failed due to: REQUEST_FAILED");
    EXPECT_EQ(AddressText(), "");
}

TEST_F(DlgDriveWeb, LookupWithoutResultsChangesNothing) {
    WatchAddressPage();
    m_server.answer = R"({"display_name":"1 Harbour St, Sydney"})";
    ASSERT_TRUE(LookUp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return AddressText() == "1 Harbour St, Sydney"; }, kTimeoutMs));
    // The geocoder's answer for a place without an address.
    m_server.answer = R"({"error":"Unable to geocode"})";
    ASSERT_TRUE(LookUp());
    // The empty result changes nothing visible, so the wait is for the server to see the second
    // request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.AddressRequests().size() == 2; }, kTimeoutMs));
    // A failing lookup behind it: its alert comes after whatever the empty answer did.
    m_server.status = "503 Service Unavailable";
    // The third lookup fails; because only its alert is present afterwards, the empty answer
    // raised none.
    ASSERT_TRUE(LookUp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alerts().isEmpty(); }, kTimeoutMs));
    EXPECT_EQ(Alerts(), QStringList{"Geocoder failed due to: HTTP 503"}) << "no alert for the empty answer";
    EXPECT_EQ(AddressText(), "1 Harbour St, Sydney");
    // One fetch per lookup: three lookups give three fetches.
    EXPECT_EQ(Address("fetches").toInt(), 3);
}

// Both pages without their map library (a program folder without Leaflet).
class DlgDriveWebWithoutLibrary : public DlgDriveWeb {
protected:
    bool WithMapLibrary() const override { return false; }
};

TEST_F(DlgDriveWebWithoutLibrary, PagesSayTheyCannotConnectAndIgnoreEveryCall) {
    for (GPSMap* map : {m_dlg->RouteMap(), m_dlg->AddressMap()}) {
        EXPECT_EQ(Eval(map, "document.body.innerText.trim()").toString(), "Cannot connect to map data");
        EXPECT_EQ(Eval(map, "getComputedStyle(document.body.firstElementChild).fontFamily").toString(),
                  "Arial");
        // An error listener counts uncaught script errors, so every later call into the pages
        // without Leaflet has to run without throwing.
        ASSERT_TRUE(Eval(map,
                         "window.errors = 0; window.addEventListener('error', function () { ++errors; });"
                         "true")
                        .toBool());
    }
    WatchAddressPage();
    // Choosing a day and replaying it with markers and addresses calls every function of the pages.
    m_dlg->DayList()->topLevelItem(1)->setSelected(true);
    m_dlg->OnDayDoubleClicked();
    m_dlg->OnTimeLabels();
    // Seven rounds of OnMarker and OnReplayTimer drive the marker and replay functions on both
    // pages.
    for (int tick = 0; tick < 7; ++tick) {
        m_dlg->OnMarker();
        m_dlg->OnReplayTimer();
    }
    ASSERT_TRUE(LookUp());
    for (GPSMap* map : {m_dlg->RouteMap(), m_dlg->AddressMap()}) {
        EXPECT_EQ(Eval(map, "document.body.innerText.trim()").toString(), "Cannot connect to map data");
        EXPECT_EQ(Eval(map, "errors").toInt(), 0);
    }
    // No lookup leaves the page, so no failure can be reported for it.
    EXPECT_EQ(Address("fetches").toInt(), 0);
    EXPECT_TRUE(Alerts().isEmpty());
    EXPECT_TRUE(m_server.AddressRequests().isEmpty());
}

// Pages that cannot be written beside the program are shown from memory with the Leaflet there,
// never as the browser's page for a file it cannot open.
class DlgDriveWebPagesNotWritable : public DlgDriveWeb {
protected:
    bool PagesWritable() const override { return false; }
};

TEST_F(DlgDriveWebPagesNotWritable, PagesStillShowTheirMaps) {
    for (GPSMap* map : {m_dlg->RouteMap(), m_dlg->AddressMap()}) {
        // "object" shows that Leaflet was loaded even though no page file could be written.
        EXPECT_EQ(Eval(map, "typeof L").toString(), "object");
        EXPECT_FALSE(Eval(map, "document.body.innerText").toString().contains("Cannot connect to map data"));
    }
    EXPECT_EQ(Route("map.getZoom()").toInt(), 14);
    m_dlg->DayList()->topLevelItem(1)->setSelected(true);
    m_dlg->OnDayDoubleClicked();
    EXPECT_EQ(Route("poly.options.color").toString(), "#FF88C4");
}

// Leaflet's script beside the pages is another user's: it is not used, and both pages say so.
class DlgDriveWebLibraryOfAnotherUser : public DlgDriveWeb {
protected:
    bool LibraryOfAnotherUser() const override { return true; }
};

TEST_F(DlgDriveWebLibraryOfAnotherUser, PagesSayTheyCannotConnect) {
    for (GPSMap* map : {m_dlg->RouteMap(), m_dlg->AddressMap()}) {
        // "undefined" shows that the other user's script was never run.
        EXPECT_EQ(Eval(map, "typeof L").toString(), "undefined");
        EXPECT_EQ(Eval(map, "document.body.innerText.trim()").toString(), "Cannot connect to map data");
    }
}

class DlgDriveWebPagesNotWritableWithoutLibrary : public DlgDriveWeb {
protected:
    // Both conditions together must still end in the fallback text.
    bool WithMapLibrary() const override { return false; }
    bool PagesWritable() const override { return false; }
};

TEST_F(DlgDriveWebPagesNotWritableWithoutLibrary, PagesSayTheyCannotConnect) {
    for (GPSMap* map : {m_dlg->RouteMap(), m_dlg->AddressMap()})
        EXPECT_EQ(Eval(map, "document.body.innerText.trim()").toString(), "Cannot connect to map data");
}

} // namespace

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    // Listing tests returns before any Qt setup, so it needs neither a display nor the web engine.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    const std::pair<const char*, const char*> defaults[] = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
        {"QTWEBENGINE_CHROMIUM_FLAGS",
         "--disable-gpu --disable-background-networking --disable-component-update"}};
    // Each default is set only when the variable is empty, so the environment can still override
    // the offscreen platform, the sandbox setting or the browser flags.
    for (const auto& [name, value] : defaults) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    }
    // Qt WebEngine needs shared OpenGL contexts, and this attribute must be set before the
    // QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
