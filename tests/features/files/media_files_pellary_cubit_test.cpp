// The cloud-store upload queue over a real user database and media store, with the
// stand-in answering the uploads from sequences the tests set.
#include "database/repositories/media_files_repository.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "engine/chat_manager.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "features/files/media_files_pellary_cubit.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/connectivity/connectivity_service.h"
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

constexpr qint64 kAccount = 1002; // a seeded user with a key pair stands for the cloud account

// The fixture signs user 1001 in and runs the cubit over a real media store and a real upload
// manager, while the local service answers the uploads. A test queues rows, starts a pass by a
// sign-in event or a forced call, waits until that pass has left, and then reads the rows back
// from the database and the requests back from the service.
class MediaFilesPellaryCubitTest : public ::testing::Test {
protected:
    // The steps build on each other: the service must run before its certificate can be trusted,
    // and the trust must be set before the sign-in sends a request. The store and the manager are
    // in place before the cubit that works with them.
    void SetUp() override {
        // The bus is shared by the whole process, so what an earlier test left on it is cleared
        // first.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        UserStoreManager::setSignedInUserId(1001);
        service = std::make_unique<test::LocalService>();
        // Read before trustService(), so that TearDown can put back the process-wide default as it
        // was before this test.
        original = QSslConfiguration::defaultConfiguration();
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        await(test::signInAccount(service->baseUrl(), test::alice()));
        await(DeviceInfoService::initialize());
        media = std::make_shared<MediaFileManager>(databases.support().file(QStringLiteral("1001")));
        installManager();
        // The lambda captures the fixture and reads `media` at each call, so the cubit has to go
        // before the store does; TearDown keeps that order.
        cubit = std::make_unique<MediaFilesPellaryCubit>([this] { return media.get(); });
    }
    // Separate from SetUp because one test destroys the manager and installs it again after the
    // sign-in. The message sender answers 200 to each message, so no test here depends on a real
    // message connection.
    void installManager() {
        AppUserEntity user;
        user.orvoId = 1001;
        user.email = QStringLiteral("alice@example.test");
        manager = PellaryManager::initialize(
            user, [](SipJsonMessage) -> QCoro::Task<int> { co_return 200; },
            std::make_shared<test::EngineContacts>());
        manager->setUploadServices(
            media, std::make_shared<CryptoKeyProvider>(1001, std::make_shared<test::EngineKeys>()));
    }
    // Takes things down against the order in which they were built: the cubit first, then the
    // manager and the store it works with, then the network layer, and the service after that. The
    // bus is reset when its listeners are gone.
    void TearDown() override {
        await(cubit->close());
        // A pass uses the manager and the store that are destroyed below, so it must have left
        // before they go.
        passLeft();
        cubit.reset();
        // The fixture's own reference is dropped first, so that it does not keep the manager alive
        // past destroy().
        manager.reset();
        PellaryManager::destroy();
        media.reset();
        DeviceInfoService::resetForTesting();
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(original);
        service.reset();
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // A queued upload of a fresh stored file.
    MediaFileUploadEntity queued(const QString& name) {
        const QString path = databases.support().file(QStringLiteral("sources/") + name);
        // The content is the first letter of the name 3000 times over, so a.pdf, b.pdf and c.pdf
        // get different checksums. A second file with the same content would not be queued as a
        // new one.
        test::writeFile(path, QByteArray(3000, name.at(0).toLatin1()));
        const MediaFileEntity file = await(media->create(path, name, std::nullopt, std::nullopt, false));
        EXPECT_TRUE(await(manager->queueUploadToPellary(kAccount, file)));
        // Queueing answers with a bool, so the row it wrote is looked up by the checksum of the
        // file.
        const auto uploads = await(MediaFilesRepository::findAllUploadsByMediaFileChecksum(*file.checksum));
        return uploads.back();
    }
    // Reads the row from the database again, because the entity a test holds keeps the status it
    // had when it was queued. The row must exist, as the result is dereferenced.
    U statusOf(const MediaFileUploadEntity& upload) {
        return await(MediaFilesRepository::findMediaFileUploadByUuid(upload.uploadUuid))->status;
    }
    // The codes are used up in order and further uploads are then accepted: {404} with three files
    // fails the first and takes the other two, and an empty list takes them all. The hold delays
    // the next answer, which keeps a request in flight while a test acts on it.
    void answers(std::vector<int> statuses, int holdNextMs = 0) {
        service->control(
            QStringLiteral("POST"), QStringLiteral("/__test/uploads/answers"),
            Json{{"path", "/files/pellary_upload"}, {"statuses", statuses}, {"hold_next_ms", holdNextMs}});
    }
    // Counts the requests the service recorded, so a request that was cancelled before it arrived
    // is not in the number.
    std::size_t calls() { return callOrder().size(); }
    // Gives the upload uuids in the order the service lists them, to be compared with the rows a
    // test queued.
    QStringList callOrder() {
        const Json listed = service->control(QStringLiteral("GET"), QStringLiteral("/__test/uploads"));
        QStringList uuids;
        for (const Json& call : listed["calls"]) {
            uuids << QString::fromStdString(call["upload_uuid"].get<std::string>());
        }
        return uuids;
    }
    // Waits until the current pass (if any) has left.
    void passLeft() {
        // Taken once before the wait, so the wait is for the pass running now and not for one that
        // starts meanwhile.
        const Completion<> left = cubit->currentPassExited();
        ASSERT_TRUE(test::waitUntil([&] { return left.isCompleted(); }));
    }
    // Signs in (which forces a pass) and waits until that pass has left.
    void signInAndPass() {
        AuthorizationEventsBlocMixin::emitSignIn(1001, false);
        // The time in the state shows that a pass has begun; waiting for the pass alone could
        // return before there was one. The time stays set afterwards, so this works for the first
        // pass of a cubit.
        ASSERT_TRUE(test::waitUntil([&] { return cubit->state().lastUploadingTime.has_value(); }));
        passLeft();
    }

    // Declared first and so destroyed last, after the members that use files in it.
    test::ScratchDatabases databases{1001};
    std::unique_ptr<test::LocalService> service;
    QSslConfiguration original;
    std::shared_ptr<MediaFileManager> media;
    std::shared_ptr<PellaryManager> manager;
    std::unique_ptr<MediaFilesPellaryCubit> cubit;
};

// The expected statuses match a.pdf, b.pdf and c.pdf by position. Fewer than three expected calls
// mean that the pass ended early.
struct PassCase {
    const char* name;
    std::vector<int> answers;
    std::size_t expectedCalls;
    std::vector<U> expectedStatuses;
};

class MediaFilesPellaryPassTest : public MediaFilesPellaryCubitTest,
                                  public ::testing::WithParamInterface<PassCase> {};

// Three rows tell an answer about one file from one about the server. A 404 fails the first row
// and the pass goes on to three calls; a 503 fails the first row and ends the pass after one call,
// with the other two still pending.
TEST_P(MediaFilesPellaryPassTest, EachKindOfAnswerEndsOrContinuesThePass) {
    const PassCase& c = GetParam();
    const std::vector<MediaFileUploadEntity> uploads{
        queued(QStringLiteral("a.pdf")), queued(QStringLiteral("b.pdf")), queued(QStringLiteral("c.pdf"))};
    answers(c.answers);
    signInAndPass();
    EXPECT_EQ(calls(), c.expectedCalls);
    std::vector<U> statuses;
    for (const auto& upload : uploads) {
        statuses.push_back(statusOf(upload));
    }
    EXPECT_EQ(statuses, c.expectedStatuses);
    EXPECT_FALSE(cubit->state().isProcessing);
    EXPECT_TRUE(cubit->isTimerRunning()) << "the timer retries";
    // The service did answer, so even a 503 is not taken for a lost network.
    EXPECT_FALSE(cubit->isWaitingForNetwork());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MediaFilesPellaryPassTest,
    ::testing::Values(
        PassCase{"AllAccepted", {}, 3, {U::uploadedToCloud, U::uploadedToCloud, U::uploadedToCloud}},
        PassCase{
            "NotFoundGoesOn", {404}, 3, {U::uploadToCloudFailed, U::uploadedToCloud, U::uploadedToCloud}},
        PassCase{"ServerErrorEndsThePass",
                 {503},
                 1,
                 {U::uploadToCloudFailed, U::pendingUpload, U::pendingUpload}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first request uses up the single 503. The forced pass sends the same row again and is
// accepted, which makes two calls in all.
TEST_F(MediaFilesPellaryCubitTest, AFailedUploadIsTakenAgainByTheNextPass) {
    const MediaFileUploadEntity upload = queued(QStringLiteral("a.pdf"));
    answers({503});
    signInAndPass();
    ASSERT_EQ(statusOf(upload), U::uploadToCloudFailed);
    cubit->forceUploadToPellary();
    ASSERT_TRUE(test::waitUntil([&] { return calls() == 2; }));
    passLeft();
    EXPECT_EQ(statusOf(upload), U::uploadedToCloud);
}

// Without a manager the sign-in starts just the timer. The value on the engine's stream then
// starts the pass, which takes the row left uploading as well as the pending one.
TEST_F(MediaFilesPellaryCubitTest, TheSignInPassWaitsForTheEngineAndSendsWhatAnEarlierRunCutOff) {
    // A quit during the request leaves the row uploading, as no answer came to end it.
    const MediaFileUploadEntity cut = queued(QStringLiteral("a.pdf"));
    await(manager->updateMediaFileUploadStatus(cut, U::uploading));
    const MediaFileUploadEntity waiting = queued(QStringLiteral("b.pdf"));
    // As in the client, the engine installs its manager only after the sign-in.
    manager.reset();
    PellaryManager::destroy();
    AuthorizationEventsBlocMixin::emitSignIn(1001, false);
    // Lets the sign-in event arrive, so that the absence of a pass below is not merely a late
    // event.
    test::drainEvents();
    EXPECT_TRUE(cubit->isTimerRunning());
    EXPECT_FALSE(cubit->state().lastUploadingTime) << "no pass before the engine is up";
    installManager();
    ChatManager::instanceStream().add(true);
    ASSERT_TRUE(test::waitUntil([&] { return calls() == 2; }));
    passLeft();
    EXPECT_EQ(statusOf(cut), U::uploadedToCloud);
    EXPECT_EQ(statusOf(waiting), U::uploadedToCloud);
}

TEST_F(MediaFilesPellaryCubitTest, ForcingDuringAnUploadCancelsItAndTheNewPassStartsAfterTheOldLeft) {
    const std::vector<MediaFileUploadEntity> uploads{
        queued(QStringLiteral("a.pdf")), queued(QStringLiteral("b.pdf")), queued(QStringLiteral("c.pdf"))};
    answers({}, 3000);
    AuthorizationEventsBlocMixin::emitSignIn(1001, false);
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(uploads[0]) == U::uploading; }));
    // Taken before the force, since afterwards it would speak of the new pass.
    const Completion<> firstPass = cubit->currentPassExited();
    cubit->forceUploadToPellary();
    ASSERT_TRUE(test::waitUntil([&] { return firstPass.isCompleted(); }));
    // The status can still be read here because the new pass takes this row after b.pdf and c.pdf.
    EXPECT_EQ(statusOf(uploads[0]), U::uploadToCloudFailed) << "the request in flight was cancelled";
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(uploads[2]) == U::uploadedToCloud; },
                                std::chrono::seconds(15)));
    passLeft();
    for (const auto& upload : uploads) {
        EXPECT_EQ(statusOf(upload), U::uploadedToCloud);
    }
    // The new pass sent each in the repository's row order, where the failed row, written
    // last, comes last. The cancelled request is recorded first when it had reached the
    // stand-in before the cancel (on a loaded machine it may not have).
    const QStringList newPass{uploads[1].uploadUuid, uploads[2].uploadUuid, uploads[0].uploadUuid};
    QStringList order = callOrder();
    if (order.size() == 4) {
        EXPECT_EQ(order.takeFirst(), uploads[0].uploadUuid);
    }
    EXPECT_EQ(order, newPass) << "one upload at a time, the stopped pass sending nothing more";
}

