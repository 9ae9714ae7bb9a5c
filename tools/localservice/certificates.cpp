/*
 * Provides the TLS certificate and key of the local service, made by running the openssl command
 * and then loaded into Qt's certificate and key objects. loadOrCreateIdentity() first looks for a
 * whole set of PEM files in the state folder; if there is none, it makes one there, or copies one
 * from a cache folder that several services can share. State is kept in files on disk, so the
 * fixed file names tie the making, checking, copying and loading steps together. Failures surface
 * as std::runtime_error.
 */
#include "certificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include <stdexcept>

namespace orvo::localservice {
namespace {

// Shared by the requests that create a key: each makes a new P-256 key. With -nodes the key file
// is written without a passphrase, which the loading code relies on because it passes none.
const QStringList kKeyOptions = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
// Used in two forms: as the -addext argument of the self-signed certificate, and as the first line
// of the extension file for the CA-signed one. Both need the name=value syntax openssl expects.
const QString kAltNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

// Blocks until openssl ends, for at most 30 seconds. A tool that cannot be started also makes
// waitForFinished() return false, so it ends in the same exception. The channels are merged so
// that the message carries what openssl wrote to standard error.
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

// Works in three steps: a CA certificate with its own key, a signing request with the server's
// key, and the server certificate signed by that CA. The CA key, the request and the extension
// file stay in the folder but are not part of identityFiles(), so they are not copied to a state
// folder.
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
    // The extensions come from this file because the request made above carries none; without it
    // the certificate would have no alternative names for clients to match the address against.
    extensions.write(
        (kAltNames + QStringLiteral("\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")).toUtf8());
    // Closing flushes the buffered text to disk; openssl is another process and would otherwise
    // read an empty or partial file.
    extensions.close();
    runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                dir.filePath(QStringLiteral("server.csr")), QStringLiteral("-CA"),
                dir.filePath(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"),
                dir.filePath(QStringLiteral("ca-key.pem")), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"),
                QStringLiteral("30"), QStringLiteral("-extfile"), extensions.fileName()});
}

// A cached identity that expires within a day is made again: a test run must not meet
// a certificate that lapses halfway.
bool isFresh(const QString& certificatePath) {
    QFile file(certificatePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QSslCertificate certificate(file.readAll(), QSsl::Pem);
    return !certificate.isNull() && certificate.expiryDate() > QDateTime::currentDateTimeUtc().addDays(1);
}

// The files that make up an identity, used both to test for a whole one and to copy it. The lists
// are static, so the returned reference stays valid.
const QStringList& identityFiles(bool withCa) {
    static const QStringList selfSigned = {QStringLiteral("cert.pem"), QStringLiteral("key.pem")};
    static const QStringList caSigned = selfSigned + QStringList{QStringLiteral("ca.pem")};
    return withCa ? caSigned : selfSigned;
}

// ca.pem has to be present exactly when a CA is wanted. A folder holding cert.pem, key.pem and
// ca.pem is therefore no self-signed identity, although both files of one are there.
bool holdsIdentity(const QDir& dir, bool withCa) {
    const QStringList& files = identityFiles(withCa);
    return std::all_of(files.begin(), files.end(),
                       [&dir](const QString& name) { return dir.exists(name); }) &&
           dir.exists(QStringLiteral("ca.pem")) == withCa;
}

void createIdentity(const QDir& dir, bool withCa) {
    withCa ? createCaSigned(dir) : createSelfSigned(dir);
}

// The identity of `cacheDir` for the mode, made there once when missing or about to
// expire: made whole in a folder of its own, then renamed into place, so that services
// starting at once never read half of one; the one renamed first is the one all take.
QDir cachedIdentity(const QString& cacheDir, bool withCa) {
    const QDir cache(cacheDir);
    const QString name = withCa ? QStringLiteral("tls-ca") : QStringLiteral("tls-self-signed");
    const QDir cached(cache.filePath(name));
    if (holdsIdentity(cached, withCa) && isFresh(cached.filePath(QStringLiteral("cert.pem")))) {
        return cached;
    }
    if (!cache.mkpath(QStringLiteral("."))) {
        throw std::runtime_error("cannot create " + cacheDir.toStdString());
    }
    // Created inside the cache folder so that the rename below stays on one file system. Unless
    // told otherwise, QTemporaryDir deletes the folder when it goes out of scope, which cleans up
    // after an exception or a lost race.
    QTemporaryDir made(cache.filePath(name + QStringLiteral("-XXXXXX")));
    if (!made.isValid()) {
        throw std::runtime_error("cannot create a folder in " + cacheDir.toStdString());
    }
    createIdentity(QDir(made.path()), withCa);
    // Checked a second time because running openssl takes a while, in which another service may
    // have put its identity in place.
    const bool usable = holdsIdentity(cached, withCa) && isFresh(cached.filePath(QStringLiteral("cert.pem")));
    if (usable) {
        return cached; // another service made it meanwhile
    }
    if (cached.exists()) {
        // Expired or incomplete: the new one takes its place.
        QDir(cached).removeRecursively();
    }
    // A rename that fails because another service came first is no error in itself: the check that
    // follows accepts whichever whole identity is in place. After a successful rename the
    // temporary path is gone, so automatic removal is switched off.
    if (QDir().rename(made.path(), cached.path())) {
        made.setAutoRemove(false);
    }
    if (!holdsIdentity(cached, withCa)) {
        throw std::runtime_error("cannot keep the identity in " + cacheDir.toStdString());
    }
    return cached;
}

} // namespace

ServerIdentity loadOrCreateIdentity(const QString& stateDir, TlsMode mode, const QString& cacheDir) {
    QDir dir(stateDir);
    if (!dir.mkpath(QStringLiteral("."))) {
        throw std::runtime_error("cannot create " + stateDir.toStdString());
    }
    const bool wantsCa = mode == TlsMode::testCa;
    if (!holdsIdentity(dir, wantsCa)) {
        if (cacheDir.isEmpty()) {
            createIdentity(dir, wantsCa);
        } else {
            const QDir cached = cachedIdentity(cacheDir, wantsCa);
            for (const QString& name : identityFiles(wantsCa)) {
                // QFile::copy() does not overwrite an existing file, so a leftover from an
                // incomplete set has to go first.
                dir.remove(name);
                if (!QFile::copy(cached.filePath(name), dir.filePath(name))) {
                    throw std::runtime_error("cannot copy " + name.toStdString() + " to " +
                                             stateDir.toStdString());
                }
            }
        }
    }
    ServerIdentity identity;
    identity.certificatePath = dir.filePath(QStringLiteral("cert.pem"));
    identity.certificate = QSslCertificate(readFile(identity.certificatePath), QSsl::Pem);
    // The algorithm named here must match the kind of key kKeyOptions asks for, or the key comes
    // out null.
    identity.key = QSslKey(readFile(dir.filePath(QStringLiteral("key.pem"))), QSsl::Ec, QSsl::Pem);
    if (wantsCa) {
        identity.caCertificatePath = dir.filePath(QStringLiteral("ca.pem"));
    }
    // Qt reports PEM text it cannot parse through null objects, not exceptions, so an empty or
    // damaged file is caught here.
    if (identity.certificate.isNull() || identity.key.isNull()) {
        throw std::runtime_error("cannot load the certificate or key in " + stateDir.toStdString());
    }
    return identity;
}

} // namespace orvo::localservice
