// Two messaging sessions (users 1001 and 1002) against the local stand-in
// service over TLS on loopback: registration, an encrypted chat MESSAGE with the
// server's receive time written back to the sender's encrypted database, a
// stale key hash, and a read status turned into a NOTIFY.
#include "messaging/session/session_fixture.h"

#include "api/apis/auth_api.h"
#include "api/apis/keys_api.h"
#include "api/networking/networking.h"
#include "database/entities/conversation_entity.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "domain/device/device_info.h"
#include "foundation/crypto/crypto_error.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"

#include <QSslConfiguration>

namespace orvo {
namespace {

using test::await;

using test::kAlice;
using test::kAlicePassword;
using test::kBob;
using test::kBobPassword;

// Links the conversation row inserted in SetUp with the messages that storeOutgoing adds to it.
const QString kConversation = QStringLiteral("conv-1002");

// Keeps the raw bytes a client received.
class ReceivedBytes : public SipInterceptor {
public:
    Task<> onDataSent(QString) override { co_return; }
    Task<> onDataReceived(QByteArray bytes) override {
        // Chunks are joined in arrival order without regard to packet borders, so a test can
        // compare the positions of two packets in the stream.
        bytes_ += bytes;
        co_return;
    }
    Task<> onEvent(QString) override { co_return; }
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// Marks a sent message in the user database the way the chat engine does: the
// server's receive time and the status "sent".
class StoringChatEngine : public test::FakeChatEngine {
public:
    // The parameters are taken by value because the coroutine still reads message.uuid after its
    // first co_await.
    Task<> markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) override {
        // The double records the call in its marked list first; the tests check both that list and
        // the database row.
        co_await test::FakeChatEngine::markMessageSent(message, serverReceivedAt);
        SafeMessageChanges changes;
        changes.serverReceivedAt = toOptional(serverReceivedAt);
        changes.status = toOptional(ChatMessageStatus::sent);
        co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
    }
};

// The key cache of a test with the production refresh of the own pair.
class RefreshingKeys : public test::FakeKeys {
public:
    Task<AppUserEntity> fetchKeyPair(AppUserEntity user, QString password) override {
        // The qualified call goes past the double's version to the real implementation, which
        // fetches over the network and stores the result.
        co_return co_await OrvoSipKeys::fetchKeyPair(std::move(user), std::move(password));
    }
};

// One signed-in user's session with its neighbours as doubles.
struct Endpoint : test::SessionRecorder {
    // The doubles are shared with the session, so a test can read what they recorded while the
    // session uses them.
    std::shared_ptr<StoringChatEngine> engine = std::make_shared<StoringChatEngine>();
    std::shared_ptr<test::FakeContacts> contacts = std::make_shared<test::FakeContacts>();
    std::shared_ptr<test::FakeKeys> keys = std::make_shared<test::FakeKeys>();
    std::shared_ptr<test::FakeCatchUp> catchUp = std::make_shared<test::FakeCatchUp>();
    std::shared_ptr<ReceivedBytes> traffic = std::make_shared<ReceivedBytes>();
    std::vector<SipConnectionStatus> states;
    Subscription stateSubscription;
    // Declared last and so destroyed first among the members, while the objects its callbacks
    // write to still exist.
    std::unique_ptr<OrvoSip> session;
};

SipJsonMessage chatMessage(const QString& callId, const QString& to) {
    SipJsonMessage message;
    message.callId = callId;
    message.recipient = {to, OrvoContactType::user};
    message.type = QStringLiteral("u2u");
    message.command = QStringLiteral("extended-im");
    message.subject = QStringLiteral("text");
    // The keys are deliberately not in alphabetical order, and the text holds characters of two
    // and four UTF-8 bytes. A step that sorts keys or damages the encoding on the way changes the
    // result.
    message.data = Json::parse(R"({"uuid":"u","zeta":1,"text":"Grüße: bed 4 🩺","alpha":[true,null]})");
    // The key already exists, so the assignment replaces its value and keeps it in first place.
    message.data["uuid"] = callId.toStdString();
    message.headers = SipHeaders{{QStringLiteral("X-priority"), QStringLiteral("normal")},
                                 {QStringLiteral("X-sendername"), QStringLiteral("Alice")}};
    return message;
}

// The stand-in's record of the MESSAGE relayed with that Call-ID.
Json relayed(test::LocalService& service, const QString& callId) {
    // Held in a local because the loop runs over a reference into it. The match is returned by
    // value and outlives it.
    const Json traffic = service.sipTraffic();
    for (const Json& entry : traffic["messages"]) {
        if (entry["call_id"] == callId.toStdString()) {
            return entry;
        }
    }
    // A non-fatal failure, since a function that returns a value cannot use the ASSERT macros.
    ADD_FAILURE() << "nothing relayed for " << callId.toStdString();
    return Json::object();
}

class OrvoSipEndToEndTest : public ::testing::Test {
protected:
    // The order matters: user and connectivity first, then the service, then trust in its
    // certificate, and after that the requests that need it. The sessions are built last because
    // they take the key hashes fetched here. A failed ASSERT skips the test body, but TearDown
    // still runs.
    void SetUp() override {
        UserStoreManager::setSignedInUserId(1001);
        await(ConnectivityService::initialize(
            std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));

        service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        // The SIP sockets trust the stand-in's test authority, as a machine set up for it would.
        original = QSslConfiguration::defaultConfiguration();
        // The default configuration is process-wide, so a copy is changed and the original is kept
        // for TearDown.
        QSslConfiguration trusted = original;
        trusted.addCaCertificates(service->caCertificatePath());
        QSslConfiguration::setDefaultConfiguration(trusted);
        // The HTTP client is told to accept this certificate by its fingerprint, separately from
        // the authority added for the SIP sockets. It has to happen before the first sign-in.
        Networking::acceptCertificate(service->fingerprint(), QStringLiteral("127.0.0.1"), service->port());

        // 1002's own pair is the process-wide one (the receiver decrypts with it);
        // 1001 encrypts with the public key the keys API hands out for 1002.
        signIn(kBob, kBobPassword);
        // Goes out as 1002, because signIn has just replaced the process-wide Networking instance.
        // The same call after the next signIn returns the pair of 1001.
        const GetKeyPairResponse bobOwn = await(KeysAPI::getSessionUserKeyPair());
        // The private key arrives locked with the user's password. The result is empty when it
        // cannot be opened.
        const std::optional<QString> bobPrivate =
            CryptoUtil::privateKeyRePassword(*bobOwn.privkey, kBobPassword);
        ASSERT_TRUE(bobPrivate.has_value());
        // One CryptoUtil serves the whole process, so both sessions share the pair of 1002. That
        // suits these tests, where 1002 alone has to decrypt.
        CryptoUtil::initialize(bobOwn.pubkey, *bobPrivate);
        bobHash = bobOwn.xhash;

        signIn(kAlice, kAlicePassword);
        aliceHash = await(KeysAPI::getSessionUserKeyPair()).xhash;
        const GetKeyPairResponse bobPublic =
            await(KeysAPI::getContactKeyPair(GetContactKeyPairRequest{1002, OrvoContactType::user, {}}));
        // Both views of the key must agree; otherwise the sender would encrypt for a key the
        // receiver does not hold.
        ASSERT_EQ(bobPublic.xhash, bobHash);
        // The sender gets the public half and its hash, no private key.
        alice.keys->pairs[1002] = {std::nullopt, 1002, std::nullopt, bobPublic.pubkey, bobPublic.xhash};

        // The sender's messages live in 1001's encrypted user database.
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = kConversation;
        conversation.contactOrvoId = 1002;
        conversation.contactType = OrvoContactType::user;
        await(DatabaseService::userDatabase()->conversationDao().insert(conversation));

        // Builds the session without connecting it; start does that later, so a test can still
        // change the stored keys.
        makeSession(alice, 1001, kAlicePassword, aliceHash);
        makeSession(bob, 1002, kBobPassword, bobHash);
    }

