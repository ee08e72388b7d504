#pragma once

#include "connection_check.h"
#include "map_page_source.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

class MapPageServer;
class QWebEngineView;

// Where the map pages fetch their tiles and addresses; the build settings unless a caller
// (a test, a later setting) gives others.
struct MapSettings {
    QString tileUrl;
    QString tileAttribution;
    QString geocoderUrl;

    static MapSettings FromBuild();
};

// The window that hosts the web browser showing a map page, and the one way the viewer talks to
// that page: calling one of its script functions.
class GPSMap : public QWidget {
    Q_OBJECT

public:
    // The program's own connection check and the build's map settings.
    explicit GPSMap(QWidget* parent = nullptr);
    // A null check stands for the program's own.
    GPSMap(std::unique_ptr<ConnectionCheck> net, MapSettings settings, QWidget* parent = nullptr);
    ~GPSMap() override;

    static std::unique_ptr<GPSMap> CreateObject();

    // Creates the browser inside this window at rect of parent; id is the control's id in its
    // dialog. False when the browser already exists.
    bool Create(const QRect& rect, QWidget* parent, int id);
    int GetDlgCtrlID() const { return m_id; }

    // Loads a page: a local file path (the pages beside the program) or a URL with a scheme.
    // False when there is no browser yet or the address is empty.
    bool Navigate(const QString& page);
    // Shows a page composed with its Leaflet (choose_map_page), served from memory under an address
    // of this window's (MapPageServer); a refresh shows it again as it is. False when there is no
    // browser yet, or when the web engine started before the pages' scheme was registered.
    bool ShowPage(MapPageSource source);
    // Shows the page compose gives, and composes it again at every refresh: Leaflet is read again
    // through its held folders, so one that is gone or no longer sound is not shown.
    bool ShowPage(std::function<MapPageSource()> compose);
    // Loads a page file by its bytes, whatever its folder's name holds.
    bool NavigateFile(const std::filesystem::path& page);
    // Reloads the page shown, after the map was moved, shown again or resized: a page given by
    // ShowPage is composed again (or shown again as it was), never loaded by path.
    void Refresh();

    // Calls function of the loaded page with args; with n arguments the one at position n - 3 is
    // passed as text, every other one as a number. Returns false, making no call, while the
    // computer has no connection, before a page has loaded, for a function our pages do not
    // define and for an argument that is not a finite number. The page's own failures are not
    // reported back: the call runs after this returns.
    bool CallScript(const QString& function, const QStringList& args);
    static bool CallScript(GPSMap& map, const QString& function, const QStringList& args);

    // Whether a page has finished loading and takes script calls.
    bool HasDocument() const { return m_hasDocument; }
    // The browser, once created.
    QWebEngineView* Browser() const { return m_view; }

signals:
    void PageLoaded(bool ok);

private:
    bool Show(MapPageSource source);
    // A page loaded by address is refreshed as it is.
    void ForgetPage();

    std::unique_ptr<ConnectionCheck> m_net;
    MapSettings m_settings;
    QWebEngineView* m_view = nullptr; // child widget, owned by this window
    // The page shown through ShowPage, and how it is composed again.
    MapPageSource m_source;
    bool m_shown = false;
    std::function<MapPageSource()> m_compose;
    // Where the pages given by ShowPage are served, under this window's name.
    QPointer<MapPageServer> m_server;
    QString m_name;
    int m_id = 0;
    bool m_hasDocument = false;
};
