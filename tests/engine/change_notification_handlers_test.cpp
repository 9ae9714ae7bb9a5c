// The change-notification handlers for invitations, on-call groups and upload
// statuses, each run through the real queue over the real user database, with the
// contact resolver fetching from the stand-in.
#include "api/apis/auth_api.h"
#include "api/apis/messages_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info.h"
#include "engine/change_notifications/change_notification_processor.h"
#include "engine/contacts/contact_resolver.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/test_keys.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace orvo {
namespace {

using test::await;

// The id is shared by the signed-in user, the scratch database, the recipient of each notification
// and the default owner of an upload's extra key, so these agree on who the current user is.
constexpr qint64 kAlice = 1001;
// Passed to the seed call as `first_id`. The tests take `kFirstSeeded + 1`, that is 20001, when
// they need a contact the service can return.
constexpr qint64 kFirstSeeded = 20000;
constexpr qint64 kOnCall = 920000; // the stand-in's first seeded on-call group
// Handed to the processor as the current device id and also placed in the `user_agent` of upload
// payloads. Both sides have to match for `isCurrentDevice` to come out true.
const char* const kDevice = "3f2b8c1e-device-a";

// The user's key pair, the same for every test here.
std::shared_ptr<CryptoUtil> userKeys() {
    // The lambda runs on the first call and later calls return the same pointer, so the fixture
    // does not prepare RSA keys again for each test.
    static const std::shared_ptr<CryptoUtil> keys = [] {
        const test::KeptKeyPair pair = test::keptRsaPair(QStringLiteral("change-notifications-user"));
        return std::make_shared<CryptoUtil>(pair.publicPem, pair.privatePem);
    }();
    return keys;
}

// Each test calls `notify`, which pushes a message through the processor and waits until the queue
// is idle. The test then checks three results: rows read back through the repositories, events
// collected in `events`, and records collected in `log`. `SetUp` changes process-wide state
// (network client, signed-in user, crypto keys, log sink, connectivity check), and `TearDown` has
// to undo what would otherwise hold pointers into a finished fixture.
class ChangeNotificationHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the connectivity check with one that reports a connection at once, so the
        // resolver's fetches do not depend on the network of the machine running the tests.
        DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return true; });
        // The certificate has to be accepted before the first request, because the sign-in just
        // below already goes to the local service.
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        // This client has no access token and serves the sign-in alone. The tokens it brings back
        // go into the shared instance set next, which the code under test uses.
        auto anonymous = Networking::fromBaseUrl(service.baseUrl(), std::nullopt, DeviceInfo{});
        const SignInResponse signedIn =
            await(AuthAPI::signIn(std::nullopt, std::nullopt, QString(), QStringLiteral("alice@orvo.test"),
                                  std::nullopt, QStringLiteral("alice-Password-1"), QString(), anonymous));
        Networking::setInstance(Networking::fromBaseUrl(service.baseUrl(), signedIn.accessToken, DeviceInfo{},
                                                        signedIn.refreshToken));
        // Seeding comes after the shared client is set and before any notification, so the
        // contacts exist by the time a handler asks for them.
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"individuals", 4}, {"oncall", 2}, {"first_id", kFirstSeeded}});
        UserStoreManager::setSignedInUserId(kAlice);
        // The same pair encrypts the file key in `uploadStatus`, which is why the handler can
        // decrypt it with the private key installed here.
        CryptoUtil::initialize(keys->publicKeyPem(), keys->privateKeyPem());
        AppUserEntity user;
        user.orvoId = kAlice;
        user.email = QStringLiteral("alice@orvo.test");
        // The event callback captures `this` and appends to `events`, so the processor must not
        // outlive the fixture. `TearDown` resets it for that reason.
        processor = std::make_shared<ChangeNotificationProcessor>(
            user, [this](CNEventPtr event) { events.push_back(std::move(event)); },
            std::make_shared<ContactResolver>(), [] { return QString::fromLatin1(kDevice); });
        // Installed last, so records written during the set-up do not end up in `log` and cannot
        // satisfy a later check.
        AppLog::setRecordSinkForTesting([this](AppLogLevel, const QString& record) { log.append(record); });
    }

    void TearDown() override {
        // The sink captures `this` and is therefore removed first. The processor goes next and
        // pending events are drained while the keys and the network client still exist; only then
        // are those globals taken down.
        AppLog::setRecordSinkForTesting({});
        processor.reset();
        test::drainEvents();
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        DataResolver::setConnectivityForTesting({});
    }

    // One notification from the server, processed to the end.
    void notify(const QString& subject, Json data) {
        // Numbering the call ids (`cn-1`, `cn-2` and so on) gives each notification of a test its
        // own identity, even when subject and data are repeated on purpose.
        SipJsonMessage message;
        message.callId = QStringLiteral("cn-%1").arg(++serial);
        message.sender = BaseOrvoContact{QStringLiteral("notifier"), OrvoContactType::user};
        message.recipient = BaseOrvoContact{QString::number(kAlice), OrvoContactType::user};
        message.type = QStringLiteral("notification");
        message.command = QStringLiteral("change-notification");
        message.subject = subject;
        message.data = std::move(data);
        // `onMessage` hands the message over and the second wait lets the queue finish. Without
        // it, the checks after `notify` could read the database before the handler has written to
        // it.
        await(processor->onMessage(message));
        await(processor->waitUntilIdle());
    }

    // Returns the events of one type in order of arrival. The pointers are borrowed from `events`,
    // so they must not be used after `events.clear()`.
    template <typename Event> std::vector<const Event*> eventsOf() const {
        std::vector<const Event*> found;
        for (const CNEventPtr& event : events) {
            if (const auto* typed = dynamic_cast<const Event*>(event.get())) {
                found.push_back(typed);
            }
        }
        return found;
    }

    // Matches a substring of any record since the last `log.clear()`. A negative check therefore
    // covers everything logged so far, while a positive one may be met by an earlier notification
    // unless the log was cleared in between.
    bool logged(const QString& text) const {
        return std::any_of(log.begin(), log.end(), [&](const QString& line) { return line.contains(text); });
    }

    std::shared_ptr<CryptoUtil> keys = userKeys();
    // Members are destroyed in reverse order, so the service goes away before the databases.
    // `events` and `log` are destroyed before `processor` would be, which is another reason
    // `TearDown` resets the processor explicitly.
    test::ScratchDatabases databases{kAlice};
    test::LocalService service;
    std::shared_ptr<ChangeNotificationProcessor> processor;
    std::vector<CNEventPtr> events;
    QStringList log;
    int serial = 0;
};

