#include "gps_map.h"

#include "map_page_server.h"
#include "map_settings.h"
#include "network_connection_check.h"
#include "script_call.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Keeps the map page in place: a link in the page (the tile attribution) opens in the user's
// browser instead of replacing the map.
class MapPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type != NavigationTypeLinkClicked) {
            return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
        }
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) {
            QDesktopServices::openUrl(url);
        }
        return false;
    }
};

// Tile servers ask applications to name themselves: the browser's own agent plus ours.
class AgentInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    AgentInterceptor(const QString& browser_agent, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent),
          m_agent((browser_agent + QStringLiteral(" Trevik/%1.%2.%3.%4 (%5)")
                                       .arg(TREVIK_VERSION_MAJOR)
                                       .arg(TREVIK_VERSION_MINOR)
                                       .arg(TREVIK_VERSION_PATCH)
                                       .arg(TREVIK_VERSION_TWEAK)
                                       .arg(QStringLiteral(TREVIK_MODEL_NAME)))
                      .toUtf8()) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
            info.setHttpHeader("User-Agent", m_agent);
        }
    }

private:
    QByteArray m_agent;
};

QString config_script(const MapSettings& settings) {
    const QJsonObject config{{"tileUrl", settings.tileUrl},
                             {"tileAttribution", settings.tileAttribution},
                             {"geocoderUrl", settings.geocoderUrl}};
    return QStringLiteral("window.trevikMap = ") +
           QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)) + QStringLiteral(";");
}

// The file address of a path, byte for byte: a folder name that is not UTF-8 stays the same folder.
QUrl file_url(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    return QUrl::fromEncoded(
        "file://" + QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/"),
        QUrl::StrictMode);
}

} // namespace

MapSettings MapSettings::FromBuild() {
    return {QString::fromUtf8(trevik::kMapTileUrl), QString::fromUtf8(trevik::kMapTileAttribution),
            QString::fromUtf8(trevik::kMapGeocoderUrl)};
}

GPSMap::GPSMap(QWidget* parent)
    : GPSMap(std::make_unique<NetworkConnectionCheck>(), MapSettings::FromBuild(), parent) {}

GPSMap::GPSMap(std::unique_ptr<ConnectionCheck> net, MapSettings settings, QWidget* parent)
    : QWidget(parent), m_net(net ? std::move(net) : std::make_unique<NetworkConnectionCheck>()),
      m_settings(std::move(settings)),
      m_name(QStringLiteral("map-%1").arg(reinterpret_cast<quintptr>(this), 0, 16)) {}

GPSMap::~GPSMap() {
    if (m_server)
        m_server->withdraw(m_name);
}

std::unique_ptr<GPSMap> GPSMap::CreateObject() {
    return std::make_unique<GPSMap>();
}

bool GPSMap::Create(const QRect& rect, QWidget* parent, int id) {
    if (m_view != nullptr) {
        return false;
    }
    if (parent != nullptr) {
        setParent(parent);
    }
    setGeometry(rect);
    m_id = id;
    // Before the first browser starts the engine; once started, the scheme is known or never.
    register_map_page_scheme();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto* page = new MapPage(m_view);
    m_view->setPage(page);
    layout->addWidget(m_view);
    page->setUrlRequestInterceptor(new AgentInterceptor(page->profile()->httpUserAgent(), page));

    // The pages are local; their tiles come from the tile server.
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);

    QWebEngineScript config;
    config.setName(QStringLiteral("trevik-map-settings"));
    config.setInjectionPoint(QWebEngineScript::DocumentCreation);
    config.setWorldId(QWebEngineScript::MainWorld);
    config.setRunsOnSubFrames(false);
    config.setSourceCode(config_script(m_settings));
    page->scripts().insert(config);

    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_hasDocument = false; });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_hasDocument = ok;
        emit PageLoaded(ok);
    });
    show();
    return true;
}

bool GPSMap::Navigate(const QString& page) {
    if (m_view == nullptr || page.isEmpty()) {
        return false;
    }
    // A path of the program folder starts with '/'; anything else with a scheme is an address.
    const QUrl given(page);
    const QUrl url = (!QDir::isAbsolutePath(page) && given.isValid() && !given.scheme().isEmpty())
                         ? given
                         : QUrl::fromLocalFile(QFileInfo(page).absoluteFilePath());
    ForgetPage();
    // A page loaded by address finds its scripts beside it.
    m_view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    m_view->setUrl(url);
    return true;
}

bool GPSMap::ShowPage(MapPageSource source) {
    m_compose = nullptr;
    return Show(std::move(source));
}

bool GPSMap::ShowPage(std::function<MapPageSource()> compose) {
    m_compose = std::move(compose);
    return m_compose && Show(m_compose());
}

bool GPSMap::Show(MapPageSource source) {
    if (m_view == nullptr) {
        return false;
    }
    m_source = std::move(source);
    m_shown = true;
    if (!m_server) {
        m_server = map_page_server(*m_view->page()->profile());
        if (!m_server) {
            std::fprintf(stderr, "The map cannot be shown: its pages' addresses were not known to the web "
                                 "engine when it started.\n");
            return false;
        }
    }
    // The page needs no local file (Leaflet is inside it): none can be read from it either.
    m_view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // From memory, Leaflet inside the page: the browser opens nothing beside it by path, where a
    // file could be swapped after the program judged it. Served under a short address, the page
    // is not kept in the browser's history at each showing, as a data: address would be.
    m_view->setUrl(m_server->offer(
        m_name, QByteArray(m_source.html.data(), static_cast<qsizetype>(m_source.html.size()))));
    return true;
}

bool GPSMap::NavigateFile(const std::filesystem::path& page) {
    if (m_view == nullptr || page.empty()) {
        return false;
    }
    // The address carries the path's bytes: QUrl::fromLocalFile takes the path as UTF-8 text and
    // would name another file when the folder's name is not UTF-8.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(page, ec);
    ForgetPage();
    m_view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    m_view->setUrl(file_url(ec ? page : absolute));
    return true;
}

void GPSMap::ForgetPage() {
    m_source = {};
    m_shown = false;
    m_compose = nullptr;
}

void GPSMap::Refresh() {
    if (m_view == nullptr) {
        return;
    }
    if (m_compose) {
        Show(m_compose());
    } else if (m_shown) {
        Show(std::move(m_source));
    } else {
        m_view->reload();
    }
}

bool GPSMap::CallScript(const QString& function, const QStringList& args) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& arg : args) {
        texts.push_back(arg.toStdString());
    }
    const auto script = trevik::build_script_call(*m_net, function.toStdString(), texts);
    if (!script || m_view == nullptr || !m_hasDocument) {
        return false;
    }
    m_view->page()->runJavaScript(QString::fromStdString(*script));
    return true;
}

bool GPSMap::CallScript(GPSMap& map, const QString& function, const QStringList& args) {
    return map.CallScript(function, args);
}
