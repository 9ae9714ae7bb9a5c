// Cloud-store and EMR uploads of file copies against the local stand-in: the
// queue refuses a second upload of the same content, every status change adds
// one log row, failures and cancellations end as uploadToCloudFailed.
#include "database/repositories/media_files_repository.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "messaging/session/crypto_key_provider.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using U = MediaFileUploadStatus;

// Exercises PellaryManager's two upload paths with real files, a scratch database and a local
// service. For the cloud store, queueUploadToPellary makes a copy and a waiting upload row, and
// sendUploadToPellary sends it later; for the EMR, uploadFileToEmr does both in one call. A test
// sets the service's reply with `answer` before it sends, then checks the upload row, its status
// log and often the requests the service received. SetUp must hand over the upload services before
// any of this.
constexpr qint64 kAccount = 1002; // a seeded user with a key pair stands for the cloud account

class PellaryUploadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserStoreManager::setSignedInUserId(1001);
        service = std::make_unique<test::LocalService>();
        // Saved before trustService runs, so that TearDown can put back the TLS defaults in force
        // before the test.
        original = QSslConfiguration::defaultConfiguration();
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        await(test::signInAccount(service->baseUrl(), test::alice()));
        await(DeviceInfoService::initialize());
        media = std::make_shared<MediaFileManager>(databases.support().file(QStringLiteral("1001")));
        AppUserEntity user;
        user.orvoId = 1001;
        user.email = QStringLiteral("alice@example.test");
        user.firstName = QStringLiteral("Alice");
        user.lastName = QStringLiteral("Able");
        // Messages sent by the manager are dropped here; these tests look at the uploads only.
        manager = PellaryManager::initialize(
            user, [](SipJsonMessage) -> QCoro::Task<int> { co_return 200; },
            std::make_shared<test::EngineContacts>());
        manager->setUploadServices(
            media, std::make_shared<CryptoKeyProvider>(1001, std::make_shared<test::EngineKeys>()));
    }
    void TearDown() override {
        // The manager goes before the media files it works with, and the local service last, once
        // Networking is destroyed. The process-wide state is reset so that the next test can set
        // it up again.
        manager.reset();
        PellaryManager::destroy();
        media.reset();
        DeviceInfoService::resetForTesting();
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(original);
        service.reset();
    }

    // Writes a source file and imports it. The returned entity carries the id and checksum that
    // the tests dereference.
    MediaFileEntity storedFile(const QString& name, const QByteArray& content) {
        const QString path = databases.support().file(QStringLiteral("sources/") + name);
        test::writeFile(path, content);
        return await(media->create(path, name, std::nullopt, std::nullopt, false));
    }
    void answer(const char* path, int status) {
        service->control(
            QStringLiteral("POST"), QStringLiteral("/__test/canned"),
            Json{{"method", "POST"}, {"path", path}, {"status", status}, {"body", Json::object()}});
    }
    // Looks up by the source file's checksum, which cloud-store uploads keep. EMR uploads keep the
    // copy's instead, so their test uses the returned entity.
    MediaFileUploadEntity onlyUploadOf(const MediaFileEntity& file) {
        const auto uploads = await(MediaFilesRepository::findAllUploadsByMediaFileChecksum(*file.checksum));
        EXPECT_EQ(uploads.size(), 1u);
        // EXPECT_EQ does not end the function, so an empty result needs its own branch before
        // back().
        return uploads.empty() ? MediaFileUploadEntity{} : uploads.back();
    }
    std::vector<U> logOf(const MediaFileUploadEntity& upload) {
        std::vector<U> statuses;
        for (const auto& row : await(MediaFilesRepository::findAllStatusLogsByUploadId(*upload.id))) {
            statuses.push_back(row.status);
        }
        return statuses;
    }

    // Built with the fixture because SetUp already asks it for paths. Declared first, it is also
    // destroyed last, after the members that use its files.
    test::ScratchDatabases databases{1001};
    std::unique_ptr<test::LocalService> service;
    QSslConfiguration original;
    std::shared_ptr<MediaFileManager> media;
    std::shared_ptr<PellaryManager> manager;
};