TEST_F(ChangeNotificationHandlersTest, NoneOfTheSubjectsIsUnsupportedAnyMore) {
    // The data is deliberately minimal and need not make sense to each handler. What counts is
    // that the queue finds a handler for the subject, so other failures do not matter here.
    for (const char* subject : {"invitation-request", "invitation-response", "oncall_group",
                                "oncall_note_update", "pellary-upload-status"}) {
        notify(QString::fromLatin1(subject), Json{{"orvo_id", "1"}, {"operation", "none"}});
    }
    EXPECT_FALSE(logged(QStringLiteral("Unsupported CN subject")));
}

// A log request from the server: without an initialised logs folder nothing is deleted
// (not in the working folder either) and the failure is logged by the queue; with one,
// only the logs' own leftovers go and the report reaches the server.
TEST_F(ChangeNotificationHandlersTest, ALogRequestCleansOnlyAnInitialisedLogsFolder) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    test::writeFile(work.filePath(QStringLiteral("notes.txt")), "keep");
    test::writeFile(work.filePath(QStringLiteral("1_error_report.zip")), "keep");
    test::writeFile(work.filePath(QStringLiteral("folder/inner.txt")), "keep");
    const QString before = QDir::currentPath();
    // The working folder is moved to the temporary one because an empty logs path would resolve to
    // it. Any deletion by mistake would then show up in the listing below.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    // Leaves the log without a folder. The sink from `SetUp` has to keep working after this, since
    // the failure is looked up in `log`.
    AppLog::resetForTesting();
    notify(QStringLiteral("pl-request"), Json{{"attach_database", false}});
    // Restored before the checks, so a failing assertion cannot leave the process inside a folder
    // that is about to be removed.
    QDir::setCurrent(before);
    QStringList left = QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The listing is compared as an ordered list, so it is sorted to make the result independent
    // of the order the directory returns.
    left.sort();
    EXPECT_EQ(left, (QStringList{"1_error_report.zip", "folder", "notes.txt"}));
    EXPECT_TRUE(logged(QStringLiteral("the logs folder is not initialised")));
    EXPECT_TRUE(logged(QStringLiteral("subject: pl-request")));
    // The failure stops the handler before it sends anything, so the count of reports is still
    // zero when the second half starts.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/report_error")).empty());

    // The logs folder is derived from the support folder, so this must be set before `initialize`.
    // The result is `logs` inside `work`, next to the files from the first half.
    AppEnv::setSupportDirForTesting(work.path());
    AppLog::initialize();
    const QString logs = AppLog::logsDir();
    // Checked as a precondition: the next notification deletes files, so the test stops here if
    // the folder is not the temporary one.
    ASSERT_EQ(logs, work.filePath(QStringLiteral("logs")));
    // One file has the name of a leftover report and one does not. Both lie in the logs folder, so
    // the name alone decides which is deleted.
    test::writeFile(QDir(logs).filePath(QStringLiteral("2_error_report.zip")), "old");
    test::writeFile(QDir(logs).filePath(QStringLiteral("notes.txt")), "keep");
    notify(QStringLiteral("pl-request"), Json{{"attach_database", false}});
    // The global paths are put back before the checks. `logs` is a copy made earlier and stays
    // usable.
    AppLog::resetForTesting();
    AppEnv::setSupportDirForTesting(QString());
    EXPECT_FALSE(QFileInfo::exists(QDir(logs).filePath(QStringLiteral("2_error_report.zip"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(logs).filePath(QStringLiteral("notes.txt"))));
    // The same kind of name one level up survives, which shows that the cleaning stays inside the
    // logs folder.
    EXPECT_TRUE(QFileInfo::exists(work.filePath(QStringLiteral("1_error_report.zip"))));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/report_error")).size(), 1u);
}

TEST_F(ChangeNotificationHandlersTest, AnInvitationIsStoredThenItsAnswerUpdatesItAndFetchesTheContact) {
    // A seeded id is needed because the accepted answer later makes the resolver fetch this
    // contact from the service.
    const qint64 inviter = kFirstSeeded + 1;
    // The avatar is a plain string where a record is expected. The invitation must still be stored
    // with its other fields, just without an avatar.
    notify(QStringLiteral("invitation-request"), Json{{"orvo_id", inviter},
                                                      {"first_name", "Ines"},
                                                      {"last_name", "Vale"},
                                                      {"email", "ines@orvo.test"},
                                                      {"avatar", "not an avatar record"},
                                                      {"invitation_guid", "guid-1"}});
    // The `invitation_guid` of the notification serves as the confirmation token, and the answers
    // further down find the row by it.
    const std::optional<InvitationEntity> stored =
        await(ContactsRepository::getInvitationByConfirmationToken(QStringLiteral("guid-1")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->userOrvoId, inviter);
    EXPECT_EQ(stored->firstName, QStringLiteral("Ines"));
    EXPECT_EQ(stored->lastName, QStringLiteral("Vale"));
    EXPECT_EQ(stored->email, QStringLiteral("ines@orvo.test"));
    EXPECT_EQ(stored->status, InvitationStatus::pending);
    EXPECT_FALSE(stored->avatar.has_value());
    ASSERT_EQ(eventsOf<CNEventInvitationRequest>().size(), 1u);
    // The whole entity is compared, so the event has to carry what the database holds and not
    // merely the fields from the notification.
    EXPECT_EQ(eventsOf<CNEventInvitationRequest>()[0]->invitation, *stored);

    // The user's own id, and an answer to an invitation nobody stored: nothing changes.
    notify(QStringLiteral("invitation-request"), Json{{"orvo_id", kAlice}, {"invitation_guid", "guid-self"}});
    EXPECT_TRUE(logged(QStringLiteral("Ignore self invitation.")));
    EXPECT_FALSE(await(ContactsRepository::getInvitationByConfirmationToken(QStringLiteral("guid-self"))));
    notify(QStringLiteral("invitation-response"),
           Json{{"orvo_id", inviter}, {"invitation_guid", "guid-unknown"}, {"connection_state", "accepted"}});
    EXPECT_TRUE(logged(QStringLiteral("Invitation not found to update.")));
    EXPECT_FALSE(logged(QStringLiteral("guid-unknown"))) << "the token stays out of the log";
    EXPECT_TRUE(eventsOf<CNEventInvitationResponse>().empty());
    // Establishes that neither the request nor the unmatched answer fetched the contact, so its
    // presence after acceptance can be credited to the accepted answer.
    EXPECT_FALSE(await(ContactsRepository::getIndividual(inviter))) << "not fetched yet";

    notify(QStringLiteral("invitation-response"),
           Json{{"orvo_id", inviter}, {"invitation_guid", "guid-1"}, {"connection_state", "accepted"}});
    EXPECT_EQ(await(ContactsRepository::getInvitationByConfirmationToken(QStringLiteral("guid-1")))->status,
              InvitationStatus::accepted);
    ASSERT_EQ(eventsOf<CNEventInvitationResponse>().size(), 1u);
    EXPECT_EQ(eventsOf<CNEventInvitationResponse>()[0]->invitation.status, InvitationStatus::accepted);
    EXPECT_TRUE(await(ContactsRepository::getIndividual(inviter)))
        << "an accepted invitation fetches the contact";

    // Declined: stored, and no fetch is needed.
    notify(QStringLiteral("invitation-response"),
           Json{{"orvo_id", inviter}, {"invitation_guid", "guid-1"}, {"connection_state", "declined"}});
    // The row was already accepted, so this also shows that a later answer overwrites an earlier
    // one.
    EXPECT_EQ(await(ContactsRepository::getInvitationByConfirmationToken(QStringLiteral("guid-1")))->status,
              InvitationStatus::declined);
}

// The server's quick messages replace the stored ones as one write: when the insert is
// refused, the stored list stays whole instead of being left empty.
TEST_F(ChangeNotificationHandlersTest, QuickMessagesReplaceTheStoredListWholeOrNotAtAll) {
    // Gives the server a list that differs from the stored one, so a replacement can be told apart
    // from no change by the message text.
    await(MessagesAPI::addQuickMessage(
        AddQuickMessageRequest{QStringLiteral("On my way"), QStringLiteral("main")}));
    QuickMessageEntity stored;
    stored.id = 7;
    stored.uuid = QStringLiteral("stored-uuid");
    stored.message = QStringLiteral("Call me");
    // Written before the trigger exists. The trigger also lets `stored-uuid` pass, so putting the
    // old row back would not be refused.
    await(ChatRepository::upsertQuickMessages({stored}));
    // In SQLite, `RAISE(ABORT)` undoes the failing statement but not earlier ones in the same
    // transaction. If the old rows were deleted first and the transaction not rolled back, the
    // list would be empty, and that is what this trigger brings to light.
    await(DatabaseService::userDatabase()->database()->execute(
        QStringLiteral("CREATE TRIGGER refuse_quick BEFORE INSERT ON quick_messages WHEN NEW.uuid <> "
                       "'stored-uuid' BEGIN SELECT RAISE(ABORT, 'refused'); END"),
        {}));

    // The data is empty because the handler takes the list from the server, not from the
    // notification.
    notify(QStringLiteral("quick_messages"), Json::object());
    std::vector<QuickMessageEntity> after = await(ChatRepository::getAllQuickMessages());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].message, QStringLiteral("Call me"));
    // The event must follow a successful write, otherwise listeners would reload a list that did
    // not change.
    EXPECT_TRUE(eventsOf<CNEventQuickMessages>().empty());

    // With the trigger gone, the same notification is repeated and must succeed, which shows that
    // the earlier refusal came from the insert and did not block the queue.
    await(DatabaseService::userDatabase()->database()->execute(QStringLiteral("DROP TRIGGER refuse_quick"),
                                                               {}));
    notify(QStringLiteral("quick_messages"), Json::object());
    after = await(ChatRepository::getAllQuickMessages());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].message, QStringLiteral("On my way"));
    EXPECT_EQ(eventsOf<CNEventQuickMessages>().size(), 1u);
}

