#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvo::test {

// What `openssl <arguments>` writes to its output, kept under `name` for the whole build
// folder: the first test to ask runs the tool, every later one (in any process) reads the
// same bytes. Each test is a process of its own under ctest, so a key made "once for every
// test" in a static was made again in every test: an RSA pair costs a tenth of a CPU-second
// and more. Distinct names give distinct keys; so do distinct arguments.
QByteArray keptOpensslOutput(const QString& name, const QStringList& arguments);

// An RSA pair made by the openssl tool and kept under `name`: the private key as unencrypted
// PKCS#8 PEM (as `openssl genpkey` writes it), the public half as X.509 PEM.
struct KeptKeyPair {
    QString privatePem;
    QString publicPem;
};
KeptKeyPair keptRsaPair(const QString& name, int bits = 2048);

} // namespace orvo::test