TEST_F(PellaryUploadsTest, QueuedOnceSentWithItsTagsAndQueuedAgainAfterSuccess) {
    const MediaFileEntity file = storedFile(QStringLiteral("codes.yml"), QByteArray(5000, 'y'));
    ASSERT_TRUE(await(manager->queueUploadToPellary(kAccount, file)));
    EXPECT_FALSE(await(manager->queueUploadToPellary(kAccount, file))) << "already queued";
    // The check goes by content, so account 1003 is refused while the upload for 1002 still waits.
    EXPECT_FALSE(await(manager->queueUploadToPellary(kAccount + 1, file))) << "for any account";

    MediaFileUploadEntity upload = onlyUploadOf(file);
    EXPECT_EQ(upload.status, U::pendingUpload);
    // 32 characters is a UUID's hex digits without hyphens.
    EXPECT_EQ(upload.uploadUuid.size(), 32);
    EXPECT_EQ(upload.rawUploadTargetJson, QStringLiteral("{\"pellary_orvo_id\":1002}"));
    EXPECT_NE(upload.mediaFileId, *file.id) << "a copy is uploaded, not the file";
    const auto copy = await(MediaFilesRepository::findById(upload.mediaFileId));
    ASSERT_TRUE(copy);
    // Already set though nothing has been sent: this status tells what the copy is for, while
    // progress is kept in the upload row.
    EXPECT_EQ(copy->status, MediaFileStatus::uploadedToPellary);
    EXPECT_NE(copy->key, file.key) << "the copy has its own AES key";

    answer("/files/pellary_upload", 200);
    upload = await(manager->sendUploadToPellary(upload));
    EXPECT_EQ(upload.status, U::uploadedToCloud);
    // Queueing wrote the first two rows, sending the last two.
    EXPECT_EQ(logOf(upload),
              (std::vector<U>{U::created, U::pendingUpload, U::uploading, U::uploadedToCloud}));
    const Json requests = service->requestsTo(QStringLiteral("/files/pellary_upload"));
    ASSERT_EQ(requests.size(), 1u);
    bool barcode = false;
    for (const Json& part : requests[0]["parts"]) {
        // Parts without a text field fall back to an empty string and so never match.
        barcode = barcode || part.value("text", std::string()) == "barcode";
    }
    EXPECT_TRUE(barcode) << requests[0].dump();

    // Uploaded: the same content may be queued again, with a new copy.
    EXPECT_TRUE(await(manager->queueUploadToPellary(kAccount, file)));
    // The finished upload's row stays beside the new one, so onlyUploadOf would fail from here on.
    EXPECT_EQ(await(MediaFilesRepository::findAllUploadsByMediaFileChecksum(*file.checksum)).size(), 2u);
}

TEST_F(PellaryUploadsTest, AFailedUploadIsStoredAndPassedOn) {
    const MediaFileEntity file = storedFile(QStringLiteral("codes.yaml"), QByteArray(3000, 'n'));
    ASSERT_TRUE(await(manager->queueUploadToPellary(kAccount, file)));
    answer("/files/pellary_upload", 500);
    const MediaFileUploadEntity upload = onlyUploadOf(file);
    // The error reaches the caller after the failure is stored. No updated entity comes back, so
    // the row is read again below.
    EXPECT_ANY_THROW(await(manager->sendUploadToPellary(upload)));
    const MediaFileUploadEntity stored = onlyUploadOf(file);
    EXPECT_EQ(stored.status, U::uploadToCloudFailed);
    EXPECT_EQ(logOf(stored),
              (std::vector<U>{U::created, U::pendingUpload, U::uploading, U::uploadToCloudFailed}));
    const Json requests = service->requestsTo(QStringLiteral("/files/pellary_upload"));
    // One request only: a 500 is not retried within the call.
    ASSERT_EQ(requests.size(), 1u);
    for (const Json& part : requests[0]["parts"]) {
        EXPECT_NE(part.value("text", std::string()), "barcode") << "only .yml documents carry the tag";
    }
}

