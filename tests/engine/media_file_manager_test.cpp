// The encrypted media store on a real user database, with the stand-in's files
// endpoints for uploads and downloads; our encrypted copies are checked with the
// openssl command line.
#include "api/apis/files_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "foundation/crypto/crypto_util.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_keys.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// Sizes are given in bytes while fillRange counts 32-bit words, hence the division: 4096 bytes
// take 1024 words. Random content makes a chance match between two different files, or between
// plain and encrypted bytes, practically impossible.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A file that cannot be opened reads as an empty array, the same as an empty file. Comparisons
// with non-empty content therefore fail when the file is missing, without a separate existence
// check.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives 32 lower-case hex digits. Rows are compared with this text directly, so the store has to
// keep its checksums in the same form.
QString mediaFileManagerMd5Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Decrypts with `openssl enc -d -aes-256-cbc`, given our key string (key LF | IV LF).
QByteArray mediaFileManagerOpensslDecrypt(const QString& encryptedPath, const QString& keyString) {
    // The base64 alphabet has no '|', so a well-formed key string splits into exactly two parts.
    // Any other count returns an empty array, which the callers see as a mismatch with the
    // expected content.
    const QStringList parts = keyString.split(QLatin1Char('|'));
    if (parts.size() != 2) {
        return {};
    }
    // Trimming drops the line feed after each part. The openssl options -K and -iv take hex, so
    // the base64 is decoded and written out again: a 32-byte AES-256 key becomes 64 digits, a
    // 16-byte IV 32 digits.
    const QByteArray key = QByteArray::fromBase64(parts[0].trimmed().toLatin1()).toHex();
    const QByteArray iv = QByteArray::fromBase64(parts[1].trimmed().toLatin1()).toHex();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                   QStringLiteral("-K"), QString::fromLatin1(key), QStringLiteral("-iv"),
                   QString::fromLatin1(iv), QStringLiteral("-in"), encryptedPath});
    openssl.waitForFinished(60000);
    // With -K and -iv given, openssl reads the whole file as cipher text, with no header, and
    // checks the padding at its end. A non-zero exit yields an empty array instead of partly
    // decrypted output.
    return openssl.exitCode() == 0 ? openssl.readAllStandardOutput() : QByteArray();
}

// Every file below `root`, as paths relative to it.
QStringList filesBelow(const QString& root) {
    // Hidden and system files are listed too, so a temporary file left under a dotted name would
    // show up. Directories themselves are not listed, so creating an empty folder changes nothing
    // in a before-and-after comparison.
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    // QDirIterator promises no order. Sorting lets two listings of the same files be compared with
    // ==.
    found.sort();
    return found;
}

// Gives each test its own scratch database for user 1001, a running local service with Alice
// signed in, and a store in the folder "1001". The tests act as the sender through `manager`;
// those that need a receiver build a second store in the folder "bob", over the same database.
class MediaFileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_unique<test::LocalService>();
        // Saved before the service's certificate is trusted, so that TearDown can put back the TLS
        // defaults the process had and the next test does not inherit this service's trust.
        original = QSslConfiguration::defaultConfiguration();
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        // The sign-in goes over the network to the local service, so it has to come after the
        // service has started and its certificate is trusted.
        await(test::signInAccount(service->baseUrl(), test::alice()));
        manager = std::make_unique<MediaFileManager>(databases.support().file(QStringLiteral("1001")));
    }
    void TearDown() override {
        // Taken down in reverse: the store first, then the keys and the network layer, and the
        // service last, so that nothing which may still talk to the service outlives it.
        manager.reset();
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(original);
        service.reset();
    }

    // Writes an input file to the folder "sources", beside the store folders and not inside them.
    // Listings of a store's own folders therefore never count the inputs.
    QString source(const QString& name, const QByteArray& content) {
        const QString path = databases.support().file(QStringLiteral("sources/") + name);
        test::writeFile(path, content);
        return path;
    }

    // Declared first and so destroyed last: the database and its folder outlive the other members.
    test::ScratchDatabases databases{1001};
    std::unique_ptr<test::LocalService> service;
    QSslConfiguration original;
    std::unique_ptr<MediaFileManager> manager;
};

