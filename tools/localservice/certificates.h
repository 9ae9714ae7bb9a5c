#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace orvo::localservice {

// The TLS identity of the service: a certificate for 127.0.0.1 and localhost,
// either self-signed or signed by a test certificate authority.
struct ServerIdentity {
    QSslCertificate certificate;
    QSslKey key;
    QString certificatePath;
    QString caCertificatePath; // empty when self-signed
};

enum class TlsMode { selfSigned, testCa };

// Generates the identity with the openssl tool in `stateDir`, or reuses the one
// already there (so two instances can present the same certificate). With a
// `cacheDir`, a missing one is copied from the identity kept there, which is made
// once (and again near its expiry). Throws std::runtime_error when openssl fails.
ServerIdentity loadOrCreateIdentity(const QString& stateDir, TlsMode mode, const QString& cacheDir = {});

} // namespace orvo::localservice