TEST_F(ChangeNotificationHandlersTest, OnCallGroupsAreFetchedOnCreateOrUpdateAndMarkedDeletedOnDelete) {
    struct Case {
        const char* subject;
        qint64 id;
        const char* operation;
        std::optional<ContactActivityStatus> expected; // absent: no row
        const char* logLine;
    };
    // The cases run in order on one database and build on each other. The first stores `kOnCall`
    // and the third marks that row deleted; the second stores `kOnCall + 1` through an update
    // although no row existed, and the last leaves it active because its operation is unknown. Id
    // 930000 is never stored, so its delete finds no row and logs a failure.
    const Case cases[] = {
        {"oncall_group", kOnCall, "create", ContactActivityStatus::active, nullptr},
        {"oncall_note_update", kOnCall + 1, "update", ContactActivityStatus::active, nullptr},
        {"oncall_group", kOnCall, "delete", ContactActivityStatus::deleted, nullptr},
        {"oncall_group", 930000, "delete", std::nullopt,
         "Failed to fetch OnCallGroup on CN oncall-group OP delete"},
        {"oncall_group", kOnCall + 1, "rename", ContactActivityStatus::active,
         "Unrecognized operation \"rename\" on CN oncall-group."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " " + c.operation);
        // Cleared per case, so an expected line has to come from this notification.
        log.clear();
        // The id travels as a string here, while the invitation tests send a number, so the
        // handlers have to read both forms.
        notify(QString::fromLatin1(c.subject),
               Json{{"orvo_id", std::to_string(c.id)}, {"operation", c.operation}});
        const std::optional<OnCallGroupEntity> row = await(ContactsRepository::findOnCallGroup(c.id));
        // Compares presence first, which makes it valid to dereference `c.expected` whenever `row`
        // has a value.
        ASSERT_EQ(row.has_value(), c.expected.has_value());
        if (row) {
            EXPECT_EQ(row->activityStatus, *c.expected);
        }
        if (c.logLine) {
            EXPECT_TRUE(logged(QString::fromLatin1(c.logLine)));
        }
    }
    // The name appears nowhere in the notification, so it can only have come from the fetch.
    EXPECT_EQ(await(ContactsRepository::findOnCallGroup(kOnCall + 1))->name, QStringLiteral("On call 1"));
    EXPECT_TRUE(events.empty()) << "on-call notifications announce nothing";
}