TEST_F(PellaryUploadsTest, CancellingStopsTheRunningUploadOnlyAndIsPassedOn) {
    const MediaFileEntity file = storedFile(QStringLiteral("scan.pdf"), QByteArray(4000, 'c'));
    ASSERT_TRUE(await(manager->queueUploadToPellary(kAccount, file)));
    answer("/files/pellary_upload", 200);
    MediaFileUploadEntity upload = onlyUploadOf(file);

    // Not awaited yet: the task starts at the call and runs to its first suspension, so
    // cancelAllUploads finds it under way.
    auto running = manager->sendUploadToPellary(upload);
    manager->cancelAllUploads();
    EXPECT_THROW(await(std::move(running)), UploadCancelledException);
    upload = onlyUploadOf(file);
    // The same status as after a server error; only the exception type tells a cancellation apart.
    EXPECT_EQ(upload.status, U::uploadToCloudFailed);

    // The next upload gets a fresh token.
    upload = await(manager->sendUploadToPellary(upload));
    EXPECT_EQ(upload.status, U::uploadedToCloud);
}

TEST_F(PellaryUploadsTest, AMissingCopyEndsAsLocalFileNotFound) {
    const MediaFileEntity file = storedFile(QStringLiteral("gone.pdf"), QByteArray(2000, 'g'));
    ASSERT_TRUE(await(manager->queueUploadToPellary(kAccount, file)));
    MediaFileUploadEntity upload = onlyUploadOf(file);
    // Deletes the copy but leaves the source, which must not be sent in its place.
    await(media->deleteMediaFileById(upload.mediaFileId));
    upload = await(manager->sendUploadToPellary(upload));
    EXPECT_EQ(upload.status, U::localFileNotFound);
    // No `uploading` row: the missing file is noticed before that status is logged. Unlike a 500,
    // it is returned as a status, not thrown.
    EXPECT_EQ(logOf(upload), (std::vector<U>{U::created, U::pendingUpload, U::localFileNotFound}));
    EXPECT_TRUE(service->requestsTo(QStringLiteral("/files/pellary_upload")).empty());
}

TEST_F(PellaryUploadsTest, EmrUploadsAreSentAtOnceAndFailuresAreOnlyStored) {
    const MediaFileEntity file = storedFile(QStringLiteral("wound.jpg"), QByteArray(6000, 'w'));
    answer("/files/emr_upload", 500);
    // Unlike sendUploadToPellary, this returns the failed upload instead of throwing.
    MediaFileUploadEntity upload = await(
        manager->uploadFileToEmr(kAccount, QStringLiteral("Wound photo.jpg"), file, QStringLiteral("HL7-9"),
                                 QStringLiteral("Pat Doe"), QStringLiteral("patient-uuid")));
    EXPECT_EQ(upload.status, U::uploadToCloudFailed);
    EXPECT_EQ(upload.shareType, MediaFileUploadShareType::emr);
    // Compared as exact text, so key order counts. The last three arguments above become hl7id,
    // name and uuid.
    EXPECT_EQ(upload.rawUploadTargetJson,
              QStringLiteral("{\"pellary_orvo_id\":1002,\"type\":\"patient\",\"uuid\":\"patient-uuid\","
                             "\"hl7id\":\"HL7-9\",\"name\":\"Pat Doe\"}"));
    // Nothing waits in a queue here, so `pendingUpload` is absent.
    EXPECT_EQ(logOf(upload), (std::vector<U>{U::created, U::uploading, U::uploadToCloudFailed}));
    const auto copy = await(MediaFilesRepository::findById(upload.mediaFileId));
    ASSERT_TRUE(copy);
    EXPECT_EQ(upload.checksum, *copy->checksum) << "an EMR upload keeps the copy's checksum";
    EXPECT_EQ(copy->status, MediaFileStatus::uploadedToEmr);

    answer("/files/emr_upload", 200);
    // Takes the failed upload itself, so a retry needs no second uploadFileToEmr call.
    upload = await(manager->uploadToEmr(upload));
    EXPECT_EQ(upload.status, U::uploadedToCloud);
}

} // namespace
} // namespace orvo
