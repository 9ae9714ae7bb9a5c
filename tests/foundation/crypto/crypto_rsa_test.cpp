// RSA through CryptoUtil, cross-checked with the openssl tool on keys it made.
#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/crypto_rsa.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/crypto/openssl_tool.h"
#include "foundation/crypto/rsa_key_helper.h"

#include "foundation/errors/argument_error.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvo {
namespace {

using test::fileText;
using test::opensslOk;
using test::testKeys;

QString plainOfLength(int length) {
    QString text;
    for (int i = 0; i < length; ++i) {
        text.append(QLatin1Char(static_cast<char>('a' + i % 26)));
    }
    return text;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class CryptoRsaTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& keys = testKeys();
        m_publicPem = fileText(keys.pairPublic);
        m_privatePem = fileText(keys.pairPkcs8Private);
        CryptoUtil::initialize(m_publicPem, m_privatePem);
    }
    void TearDown() override { CryptoUtil::reset(); }

    // Encrypts each 245-byte slice with `openssl pkeyutl` and joins the blocks.
    QByteArray opensslEncrypt(const QByteArray& plain, const QString& publicKeyFile) {
        QByteArray out;
        for (qsizetype at = 0; at < plain.size(); at += 245) {
            out += opensslOk({"pkeyutl", "-encrypt", "-pubin", "-inkey", publicKeyFile, "-pkeyopt",
                              "rsa_padding_mode:pkcs1"},
                             plain.mid(at, 245));
        }
        return out;
    }

    QByteArray opensslDecrypt(const QByteArray& cipher, const QString& privateKeyFile) {
        QByteArray out;
        for (qsizetype at = 0; at < cipher.size(); at += 256) {
            out += opensslOk(
                {"pkeyutl", "-decrypt", "-inkey", privateKeyFile, "-pkeyopt", "rsa_padding_mode:pkcs1"},
                cipher.mid(at, 256));
        }
        return out;
    }

    QTemporaryDir m_dir;
    QString m_publicPem;
    QString m_privatePem;
};

TEST_F(CryptoRsaTest, DecryptsWhatTheOpensslToolEncryptedInOneAndInTwoBlocks) {
    for (const int length : {1, 100, 245, 246, 600}) {
        // Non-ASCII text checks the UTF-8 path both ways.
        const QString text = QStringLiteral("Ärztin: ") + plainOfLength(length - 9);
        const QByteArray cipher = opensslEncrypt(text.toUtf8(), testKeys().pairPublic);
        EXPECT_EQ(CryptoUtil::instance()->decryptFromBase64(Base64Lines::encode(cipher)), text) << length;
    }
}

TEST_F(CryptoRsaTest, OwnCiphertextDecryptsWithTheOpensslToolAndHasTheLineForm) {
    const QString text = plainOfLength(246);
    const QString cipherText = CryptoUtil::instance()->encryptToBase64(text);

    // Two 256-byte blocks: 684 base64 characters in 10 lines of 64 and one of 44.
    const QStringList lines = cipherText.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines.last().isEmpty());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(lines[i].size(), 64) << i;
    }
    EXPECT_EQ(lines[10].size(), 44);
    const QByteArray cipher = Base64Lines::decode(cipherText);
    ASSERT_EQ(cipher.size(), 512);

    EXPECT_EQ(opensslDecrypt(cipher, testKeys().pairPkcs8Private), text.toUtf8());
}

TEST_F(CryptoRsaTest, ShortCiphertextTextHasNoLineBreak) {
    // 40 bytes encode to 56 characters, under the 64-character line.
    EXPECT_EQ(Base64Lines::encode(QByteArray(40, 'x')).size(), 56);
    EXPECT_FALSE(Base64Lines::encode(QByteArray(40, 'x')).contains(QLatin1Char('\n')));
    EXPECT_FALSE(Base64Lines::encode(QByteArray(48, 'x')).contains(QLatin1Char('\n'))); // exactly 64
    EXPECT_TRUE(Base64Lines::encode(QByteArray(49, 'x')).endsWith(QLatin1Char('\n')));
}