// A messaging group the server refuses: 422 (access lost) on "remove" empties the stored
// members and announces the group; a server failure announces nothing.
TEST_F(ChangeNotificationHandlersTest, AMessagingGroupTheUserLostIsEmptiedAndOtherFailuresAnnounceNothing) {
    struct Case {
        const char* name;
        Json statuses;
        const char* operation;
        std::vector<std::int64_t> members;
        std::size_t announced;
    };
    // The stored group starts with Alice and one contact. A 422 on "remove" leaves no members, a
    // 422 on "update" takes out Alice alone, and a 500 leaves both. The 500 is listed three times
    // so that a repeated request is refused as well.
    const Case cases[] = {
        {"422 on remove", Json::array({422}), "remove", {}, 1},
        {"422 on update", Json::array({422}), "update", {kFirstSeeded + 1}, 1},
        {"500 three times", Json::array({500, 500, 500}), "remove", {kAlice, kFirstSeeded + 1}, 0},
    };
    // Raised before use, so the cases work on groups 960101, 960102 and 960103 and no case sees
    // the row of another.
    qint64 id = 960100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The events are counted per case, so those of the previous one have to go.
        events.clear();
        MessagingGroupEntity group;
        group.orvoId = ++id;
        group.contactType = OrvoContactType::messagingGroup;
        group.name = QStringLiteral("Ward team");
        group.members = {kAlice, kFirstSeeded + 1};
        group.isMember = true;
        group.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        await(ContactsRepository::upsertMessagingGroup(group));
        // Set after the group is stored and right before `notify`, so the handler's own request is
        // the one that meets the failure.
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/entity_failures"),
                        Json{{"statuses", c.statuses}});
        notify(QStringLiteral("multiparty"), Json{{"orvo_id", id}, {"operation", c.operation}});
        // Drops statuses that were not used up, which would otherwise be answered to a request of
        // the next case.
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/entity_failures"),
                        Json{{"statuses", Json::array()}});
        EXPECT_EQ(await(ContactsRepository::findMessagingGroup(id))->members, c.members);
        EXPECT_EQ(eventsOf<CNEventMessagingGroupUpdated>().size(), c.announced);
    }
}

