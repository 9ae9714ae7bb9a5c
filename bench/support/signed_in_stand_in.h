#pragma once

// The file-transfer benchmarks' service: a stand-in of their own over TLS with Alice signed
// in through the process-wide client, and the pseudo-random payloads they move.
#include "api/networking/networking.h"
#include "domain/json/json.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <memory>
#include <stdexcept>

namespace orvo::bench {

struct SignedInStandIn {
    test::LocalService standIn;
    std::shared_ptr<Networking> networking;

    SignedInStandIn() {
        Networking::acceptCertificate(standIn.fingerprint(), QStringLiteral("127.0.0.1"), standIn.port());
        auto signIn = Networking::fromBaseUrl(standIn.baseUrl());
        const Json body{
            {"provider", "credentials"}, {"identifier", "alice@orvo.test"}, {"secret", "alice-Password-1"}};
        const AuthToken token = test::await(signIn->post<AuthToken>(
            QStringLiteral("/sign_in"),
            [](const Json& reply) { return AuthToken::fromResponseMap(json::requireObject(reply, "data")); },
            body));
        networking =
            Networking::fromBaseUrl(standIn.baseUrl(), token.accessToken, std::nullopt, token.refreshToken);
        Networking::setInstance(networking);
    }
    ~SignedInStandIn() { Networking::destroy(); }
    SignedInStandIn(const SignedInStandIn&) = delete;
    SignedInStandIn& operator=(const SignedInStandIn&) = delete;

    // curl's header for Alice's requests.
    QString bearer() const {
        return QStringLiteral("Authorization: Bearer ") + networking->authToken()->accessToken;
    }
};

// `bytes` pseudo-random bytes (always the same ones) at `path`.
inline void writeRandomFile(const QString& path, qint64 bytes) {
    QByteArray content(bytes, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write the payload");
    }
}

} // namespace orvo::bench
