#include "certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace orvo::localservice {
namespace {

const QStringList kKeyOptions = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
const QString kAltNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

void runOpenssl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + process.readAll().toStdString());
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

void createSelfSigned(const QDir& dir) {
    runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kKeyOptions +
               QStringList{QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                           QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem")),
                           QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                           QStringLiteral("/O=Orvo local service/CN=127.0.0.1"), QStringLiteral("-addext"),
                           kAltNames});
}

void createCaSigned(const QDir& dir) {
    runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kKeyOptions +
               QStringList{QStringLiteral("-keyout"), dir.filePath(QStringLiteral("ca-key.pem")),
                           QStringLiteral("-out"), dir.filePath(QStringLiteral("ca.pem")),
                           QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                           QStringLiteral("/O=Orvo local service/CN=Orvo test CA"), QStringLiteral("-addext"),
                           QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                           QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    runOpenssl(QStringList{QStringLiteral("req")} + kKeyOptions +
               QStringList{QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                           QStringLiteral("-out"), dir.filePath(QStringLiteral("server.csr")),
                           QStringLiteral("-subj"), QStringLiteral("/O=Orvo local service/CN=127.0.0.1")});
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write server.ext");
    }
    extensions.write(
        (kAltNames + QStringLiteral("\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")).toUtf8());
    extensions.close();
    runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                dir.filePath(QStringLiteral("server.csr")), QStringLiteral("-CA"),
                dir.filePath(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"),
                dir.filePath(QStringLiteral("ca-key.pem")), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"),
                QStringLiteral("30"), QStringLiteral("-extfile"), extensions.fileName()});
}

} // namespace

ServerIdentity loadOrCreateIdentity(const QString& stateDir, TlsMode mode) {
    QDir dir(stateDir);
    if (!dir.mkpath(QStringLiteral("."))) {
        throw std::runtime_error("cannot create " + stateDir.toStdString());
    }
    const bool wantsCa = mode == TlsMode::testCa;
    const bool present = QFile::exists(dir.filePath(QStringLiteral("cert.pem"))) &&
                         QFile::exists(dir.filePath(QStringLiteral("key.pem"))) &&
                         QFile::exists(dir.filePath(QStringLiteral("ca.pem"))) == wantsCa;
    if (!present) {
        wantsCa ? createCaSigned(dir) : createSelfSigned(dir);
    }
    ServerIdentity identity;
    identity.certificatePath = dir.filePath(QStringLiteral("cert.pem"));
    identity.certificate = QSslCertificate(readFile(identity.certificatePath), QSsl::Pem);
    identity.key = QSslKey(readFile(dir.filePath(QStringLiteral("key.pem"))), QSsl::Ec, QSsl::Pem);
    if (wantsCa) {
        identity.caCertificatePath = dir.filePath(QStringLiteral("ca.pem"));
    }
    if (identity.certificate.isNull() || identity.key.isNull()) {
        throw std::runtime_error("cannot load the certificate or key in " + stateDir.toStdString());
    }
    return identity;
}

} // namespace orvo::localservice
