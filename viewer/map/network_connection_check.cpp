#include "network_connection_check.h"

#include <QNetworkInformation>

NetworkConnectionCheck::NetworkConnectionCheck() {
    // Qt keeps one loaded backend per process; loading again is a cheap no-op.
    if (QNetworkInformation::instance() == nullptr) {
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    }
}

bool NetworkConnectionCheck::IsConnected() const {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (info == nullptr) {
        return true;
    }
    // Like the platform's connected-state query, any network counts, not only the internet.
    return info->reachability() != QNetworkInformation::Reachability::Disconnected;
}