TEST_F(CryptoRsaTest, RandomPaddingGivesDifferentCiphertextsThatBothDecrypt) {
    const auto crypto = CryptoUtil::instance();
    const QString first = crypto->encryptToBase64(QStringLiteral("same body"));
    const QString second = crypto->encryptToBase64(QStringLiteral("same body"));
    EXPECT_NE(first, second);
    EXPECT_EQ(crypto->decryptFromBase64(first), QStringLiteral("same body"));
    EXPECT_EQ(crypto->decryptFromBase64(second), QStringLiteral("same body"));
}

TEST_F(CryptoRsaTest, AllFourPemFormsOfOnePairWorkTogether) {
    const auto& keys = testKeys();
    const QString pkcs1Private = fileText(keys.pairPkcs1Private);
    const QString pkcs1Public = fileText(keys.pairPkcs1Public);
    ASSERT_TRUE(pkcs1Private.startsWith(QLatin1String("-----BEGIN RSA PRIVATE KEY-----")));
    ASSERT_TRUE(pkcs1Public.startsWith(QLatin1String("-----BEGIN RSA PUBLIC KEY-----")));

    const auto crypto = CryptoUtil::instance();
    for (const QString& publicPem : {m_publicPem, pkcs1Public}) {
        const QString cipher = crypto->encryptToBase64WithKey(QStringLiteral("hello"), publicPem);
        EXPECT_EQ(crypto->decryptFromBase64(cipher), QStringLiteral("hello"));
        EXPECT_EQ(crypto->decryptFromBase64WithKey(cipher, pkcs1Private), QStringLiteral("hello"));
    }
    // A CR LF copy of the PEM parses too: the key helper drops CR and blanks.
    QString crlf = pkcs1Private;
    crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    const QString cipher = crypto->encryptToBase64(QStringLiteral("crlf"));
    EXPECT_EQ(crypto->decryptFromBase64WithKey(cipher, crlf), QStringLiteral("crlf"));
}

TEST_F(CryptoRsaTest, ExplicitKeysOfAnotherPairAreParsedForTheCall) {
    const auto& keys = testKeys();
    const QString otherPublic = fileText(keys.otherPublic);
    const QString otherPrivate = fileText(keys.otherPkcs8Private);
    const auto crypto = CryptoUtil::instance();

    const QString cipher = crypto->encryptToBase64WithKey(QStringLiteral("for the group"), otherPublic);
    EXPECT_EQ(crypto->decryptFromBase64WithKey(cipher, otherPrivate), QStringLiteral("for the group"));
    EXPECT_THROW(crypto->decryptFromBase64(cipher), CryptoError);
    EXPECT_EQ(opensslDecrypt(Base64Lines::decode(cipher), keys.otherPkcs8Private),
              QByteArray("for the group"));
}

TEST_F(CryptoRsaTest, ContactKeysKeptParsedEachEncryptForTheirOwnPairAndABadOneFailsEveryTime) {
    const auto& keys = testKeys();
    const QString otherPublic = fileText(keys.otherPublic);
    const QString otherPrivate = fileText(keys.otherPkcs8Private);
    // The held pair's key in another text is a contact's key as far as the call knows.
    const QString pkcs1Public = fileText(keys.pairPkcs1Public);
    const auto crypto = CryptoUtil::instance();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QString forOther = crypto->encryptToBase64WithKey(QStringLiteral("to other"), otherPublic);
        const QString forPair = crypto->encryptToBase64WithKey(QStringLiteral("to pair"), pkcs1Public);
        EXPECT_EQ(crypto->decryptFromBase64WithKey(forOther, otherPrivate), QStringLiteral("to other"));
        EXPECT_THROW(crypto->decryptFromBase64(forOther), CryptoError);
        EXPECT_EQ(crypto->decryptFromBase64(forPair), QStringLiteral("to pair"));
        EXPECT_THROW(crypto->decryptFromBase64WithKey(forPair, otherPrivate), CryptoError);
        EXPECT_THROW(crypto->encryptToBase64WithKey(
                         QStringLiteral("x"),
                         QStringLiteral("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")),
                     CryptoError);
    }
}

TEST_F(CryptoRsaTest, BadCiphertextsFailWithAClearError) {
    const auto crypto = CryptoUtil::instance();
    const QString good = crypto->encryptToBase64(plainOfLength(246));

    QString crlf = good;
    crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    EXPECT_THROW(crypto->decryptFromBase64(crlf), CryptoError) << "only LF is removed";

    QByteArray tampered = Base64Lines::decode(good);
    tampered[3] = static_cast<char>(tampered[3] ^ 0x55);
    try {
        crypto->decryptFromBase64(Base64Lines::encode(tampered));
        FAIL() << "tampered ciphertext decrypted";
    } catch (const CryptoError& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }

    EXPECT_THROW(crypto->decryptFromBase64(QStringLiteral("not base64!")), CryptoError);
    EXPECT_THROW(crypto->decryptFromBase64(Base64Lines::encode(QByteArray(100, 'x'))), CryptoError);
}

