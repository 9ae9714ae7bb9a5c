#include "support/test_keys.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace orvo::test {
namespace {

QByteArray readWhole(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray runTool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(60'000);
    const QByteArray out = process.readAllStandardOutput();
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        out.isEmpty()) {
        ADD_FAILURE() << "openssl " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return out;
}

// The public half of a PEM private key, as `openssl pkey -pubout` writes it.
QString publicPemOf(const QByteArray& privatePem) {
    BIO* in = BIO_new_mem_buf(privatePem.constData(), static_cast<int>(privatePem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (key == nullptr) {
        ADD_FAILURE() << "a kept private key does not read";
        return {};
    }
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    QString pem = QString::fromLatin1(data, static_cast<qsizetype>(length));
    BIO_free(out);
    EVP_PKEY_free(key);
    return pem;
}

} // namespace

QByteArray keptOpensslOutput(const QString& name, const QStringList& arguments) {
    static const QRegularExpression kPlainName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!kPlainName.match(name).hasMatch()) {
        ADD_FAILURE() << "a kept key's name is a plain file name: " << name.toStdString();
        return {};
    }
    const QDir dir(QStringLiteral(ORVO_TEST_KEY_CACHE));
    // The arguments are part of the file's name: a test that changes how its key is made
    // gets a new one, not the one made the old way.
    const QByteArray madeBy =
        QCryptographicHash::hash(arguments.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    const QString path =
        dir.filePath(name + QLatin1Char('-') + QString::fromLatin1(madeBy) + QStringLiteral(".pem"));
    if (QByteArray kept = readWhole(path); !kept.isEmpty()) {
        return kept;
    }
    const QByteArray made = runTool(arguments);
    if (made.isEmpty() || !QDir().mkpath(dir.path())) {
        return made;
    }
    // Written whole under a name of this process, then moved into place unless another
    // process was first: every process then uses the one kept file, never half of one.
    const QString partial = path + QStringLiteral(".") + QString::number(QCoreApplication::applicationPid());
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return made;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // private keys
    const bool written = file.write(made) == made.size();
    file.close();
    if (!written || !QFile::rename(partial, path)) {
        QFile::remove(partial);
    }
    const QByteArray kept = readWhole(path);
    return kept.isEmpty() ? made : kept;
}

KeptKeyPair keptRsaPair(const QString& name, int bits) {
    const QByteArray privatePem = keptOpensslOutput(
        name + QStringLiteral("-rsa") + QString::number(bits),
        {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
         QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:") + QString::number(bits)});
    if (privatePem.isEmpty()) {
        return {};
    }
    return {QString::fromLatin1(privatePem), publicPemOf(privatePem)};
}

} // namespace orvo::test
