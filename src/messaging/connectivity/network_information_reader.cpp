/*
 * Maps what Qt reports about the network onto the application's connectivity results, pushes
 * changes to one handler, and tests a server by fetching its root path. The constructor loads the
 * backend and connects the signals; a polled value from current() and a pushed one both go through
 * resultOf, so they follow the same mapping.
 */
#include "messaging/connectivity/network_information_reader.h"

#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace orvo {
namespace {

// Reachability is asked before the medium, so Disconnected gives none whatever the medium says.
// Partial reachability falls through: a local network over WiFi still gives wifi.
ConnectivityResult resultOf(const QNetworkInformation* info) {
    if (info == nullptr) {
        return ConnectivityResult::other;
    }
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return ConnectivityResult::none;
    case QNetworkInformation::Reachability::Unknown:
        return ConnectivityResult::other;
    default:
        break;
    }
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return ConnectivityResult::ethernet;
    case QNetworkInformation::TransportMedium::WiFi:
        return ConnectivityResult::wifi;
    case QNetworkInformation::TransportMedium::Cellular:
        return ConnectivityResult::mobile;
    case QNetworkInformation::TransportMedium::Bluetooth:
        return ConnectivityResult::bluetooth;
    default:
        return ConnectivityResult::other;
    }
}

} // namespace

NetworkInformationReader::NetworkInformationReader() {
    m_backend = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    QNetworkInformation* info = QNetworkInformation::instance();
    if (m_backend && info != nullptr) {
        auto notify = [this] {
            if (m_onChanged) {
                m_onChanged(resultOf(QNetworkInformation::instance()));
            }
        };
        // m_context is the receiver, so its destruction cuts both connections and the captured
        // this is not used afterwards.
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, &m_context, notify);
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, &m_context, notify);
    }
}

NetworkInformationReader::~NetworkInformationReader() = default;

ConnectivityResult NetworkInformationReader::current() {
    return m_backend ? resultOf(QNetworkInformation::instance()) : ConnectivityResult::other;
}

void NetworkInformationReader::setOnChanged(ChangeHandler handler) {
    m_onChanged = std::move(handler);
}

Task<bool> probeServerRoot(QString baseUrl) {
    auto manager = std::make_unique<QNetworkAccessManager>();
    QUrl url(baseUrl);
    url.setPath(QStringLiteral("/"));
    // The manager is the reply's parent. Declared later, the reply is destroyed first and leaves
    // its parent, which avoids a double delete.
    std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
    co_await reply.get();
    co_return reply->error() == QNetworkReply::NoError;
}

} // namespace orvo
