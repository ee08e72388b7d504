// What the screenshot tools with a map share: whether a map page shows Leaflet before its picture is
// taken, so that a tool whose map could not be shown fails with the reason instead of writing a
// picture of "Cannot connect to map data".
#pragma once

#include "gps_map.h"
#include "program_map_page.h"
#include "viewer/startup_files.h"

#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <optional>

namespace shots {

// Nothing when map's page has loaded and Leaflet's script ran in it; else what the page shows,
// waiting at most timeout_ms for the page to load.
inline std::optional<QString> map_not_shown(GPSMap& map, int timeout_ms = 30000) {
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeout_ms);
    if (!map.HasDocument()) {
        QObject::connect(&map, &GPSMap::PageLoaded, &loop, &QEventLoop::quit);
        loop.exec();
        if (!map.HasDocument())
            return QStringLiteral("the map page did not load");
    }
    QString answer;
    bool answered = false;
    map.Browser()->page()->runJavaScript(QStringLiteral("(typeof L) + '|' + document.body.innerText.trim()"),
                                         [&](const QVariant& value) {
                                             answer = value.toString();
                                             answered = true;
                                             loop.quit();
                                         });
    if (!answered)
        loop.exec();
    if (!answered)
        return QStringLiteral("the map page did not answer");
    const qsizetype bar = answer.indexOf(QLatin1Char('|'));
    if (answer.left(bar) == QLatin1String("object"))
        return std::nullopt;
    return QStringLiteral("the page shows \"%1\"").arg(answer.mid(bar + 1));
}

// Why the main window's map page has no Leaflet, as composed now from the program's folders.
inline QString main_map_page_fault() {
    QFile resource(QStringLiteral(":/") + QString::fromLatin1(kMapPageName));
    const QByteArray page = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    return QString::fromStdString(compose_main_map_page(page).why);
}

// Checks the main window's map before a picture: "map shown: main window" on stdout, else false with
// the reason on the error stream.
inline bool main_map_shown(const char* tool, GPSMap& map) {
    const std::optional<QString> shown = map_not_shown(map);
    if (!shown) {
        std::printf("map shown: main window\n");
        return true;
    }
    std::fprintf(stderr, "%s: the map could not be shown (%s): %s\n", tool, qPrintable(*shown),
                 qPrintable(main_map_page_fault()));
    return false;
}

} // namespace shots
