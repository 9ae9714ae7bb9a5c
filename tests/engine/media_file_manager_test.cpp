// The encrypted media store on a real user database, with the stand-in's files
// endpoints for uploads and downloads; our encrypted copies are checked with the
// openssl command line.
#include "api/apis/files_api.h"
#include "api/networking/networking.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "foundation/crypto/crypto_util.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString md5Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Decrypts with `openssl enc -d -aes-256-cbc`, given our key string (key LF | IV LF).
QByteArray opensslDecrypt(const QString& encryptedPath, const QString& keyString) {
    const QStringList parts = keyString.split(QLatin1Char('|'));
    if (parts.size() != 2) {
        return {};
    }
    const QByteArray key = QByteArray::fromBase64(parts[0].trimmed().toLatin1()).toHex();
    const QByteArray iv = QByteArray::fromBase64(parts[1].trimmed().toLatin1()).toHex();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                   QStringLiteral("-K"), QString::fromLatin1(key), QStringLiteral("-iv"),
                   QString::fromLatin1(iv), QStringLiteral("-in"), encryptedPath});
    openssl.waitForFinished(60000);
    return openssl.exitCode() == 0 ? openssl.readAllStandardOutput() : QByteArray();
}

// Every file below `root`, as paths relative to it.
QStringList filesBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    found.sort();
    return found;
}

class MediaFileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_unique<test::LocalService>();
        original = QSslConfiguration::defaultConfiguration();
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        await(test::signInAccount(service->baseUrl(), test::alice()));
        manager = std::make_unique<MediaFileManager>(databases.support().file(QStringLiteral("1001")));
    }
    void TearDown() override {
        manager.reset();
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(original);
        service.reset();
    }

    QString source(const QString& name, const QByteArray& content) {
        const QString path = databases.support().file(QStringLiteral("sources/") + name);
        test::writeFile(path, content);
        return path;
    }

    test::ScratchDatabases databases{1001};
    std::unique_ptr<test::LocalService> service;
    QSslConfiguration original;
    std::unique_ptr<MediaFileManager> manager;
};