// Adds a builder for upload notifications and a reader for the stored status history to the common
// fixture. `uploadStatus` encrypts `fileKey` with the user's public key, the handler decrypts it,
// and the tests compare the stored key with the original.
class UploadStatusTest : public ChangeNotificationHandlersTest {
protected:
    // A notification about upload `uuid` with status `code`; the file's extra key is
    // the file key encrypted for `keyOwner`.
    Json uploadStatus(const QString& uuid, int code, qint64 keyOwner = kAlice,
                      const char* type = "pellary") const {
        // The key is encrypted with the current user's key whatever `keyOwner` says. With another
        // owner, such as 1002, the upload is therefore turned down because of the id and not
        // because decryption fails.
        const Json file{
            {"extraKeys", Json::array({Json{{"encryptedKey", keys->encryptToBase64(fileKey).toStdString()},
                                            {"orvoId", std::to_string(keyOwner)},
                                            {"publicKeyMd5", "md5"}}})},
            {"fileName", "chart.pdf"},
            {"mime", "application/pdf"},
            {"checksum", "sum-" + uuid.toStdString()},
            {"url", "https://files.orvo.test/" + uuid.toStdString()},
            {"encryptionMethod", "1"},
            {"size", 2048},
            {"timestamp", "2026-12-01T08:00:00.000Z"}};
        // The user agent is `linux|` followed by `kDevice`, which is how the event comes to report
        // the current device. The target id is sent as the string "77" and is expected as a number
        // in the stored upload.
        return Json{{"orvo_id", kAlice},
                    {"payload",
                     {{"media_files", Json::array({file})},
                      {"upload_type", type},
                      {"upload_target", {{"pellary_orvo_id", "77"}}},
                      {"upload_uuid", uuid.toStdString()},
                      {"uploaded_by", {{"user_agent", std::string("linux|") + kDevice}}},
                      {"status", {{"code", code}, {"message", "Stored"}}}}}};
    }