TEST_F(MediaFileManagerTest, CreatedFileIsEncryptedOnDiskAndPreparedAgainFromTheEncryptedCopy) {
    // 1 << 20 is 1048576 bytes, a multiple of the 16-byte cipher block. Padding then adds one full
    // block, so the encrypted file is 1048592 bytes long.
    const QByteArray content = randomBytes(1 << 20);
    // The upper-case extension and the space in the name are deliberate inputs: the row must hold
    // "jpg" in lower case, and the names on disk must come from the generated id.
    const QString path = source(QStringLiteral("Beach Photo.JPG"), content);
    const MediaFileEntity row =
        await(manager->create(path, QString(), std::nullopt, std::nullopt, /*isAttachment=*/true));

    ASSERT_TRUE(row.id);
    EXPECT_EQ(row.fileExt, QStringLiteral("jpg"));
    EXPECT_EQ(row.mediaType, MediaFileType::image);
    EXPECT_EQ(row.encryptionMethod, 1);
    EXPECT_FALSE(row.encryptedKey) << "no key pair given";
    // The encrypted copy is named by the bare 32-character id, without an extension. The plain
    // copy made at creation uses the same id with the extension added, so the one name can be
    // checked against the other.
    const QString id = QFileInfo(*row.encryptedFilePath).fileName();
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(QFileInfo(*row.encryptedFilePath).absolutePath(),
              QFileInfo(manager->userEncryptedFilesPath()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(*row.decryptedFilePath).fileName(), id + QStringLiteral(".jpg"));
    EXPECT_EQ(readAll(path), content) << "the source is left untouched";

    // The stored checksum is the encrypted file's; openssl opens our file.
    const QByteArray encrypted = readAll(*row.encryptedFilePath);
    // Only the start is compared, which is enough to notice a file that was copied without being
    // encrypted.
    EXPECT_NE(encrypted.left(4096), content.left(4096));
    // `size` counts the encrypted bytes, padding included, and not the source's. A receiver can
    // therefore compare it with what it downloads before decrypting anything.
    EXPECT_EQ(row.size, encrypted.size());
    EXPECT_EQ(mediaFileManagerMd5Of(encrypted), *row.checksum);
    // Comparing digests keeps a failure message to 32 digits where the contents would print a
    // megabyte. If openssl fails, its empty output has a different digest, so the check still
    // fails.
    EXPECT_EQ(mediaFileManagerMd5Of(mediaFileManagerOpensslDecrypt(*row.encryptedFilePath, *row.key)),
              mediaFileManagerMd5Of(content));

    // The plain copy vanishes (retention): the next preparation decrypts a new copy.
    ASSERT_TRUE(QFile::remove(*row.decryptedFilePath));
    const std::optional<MediaFileEntity> prepared = await(manager->getPreparedMediaFileById(*row.id));
    ASSERT_TRUE(prepared && prepared->canBeOpened());
    // The new plain copy gets a fresh name, this time without an extension. Code that needs the
    // file type has to take it from the row, not from the path.
    EXPECT_NE(*prepared->decryptedFilePath, *row.decryptedFilePath);
    EXPECT_FALSE(QFileInfo(*prepared->decryptedFilePath).fileName().contains(QLatin1Char('.')));
    EXPECT_EQ(readAll(*prepared->decryptedFilePath), content);
    // The new path must be in the database as well as in the returned row, or a later reader of
    // the row would be sent to the file that is gone.
    EXPECT_EQ(await(MediaFilesRepository::findById(*row.id))->decryptedFilePath, prepared->decryptedFilePath);

    // Deleting removes both copies and keeps a deleted row, which cannot be prepared.
    await(manager->deleteMediaFileById(*row.id));
    EXPECT_FALSE(QFile::exists(*prepared->decryptedFilePath));
    EXPECT_FALSE(QFile::exists(*row.encryptedFilePath));
    const MediaFileEntity deleted = *await(MediaFilesRepository::findById(*row.id));
    EXPECT_EQ(deleted.status, MediaFileStatus::deleted);
    // EXPECT_THROW would check only the type of the error. The message matters here, so it is
    // caught by hand, and ADD_FAILURE covers the case where nothing is thrown.
    try {
        await(manager->getPreparedMediaFile(deleted));
        ADD_FAILURE() << "a deleted file was prepared";
    } catch (const StateError& error) {
        EXPECT_TRUE(
            error.toString().contains(QStringLiteral("The file has Deleted status so cannot be prepared")));
    }
}

// The store works on copies of a row read earlier: what it writes back is only what it
// changed, so a star given meanwhile stays, and a row deleted meanwhile stays deleted
// without a new plain copy left behind.
TEST_F(MediaFileManagerTest, AWriteFromAnEarlierCopyChangesOnlyItsFieldsAndLeavesADeletedRowDeleted) {
    const QByteArray content = randomBytes(256 * 1024);
    const MediaFileEntity row = await(manager->create(source(QStringLiteral("notes.pdf"), content), QString(),
                                                      std::nullopt, std::nullopt, /*isAttachment=*/true));
    ASSERT_TRUE(row.id);
    // With the plain copy gone, the decryption below starts from the encrypted copy alone, and any
    // plain file found later was made by it.
    ASSERT_TRUE(QFile::remove(*row.decryptedFilePath));

    // Starred on the Files page while the store decrypts from its own copy.
    const MediaFileEntity earlier = *await(MediaFilesRepository::findById(*row.id));
    // The star goes to the database after `earlier` was read, so `earlier` still says unstarred.
    // If the store wrote that whole copy back after decrypting, the star would be lost.
    await(MediaFilesRepository::updateMediaFile(earlier.copyWith({.isStarred = true})));
    const MediaFileEntity decrypted = await(manager->decrypt(earlier));
    const MediaFileEntity stored = *await(MediaFilesRepository::findById(*row.id));
    EXPECT_TRUE(stored.isStarred) << "the star was written over";
    ASSERT_TRUE(stored.decryptedFilePath);
    EXPECT_EQ(*stored.decryptedFilePath, *decrypted.decryptedFilePath);
    EXPECT_TRUE(decrypted.isStarred) << "the answer is the row as stored";
    EXPECT_EQ(readAll(*stored.decryptedFilePath), content);

    // Marked deleted while a decryption of an earlier copy runs.
    ASSERT_TRUE(QFile::remove(*stored.decryptedFilePath));
    const MediaFileEntity beforeDelete = *await(MediaFilesRepository::findById(*row.id));
    // Only the status changes here, and `beforeDelete` was read just before it. The copy handed to
    // decrypt therefore still looks usable, and the refusal has to come from the row as stored in
    // the database.
    ASSERT_TRUE(await(MediaFilesRepository::setMediaFileStatus(*row.id, MediaFileStatus::deleted)));
    EXPECT_THROW(await(manager->decrypt(beforeDelete)), StateError);
    const MediaFileEntity deleted = *await(MediaFilesRepository::findById(*row.id));
    EXPECT_EQ(deleted.status, MediaFileStatus::deleted) << "the deleted row came back";
    // The star set earlier survives the change of status and the refused decryption, which shows
    // that neither wrote a whole old row.
    EXPECT_TRUE(deleted.isStarred);
    EXPECT_EQ(filesBelow(manager->userDecryptedFilesPath()), QStringList()) << "a plain copy was left";

    // The delete that follows removes the encrypted copy by the stored path.
    await(manager->deleteMediaFile(beforeDelete));
    EXPECT_FALSE(QFile::exists(*row.encryptedFilePath));
    EXPECT_EQ(await(MediaFilesRepository::findById(*row.id))->status, MediaFileStatus::deleted);
}

TEST_F(MediaFileManagerTest, UploadedFileIsDownloadedAndDecryptedByTheReceiverUnderOurOwnNames) {
    const QByteArray content = randomBytes(300000);
    const MediaFileEntity sent = await(manager->create(source(QStringLiteral("scan.pdf"), content), QString(),
                                                       std::nullopt, std::nullopt, true));
    const MediaFileEntity uploaded = await(manager->upload(sent, test::bob().id));
    ASSERT_TRUE(uploaded.url && !uploaded.url->isEmpty());
    EXPECT_EQ(await(MediaFilesRepository::findById(*sent.id))->url, uploaded.url);
    // Clears the record of requests, so the count below covers the second upload call alone and
    // not the first, which did send the file.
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
        // Taken anew in each round, because the files of the earlier rounds stay in Bob's store.
        const QStringList before = filesBelow(root);
        ReceivedAttachment attachment;
        // Checksum, key and size are those of Alice's encrypted file, and the same encrypted bytes
        // are uploaded below, so the receiver's checks and its decryption can succeed whatever the
        // file name says.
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
        // Storing an attachment only writes the row. The download and the decryption wait until
        // the file is prepared.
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
        // Exactly two new files are expected, the encrypted download and the plain copy. A third
        // would be a leftover temporary file, and fewer would mean that one was written outside
        // the scratch folder.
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
        // Unlike the file names above, the url is what the store asks the server for. The server
        // has no such file, so preparation ends in an error, and the unchanged listing shows that
        // no local path was built from the url.
        EXPECT_THROW(await(bobStore.getPreparedMediaFile(stored)), StateError);
        EXPECT_EQ(filesBelow(root), before);
    }
}