TEST_F(MediaFileManagerTest, CreatedFileIsEncryptedOnDiskAndPreparedAgainFromTheEncryptedCopy) {
    const QByteArray content = randomBytes(1 << 20);
    const QString path = source(QStringLiteral("Beach Photo.JPG"), content);
    const MediaFileEntity row =
        await(manager->create(path, QString(), std::nullopt, std::nullopt, /*isAttachment=*/true));

    ASSERT_TRUE(row.id);
    EXPECT_EQ(row.fileExt, QStringLiteral("jpg"));
    EXPECT_EQ(row.mediaType, MediaFileType::image);
    EXPECT_EQ(row.encryptionMethod, 1);
    EXPECT_FALSE(row.encryptedKey) << "no key pair given";
    const QString id = QFileInfo(*row.encryptedFilePath).fileName();
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(QFileInfo(*row.encryptedFilePath).absolutePath(),
              QFileInfo(manager->userEncryptedFilesPath()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(*row.decryptedFilePath).fileName(), id + QStringLiteral(".jpg"));
    EXPECT_EQ(readAll(path), content) << "the source is left untouched";

    // The stored checksum is the encrypted file's; openssl opens our file.
    const QByteArray encrypted = readAll(*row.encryptedFilePath);
    EXPECT_NE(encrypted.left(4096), content.left(4096));
    EXPECT_EQ(row.size, encrypted.size());
    EXPECT_EQ(md5Of(encrypted), *row.checksum);
    EXPECT_EQ(md5Of(opensslDecrypt(*row.encryptedFilePath, *row.key)), md5Of(content));

    // The plain copy vanishes (retention): the next preparation decrypts a new copy.
    ASSERT_TRUE(QFile::remove(*row.decryptedFilePath));
    const std::optional<MediaFileEntity> prepared = await(manager->getPreparedMediaFileById(*row.id));
    ASSERT_TRUE(prepared && prepared->canBeOpened());
    EXPECT_NE(*prepared->decryptedFilePath, *row.decryptedFilePath);
    EXPECT_FALSE(QFileInfo(*prepared->decryptedFilePath).fileName().contains(QLatin1Char('.')));
    EXPECT_EQ(readAll(*prepared->decryptedFilePath), content);
    EXPECT_EQ(await(MediaFilesRepository::findById(*row.id))->decryptedFilePath, prepared->decryptedFilePath);

    // Deleting removes both copies and keeps a deleted row, which cannot be prepared.
    await(manager->deleteMediaFileById(*row.id));
    EXPECT_FALSE(QFile::exists(*prepared->decryptedFilePath));
    EXPECT_FALSE(QFile::exists(*row.encryptedFilePath));
    const MediaFileEntity deleted = *await(MediaFilesRepository::findById(*row.id));
    EXPECT_EQ(deleted.status, MediaFileStatus::deleted);
    try {
        await(manager->getPreparedMediaFile(deleted));
        ADD_FAILURE() << "a deleted file was prepared";
    } catch (const StateError& error) {
        EXPECT_TRUE(
            error.toString().contains(QStringLiteral("The file has Deleted status so cannot be prepared")));
    }
}

TEST_F(MediaFileManagerTest, UploadedFileIsDownloadedAndDecryptedByTheReceiverUnderOurOwnNames) {
    const QByteArray content = randomBytes(300000);
    const MediaFileEntity sent = await(manager->create(source(QStringLiteral("scan.pdf"), content), QString(),
                                                       std::nullopt, std::nullopt, true));
    const MediaFileEntity uploaded = await(manager->upload(sent, test::bob().id));
    ASSERT_TRUE(uploaded.url && !uploaded.url->isEmpty());
    EXPECT_EQ(await(MediaFilesRepository::findById(*sent.id))->url, uploaded.url);
    service->resetRequests();
    EXPECT_EQ(await(manager->upload(uploaded, test::bob().id)).url, uploaded.url);
    EXPECT_EQ(service->requestsTo(QStringLiteral("/files/put")).size(), 0u)
        << "an uploaded file is not sent again";

    // The receiver's store is another folder. Hostile names from the peer end up
    // nowhere but in the row: local names are generated.
    const QString root = databases.support().path();
    MediaFileManager bobStore(databases.support().file(QStringLiteral("bob")));
    for (const QString& hostile :
         {QStringLiteral("../../x"), QStringLiteral("/etc/x"), QStringLiteral("a/../../b"),
          QStringLiteral("..\\..\\x.pdf"), QStringLiteral("ok.pdf")}) {
        SCOPED_TRACE(hostile.toStdString());
        const QStringList before = filesBelow(root);
        ReceivedAttachment attachment;
        attachment.checksum = sent.checksum;
        attachment.encryptionMethod = 1;
        attachment.fileName = hostile;
        attachment.key = sent.key;
        attachment.mime = sent.mime;
        attachment.size = sent.size;
        // One database holds both stores here, and a url names one row: a fresh copy each time.
        attachment.url = await(FilesAPI::uploadFile({test::bob().id, *sent.encryptedFilePath}));
        attachment.createdAt = QDateTime::currentDateTime();
        const MediaFileEntity stored = await(bobStore.createAttachment(attachment));
        EXPECT_FALSE(stored.encryptedFilePath || stored.decryptedFilePath);
        const MediaFileEntity prepared = await(bobStore.getPreparedMediaFile(stored));
        EXPECT_EQ(readAll(*prepared.decryptedFilePath), content);
        EXPECT_TRUE(prepared.encryptedFilePath->startsWith(
            QFileInfo(bobStore.userEncryptedFilesPath()).canonicalFilePath()));
        EXPECT_TRUE(prepared.decryptedFilePath->startsWith(
            QFileInfo(bobStore.userDecryptedFilesPath()).canonicalFilePath()));
        QStringList added = filesBelow(root);
        for (const QString& old : before) {
            added.removeOne(old);
        }
        ASSERT_EQ(added.size(), 2) << added.join(QLatin1Char(' ')).toStdString();
        for (const QString& file : added) {
            EXPECT_TRUE(file.startsWith(QStringLiteral("bob/media_files/"))) << file.toStdString();
        }
    }

    // A hostile server name is sent as the request only; nothing is written, the row fails clearly.
    for (const QString& hostileUrl : {QStringLiteral("../../x"), QStringLiteral("/etc/passwd")}) {
        SCOPED_TRACE(hostileUrl.toStdString());
        const QStringList before = filesBelow(root);
        ReceivedAttachment attachment;
        attachment.fileName = QStringLiteral("x.pdf");
        attachment.key = sent.key;
        attachment.mime = sent.mime;
        attachment.url = hostileUrl;
        const MediaFileEntity stored = await(bobStore.createAttachment(attachment));
        EXPECT_THROW(await(bobStore.getPreparedMediaFile(stored)), StateError);
        EXPECT_EQ(filesBelow(root), before);
    }
}

TEST_F(MediaFileManagerTest, ReplaceRenewsTheWrappedKeysItCanAndClearsTheOthers) {
    const auto crypto = CryptoUtil::instance();
    ContactKeyPairEntity own{std::nullopt, 1001, std::nullopt, crypto->publicKeyPem(), std::nullopt};
    // A second pair whose public key the replacing side does not pass: its copy must go.
    QProcess genrsa;
    genrsa.start(QStringLiteral("openssl"),
                 {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                  QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048")});
    genrsa.waitForFinished(60000);
    QProcess pub;
    pub.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-pubout")});
    pub.waitForStarted();
    pub.write(genrsa.readAllStandardOutput());
    pub.closeWriteChannel();
    pub.waitForFinished(60000);
    ContactKeyPairEntity other{std::nullopt, 77, std::nullopt,
                               QString::fromLatin1(pub.readAllStandardOutput()), std::nullopt};
    ASSERT_FALSE(other.publicKey->isEmpty());

    const MediaFileEntity row = await(manager->createFile(source(QStringLiteral("note.txt"), "first version"),
                                                          QString(), std::nullopt, MediaFileStatus::normal,
                                                          std::nullopt, own, other, false, false, false));
    ASSERT_TRUE(row.encryptedKey && row.extraKeyEncryptedKey);
    EXPECT_EQ(crypto->decryptFromBase64(*row.encryptedKey), *row.key);
    EXPECT_EQ(row.extraKeyOrvoId, QStringLiteral("77"));

    const MediaFileEntity replaced =
        await(manager->replace(row, source(QStringLiteral("edited.txt"), "second version, longer"), {own}));
    EXPECT_NE(replaced.key, row.key);
    EXPECT_EQ(replaced.encryptedFilePath, row.encryptedFilePath);
    EXPECT_EQ(opensslDecrypt(*replaced.encryptedFilePath, *replaced.key),
              QByteArray("second version, longer"));
    EXPECT_EQ(md5Of(readAll(*replaced.encryptedFilePath)), *replaced.checksum);
    ASSERT_TRUE(replaced.encryptedKey);
    EXPECT_EQ(crypto->decryptFromBase64(*replaced.encryptedKey), *replaced.key)
        << "re-wrapped for the new key";
    EXPECT_FALSE(replaced.extraKeyEncryptedKey || replaced.extraKeyPublicKeyMd5 || replaced.extraKeyOrvoId)
        << "a copy of the old key is never left behind";
    EXPECT_EQ(*await(MediaFilesRepository::findById(*row.id)), replaced);
    EXPECT_EQ(filesBelow(manager->userEncryptedFilesPath()).filter(QStringLiteral(".new")).size(), 0);
}

} // namespace
} // namespace orvo
