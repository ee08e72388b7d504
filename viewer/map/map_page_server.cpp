#include "map_page_server.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

void register_map_page_scheme() {
    if (!QWebEngineUrlScheme::schemeByName(kMapPageScheme).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(kMapPageScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // As a page opened from a file: its tiles and addresses come from the network as the page
    // settings allow local content, and a page of the web cannot load it.
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl MapPageServer::offer(const QString& name, QByteArray page) {
    m_pages[name] = std::move(page);
    QUrl url;
    url.setScheme(QString::fromLatin1(kMapPageScheme));
    url.setHost(name);
    url.setPath(QStringLiteral("/"));
    return url;
}

void MapPageServer::withdraw(const QString& name) {
    m_pages.erase(name);
}

void MapPageServer::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const auto it = m_pages.find(url.host());
    if (it == m_pages.end() || url.path() != QStringLiteral("/")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer shares the page's bytes and goes with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(it->second);
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=UTF-8"), buffer);
}

MapPageServer* map_page_server(QWebEngineProfile& profile) {
    const QByteArray scheme(kMapPageScheme);
    if (auto* installed = qobject_cast<MapPageServer*>(
            const_cast<QWebEngineUrlSchemeHandler*>(profile.urlSchemeHandler(scheme))))
        return installed;
    if (QWebEngineUrlScheme::schemeByName(scheme).name().isEmpty())
        return nullptr;
    auto* server = new MapPageServer(&profile);
    profile.installUrlSchemeHandler(scheme, server);
    return server;
}