    // The sessions go first, as they use what follows. Pending events are then run before the
    // globals are reset, and the service they talked to goes last.
    void TearDown() override {
        alice.session.reset();
        bob.session.reset();
        test::drainEvents();
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(original);
        ConnectivityService::resetForTesting();
        service.reset();
    }

    // Signs in through a client without tokens, then installs a new instance with the tokens it
    // received. The last call decides whose identity later API requests carry, which is 1001 after
    // SetUp.
    void signIn(const QString& identifier, const QString& password) {
        auto anonymous = Networking::fromBaseUrl(service->baseUrl(), std::nullopt, DeviceInfo{});
        const SignInResponse signedIn = await(AuthAPI::signIn(
            std::nullopt, std::nullopt, QString(), identifier, std::nullopt, password, QString(), anonymous));
        Networking::setInstance(Networking::fromBaseUrl(service->baseUrl(), signedIn.accessToken,
                                                        DeviceInfo{}, signedIn.refreshToken));
    }

    // The endpoint must stay where it is afterwards, because the state callback keeps a reference
    // to it.
    void makeSession(Endpoint& endpoint, qint64 userId, const QString& password, const QString& xHash) {
        // The user id completes the last group of the instance id, "0c2d3e4f" plus "1001" giving
        // its twelve digits, so the two sessions differ in it.
        endpoint.session = std::make_unique<OrvoSip>(
            SipServer{QStringLiteral("127.0.0.1"), service->sipsPort(), SipTransport::tls},
            SipProfile{userId, password, xHash,
                       QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f%1").arg(userId),
                       QStringLiteral("linux|org|1.0|K")},
            [](const SipError&) {},
            OrvoSipDependencies{endpoint.engine, endpoint.contacts, endpoint.keys, endpoint.catchUp,
                                test::sessionEnvironment()});
        // Callbacks, interceptor and state listener are attached before start, so the first 401
        // and the first "connecting" are recorded too.
        endpoint.wire(*endpoint.session);
        endpoint.session->client().setInterceptor(endpoint.traffic);
        endpoint.stateSubscription = endpoint.session->client().listenConnectionState(
            [&endpoint](const SipConnectionState& state) { endpoint.states.push_back(state.status); });
    }

