#include "foundation/crypto/openssl_tool.h"
#include "support/test_keys.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace orvo::test {

ToolResult openssl(const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10'000)) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray opensslOk(const QStringList& arguments, const QByteArray& input) {
    const ToolResult result = openssl(arguments, input);
    EXPECT_EQ(result.exitCode, 0) << "openssl " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                                  << result.err.toStdString();
    return result.out;
}

QString fileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

const TestKeys& testKeys() {
    static QTemporaryDir dir;
    static const TestKeys keys = [] {
        TestKeys k;
        k.dir = dir.path();
        auto at = [](const char* name) { return dir.filePath(QLatin1String(name)); };
        // The generated keys are kept for the build folder (each test is a process of its
        // own); the forms made from them are made here again, by the tool.
        auto keep = [](const char* name, const QStringList& arguments, const QString& path) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(keptOpensslOutput(QLatin1String(name), arguments));
        };
        const QString pass = QStringLiteral("pass:") + QLatin1String(kPassPhrase);
        k.pairPkcs8Private = at("pair_pkcs8.pem");
        k.pairPkcs1Private = at("pair_pkcs1.pem");
        k.pairPublic = at("pair_pub.pem");
        k.pairPkcs1Public = at("pair_pub_pkcs1.pem");
        keep("crypto-pair", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"},
             k.pairPkcs8Private);
        opensslOk({"pkey", "-in", k.pairPkcs8Private, "-traditional", "-out", k.pairPkcs1Private});
        opensslOk({"pkey", "-in", k.pairPkcs8Private, "-pubout", "-out", k.pairPublic});
        opensslOk({"rsa", "-in", k.pairPkcs8Private, "-RSAPublicKey_out", "-out", k.pairPkcs1Public});

        k.otherPkcs8Private = at("other_pkcs8.pem");
        k.otherPublic = at("other_pub.pem");
        keep("crypto-other", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"},
             k.otherPkcs8Private);
        opensslOk({"pkey", "-in", k.otherPkcs8Private, "-pubout", "-out", k.otherPublic});

        k.traditionalEncrypted = at("traditional_encrypted.pem");
        k.traditionalPublic = at("traditional_pub.pem");
        keep("crypto-traditional-encrypted", {"genrsa", "-traditional", "-aes256", "-passout", pass, "2048"},
             k.traditionalEncrypted);
        opensslOk(
            {"rsa", "-in", k.traditionalEncrypted, "-passin", pass, "-pubout", "-out", k.traditionalPublic});

        k.pkcs8Encrypted = at("pkcs8_encrypted.pem");
        k.pkcs8EncryptedPublic = at("pkcs8_encrypted_pub.pem");
        keep("crypto-pkcs8-encrypted",
             {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-aes-256-cbc", "-pass",
              pass},
             k.pkcs8Encrypted);
        opensslOk(
            {"pkey", "-in", k.pkcs8Encrypted, "-passin", pass, "-pubout", "-out", k.pkcs8EncryptedPublic});
        return k;
    }();
    return keys;
}

} // namespace orvo::test