// One parsed pair serves many calls: from several threads at once (a thread that finds
// the key's context busy uses one of its own), and again after a call on it failed.
TEST_F(CryptoRsaTest, OneParsedPairServesManyThreadsAtOnceAndCallsAfterAFailure) {
    const RsaPublicKey publicKey = RsaKeyHelper::parsePublicKeyFromPem(m_publicPem);
    const RsaPrivateKey privateKey = RsaKeyHelper::parsePrivateKeyFromPem(m_privatePem);
    constexpr int kThreads = 4;
    constexpr int kRounds = 12;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Lengths of one and of two blocks.
                const QString plain = plainOfLength(200 + 30 * ((t + round) % 3)) + QString::number(t);
                const RsaPublicKey copy = publicKey; // copies share the context
                if (CryptoRsa::decryptFromBase64(CryptoRsa::encryptToBase64(plain, copy), privateKey) !=
                    plain) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);

    const QString good = CryptoRsa::encryptToBase64(QStringLiteral("after a failure"), publicKey);
    QByteArray tampered = Base64Lines::decode(good);
    tampered[5] = static_cast<char>(tampered[5] ^ 0x21);
    EXPECT_THROW(CryptoRsa::decryptFromBase64(Base64Lines::encode(tampered), privateKey), CryptoError);
    EXPECT_EQ(CryptoRsa::decryptFromBase64(good, privateKey), QStringLiteral("after a failure"));
    EXPECT_EQ(
        opensslDecrypt(Base64Lines::decode(CryptoRsa::encryptToBase64(QStringLiteral("still"), publicKey)),
                       testKeys().pairPkcs8Private),
        QByteArray("still"));
}

TEST_F(CryptoRsaTest, EmptyInputGivesEmptyOutput) {
    const auto crypto = CryptoUtil::instance();
    EXPECT_EQ(crypto->encryptToBase64(QString()), QString());
    EXPECT_EQ(crypto->decryptFromBase64(QString()), QString());
    EXPECT_TRUE(CryptoRsa::encryptBytes({}, crypto->publicKey()).isEmpty());
}

TEST_F(CryptoRsaTest, ZlibVariantInflatesAfterDecryption) {
    // zlib.compress(b'[{"id":1,"name":"Zo\xc3\xab"}]') from an independent zlib.
    const QByteArray compressed =
        QByteArray::fromHex("789c8bae56ca4c51b232d451ca4bcc4d55b2528aca3fbc5aa93616005bb907f3");
    const QByteArray cipher = opensslEncrypt(compressed, testKeys().pairPublic);
    EXPECT_EQ(CryptoUtil::instance()->decryptFromBase64ZLib(Base64Lines::encode(cipher)),
              QStringLiteral("[{\"id\":1,\"name\":\"Zo\u00eb\"}]"));

    // Plain (not deflated) bytes are no zlib stream.
    const QByteArray plain = opensslEncrypt("{\"id\":1}", testKeys().pairPublic);
    EXPECT_THROW(CryptoUtil::instance()->decryptFromBase64ZLib(Base64Lines::encode(plain)), CryptoError);
}

TEST_F(CryptoRsaTest, ZlibVariantBoundsTheInflatedSize) {
    const auto crypto = CryptoUtil::instance();
    const auto wrapped = [&](const QByteArray& plain) {
        // qCompress puts a 4-byte size ahead of the zlib stream.
        return Base64Lines::encode(CryptoRsa::encryptBytes(qCompress(plain, 9).mid(4), crypto->publicKey()));
    };
    const qsizetype limit = CryptoRsa::kMaxInflatedBytes;
    EXPECT_EQ(crypto->decryptFromBase64ZLib(wrapped(QByteArray(limit, 'a'))).size(), limit);
    // A few kilobytes that would inflate one byte past the limit (or to gigabytes).
    const QString bomb = wrapped(QByteArray(limit + 1, 'a'));
    EXPECT_LT(bomb.size(), 100 * 1024);
    EXPECT_THROW(crypto->decryptFromBase64ZLib(bomb), CryptoError);

    const QByteArray stream = qCompress(QByteArray("[{\"id\":1}]"), 9).mid(4);
    EXPECT_THROW(crypto->decryptFromBase64ZLib(Base64Lines::encode(
                     CryptoRsa::encryptBytes(stream.left(stream.size() - 3), crypto->publicKey()))),
                 CryptoError)
        << "a cut stream";
}

