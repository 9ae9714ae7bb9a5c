/*
 * Checks how the kind of connection is derived from Qt's network information, and how the probe of
 * a server's root judges the answer. The first test works out its expectation at run time, because
 * the backend and the connection differ between machines. The second runs a small HTTP server on
 * the loopback address, which is served by the same event loop that runs while the probe is
 * awaited.
 */
#include "messaging/connectivity/network_information_reader.h"

#include "support/test_support.h"

#include <QNetworkInformation>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>

namespace orvo {
namespace {

TEST(NetworkInformationReaderTest, AnswersAKindWithOrWithoutAPlatformBackend) {
    // The reader comes first, as Qt's instance is null until a backend has been loaded.
    NetworkInformationReader reader;
    const ConnectivityResult result = reader.current();
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!reader.hasBackend() || info == nullptr) {
        // Without a backend the device counts as connected.
        EXPECT_EQ(result, ConnectivityResult::other);
        return;
    }
    // With one, the answer follows what the backend reports.
    using Medium = QNetworkInformation::TransportMedium;
    const std::map<Medium, ConnectivityResult> byMedium{{Medium::Ethernet, ConnectivityResult::ethernet},
                                                        {Medium::WiFi, ConnectivityResult::wifi},
                                                        {Medium::Cellular, ConnectivityResult::mobile},
                                                        {Medium::Bluetooth, ConnectivityResult::bluetooth}};
    ConnectivityResult expected = ConnectivityResult::other;
    // Being disconnected outranks the medium. An unknown reachability or a medium outside the map
    // leaves the answer at other.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected) {
        expected = ConnectivityResult::none;
    } else if (info->reachability() != QNetworkInformation::Reachability::Unknown &&
               byMedium.contains(info->transportMedium())) {
        expected = byMedium.at(info->transportMedium());
    }
    EXPECT_EQ(result, expected) << "kind: " << toName(result).toStdString();
}

TEST(NetworkInformationReaderTest, TheServerProbeAsksForTheRootPath) {
    QTcpServer http;
    // Port 0 lets the system pick a free one, read back below.
    ASSERT_TRUE(http.listen(QHostAddress::LocalHost, 0));
    QByteArray requested;
    int status = 200;
    QObject::connect(&http, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = http.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
            requested += socket->readAll();
            // A request may arrive in pieces, so the reply waits for the blank line that ends the
            // headers.
            if (requested.contains("\r\n\r\n")) {
                socket->write("HTTP/1.1 " + QByteArray::number(status) +
                              " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
            }
        });
    });
    // The base has a path, yet the request must be for the root alone.
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(http.serverPort()) +
                         QStringLiteral("/api/apps/v2");
    EXPECT_TRUE(test::await(probeServerRoot(base)));
    EXPECT_TRUE(requested.startsWith("GET / HTTP/1.1\r\n"));
    requested.clear();
    status = 503;
    EXPECT_FALSE(test::await(probeServerRoot(base)));
    http.close();
    // With nothing listening any more, the probe answers false instead of throwing.
    EXPECT_FALSE(test::await(probeServerRoot(base)));
}

} // namespace
} // namespace orvo