TEST_F(MediaFilesPellaryCubitTest, TheSameContentAgainAnswersFalseAndStartsNoPass) {
    const QString path = databases.support().file(QStringLiteral("sources/same.pdf"));
    test::writeFile(path, QByteArray(2000, 's'));
    const MediaFileEntity file =
        await(media->create(path, QStringLiteral("same.pdf"), std::nullopt, std::nullopt, false));
    // Nothing is queued yet, so this pass sends nothing. It gets the sign-in pass out of the way,
    // and the one call counted below comes from uploadToPellary().
    signInAndPass();
    // The first upload is refused, so its row stays waiting for the next pass.
    answers({503});
    ASSERT_TRUE(await(cubit->uploadToPellary(kAccount, file)));
    ASSERT_TRUE(test::waitUntil([&] { return calls() == 1; }));
    passLeft();
    const QDateTime stamped = *cubit->state().lastUploadingTime;
    EXPECT_FALSE(await(cubit->uploadToPellary(kAccount, file)));
    EXPECT_FALSE(await(cubit->uploadToPellary(kAccount + 1, file))) << "for any account";
    test::drainEvents();
    EXPECT_EQ(calls(), 1u);
    EXPECT_EQ(*cubit->state().lastUploadingTime, stamped) << "no pass started";
}

