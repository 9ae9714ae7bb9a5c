// Pass-phrase-protected private keys in both PEM forms, made by the openssl tool.
#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/crypto/openssl_tool.h"
#include "foundation/crypto/rsa_key_helper.h"
#include "foundation/crypto/secure_random.h"

#include "support/test_support.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::fileText;
using test::testKeys;

struct EncryptedKeyCase {
    const char* name;
    QString test::TestKeys::*encrypted;
    QString test::TestKeys::*publicKey;
    const char* marker;     // what the encrypted PEM must show
    const char* plainBegin; // the plain PEM's first line
};

class PrivateKeyRePassword : public ::testing::TestWithParam<EncryptedKeyCase> {};

TEST_P(PrivateKeyRePassword, OpensWithTheRightPassPhraseOnly) {
    const auto& c = GetParam();
    const auto& keys = testKeys();
    const QString encrypted = fileText(keys.*c.encrypted);
    ASSERT_TRUE(encrypted.contains(QLatin1String(c.marker))) << encrypted.left(80).toStdString();

    const std::optional<QString> plain =
        CryptoUtil::privateKeyRePassword(encrypted, QString::fromLatin1(test::kPassPhrase));
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->startsWith(QLatin1String(c.plainBegin))) << plain->left(40).toStdString();

    // The plain key is the private half of the tool's public key.
    const CryptoUtil crypto(fileText(keys.*c.publicKey), *plain);
    EXPECT_EQ(crypto.decryptFromBase64(crypto.encryptToBase64(QStringLiteral("opened"))),
              QStringLiteral("opened"));
    // The same input gives the same text, so held and fetched keys compare equal.
    EXPECT_EQ(CryptoUtil::privateKeyRePassword(encrypted, QString::fromLatin1(test::kPassPhrase)), plain);

    test::LogCapture log;
    EXPECT_EQ(CryptoUtil::privateKeyRePassword(encrypted, QStringLiteral("wrong phrase")), std::nullopt);
    EXPECT_EQ(CryptoUtil::privateKeyRePassword(encrypted, QString()), std::nullopt);
    EXPECT_EQ(log.count(QStringLiteral("Could not decrypt private key"), AppLogLevel::fatal), 2);
    for (const QString& record : log.records()) {
        EXPECT_FALSE(record.contains(QLatin1String("wrong phrase")));
        EXPECT_FALSE(record.contains(QLatin1String(test::kPassPhrase)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothPemForms, PrivateKeyRePassword,
    ::testing::Values(EncryptedKeyCase{"traditional", &test::TestKeys::traditionalEncrypted,
                                       &test::TestKeys::traditionalPublic, "Proc-Type: 4,ENCRYPTED",
                                       "-----BEGIN RSA PRIVATE KEY-----"},
                      EncryptedKeyCase{
                          "pkcs8", &test::TestKeys::pkcs8Encrypted, &test::TestKeys::pkcs8EncryptedPublic,
                          "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateKeyRePasswordDamaged, ADamagedKeyGivesAbsent) {
    // A lost line: the ciphertext is no longer whole.
    QStringList lines = fileText(testKeys().pkcs8Encrypted).split(QLatin1Char('\n'));
    lines.removeAt(lines.size() / 2);
    const QString damaged = lines.join(QLatin1Char('\n'));
    test::LogCapture log;
    EXPECT_EQ(CryptoUtil::privateKeyRePassword(damaged, QString::fromLatin1(test::kPassPhrase)),
              std::nullopt);
    EXPECT_EQ(log.count(QStringLiteral("Could not decrypt private key"), AppLogLevel::fatal), 1);
}

TEST(RsaKeyHelperTest, StripsBlanksLineBreaksAndTheKnownMarkerLines) {
    EXPECT_EQ(RsaKeyHelper::removePemHeaderAndFooter(QStringLiteral(
                  "-----BEGIN PUBLIC KEY-----\r\nMIIB IjAN\nBgkq\n-----END PUBLIC KEY-----\n")),
              QStringLiteral("MIIBIjANBgkq"));
    EXPECT_EQ(RsaKeyHelper::removePemHeaderAndFooter(
                  QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nAB\n-----END RSA PRIVATE KEY-----")),
              QStringLiteral("AB"));
    // An encrypted PEM keeps its markers and headers, so it cannot be decoded.
    EXPECT_THROW(RsaKeyHelper::parsePrivateKeyFromPem(fileText(testKeys().traditionalEncrypted)),
                 std::exception);
    EXPECT_THROW(RsaKeyHelper::parsePrivateKeyFromPem(fileText(testKeys().pkcs8Encrypted)), std::exception);
    // A public key is no private key and the other way round.
    EXPECT_THROW(RsaKeyHelper::parsePrivateKeyFromPem(fileText(testKeys().pairPublic)), std::exception);
    EXPECT_THROW(RsaKeyHelper::parsePublicKeyFromPem(fileText(testKeys().pairPkcs8Private)), std::exception);

    const QByteArray der = RsaKeyHelper::decodePEM(fileText(testKeys().pairPublic));
    EXPECT_EQ(der, test::opensslOk({"pkey", "-pubin", "-in", testKeys().pairPublic, "-outform", "DER"}));
    EXPECT_EQ(RsaKeyHelper::parsePublicKeyFromPem(fileText(testKeys().pairPublic)).byteSize(), 256);
}

TEST(SecureRandomTest, UuidsAreVersionFourAndDistinct) {
    static const QRegularExpression form(
        QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString uuid = SecureRandom::uuidV4();
        ASSERT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 2000);
    EXPECT_EQ(SecureRandom::bytes(32).size(), 32);
    EXPECT_NE(SecureRandom::bytes(32), SecureRandom::bytes(32));
}

} // namespace
} // namespace orvo
