// The local stand-in of the messaging service: HTTPS on 127.0.0.1.
//
//   orvo_localservice [--port N] [--tls self-signed|ca] [--state-dir DIR] [--token-lifetime-ms N]
//
// Port 0 (the default) takes a free port. When listening, one JSON line goes to
// standard output: {"port", "fingerprint", "certificate", "ca_certificate"}.
#include "certificates.h"
#include "local_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>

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
    parser.addOptions({portOption, tlsOption, stateOption, lifetimeOption});
    parser.process(app);

    const QString mode = parser.value(tlsOption);
    if (mode != QLatin1String("self-signed") && mode != QLatin1String("ca")) {
        std::cerr << "unknown --tls mode: " << mode.toStdString() << '\n';
        return 2;
    }
    QTemporaryDir scratch;
    const QString stateDir = parser.isSet(stateOption) ? parser.value(stateOption) : scratch.path();

    ServerIdentity identity;
    try {
        identity = loadOrCreateIdentity(stateDir,
                                        mode == QLatin1String("ca") ? TlsMode::testCa : TlsMode::selfSigned);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }

    LocalService service(parser.value(lifetimeOption).toLongLong());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    service.sslSetup(tls);
    const quint16 port = service.listen(QHostAddress::LocalHost, parser.value(portOption).toUShort());
    if (port == 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << parser.value(portOption).toStdString() << '\n';
        return 1;
    }

    Json ready{{"port", port},
               {"fingerprint",
                identity.certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper().toStdString()},
               {"certificate", identity.certificatePath.toStdString()},
               {"ca_certificate", identity.caCertificatePath.isEmpty()
                                      ? Json(nullptr)
                                      : Json(identity.caCertificatePath.toStdString())}};
    std::cout << ready.dump() << std::endl;
    return app.exec();
}