// A download is renamed into place without a flush to the disk, so a power loss may leave
// it torn under its name. A copy this process has not seen whole is checked against the
// row's size and checksum (the sender's, of the encrypted bytes) once before it is used;
// a torn one is dropped and fetched again, never decrypted into a broken file.
TEST_F(MediaFileManagerTest, AnEarlierRunsTornDownloadIsFetchedAgainAndAWholeOneIsNot) {
    // 300005 is not a multiple of 16, so padding adds 11 bytes and the encrypted file is 300016
    // bytes long.
    const QByteArray content = randomBytes(300000 + 5);
    const MediaFileEntity sent = await(manager->create(source(QStringLiteral("scan.pdf"), content), QString(),
                                                       std::nullopt, std::nullopt, true));
    const QByteArray encrypted = readAll(*sent.encryptedFilePath);
    // For 300016 bytes this is 150008. Adding 7, as the last case does, gives 150015, which leaves
    // 15 bytes over after whole 16-byte blocks, so the decryption itself must fail.
    const qsizetype half = encrypted.size() / 2;
    MediaFileManager bobStore(databases.support().file(QStringLiteral("bob")));

    // `onDisk` turns the good encrypted bytes into what the earlier run left behind, and `fetches`
    // is the number of downloads expected. The case with a zeroed tail keeps the full length, so
    // only the checksum can tell it from a whole file; the shortened one is already betrayed by
    // its size.
    const struct {
        const char* name;
        std::function<QByteArray(const QByteArray&)> onDisk;
        bool sizeStored;
        std::optional<QString> checksum;
        std::size_t fetches;
    } cases[] = {
        {"whole", [](const QByteArray& bytes) { return bytes; }, true, sent.checksum, 0},
        {"cut short", [half](const QByteArray& bytes) { return bytes.left(half); }, true, sent.checksum, 1},
        {"its tail never written",
         [half](const QByteArray& bytes) { return bytes.left(half) + QByteArray(bytes.size() - half, '\0'); },
         true, sent.checksum, 1},
        // A peer that sent neither: the cut through a cipher block does not decrypt.
        {"cut short, nothing stored to check",
         [half](const QByteArray& bytes) { return bytes.left(half + 7); }, false, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedAttachment attachment;
        attachment.checksum = c.checksum;
        attachment.encryptionMethod = 1;
        attachment.fileName = QStringLiteral("scan.pdf");
        attachment.key = sent.key;
        attachment.mime = sent.mime;
        // Zero stands for a size the peer did not send. Together with a missing checksum it leaves
        // the store nothing to compare the copy with.
        attachment.size = c.sizeStored ? sent.size : 0;
        attachment.url = await(FilesAPI::uploadFile({test::bob().id, *sent.encryptedFilePath}));
        attachment.createdAt = QDateTime::currentDateTime();
        const MediaFileEntity received = await(bobStore.createAttachment(attachment));
        // The copy an earlier run downloaded, as the disk kept it.
        const QString earlier =
            bobStore.userEncryptedFilesPath() + QLatin1Char('/') + MediaFileManager::generateFileId();
        // The file is written by the test and not by `bobStore`, so this store object has no
        // memory of having seen it whole. That is the same position as after a restart.
        test::writeFile(earlier, c.onDisk(encrypted));
        // Points the row at the planted copy. The returned row is used from here on, since
        // `received` has no encrypted path and would simply lead to a download.
        const MediaFileEntity stored = await(MediaFilesRepository::updateMediaFile(
            received.copyWith({.encryptedFilePath = Optional<QString>(earlier)})));
        // Reset after the upload and the set-up, so the count holds only the downloads that
        // preparation causes.
        service->resetRequests();

        const MediaFileEntity prepared = await(bobStore.getPreparedMediaFile(stored));
        EXPECT_EQ(readAll(*prepared.decryptedFilePath), content);
        EXPECT_EQ(service->requestsTo(QStringLiteral("/files/get")).size(), c.fetches);
        EXPECT_EQ(QFile::exists(earlier), c.fetches == 0) << "a torn copy is removed";
        // With no fetch, the row keeps the planted path. With one, the fresh download has a name
        // of its own and the row must point to that instead.
        EXPECT_EQ(prepared.encryptedFilePath == earlier, c.fetches == 0);
        EXPECT_EQ(await(MediaFilesRepository::findById(*stored.id))->encryptedFilePath,
                  prepared.encryptedFilePath);

        // Checked once: the plain copy gone, the same encrypted copy is decrypted again as it is.
        ASSERT_TRUE(QFile::remove(*prepared.decryptedFilePath));
        const MediaFileEntity again = await(bobStore.getPreparedMediaFile(prepared));
        EXPECT_EQ(readAll(*again.decryptedFilePath), content);
        EXPECT_EQ(again.encryptedFilePath, prepared.encryptedFilePath);
        // The requests are not reset between the two preparations, so this is the total of both:
        // an unchanged count means that the second one downloaded nothing.
        EXPECT_EQ(service->requestsTo(QStringLiteral("/files/get")).size(), c.fetches);
    }
}

// A fresh download is checked too, before it is decrypted: a copy that differs from what
// the message describes is dropped and its url refused for the session, never fetched over
// and over. The size bounds the transfer itself.
TEST_F(MediaFileManagerTest, AFreshDownloadThatIsNotTheSentFileIsDroppedAndNotFetchedAgain) {
    const QByteArray content = randomBytes(300000 + 5);
    const MediaFileEntity sent = await(manager->create(source(QStringLiteral("labs.pdf"), content), QString(),
                                                       std::nullopt, std::nullopt, true));
    const QByteArray encrypted = readAll(*sent.encryptedFilePath);
    MediaFileManager bobStore(databases.support().file(QStringLiteral("bob")));
    // `served` is what the server hands out, while checksum and size are what the message claims.
    // `fetches` is the number of downloads in the first preparation, and it also selects the
    // expected behaviour below: 1 means a finished copy that was rejected, 3 a transfer that
    // failed on every attempt.
    const struct {
        const char* name;
        QByteArray served;
        std::optional<QString> checksum;
        qint64 size;
        std::size_t fetches;
    } cases[] = {
        {"one byte flipped",
         [&] {
             QByteArray bytes = encrypted;
             // XOR with a non-zero value always changes the byte, and the length stays the same.
             // In CBC the damage is limited to the block holding byte 1000 and the one after it,
             // so the padding at the end is intact and decryption would succeed with wrong
             // content. Only the checksum reveals it.
             bytes[1000] = char(bytes[1000] ^ 0x20);
             return bytes;
         }(),
         sent.checksum, sent.size, 1},
        {"the sent file, the message's checksum wrong", encrypted,
         QStringLiteral("0123456789abcdef0123456789abcdef"), sent.size, 1},
        {"cut short, the message's size only", encrypted.left(encrypted.size() - 16), std::nullopt, sent.size,
         1},
        // Stopped at the message's size: no copy, each attempt fails the same way.
        {"longer than the message", encrypted + QByteArray(100000, 'x'), sent.checksum, sent.size, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString served = source(QStringLiteral("served.bin"), c.served);
        ReceivedAttachment attachment;
        attachment.checksum = c.checksum;
        attachment.encryptionMethod = 1;
        attachment.fileName = QStringLiteral("labs.pdf");
        attachment.key = sent.key;
        attachment.mime = sent.mime;
        attachment.size = c.size;
        attachment.url = await(FilesAPI::uploadFile({test::bob().id, served}));
        attachment.createdAt = QDateTime::currentDateTime();
        const MediaFileEntity received = await(bobStore.createAttachment(attachment));
        // Taken over Bob's whole user folder after the row is created, so both encrypted and plain
        // leftovers would show up as a difference.
        const QStringList before = filesBelow(bobStore.userDirectoryPath());
        // The same file is opened twice, with its row read again each time as a caller would do.
        // The second round shows whether the first one's refusal is remembered.
        for (int open = 0; open < 2; ++open) {
            SCOPED_TRACE(open);
            service->resetRequests();
            const MediaFileEntity row = *await(MediaFilesRepository::findById(*received.id));
            if (c.fetches == 1) {
                EXPECT_THROW(await(bobStore.getPreparedMediaFile(row)), UnverifiedFileError);
                // The first open downloads once and rejects the copy. The second throws the same
                // error without asking the server, because the url is already refused.
                EXPECT_EQ(service->requestsTo(QStringLiteral("/files/get")).size(), open == 0 ? 1u : 0u);
            } else {
                EXPECT_THROW(await(bobStore.getPreparedMediaFile(row)), StateError);
                // An aborted transfer does not get its url refused, so the second open goes
                // through all three attempts again.
                EXPECT_EQ(service->requestsTo(QStringLiteral("/files/get")).size(), c.fetches);
            }
            EXPECT_EQ(filesBelow(bobStore.userDirectoryPath()), before) << "nothing of it is kept";
            const MediaFileEntity after = *await(MediaFilesRepository::findById(*received.id));
            // A rejected copy must leave no path in the row, or a later open could take the file
            // for one that is already there.
            EXPECT_FALSE(after.encryptedFilePath || after.decryptedFilePath);
        }
    }
}

TEST_F(MediaFileManagerTest, ReplaceRenewsTheWrappedKeysItCanAndClearsTheOthers) {
    const auto crypto = CryptoUtil::instance();
    // Only the public half is passed in, which is enough to wrap a file key. The matching private
    // half is in `crypto`, so the test can unwrap the result.
    ContactKeyPairEntity own{std::nullopt, 1001, std::nullopt, crypto->publicKeyPem(), std::nullopt};
    // A second pair whose public key the replacing side does not pass: its copy must go.
    ContactKeyPairEntity other{std::nullopt, 77, std::nullopt,
                               test::keptRsaPair(QStringLiteral("media-other")).publicPem, std::nullopt};
    // Checked first because an empty public key would make the missing second wrapped key below
    // look like a fault of the store.
    ASSERT_FALSE(other.publicKey->isEmpty());

    // One file key is wrapped twice: for `own` into encryptedKey, and for `other` into the
    // extraKey fields together with its owner's id, which the row keeps as the text "77".
    const MediaFileEntity row = await(manager->createFile(source(QStringLiteral("note.txt"), "first version"),
                                                          QString(), std::nullopt, MediaFileStatus::normal,
                                                          std::nullopt, own, other, false, false, false));
    ASSERT_TRUE(row.encryptedKey && row.extraKeyEncryptedKey);
    EXPECT_EQ(crypto->decryptFromBase64(*row.encryptedKey), *row.key);
    EXPECT_EQ(row.extraKeyOrvoId, QStringLiteral("77"));

    // Only `own` is passed. The new content gets a new file key, and with no public key for 77 at
    // hand its copy cannot be renewed, so the three extraKey fields have to be cleared together.
    const MediaFileEntity replaced =
        await(manager->replace(row, source(QStringLiteral("edited.txt"), "second version, longer"), {own}));
    EXPECT_NE(replaced.key, row.key);
    // The path stays the same although key, content and checksum change, so the row and the file
    // under that name must change together. The old key no longer opens the file.
    EXPECT_EQ(replaced.encryptedFilePath, row.encryptedFilePath);
    EXPECT_EQ(mediaFileManagerOpensslDecrypt(*replaced.encryptedFilePath, *replaced.key),
              QByteArray("second version, longer"));
    EXPECT_EQ(mediaFileManagerMd5Of(readAll(*replaced.encryptedFilePath)), *replaced.checksum);
    ASSERT_TRUE(replaced.encryptedKey);
    EXPECT_EQ(crypto->decryptFromBase64(*replaced.encryptedKey), *replaced.key)
        << "re-wrapped for the new key";
    EXPECT_FALSE(replaced.extraKeyEncryptedKey || replaced.extraKeyPublicKeyMd5 || replaced.extraKeyOrvoId)
        << "a copy of the old key is never left behind";
    // The returned row is compared whole with the stored one, so a field changed in only one of
    // the two would be caught.
    EXPECT_EQ(*await(MediaFilesRepository::findById(*row.id)), replaced);
    // No file with ".new" in its name may remain in the encrypted folder once the replacement is
    // done.
    EXPECT_EQ(filesBelow(manager->userEncryptedFilesPath()).filter(QStringLiteral(".new")).size(), 0);
}

// Naming the format makes Qt read the bytes as JPEG only. Anything else gives a null image with
// size 0 x 0, so a thumbnail in another format fails the size checks.
QSize imageSize(const QString& base64) {
    return QImage::fromData(QByteArray::fromBase64(base64.toLatin1()), "JPEG").size();
}

TEST_F(MediaFileManagerTest, PictureGetsBothThumbnailsAtCreationAndAfterDownload) {
    // Noise compresses badly, so the standard thumbnail must step its quality down to fit.
    QImage picture(2000, 1000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, QRandomGenerator::global()->generate());
        }
    }
    const QString path = databases.support().file(QStringLiteral("sources/wide.png"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // PNG is lossless, so the noise reaches the store unchanged and the thumbnail really is hard
    // to compress.
    ASSERT_TRUE(picture.save(path));

    const MediaFileEntity row = await(manager->create(path, QString(), std::nullopt, std::nullopt, true));
    ASSERT_TRUE(row.thumbnail && row.thumbnailHigh);
    // The limit applies to the base64 text, not to the image: 16384 characters hold at most 12288
    // bytes of JPEG.
    EXPECT_LE(row.thumbnail->size(), 16384);
    // The longer side is brought to 128 and the other follows the aspect: 2000 x 1000 becomes 128
    // x 64. The high thumbnail uses 384 in the same way and gives 384 x 192.
    EXPECT_EQ(imageSize(*row.thumbnail), QSize(128, 64));
    EXPECT_EQ(imageSize(*row.thumbnailHigh), QSize(384, 192));

    // The receiver's copy arrives with the thumbnail only; the high one is made after download.
    const MediaFileEntity uploaded = await(manager->upload(row, test::bob().id));
    MediaFileManager bobStore(databases.support().file(QStringLiteral("bob")));
    ReceivedAttachment attachment;
    attachment.fileName = QStringLiteral("wide.png");
    attachment.key = row.key;
    attachment.mime = row.mime;
    attachment.thumbnail = row.thumbnail;
    // Uploaded once more to get a url of its own, since the sender's row in the shared database
    // already holds the first one.
    attachment.url = await(FilesAPI::uploadFile({test::bob().id, *uploaded.encryptedFilePath}));
    const MediaFileEntity received = await(bobStore.createAttachment(attachment));
    EXPECT_FALSE(received.thumbnailHigh);
    const MediaFileEntity prepared = await(bobStore.getPreparedMediaFile(received));
    ASSERT_TRUE(prepared.thumbnailHigh);
    EXPECT_EQ(imageSize(*prepared.thumbnailHigh), QSize(384, 192));
    // The thumbnail made after the download has to be stored too, not just returned, so that the
    // next reader of the row finds it.
    EXPECT_EQ(await(MediaFilesRepository::findById(*received.id))->thumbnailHigh, prepared.thumbnailHigh);
}

// A received file whose download fails twice is asked for a third time, each attempt a
// moment after the one before, and then opens.
TEST_F(MediaFileManagerTest, AFailingDownloadIsTriedThreeTimesAPauseApart) {
    const MediaFileEntity row = await(manager->create(source(QStringLiteral("scan.pdf"), randomBytes(4096)),
                                                      QString(), std::nullopt, std::nullopt, true));
    const MediaFileEntity uploaded = await(manager->upload(row, test::bob().id));
    MediaFileManager bobStore(databases.support().file(QStringLiteral("bob")));
    ReceivedAttachment attachment;
    attachment.fileName = QStringLiteral("scan.pdf");
    attachment.key = row.key;
    attachment.mime = row.mime;
    attachment.checksum = row.checksum;
    attachment.size = row.size;
    attachment.url = uploaded.url;
    const MediaFileEntity received = await(bobStore.createAttachment(attachment));

    // The first two downloads are answered with status 500 and the third goes through.
    service->configure(Json{{"fail_sequence", {{"/files/get", {500, 500}}}}});
    service->resetRequests();
    QElapsedTimer elapsed;
    elapsed.start();
    const MediaFileEntity prepared = await(bobStore.getPreparedMediaFile(received));
    // Three attempts have two pauses between them, so the whole call takes at least twice the
    // retry pause. It is a lower bound only, as the requests themselves take time as well.
    EXPECT_GE(elapsed.elapsed(), 2 * DataResolver::kRetryPause.count());
    EXPECT_EQ(service->requestsTo(QStringLiteral("/files/get")).size(), 3u);
    ASSERT_TRUE(prepared.canBeOpened());
    EXPECT_EQ(readAll(*prepared.decryptedFilePath), readAll(*row.decryptedFilePath));
}

// Kinds the platform's table may lack are still told by their extension, for a stored file
// and for one picked for a message alike.
TEST_F(MediaFileManagerTest, JfifAndYamlFilesTakeTheirKindFromTheExtension) {
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString photo = databases.support().file(QStringLiteral("sources/wound.jfif"));
    QDir().mkpath(QFileInfo(photo).absolutePath());
    // The format is named because it cannot be relied on that Qt knows the extension "jfif";
    // without it, save would choose the format from the file name.
    ASSERT_TRUE(picture.save(photo, "JPEG"));
    const QString notes = source(QStringLiteral("ward.YML"), "ward: 4\n");

    const MediaFileEntity stored = await(manager->create(photo, QString(), std::nullopt, std::nullopt, true));
    EXPECT_EQ(stored.mime, QStringLiteral("image/jpeg"));
    EXPECT_EQ(stored.mediaType, MediaFileType::image);
    ASSERT_TRUE(stored.thumbnail.has_value());
    // 300 x 200 scaled to a width of 128 gives a height of 85.33, stored as 85.
    EXPECT_EQ(imageSize(*stored.thumbnail), QSize(128, 85));
    // A file picked for a message goes through another method than a stored one, so its type is
    // checked separately.
    const MediaFileEntity picked = await(manager->createTemporaryAttachment(photo));
    EXPECT_EQ(picked.mime, QStringLiteral("image/jpeg"));
    EXPECT_EQ(picked.mediaType, MediaFileType::image);

    const MediaFileEntity yaml = await(manager->create(notes, QString(), std::nullopt, std::nullopt, true));
    EXPECT_EQ(yaml.mime, QStringLiteral("application/x-yaml"));
    EXPECT_EQ(yaml.mediaType, MediaFileType::document);
}

// Both programs are needed: ffmpeg makes the sample videos, and ffprobe measures the results.
bool haveFfmpeg() {
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

// A short test pattern video with a sound track.
QString makeVideo(const QString& path, int width, int height, double seconds) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ffmpeg;
    // Picture and sound are generated by ffmpeg's own lavfi sources, so no sample file is needed.
    // The yuv420p format stores colour at half the width and height, which is why the sizes used
    // here are even.
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=%1x%2:rate=25:duration=%3").arg(width).arg(height).arg(seconds),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=duration=%1").arg(seconds), QStringLiteral("-shortest"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-preset"),
         QStringLiteral("ultrafast"), path});
    ffmpeg.waitForFinished(120000);
    // An empty path reports the failure, so callers assert on it before using the video.
    return ffmpeg.exitCode() == 0 ? path : QString();
}