    // Looks up the upload by uuid first, because the log entries refer to its local id. An unknown
    // uuid gives an empty list, so a comparison fails normally instead of dereferencing an absent
    // upload.
    std::vector<MediaFileUploadStatus> statusLog(const QString& uuid) {
        const auto upload = await(MediaFilesRepository::findMediaFileUploadByUuid(uuid));
        std::vector<MediaFileUploadStatus> statuses;
        if (upload) {
            for (const auto& entry : await(MediaFilesRepository::findAllStatusLogsByUploadId(*upload->id))) {
                statuses.push_back(entry.status);
            }
        }
        return statuses;
    }

    const QString fileKey = QStringLiteral("file-key-0123456789abcdef");
};

TEST_F(UploadStatusTest, AnUploadFromAnotherDeviceIsStoredWithItsDecryptedKeyAndLaterStatusesAreAddedOnce) {
    // No upload with this uuid is stored yet, so this first status has to create the upload as
    // well as its media file.
    notify(QStringLiteral("pellary-upload-status"), uploadStatus(QStringLiteral("up-1"), 500));
    const auto upload = await(MediaFilesRepository::findMediaFileUploadByUuid(QStringLiteral("up-1")));
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->status, MediaFileUploadStatus::temporaryPellaryError);
    EXPECT_EQ(upload->pellaryOrvoId, 77);
    const auto file = await(MediaFilesRepository::findById(upload->mediaFileId));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->key, fileKey) << "decrypted with the user's private key";
    // The file counts as uploaded even though code 500 gave the upload a temporary error: the two
    // statuses are kept separately.
    EXPECT_EQ(file->status, MediaFileStatus::uploadedToPellary);
    // One notification writes two entries, since the new upload is first logged as created and
    // then with the status received.
    EXPECT_EQ(statusLog(QStringLiteral("up-1")),
              (std::vector{MediaFileUploadStatus::created, MediaFileUploadStatus::temporaryPellaryError}));
    ASSERT_EQ(eventsOf<CNEventPellaryUploadStatus>().size(), 1u);
    EXPECT_TRUE(eventsOf<CNEventPellaryUploadStatus>()[0]->isCurrentDevice);
    // The event carries the id of the stored row, so listeners can look the upload up.
    EXPECT_EQ(eventsOf<CNEventPellaryUploadStatus>()[0]->upload.id, upload->id);

    // The same status again changes nothing; a new one is stored and logged once.
    notify(QStringLiteral("pellary-upload-status"), uploadStatus(QStringLiteral("up-1"), 500));
    EXPECT_TRUE(logged(QStringLiteral("Skip media file upload status update")));
    EXPECT_EQ(eventsOf<CNEventPellaryUploadStatus>().size(), 1u);
    notify(QStringLiteral("pellary-upload-status"), uploadStatus(QStringLiteral("up-1"), 200));
    EXPECT_EQ(await(MediaFilesRepository::findMediaFileUploadByUuid(QStringLiteral("up-1")))->status,
              MediaFileUploadStatus::finalProcessingSuccessful);
    // Three entries after three notifications: the first wrote two, the repeated 500 none and the
    // 200 one.
    EXPECT_EQ(statusLog(QStringLiteral("up-1")),
              (std::vector{MediaFileUploadStatus::created, MediaFileUploadStatus::temporaryPellaryError,
                           MediaFileUploadStatus::finalProcessingSuccessful}));
    ASSERT_EQ(eventsOf<CNEventPellaryUploadStatus>().size(), 2u);
    EXPECT_EQ(eventsOf<CNEventPellaryUploadStatus>()[1]->upload.status,
              MediaFileUploadStatus::finalProcessingSuccessful);
}