TEST_F(CryptoRsaTest, KeyHashIsTheMd5OfThePemTextAsHeld) {
    const QString fromTool = QString::fromLatin1(opensslOk({"dgst", "-md5", "-r", testKeys().pairPublic}))
                                 .section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(CryptoUtil::instance()->publicKeyMd5(), fromTool);
    EXPECT_EQ(CryptoUtil::generateMd5(m_publicPem), fromTool);

    // Only the line breaks differ: another hash, the same key.
    QString rewrapped = m_publicPem;
    rewrapped.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    CryptoUtil::instance()->update(rewrapped, m_privatePem);
    EXPECT_NE(CryptoUtil::instance()->publicKeyMd5(), fromTool);
    EXPECT_EQ(CryptoUtil::instance()->publicKeyMd5(), CryptoUtil::generateMd5(rewrapped));
}

TEST_F(CryptoRsaTest, DigestsMatchTheOpensslTool) {
    const QByteArray bytes = QStringLiteral("Grüße, 世界").toUtf8();
    const QString path = m_dir.filePath(QStringLiteral("digest.txt"));
    writeFile(path, bytes);
    auto tool = [&](const char* digest) {
        return QString::fromLatin1(opensslOk({"dgst", QLatin1String(digest), "-r", path}))
            .section(QLatin1Char(' '), 0, 0);
    };
    EXPECT_EQ(CryptoUtil::generateMd5(QString::fromUtf8(bytes)), tool("-md5"));
    EXPECT_EQ(CryptoUtil::generateMd5FromBytes(bytes), tool("-md5"));
    EXPECT_EQ(CryptoUtil::generateSha1FromBytes(bytes), tool("-sha1"));
    EXPECT_EQ(CryptoUtil::generateMd5(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(CryptoUtilInstance, UseBeforeInitializeAndAfterResetFails) {
    CryptoUtil::reset();
    EXPECT_FALSE(CryptoUtil::isInitialized());
    try {
        CryptoUtil::instance();
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Call Crypto.initialize before using instance."));
    }

    // A directly built instance (the catch-up worker's) is not installed.
    const auto& keys = testKeys();
    const CryptoUtil own(fileText(keys.pairPublic), fileText(keys.pairPkcs8Private));
    EXPECT_EQ(own.decryptFromBase64(own.encryptToBase64(QStringLiteral("x"))), QStringLiteral("x"));
    EXPECT_FALSE(CryptoUtil::isInitialized());
}

TEST(CryptoUtilInstance, UpdateReplacesThePairAndABadPemKeepsTheOldOne) {
    const auto& keys = testKeys();
    CryptoUtil::initialize(fileText(keys.pairPublic), fileText(keys.pairPkcs8Private));
    const auto crypto = CryptoUtil::instance();
    const QString oldHash = crypto->publicKeyMd5();

    crypto->update(fileText(keys.otherPublic), fileText(keys.otherPkcs8Private));
    EXPECT_EQ(crypto->publicKeyPem(), fileText(keys.otherPublic));
    EXPECT_NE(crypto->publicKeyMd5(), oldHash);
    const QString cipher = crypto->encryptToBase64(QStringLiteral("new keys"));
    EXPECT_EQ(test::opensslOk({"pkeyutl", "-decrypt", "-inkey", keys.otherPkcs8Private},
                              Base64Lines::decode(cipher)),
              QByteArray("new keys"));

    EXPECT_THROW(
        crypto->update(QStringLiteral("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
                       fileText(keys.pairPkcs8Private)),
        CryptoError);
    EXPECT_EQ(crypto->publicKeyPem(), fileText(keys.otherPublic));
    EXPECT_THROW(CryptoUtil::initialize(QStringLiteral("garbage"), QStringLiteral("garbage")), CryptoError);
    CryptoUtil::reset();
}

} // namespace
} // namespace orvo