// With csv=p=0 ffprobe prints just the numbers, for example "1280,720". Other output gives an
// invalid QSize, which equals none of the expected sizes.
QSize probedSize(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=width,height"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                 path});
    probe.waitForFinished(60000);
    const QStringList parts =
        QString::fromLatin1(probe.readAllStandardOutput()).trimmed().split(QLatin1Char(','));
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

TEST_F(MediaFileManagerTest, VideoCompressionKeepsTheAspectForLandscapeAndPortraitAndNeverEnlarges) {
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg/ffprobe are not installed (scripts/packages.txt lists them)";
    }
    // Landscape is fitted into 1280 x 720 and portrait into 720 x 1280. 1920 x 1080 shrinks by two
    // thirds in both directions; 640 x 360 already fits and keeps its size.
    const struct {
        int width;
        int height;
        QSize expected;
    } cases[] = {{1920, 1080, {1280, 720}}, {1080, 1920, {720, 1280}}, {640, 360, {640, 360}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
        const QString video = makeVideo(
            databases.support().file(QStringLiteral("sources/v%1x%2.mp4").arg(c.width).arg(c.height)),
            c.width, c.height, 1.0);
        ASSERT_FALSE(video.isEmpty());
        EXPECT_EQ(await(MediaFileManager::probeVideoDurationMillis(video)), 1000);
        QList<double> progress;
        const QString output = await(manager->compressVideo(video, [&](double p) { progress << p; }));
        // Either spelling of the folder is accepted, as the canonical path differs from the plain
        // one when a symbolic link is on the way.
        EXPECT_TRUE(output.startsWith(manager->userDecryptedFilesPath()) ||
                    output.startsWith(QFileInfo(manager->userDecryptedFilesPath()).canonicalFilePath()));
        EXPECT_EQ(probedSize(output), c.expected);
        ASSERT_FALSE(progress.isEmpty());
        for (double p : progress) {
            EXPECT_TRUE(p >= 0 && p <= 1);
        }
        // One case is enough for the attachment step. The output is 1280 x 720 here, so its
        // thumbnail is 128 x 72.
        if (c.width == 1920) {
            // The video as an attachment: a thumbnail from its first frame.
            const MediaFileEntity row =
                await(manager->create(output, QStringLiteral("clip.mp4"), std::nullopt, std::nullopt, true));
            ASSERT_TRUE(row.thumbnail && row.thumbnailHigh);
            EXPECT_EQ(imageSize(*row.thumbnail), QSize(128, 72));
            EXPECT_EQ(mediaFileManagerMd5Of(mediaFileManagerOpensslDecrypt(*row.encryptedFilePath, *row.key)),
                      mediaFileManagerMd5Of(readAll(output)));
        }
    }
    // A file that is no video gives -1 instead of an error, so callers must check for it before
    // using the duration.
    EXPECT_EQ(
        await(MediaFileManager::probeVideoDurationMillis(source(QStringLiteral("not-a-video.mp4"), "xx"))),
        -1);

    // A cancelled compression kills ffmpeg, throws the cancellation and leaves no output.
    const QString longer =
        makeVideo(databases.support().file(QStringLiteral("sources/long.mp4")), 1280, 720, 4.0);
    ASSERT_FALSE(longer.isEmpty());
    // The folder already holds the compressed videos from the cases above, so the checks below
    // compare with this listing and not with an empty one.
    const QStringList before = filesBelow(manager->userDecryptedFilesPath());
    CancelToken token;
    bool cancelled = false;
    try {
        await(manager->compressVideo(
            longer,
            [&](double) {
                // Cancelling from the progress callback makes sure that ffmpeg is already at work.
                // The callback may run again before the process ends, so the token is cancelled
                // only the first time.
                if (!token.isCancelled()) {
                    token.cancel(QStringLiteral("user"));
                }
            },
            token));
    } catch (const CompressionCancelledError&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(filesBelow(manager->userDecryptedFilesPath()), before);

    // A compression still running at its time-out is killed and fails: what it wrote
    // so far is never handed out as the compressed video.
    manager->setCompressionTimeout(std::chrono::milliseconds(50));
    QString error;
    try {
        await(manager->compressVideo(longer));
    } catch (const CompressionCancelledError&) {
        // A cancellation would leave this text, and a normal return an empty one. Neither contains
        // "timed out", so the check below passes for the time-out alone.
        error = QStringLiteral("cancelled");
    } catch (const CompressionError& failure) {
        error = failure.toString();
    }
    EXPECT_TRUE(error.contains(QStringLiteral("timed out"))) << error.toStdString();
    EXPECT_EQ(filesBelow(manager->userDecryptedFilesPath()), before);
}

} // namespace
} // namespace orvo