TEST_F(UploadStatusTest, UploadsThatCannotBeRecordedStoreNothing) {
    struct Case {
        const char* name;
        Json data;
        const char* logLine;
    };
    // Otherwise a complete payload, so the empty file list is the sole reason for the failure.
    Json noFiles = uploadStatus(QStringLiteral("up-4"), 200);
    noFiles["payload"]["media_files"] = Json::array();
    // The four cases fail at different points: no extra key for user 1002's upload belongs to
    // Alice, "Fax" is read as the type `none`, the third payload lacks nearly all its fields, and
    // the last has no file to record.
    const Case cases[] = {
        {"the extra key is someone else's", uploadStatus(QStringLiteral("up-2"), 200, 1002),
         "Cannot process pellary upload status because no extra key matching current user"},
        {"an unknown upload type", uploadStatus(QStringLiteral("up-3"), 200, kAlice, "Fax"),
         "Unsupported upload type: none"},
        {"an unreadable payload", Json{{"orvo_id", kAlice}, {"payload", {{"upload_type", "EMR"}}}},
         "Failed to process CN pellary-upload-status"},
        {"no media file", noFiles, "Failed to process CN pellary-upload-status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two cases expect the same line, so without clearing the log the fourth would
        // pass on the record of the third.
        log.clear();
        notify(QStringLiteral("pellary-upload-status"), c.data);
        EXPECT_TRUE(logged(QString::fromLatin1(c.logLine)));
    }
    // The unreadable payload has no uuid to look up, so three lookups cover the four cases.
    EXPECT_FALSE(await(MediaFilesRepository::findMediaFileUploadByUuid(QStringLiteral("up-2"))));
    EXPECT_FALSE(await(MediaFilesRepository::findMediaFileUploadByUuid(QStringLiteral("up-3"))));
    EXPECT_FALSE(await(MediaFilesRepository::findMediaFileUploadByUuid(QStringLiteral("up-4"))));
    // `events` is not cleared in the loop, so this covers all four cases together.
    EXPECT_TRUE(eventsOf<CNEventPellaryUploadStatus>().empty());
    EXPECT_FALSE(logged(fileKey)) << "no payload in the log";
}

} // namespace
} // namespace orvo