// With the service gone no answer comes at all. The row fails as it does after a 503, but the
// cubit listens for the network instead of running its timer.
TEST_F(MediaFilesPellaryCubitTest, ARefusedConnectionWaitsForTheNetworkWithoutATimer) {
    const MediaFileUploadEntity upload = queued(QStringLiteral("a.pdf"));
    // Nothing listens on the service's port any more.
    service.reset();
    signInAndPass();
    EXPECT_EQ(statusOf(upload), U::uploadToCloudFailed);
    EXPECT_FALSE(cubit->isTimerRunning());
    EXPECT_TRUE(cubit->isWaitingForNetwork());
    // A disconnected report changes nothing; a connected one forces a pass.
    const QDateTime stamped = *cubit->state().lastUploadingTime;
    ConnectivityService::connectionStatusChangesStream().add(false);
    test::drainEvents();
    EXPECT_TRUE(cubit->isWaitingForNetwork());
    EXPECT_EQ(*cubit->state().lastUploadingTime, stamped);
    ConnectivityService::connectionStatusChangesStream().add(true);
    ASSERT_TRUE(
        test::waitUntil([&] { return !cubit->isWaitingForNetwork() && cubit->state().isProcessing; }));
    passLeft();
    EXPECT_TRUE(cubit->isWaitingForNetwork()) << "still refused: waits again";
}

TEST_F(MediaFilesPellaryCubitTest, SignOutLeavesNoTimerNoSubscriptionAndNoPass) {
    queued(QStringLiteral("a.pdf"));
    signInAndPass();
    ASSERT_TRUE(cubit->isTimerRunning());
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(test::waitUntil([&] { return !cubit->isTimerRunning(); }));
    EXPECT_FALSE(cubit->isWaitingForNetwork());
    EXPECT_FALSE(cubit->state().isProcessing);
    // Comparing with a fresh state also covers lastUploadingTime, which the pass above had set.
    EXPECT_EQ(cubit->state(), MediaFilesPellaryState{});
}

} // namespace
} // namespace orvo