    // A failed ASSERT here leaves just this helper; the calling test goes on with its own checks.
    void startBoth() {
        ASSERT_TRUE(await(alice.session->start()));
        ASSERT_TRUE(await(bob.session->start()));
        // Each session's catch-up starts from the server's reginfo NOTIFY.
        ASSERT_TRUE(
            test::waitUntil([&] { return !alice.catchUp->runs.empty() && !bob.catchUp->runs.empty(); }));
    }

    // A message of 1001 in its conversation with 1002, not yet sent.
    void storeOutgoing(const QString& uuid) {
        // The uuid must be the Call-ID of the message sent later, as the tests look the row up by
        // it. It starts as "sending" without a server time, so a successful and a failed send can
        // be told apart. The creation time of one second after the epoch cannot be mistaken for
        // the server's.
        ChatMessageEntity message;
        message.uuid = uuid;
        message.conversationUuid = kConversation;
        message.createdAt = message.deviceReceivedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
        message.senderOrvoId = 1001;
        message.text = QStringLiteral("Grüße: bed 4 🩺");
        message.type = ChatMessageType::regular;
        message.status = ChatMessageStatus::sending;
        message.priority = ChatMessagePriority::normal;
        await(ChatRepository::insertChatMessage(message));
    }

    // Declared first, so the databases exist before the other members and are removed after them.
    test::ScratchDatabases databases{1001};
    std::unique_ptr<test::LocalService> service;
    QSslConfiguration original;
    QString aliceHash;
    QString bobHash;
    Endpoint alice;
    Endpoint bob;
};

TEST_F(OrvoSipEndToEndTest, AnEncryptedChatMessageTravelsBetweenTwoRegisteredSessions) {
    startBoth();
    for (Endpoint* endpoint : {&alice, &bob}) {
        SCOPED_TRACE(endpoint->session->client().profile().userId);
        // Challenged first, then accepted.
        const QByteArray& bytes = endpoint->traffic->bytes();
        EXPECT_TRUE(bytes.startsWith("SIP/2.0 401 Unauthorized\r\n"));
        // indexOf returns -1 for a text that is missing, so these comparisons also fail when the
        // 200 or the NOTIFY did not arrive.
        const qsizetype accepted = bytes.indexOf("SIP/2.0 200 OK\r\n");
        EXPECT_GT(accepted, 0);
        EXPECT_LT(accepted, bytes.indexOf("X-Event: id=reginfo;"));
        // Exactly these two states: the 401 is answered on the same connection and causes no
        // reconnect.
        EXPECT_EQ(endpoint->states, (std::vector<SipConnectionStatus>{SipConnectionStatus::connecting,
                                                                      SipConnectionStatus::connected}));
        EXPECT_EQ(endpoint->catchUp->runs,
                  (std::vector<std::pair<QString, bool>>{{QStringLiteral("api"), true}}));
        EXPECT_FALSE(endpoint->session->catchUpParams().freshDataLoad);
    }
    const Json registrations = service->sipRegistrations();
    ASSERT_EQ(registrations.size(), 2u);
    for (const Json& registration : registrations) {
        EXPECT_EQ(registration["transport"], "TLS");
        // The hash is chosen by user id because the order of the registrations is not assumed.
        EXPECT_EQ(registration["x_hash"],
                  (registration["user_id"] == 1001 ? aliceHash : bobHash).toStdString());
    }

    // 1001 sends a chat message with a redirect that is not the server's to make.
    const QString callId = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
    // The row has to exist before sending, since marking the message as sent updates it.
    storeOutgoing(callId);
    SipJsonMessage message = chatMessage(callId, QStringLiteral("1002"));
    message.headers.set(QStringLiteral("X-redirect"), QStringLiteral("yes"));
    // 1003 is neither party. If this header were believed, the message would be filed under the
    // wrong user.
    message.headers.set(QStringLiteral("X-sender"), QStringLiteral("1003"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(await(alice.session->sendMessage(message)), 200);

    // What travelled is the envelope, keys in order, encrypted for 1002's current key.
    const QString expectedText = QStringLiteral(
        R"({"Message":{"Type":"u2u","Command":"extended-im","Subject":"text","Data":)"
        R"({"uuid":"0a1b2c3d4e5f60718293a4b5c6d7e8f9","zeta":1,"text":"Grüße: bed 4 🩺","alpha":[true,null]}}})");
    const Json entry = relayed(*service, callId);
    EXPECT_EQ(entry["headers"]["Content-Type"], "application/octet-stream");
    // X-hash names the key the body was encrypted for.
    EXPECT_EQ(entry["headers"]["X-hash"], bobHash.toStdString());
    EXPECT_FALSE(entry["headers"].contains("X-redirect"));
    EXPECT_FALSE(entry["headers"].contains("X-sender"));
    // Works here because the process-wide pair is that of 1002, the recipient.
    EXPECT_EQ(
        CryptoUtil::instance()->decryptFromBase64(QString::fromStdString(entry["body"].get<std::string>())),
        expectedText);

    // 1002 decrypted exactly that text and files it under the From user, not X-sender.
    ASSERT_EQ(bob.received.size(), 1u);
    ASSERT_TRUE(bob.failed.empty());
    const SipJsonMessage& got = bob.received[0].message;
    // A dump of the parsed payload equals the sent text, so parsing kept the key order and the
    // characters.
    EXPECT_EQ(QString::fromStdString(got.payload.dump()), expectedText);
    EXPECT_EQ(got.toContentString(), expectedText);
    EXPECT_EQ(got.callId, callId);
    ASSERT_TRUE(got.sender.has_value());
    EXPECT_EQ(got.sender->id, QStringLiteral("1001"));
    // For an incoming message the contact of the conversation is its sender.
    EXPECT_EQ(bob.received[0].recipientContact.id, QStringLiteral("1001"));
    EXPECT_FALSE(got.headers.value(QStringLiteral("X-redirect")).has_value());
    EXPECT_FALSE(got.headers.value(QStringLiteral("X-sender")).has_value());
    EXPECT_FALSE(got.headers.value(QStringLiteral("X-sendername")).has_value());

    // The 200's receive time is the stored message's server time.
    const qint64 inctime = entry["inctime"].get<qint64>();
    EXPECT_GE(inctime, before);
    // The 200 carries the time in milliseconds. The checks below follow the same number from this
    // header through the engine call into the stored row, so no step may round it.
    EXPECT_TRUE(
        alice.traffic->bytes().contains("\r\nX-inctime: at=" + QByteArray::number(inctime) + ";\r\n"));
    ASSERT_EQ(alice.engine->marked.size(), 1u);
    EXPECT_EQ(alice.engine->marked[0].second.toMSecsSinceEpoch(), inctime);
    const std::optional<ChatMessageEntity> stored = await(ChatRepository::getMessageByUuid(callId));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, ChatMessageStatus::sent);
    ASSERT_TRUE(stored->serverReceivedAt.has_value());
    EXPECT_EQ(stored->serverReceivedAt->toMSecsSinceEpoch(), inctime);

    // 1002 opens it; 1001's session parses the server's NOTIFY for the chat engine.
    const qint64 openedAt = QDateTime::currentSecsSinceEpoch();
    await(bob.session->sendStatus(callId, std::nullopt, std::nullopt, QStringLiteral("opened"),
                                  QStringLiteral("1001")));
    // Searches again on each call, because notifications arrive while waitUntil runs. The explicit
    // return type is needed since the two returns, a pointer and nullptr, would deduce different
    // types.
    const auto opened = [&]() -> const SipNotification* {
        for (const SipNotification& notification : alice.notifications) {
            if (notification.type == SipNotificationType::opened) {
                return &notification;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return opened() != nullptr; }));
    const SipNotification& notification = *opened();
    EXPECT_EQ(notification.callId, callId);
    // Names the user who opened the message, not the one who sent it.
    EXPECT_EQ(notification.orvoId, 1002);
    EXPECT_EQ(notification.processedRecipientCount, 1);
    EXPECT_EQ(notification.totalRecipientCount, 1);
    ASSERT_TRUE(notification.timestamp.has_value());
    // Both sides are whole seconds. With milliseconds, opening at 100.7 s and a timestamp cut to
    // 100 s would fail although the order is right.
    EXPECT_GE(notification.timestamp->toSecsSinceEpoch(), openedAt);
    EXPECT_TRUE(bob.notifications.empty()) << "the status reaches only its recipient";
}

TEST_F(OrvoSipEndToEndTest, AStaleKeyHashEndsAsUndecipherableAtTheSender) {
    startBoth();
    // 1001 still holds an earlier key of 1002's that 1002 no longer knows.
    const test::PemPair& earlier = test::sessionKeys().peer;
    // Replaces the current key that SetUp stored, so the session encrypts for one the receiver
    // cannot match.
    alice.keys->pairs[1002] = earlier.entity(1002);
    const QString callId = QStringLiteral("1a1b2c3d4e5f60718293a4b5c6d7e8f9");
    storeOutgoing(callId);

    // 493 is SIP's "Undecipherable". The receiver's failure comes back as the result of the send.
    EXPECT_EQ(await(alice.session->sendMessage(chatMessage(callId, QStringLiteral("1002")))), 493);

    EXPECT_EQ(relayed(*service, callId)["headers"]["X-hash"], earlier.hash().toStdString());
    EXPECT_TRUE(bob.received.empty());
    ASSERT_EQ(bob.failed.size(), 1u);
    EXPECT_EQ(bob.failed[0].type, OrvoSipPacketProcessingResultType::failedDecryption);
    const SipJsonMessage& described = bob.failed[0].message;
    EXPECT_EQ(described.callId, callId);
    // The type sits inside the encrypted body and cannot be read. Call-ID and sender come from the
    // headers and are still known.
    EXPECT_EQ(described.type, QStringLiteral("Unknown"));
    ASSERT_TRUE(described.sender.has_value());
    EXPECT_EQ(described.sender->id, QStringLiteral("1001"));
    EXPECT_EQ(bob.keys->storedLookups, 1) << "an earlier own key is looked for first";

    // Not sent: the row keeps its status and has no server time.
    EXPECT_TRUE(alice.engine->marked.empty());
    // The engine double updates the row just when it is asked to mark the message, so an untouched
    // row confirms that the failed send did not get that far.
    const std::optional<ChatMessageEntity> stored = await(ChatRepository::getMessageByUuid(callId));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, ChatMessageStatus::sending);
    EXPECT_FALSE(stored->serverReceivedAt.has_value());
}

TEST_F(OrvoSipEndToEndTest, TheOwnKeyRefreshFetchesStoresAndInstallsTheServersPair) {
    // 1001's stored record still has an earlier pair; CryptoUtil holds another one.
    const test::PemPair& earlier = test::sessionKeys().ownEarlier;
    // Three different pairs are in play: the stored record has the earlier one, CryptoUtil that of
    // 1002, and the server the current one of 1001. A hash therefore tells which source a result
    // came from.
    AppUserEntity user;
    user.orvoId = 1001;
    user.email = QStringLiteral("alice@orvo.test");
    user.publicKey = earlier.publicPem;
    user.privateKey = earlier.privatePem;
    user.xHash = earlier.hash();
    user.password = QStringLiteral("stale");
    await(AppUsersRepository::upsertAppUser(user));
    CryptoKeyProvider provider(1001, std::make_shared<RefreshingKeys>());

    // A wrong password opens nothing: the error reaches the caller, nothing changes.
    EXPECT_THROW(await(provider.keyPair(1001, OrvoContactType::user, kBobPassword, true)), CryptoError);
    // The hash is the MD5 of the public key's PEM text, so the installed pair can be compared with
    // bobHash directly.
    EXPECT_EQ(CryptoUtil::generateMd5(CryptoUtil::instance()->publicKeyPem()), bobHash);
    // The password must be proved on the fetched private key before anything is installed or
    // stored.
    EXPECT_EQ(await(AppUsersRepository::getAppUser(1001))->xHash, earlier.hash());

    // The last argument forces the fetch; without it the installed pair, here that of 1002, would
    // be returned.
    const ContactKeyPairEntity pair =
        await(provider.keyPair(1001, OrvoContactType::user, kAlicePassword, true));
    EXPECT_EQ(pair.orvoId, 1001);
    EXPECT_EQ(pair.xHash, aliceHash);
    ASSERT_TRUE(pair.publicKey && pair.privateKey);
    // Built from the returned pair alone and given no password, so the private key must come back
    // opened. The round trip shows that both halves belong together.
    const CryptoUtil opened(*pair.publicKey, *pair.privateKey);
    EXPECT_EQ(opened.decryptFromBase64(opened.encryptToBase64(QStringLiteral("ping"))),
              QStringLiteral("ping"));
    // Installed, since it differs from the held pair, and stored with the password.
    EXPECT_EQ(CryptoUtil::instance()->publicKeyPem(), *pair.publicKey);
    const std::optional<AppUserEntity> stored = await(AppUsersRepository::getAppUser(1001));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->xHash, aliceHash);
    // The working password replaces "stale" along with the keys.
    EXPECT_EQ(stored->password, kAlicePassword);

    // Without forceUpdate the own pair is the installed one, without a request.
    service->resetRequests();
    // The request record was emptied just before, so a key request found afterwards could come
    // from this call alone and not from SetUp or the forced refresh.
    EXPECT_EQ(await(provider.keyPair(1001, OrvoContactType::user, kAlicePassword)).xHash, aliceHash);
    EXPECT_TRUE(service->requestsTo(QStringLiteral("/get_key_pair")).empty());
}

} // namespace
} // namespace orvo
