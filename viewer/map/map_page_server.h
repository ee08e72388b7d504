#pragma once
// The map pages served to the browser from memory under an address of their own, so the browser
// loads nothing of them by path and keeps only a short address for each page it has shown: a page
// handed over as a data: address (setHtml) is kept whole in the browser's history at every showing.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <map>

class QWebEngineProfile;

// The scheme of the pages' addresses; local content, as a page opened from a file would be.
inline constexpr char kMapPageScheme[] = "trevik-map";

// Makes the scheme known to the web engine. Once per process, before the engine starts (before the
// first profile or browser is made); a later call does nothing.
void register_map_page_scheme();

// Serves each page it holds at its address; any other address of the scheme is not found. Made
// for one profile and owned by it (map_page_server).
class MapPageServer final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Holds page under name (one page a name, the earlier one dropped) and gives its address. The
    // address stays the same at every showing: the browser then keeps one compiled Leaflet for the
    // window, where a new address each time would have it compile and keep another.
    QUrl offer(const QString& name, QByteArray page);
    // Drops the page of name.
    void withdraw(const QString& name);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::map<QString, QByteArray> m_pages;
};

// The server installed in profile, installed now when it has none. Nullptr when the scheme was not
// registered before the engine started (the pages cannot be shown then).
MapPageServer* map_page_server(QWebEngineProfile& profile);
