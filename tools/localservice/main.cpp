// The local stand-in of the messaging service: HTTPS, SIP over TCP and SIP over
// TLS on 127.0.0.1.
//
//   orvo_localservice [--port N] [--sip-port N] [--sips-port N] [--tls self-signed|ca]
//                     [--state-dir DIR] [--token-lifetime-ms N] [--world]
//
// --world seeds the built-in organisation (world.h) for a person to work in; tests leave it out.
//
// Port 0 (the default) takes a free port. When listening, one JSON line goes to
// standard output: {"port", "sip_port", "sips_port", "fingerprint", "certificate",
// "ca_certificate"}. SIP over TLS uses the HTTPS certificate.
#include "certificates.h"
#include "contacts_module.h"
#include "local_service.h"
#include "request_guard.h"
#include "sip_registrar.h"
#include "world.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <optional>

using namespace orvo::localservice;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("self-signed or ca"),
                                       QStringLiteral("mode"), QStringLiteral("self-signed"));
    const QCommandLineOption stateOption(
        QStringLiteral("state-dir"),
        QStringLiteral("Folder for the generated certificate (reused when present)."), QStringLiteral("dir"));
    const QCommandLineOption lifetimeOption(QStringLiteral("token-lifetime-ms"),
                                            QStringLiteral("Access token lifetime."), QStringLiteral("ms"),
                                            QStringLiteral("3600000"));
    const QCommandLineOption sipPortOption(QStringLiteral("sip-port"),
                                           QStringLiteral("SIP over TCP port (0: any free one)."),
                                           QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption sipsPortOption(QStringLiteral("sips-port"),
                                            QStringLiteral("SIP over TLS port (0: any free one)."),
                                            QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption keyCacheOption(
        QStringLiteral("key-cache"),
        QStringLiteral(
            "Folder of RSA pairs and TLS certificates shared by test runs (generated and kept when "
            "missing)."),
        QStringLiteral("dir"));
    const QCommandLineOption worldOption(
        QStringLiteral("world"),
        QStringLiteral("Seed the built-in organisation: colleagues, groups, patients."));
    parser.addOptions({portOption, sipPortOption, sipsPortOption, tlsOption, stateOption, lifetimeOption,
                       keyCacheOption, worldOption});
    parser.process(app);
    setKeyCacheDir(parser.value(keyCacheOption));

    const QString mode = parser.value(tlsOption);
    if (mode != QLatin1String("self-signed") && mode != QLatin1String("ca")) {
        std::cerr << "unknown --tls mode: " << mode.toStdString() << '\n';
        return 2;
    }
    // Only without a state folder of its own: the tests end the service with a kill, which
    // would leave an unused scratch folder behind at every start.
    std::optional<QTemporaryDir> scratch;
    if (!parser.isSet(stateOption)) {
        scratch.emplace();
    }
    const QString stateDir = scratch ? scratch->path() : parser.value(stateOption);

    ServerIdentity identity;
    try {
        identity = loadOrCreateIdentity(stateDir,
                                        mode == QLatin1String("ca") ? TlsMode::testCa : TlsMode::selfSigned,
                                        parser.value(keyCacheOption));
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }

    std::optional<World> world;
    LocalService service(parser.value(lifetimeOption).toLongLong());
    try {
        if (parser.isSet(worldOption)) {
            world.emplace(World::builtIn());
            world->addUsers(service);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    ContactsModule& directory = installModules(service);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    service.sslSetup(tls);
    const quint16 port = service.listen(QHostAddress::LocalHost, parser.value(portOption).toUShort());
    const auto tlsServers = service.findChildren<QSslServer*>();
    for (QSslServer* server : tlsServers) {
        RequestGuard::watch(*server);
    }
    if (port != 0 && tlsServers.isEmpty()) {
        std::cerr << "the REST side has no TLS server to guard\n";
        return 1;
    }
    if (port == 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << parser.value(portOption).toStdString() << '\n';
        return 1;
    }

    service.setOrigin(QStringLiteral("https://127.0.0.1:%1").arg(port));

    SipRegistrar registrar([&service](qint64 userId) { return service.accountPassword(userId); }, tls);
    if (!registrar.listen(parser.value(sipPortOption).toUShort(), parser.value(sipsPortOption).toUShort())) {
        std::cerr << "cannot listen for SIP on 127.0.0.1:" << parser.value(sipPortOption).toStdString()
                  << " and :" << parser.value(sipsPortOption).toStdString() << '\n';
        return 1;
    }
    registrar.setChatPeers([&service](qint64 userId) -> std::optional<SipRegistrar::ChatPeer> {
        LocalService::User* user = service.userById(userId);
        if (!user) {
            return std::nullopt;
        }
        // The recipient's pair is the one its client fetches when it signs in.
        ensureKeyPair(user->privateKey, user->publicKey);
        return SipRegistrar::ChatPeer{
            (user->firstName.trimmed() + QLatin1Char(' ') + user->lastName).trimmed(), user->publicKey,
            keyHash(user->publicKey)};
    });
    registrar.setCloudStores([&service](qint64 userId) -> std::optional<QString> {
        LocalService::CloudStore* store = service.cloudStoreById(userId);
        if (!store) {
            return std::nullopt;
        }
        ensureKeyPair(store->privateKey, store->publicKey);
        return store->privateKey;
    });
    service.setSipCredentials(Json{{"ipv4", "127.0.0.1"},
                                   {"multi_device", true},
                                   {"port", registrar.tlsPort()},
                                   {"transport", "tls"},
                                   {"url", "127.0.0.1"}});
    // A group made through the REST side (as the window makes one) relays like a configured one.
    registrar.setDirectoryGroups([&directory](qint64 groupId) { return directory.groupMembers(groupId); });
    if (world) {
        // A person's run flags the conversations it carried; tests seed the ones they flag, so
        // a test's local change is not undone by the server's unflagged copy.
        registrar.setConversationSeen(
            [&service](const QString& uuid) { service.rememberConversation(uuid); });
        // A colleague's presence is what they set: the directory answers it, and the others are
        // told at once (or at their next catch-up).
        directory.setPresenceOf([&service](qint64 orvoId) -> std::optional<ContactsModule::Presence> {
            const LocalService::User* user = service.userById(orvoId);
            if (!user) {
                return std::nullopt;
            }
            return ContactsModule::Presence{user->presenceStatus, user->presenceMessage,
                                            user->forwardingOrvoId};
        });
        service.setPresenceChanged([&service, &registrar](const LocalService::User& changed) {
            Json payload{
                {"presence_status", changed.presenceStatus.toStdString()},
                {"presence_message",
                 changed.presenceMessage ? Json(changed.presenceMessage->toStdString()) : Json(nullptr)},
                {"forwarding_orvo_id",
                 changed.forwardingOrvoId ? Json(std::to_string(*changed.forwardingOrvoId)) : Json(nullptr)}};
            const Json notification{{"subject", "presence"},
                                    {"data", {{"orvo_id", changed.orvoId}, {"payload", payload}}}};
            for (const LocalService::User& other : service.users()) {
                if (other.orvoId != changed.orvoId) {
                    const Json request{{"user_id", other.orvoId},
                                       {"notifications", Json::array({notification})}};
                    registrar.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                                      QByteArray::fromStdString(request.dump()));
                }
            }
        });
    }
    service.setExtraControls(
        [&registrar](const QString& method, const QString& path, const QByteArray& body) {
            return registrar.control(method, path, body);
        });
    if (world) {
        try {
            world->applyControls(service);
        } catch (const std::exception& error) {
            std::cerr << error.what() << '\n';
            return 1;
        }
    }

    Json ready{{"port", port},
               {"sip_port", registrar.tcpPort()},
               {"sips_port", registrar.tlsPort()},
               {"fingerprint",
                identity.certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper().toStdString()},
               {"certificate", identity.certificatePath.toStdString()},
               {"ca_certificate", identity.caCertificatePath.isEmpty()
                                      ? Json(nullptr)
                                      : Json(identity.caCertificatePath.toStdString())}};
    std::cout << ready.dump() << std::endl;
    return app.exec();
}
