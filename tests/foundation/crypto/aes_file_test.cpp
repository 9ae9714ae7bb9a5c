// AES file encryption on the worker, cross-checked with `openssl enc`.
#include "foundation/crypto/aes_file_worker.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/crypto/openssl_tool.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::opensslOk;

QByteArray readBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Key and IV bytes of a key string: split at "|", LF removed, base64-decoded.
std::pair<QByteArray, QByteArray> splitKey(const QString& keyString) {
    const QStringList parts = keyString.split(QLatin1Char('|'));
    auto decode = [](QString part) {
        return QByteArray::fromBase64(part.remove(QLatin1Char('\n')).toLatin1());
    };
    return {decode(parts.value(0)), decode(parts.value(1))};
}

QString toolMd5(const QString& path) {
    return QString::fromLatin1(opensslOk({"dgst", "-md5", "-r", path})).section(QLatin1Char(' '), 0, 0);
}

QByteArray sample(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    return bytes;
}

class AesFileTest : public ::testing::Test {
protected:
    QString at(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(AesFileTest, OwnEncryptionDecryptsWithTheOpensslTool) {
    for (const int size : {0, 1, 15, 16, 17, 4096, 3 * 1024 * 1024 + 5}) {
        const QString source = at(QStringLiteral("plain_%1").arg(size));
        const QString encrypted = at(QStringLiteral("nested/folder/enc_%1").arg(size));
        const QString decrypted = at(QStringLiteral("dec_%1").arg(size));
        writeBytes(source, sample(size));

        const AESResult result = test::await(CryptoUtil::aesEncryptFile(source, encrypted));

        // base64(32 bytes), LF, "|", base64(16 bytes), LF: 71 characters.
        ASSERT_EQ(result.key.size(), 71);
        EXPECT_EQ(result.key.mid(44, 2), QStringLiteral("\n|"));
        EXPECT_TRUE(result.key.endsWith(QLatin1Char('\n')));
        const auto [key, iv] = splitKey(result.key);
        ASSERT_EQ(key.size(), 32);
        ASSERT_EQ(iv.size(), 16);

        EXPECT_EQ(QFileInfo(encrypted).size(), (size / 16 + 1) * 16) << "PKCS#7 always pads";
        EXPECT_EQ(result.checksum, toolMd5(encrypted));
        opensslOk({"enc", "-d", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
                   QString::fromLatin1(iv.toHex()), "-in", encrypted, "-out", decrypted});
        EXPECT_EQ(readBytes(decrypted), sample(size)) << size;
    }
}

TEST_F(AesFileTest, DecryptsWhatTheOpensslToolEncrypted) {
    const QByteArray key =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray iv = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
    writeBytes(at(QStringLiteral("plain")), sample(100'000));
    opensslOk({"enc", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
               QString::fromLatin1(iv.toHex()), "-in", at(QStringLiteral("plain")), "-out",
               at(QStringLiteral("enc"))});
    const QString keyString =
        QString::fromLatin1(key.toBase64()) + "\n|" + QString::fromLatin1(iv.toBase64()) + "\n";

    const AESResult result = test::await(
        CryptoUtil::aesDecryptFile(at(QStringLiteral("enc")), at(QStringLiteral("out/plain")), keyString));

    EXPECT_EQ(readBytes(at(QStringLiteral("out/plain"))), sample(100'000));
    EXPECT_EQ(result.key, keyString);
    EXPECT_EQ(result.checksum, toolMd5(at(QStringLiteral("plain"))));
}

TEST_F(AesFileTest, RoundTripReplacesAnExistingDestination) {
    writeBytes(at(QStringLiteral("plain")), "attachment body");
    writeBytes(at(QStringLiteral("dec")), QByteArray(5000, 'o'));
    const AESResult encrypted =
        test::await(CryptoUtil::aesEncryptFile(at(QStringLiteral("plain")), at(QStringLiteral("enc"))));
    const AESResult decrypted = test::await(
        CryptoUtil::aesDecryptFile(at(QStringLiteral("enc")), at(QStringLiteral("dec")), encrypted.key));
    EXPECT_EQ(readBytes(at(QStringLiteral("dec"))), QByteArray("attachment body"));
    EXPECT_EQ(decrypted.checksum, CryptoUtil::generateMd5(QStringLiteral("attachment body")));

    // Every file gets its own key.
    const AESResult again =
        test::await(CryptoUtil::aesEncryptFile(at(QStringLiteral("plain")), at(QStringLiteral("enc2"))));
    EXPECT_NE(again.key, encrypted.key);
    EXPECT_NE(again.checksum, encrypted.checksum);
}

TEST_F(AesFileTest, DecryptionFailuresAreReportedAndWriteNothing) {
    const QByteArray key =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray iv = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
    writeBytes(at(QStringLiteral("plain")), "some file content");
    opensslOk({"enc", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
               QString::fromLatin1(iv.toHex()), "-in", at(QStringLiteral("plain")), "-out",
               at(QStringLiteral("enc"))});
    const QString good =
        QString::fromLatin1(key.toBase64()) + "\n|" + QString::fromLatin1(iv.toBase64()) + "\n";
    QByteArray otherKey = key;
    otherKey[0] = 'x';
    // With this fixed key the last block's padding does not check out.
    const QString wrong =
        QString::fromLatin1(otherKey.toBase64()) + "\n|" + QString::fromLatin1(iv.toBase64()) + "\n";

    struct Case {
        const char* name;
        QString source;
        QString key;
        QString message; // empty: libcrypto's own text
    };
    const Case cases[] = {
        {"missing file", at(QStringLiteral("absent")), good, QStringLiteral("Failed to read file content")},
        {"no bar", at(QStringLiteral("enc")), QString(good).remove(QLatin1Char('|')),
         QStringLiteral("Wrong key passed")},
        {"two bars", at(QStringLiteral("enc")), good + QStringLiteral("|"),
         QStringLiteral("Wrong key passed")},
        {"short key", at(QStringLiteral("enc")),
         QStringLiteral("AAAA\n|") + QString::fromLatin1(iv.toBase64()), QStringLiteral("Wrong key passed")},
        {"wrong key", at(QStringLiteral("enc")), wrong, {}},
    };
    for (const Case& c : cases) {
        const QString destination = at(QStringLiteral("out_") + QLatin1String(c.name));
        try {
            test::await(CryptoUtil::aesDecryptFile(c.source, destination, c.key));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const CryptoError& e) {
            if (c.message.isEmpty()) {
                EXPECT_TRUE(e.message().contains(QLatin1String("bad decrypt"))) << e.message().toStdString();
            } else {
                EXPECT_EQ(e.message(), c.message) << c.name;
            }
        }
        EXPECT_FALSE(QFileInfo::exists(destination)) << c.name;
    }
}

TEST_F(AesFileTest, EncryptingAMissingFileFails) {
    EXPECT_THROW(
        test::await(CryptoUtil::aesEncryptFile(at(QStringLiteral("absent")), at(QStringLiteral("enc")))),
        CryptoError);
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("enc"))));
}

// The plain bytes are streamed out slice by slice; a padding failure found only at the
// last block must still leave the existing destination as it was, whether the output is
// flushed to the disk (the default) or is a working copy. A good key replaces it whole.
class AesFileStreaming : public ::testing::TestWithParam<bool> {};

TEST_P(AesFileStreaming, AFailureAtTheLastBlockKeepsTheOldDestinationAndTheRightKeyReplacesIt) {
    const aes_worker::WriteOptions options{.checksum = GetParam(), .durable = GetParam()};
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString encrypted = dir.filePath(QStringLiteral("enc"));
    const QString destination = dir.filePath(QStringLiteral("dec"));
    writeBytes(plain, sample(2 * 1024 * 1024 + 33));
    writeBytes(destination, "previous copy");
    const AESResult result = test::await(CryptoUtil::aesEncryptFile(plain, encrypted));
    const auto [key, iv] = splitKey(result.key);
    QByteArray otherKey = key;
    otherKey[3] = static_cast<char>(otherKey[3] ^ 0x5a);
    const QString wrong =
        QString::fromLatin1(otherKey.toBase64()) + "\n|" + QString::fromLatin1(iv.toBase64()) + "\n";
    const aes_worker::Outcome failed = aes_worker::decryptFile(encrypted, destination, wrong, options);
    // A wrong key passes the padding check about once in 256 tries; then the bytes differ.
    if (failed.failure != aes_worker::Outcome::Failure::none) {
        EXPECT_EQ(readBytes(destination), QByteArray("previous copy"));
    } else {
        EXPECT_NE(readBytes(destination), sample(2 * 1024 * 1024 + 33));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3) << "no temporary left behind";

    const aes_worker::Outcome done = aes_worker::decryptFile(encrypted, destination, result.key, options);
    ASSERT_EQ(done.failure, aes_worker::Outcome::Failure::none) << done.error.toStdString();
    EXPECT_EQ(readBytes(destination), sample(2 * 1024 * 1024 + 33));
    EXPECT_EQ(done.checksum, GetParam() ? toolMd5(destination) : QString());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3) << "no temporary left behind";
}

INSTANTIATE_TEST_SUITE_P(Outputs, AesFileStreaming, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Durable" : "WorkingCopy");
                         });

} // namespace
} // namespace orvo
