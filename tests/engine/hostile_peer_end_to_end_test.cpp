// Alice's chat engine against peers that lie: raw SIP users (Bob and Rita, each a
// SipClient of their own) send what a hostile client could through the stand-in,
// live and through the catch-up. What one sender says never changes another's
// message, file, conversation or read state, nor what only the server may say.
#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "foundation/env/app_env.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/sip/sip_client.h"
#include "support/engine_test_support.h"
#include "support/stand_in_engine_test.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// A registered SIP user without an engine: sends what the test writes and keeps
// what it receives.
struct RawUser {
    std::unique_ptr<SipClient> client;
    std::vector<SipPacket> received;

    QStringList receivedMessageIds() const {
        QStringList ids;
        for (const SipPacket& packet : received) {
            if (packet.method == SipMethod::message) {
                ids.append(packet.callId);
            }
        }
        return ids;
    }
};

class HostilePeerTest : public test::StandInEngineTest {
protected:
    void startEngine() {
        ChatManagerSettings settings = test::engineSettings(test::alice(), aliceHash, service->sipsPort());
        ChatEngineDependencies dependencies;
        dependencies.contacts = contacts;
        dependencies.keys = keys;
        dependencies.catchUp = catchUp;
        dependencies.environment = test::engineEnvironment();
        await(ChatManager::initialize(settings, dependencies));
        ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, std::chrono::seconds(15)));
        ASSERT_TRUE(test::waitUntil([&] { return !catchUp->isInProgress(); }, std::chrono::seconds(20)));
    }

    RawUser& rawUser(const test::EngineAccount& account) {
        auto user = std::make_unique<RawUser>();
        RawUser* raw = user.get();
        raw->client = std::make_unique<SipClient>(
            SipServer{QStringLiteral("127.0.0.1"), service->sipsPort(), SipTransport::tls},
            SipProfile{account.id, account.password, QStringLiteral("raw-%1").arg(account.id),
                       QStringLiteral("7a1c0d2e-0000-4000-8000-00000000%1").arg(account.id),
                       QStringLiteral("linux|raw|1.0|K")},
            [](const SipError&) {}, test::engineEnvironment());
        raw->client->setOnRequest([raw](SipPacket request) -> QCoro::Task<SipStatusCode> {
            raw->received.push_back(request);
            co_return SipStatusCode::ok;
        });
        await(raw->client->connect());
        EXPECT_EQ(await(raw->client->register_({})).statusCode, 200);
        users.push_back(std::move(user));
        return *raw;
    }

    static Json
    chatData(const QString& conversation, const QString& text,
             const QString& createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)) {
        return Json{{"conversationUuid", conversation.toStdString()},
                    {"createdAt", createdAt.toStdString()},
                    {"text", text.toStdString()},
                    {"requiresAcknowledgement", false},
                    {"conversationSubject", "Ward 4"}};
    }

    // The chat envelope of `data`, encrypted for Alice.
    static QString sealed(const Json& data) {
        const Json envelope{
            {"Message", {{"Type", "u2u"}, {"Command", "extended-im"}, {"Subject", "text"}, {"Data", data}}}};
        return CryptoUtil::instance()->encryptToBase64(QString::fromStdString(envelope.dump()));
    }

    int sendChat(RawUser& from, const QString& uuid, const Json& data, SipHeaders extra = {}) {
        SipHeaders headers{{QStringLiteral("X-hash"), aliceHash},
                           {QStringLiteral("X-sendername"), QStringLiteral("Peer")}};
        for (const auto& [name, value] : extra.entries()) {
            headers.set(name, value);
        }
        return await(from.client->sendMessage(QStringLiteral("1001"), sealed(data),
                                              QStringLiteral("application/octet-stream"), uuid, headers))
            .statusCode;
    }

    void sendStatus(RawUser& from, const QString& uuid, const QString& status) {
        const SipPacket answer =
            await(from.client->sendMessage(QStringLiteral("1001"), std::nullopt, std::nullopt, uuid,
                                           SipHeaders{{QStringLiteral("X-status"), status}}));
        EXPECT_EQ(answer.statusCode, 200) << status.toStdString();
    }

    std::optional<ChatMessageEntity> find(const QString& uuid) {
        return await(ChatRepository::getMessageByUuid(uuid));
    }

    ChatMessageEntity waitForMessage(const QString& uuid) {
        EXPECT_TRUE(test::waitUntil([&] { return find(uuid).has_value(); }, std::chrono::seconds(15)))
            << uuid.toStdString();
        return find(uuid).value_or(ChatMessageEntity{});
    }

    bool waitForLog(const test::LogCapture& log, const QString& text) {
        return test::waitUntil([&] { return log.contains(text); }, std::chrono::seconds(15));
    }

    std::shared_ptr<test::EngineKeys> keys = std::make_shared<test::EngineKeys>();
    std::shared_ptr<test::EngineContacts> contacts = std::make_shared<test::EngineContacts>();
    std::shared_ptr<CatchUpCoordinator> catchUp = std::make_shared<CatchUpCoordinator>();
    std::vector<std::unique_ptr<RawUser>> users;
};

Json attachment(const QString& url, const QString& key) {
    return Json::array({Json{{"url", url.toStdString()},
                             {"key", key.toStdString()},
                             {"fileName", "scan.pdf"},
                             {"mime", "application/pdf"},
                             {"size", 2048}}});
}

TEST_F(HostilePeerTest, AFileBelongsToItsSenderAndStatusesToTheMessagesRecipients) {
    test::LogCapture log;
    startEngine();
    RawUser& bob = rawUser(test::bob());
    RawUser& rita = rawUser(test::rita());
    const QString url = QStringLiteral("https://files.orvo.test/f/ritas-scan");
    const QString key = QStringLiteral("ritas-file-key");

    // Rita's file, as if downloaded: an encrypted copy on disk.
    Json withFile = chatData(QStringLiteral("c-rita"), QStringLiteral("the scan"));
    withFile["attachments"] = attachment(url, key);
    ASSERT_EQ(sendChat(rita, QStringLiteral("rita-1"), withFile), 200);
    const ChatMessageEntity ritas = waitForMessage(QStringLiteral("rita-1"));
    ASSERT_TRUE(ritas.mediaFileId.has_value());
    const qint64 fileId = *ritas.mediaFileId;
    const MediaFileManager store(AppEnv::supportDir() + QStringLiteral("/1001"));
    QDir().mkpath(store.userEncryptedFilesPath());
    const QString onDisk = store.userEncryptedFilesPath() + QStringLiteral("/ritas-scan");
    test::writeFile(onDisk, QByteArray(2048, 'e'));
    MediaFileEntity row = *await(MediaFilesRepository::findById(fileId));
    row.encryptedFilePath = onDisk;
    await(MediaFilesRepository::updateMediaFile(row));
    auto ritasFileIntact = [&] {
        const std::optional<MediaFileEntity> now = await(MediaFilesRepository::findById(fileId));
        return now && now->status == MediaFileStatus::normal && QFile::exists(onDisk);
    };

    // Bob names her file (her key too) in two messages, then deletes one and recalls the other.
    const struct {
        QString uuid;
        QString status;
        ChatMessageStatus after;
    } cases[] = {
        {QStringLiteral("bob-del"), QStringLiteral("deleted; reason=user"), ChatMessageStatus::deleted},
        {QStringLiteral("bob-rec"), QStringLiteral("deleted; reason=recall"), ChatMessageStatus::recalled}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid.toStdString());
        Json reused = chatData(QStringLiteral("c-bob"), QStringLiteral("look"));
        reused["attachments"] = attachment(url, key);
        ASSERT_EQ(sendChat(bob, c.uuid, reused), 200);
        const ChatMessageEntity bobs = waitForMessage(c.uuid);
        // A url names one stored file: his message cannot have one of its own under it.
        EXPECT_NE(bobs.mediaFileId, std::optional<std::int64_t>(fileId));
        sendStatus(bob, c.uuid, c.status);
        ASSERT_TRUE(test::waitUntil([&] { return find(c.uuid)->status == c.after; }));
        EXPECT_TRUE(ritasFileIntact());
    }

    // Read and delivery reports on Rita's message from anyone but its recipient (Alice's
    // own devices) change nothing: Bob is not in the conversation, Rita sent it.
    for (RawUser* reporter : {&bob, &rita}) {
        log.clear();
        sendStatus(*reporter, QStringLiteral("rita-1"), QStringLiteral("opened"));
        ASSERT_TRUE(waitForLog(log, QStringLiteral("Ignoring opened of rita-1 by ")));
        EXPECT_EQ(find(QStringLiteral("rita-1"))->status, ChatMessageStatus::received);
        EXPECT_FALSE(find(QStringLiteral("rita-1"))->readRecipientCount.value_or(0) > 0);
    }

    // Her own second message with the same file shares it; deleting it keeps the file for
    // the first, and deleting the first, the last message that uses it, removes it.
    ASSERT_EQ(sendChat(rita, QStringLiteral("rita-2"), withFile), 200);
    EXPECT_EQ(waitForMessage(QStringLiteral("rita-2")).mediaFileId, fileId);
    sendStatus(rita, QStringLiteral("rita-2"), QStringLiteral("deleted; reason=user"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return find(QStringLiteral("rita-2"))->status == ChatMessageStatus::deleted; }));
    EXPECT_TRUE(ritasFileIntact());
    sendStatus(rita, QStringLiteral("rita-1"), QStringLiteral("deleted; reason=user"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return find(QStringLiteral("rita-1"))->status == ChatMessageStatus::deleted; }));
    EXPECT_FALSE(QFile::exists(onDisk));
    EXPECT_EQ(await(MediaFilesRepository::findById(fileId))->status, MediaFileStatus::deleted);
}

TEST_F(HostilePeerTest, APeerCannotMoveAConversationNorSpeakForTheServer) {
    test::LogCapture log;
    startEngine();
    RawUser& bob = rawUser(test::bob());
    RawUser& rita = rawUser(test::rita());
    ASSERT_EQ(
        sendChat(rita, QStringLiteral("rita-1"), chatData(QStringLiteral("c-rita"), QStringLiteral("hi"))),
        200);
    const ChatMessageEntity ritas = waitForMessage(QStringLiteral("rita-1"));
    auto ritasConversation = [&] {
        return *await(ChatRepository::getConversationByUuid(QStringLiteral("c-rita")));
    };
    EXPECT_EQ(ritasConversation().contactOrvoId, 1003);

    // Bob re-sends her uuid into her conversation, then a new message into it.
    ASSERT_EQ(
        sendChat(bob, QStringLiteral("rita-1"), chatData(QStringLiteral("c-rita"), QStringLiteral("forged"))),
        200);
    ASSERT_TRUE(waitForLog(log, QStringLiteral("Ignoring message rita-1 from 1002")));
    ASSERT_EQ(
        sendChat(bob, QStringLiteral("bob-in"), chatData(QStringLiteral("c-rita"), QStringLiteral("moved"))),
        200);
    ASSERT_TRUE(waitForLog(log, QStringLiteral("Ignoring message bob-in filed under 1002")));
    EXPECT_EQ(*find(QStringLiteral("rita-1")), ritas);
    EXPECT_FALSE(find(QStringLiteral("bob-in")).has_value());
    const ConversationEntity conversation = ritasConversation();
    EXPECT_EQ(conversation.contactOrvoId, 1003);
    EXPECT_EQ(conversation.contactType, OrvoContactType::user);

    // Alice's reply still goes to Rita.
    ChatManager& engine = ChatManager::instance();
    const ChatMessageEntity reply = await(
        engine.createMessage(conversation, QStringLiteral("reply"), ContactsNameOrder::firstNameLastName));
    await(engine.sendMessage(conversation, reply));
    ASSERT_TRUE(test::waitUntil([&] { return rita.receivedMessageIds().contains(reply.uuid); }));
    EXPECT_FALSE(bob.receivedMessageIds().contains(reply.uuid));

    // What only the server says, said by Bob: not read, not recalled. His clock in 2099:
    // the message is stored at the server's receive time.
    const SipHeaders serverOnly{
        {QStringLiteral("X-opened"), QStringLiteral("at=%1;").arg(QDateTime::currentSecsSinceEpoch())},
        {QStringLiteral("X-recalled"), QStringLiteral("yes")}};
    ASSERT_EQ(sendChat(bob, QStringLiteral("bob-says"),
                       chatData(QStringLiteral("c-bob"), QStringLiteral("x")), serverOnly),
              200);
    const ChatMessageEntity says = waitForMessage(QStringLiteral("bob-says"));
    EXPECT_EQ(says.status, ChatMessageStatus::received);
    EXPECT_FALSE(says.readAt.has_value());
    for (const Json& relayed : service->sipTraffic()["messages"]) {
        if (relayed["call_id"] == "bob-says") {
            EXPECT_FALSE(relayed["headers"].contains("X-opened"));
            EXPECT_FALSE(relayed["headers"].contains("X-recalled"));
        }
    }
    ASSERT_EQ(sendChat(bob, QStringLiteral("bob-2099"),
                       chatData(QStringLiteral("c-bob"), QStringLiteral("y"),
                                QStringLiteral("2099-01-01T00:00:00.000Z"))),
              200);
    const ChatMessageEntity future = waitForMessage(QStringLiteral("bob-2099"));
    ASSERT_TRUE(future.serverReceivedAt.has_value());
    EXPECT_EQ(future.createdAt.toMSecsSinceEpoch(), future.serverReceivedAt->toMSecsSinceEpoch());
    EXPECT_LT(std::abs(future.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

// The same through the catch-up, from a server whose pages never advance their marker.
TEST_F(HostilePeerTest, TheCatchUpRefusesTheSameAndEndsWhenItsMarkerRepeats) {
    test::LogCapture log;
    startEngine();
    RawUser& rita = rawUser(test::rita());
    ASSERT_EQ(
        sendChat(rita, QStringLiteral("rita-1"), chatData(QStringLiteral("c-rita"), QStringLiteral("hi"))),
        200);
    const ChatMessageEntity ritas = waitForMessage(QStringLiteral("rita-1"));
    ChatManager& engine = ChatManager::instance();
    await(engine.pauseSip());
    ASSERT_TRUE(test::waitUntil([&] { return !catchUp->isInProgress(); }, std::chrono::seconds(20)));

    // Kept for Alice while she was away: Bob's copy of Rita's uuid, his message into her
    // conversation, and one of his own.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto kept = [&](const QString& uuid, const QString& conversation, qint64 at) {
        return test::keptPacketFromBob(uuid, at, aliceHash,
                                       sealed(chatData(conversation, QStringLiteral("from bob ") + uuid)));
    };
    const Json messages = Json::array({kept(QStringLiteral("rita-1"), QStringLiteral("c-rita"), now - 3000),
                                       kept(QStringLiteral("bob-in"), QStringLiteral("c-rita"), now - 2000),
                                       kept(QStringLiteral("bob-own"), QStringLiteral("c-bob"), now - 1000)});
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
                     Json{{"user_id", 1001}, {"messages", messages}});
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                     Json{{"repeat_pages", true}});
    service->resetRequests();

    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(waitForLog(log, QStringLiteral("The catch-up marker did not advance")));
    const ChatMessageEntity own = waitForMessage(QStringLiteral("bob-own"));
    EXPECT_EQ(own.senderOrvoId, 1002);
    ASSERT_TRUE(test::waitUntil([&] { return !catchUp->isInProgress(); }, std::chrono::seconds(30)));
    EXPECT_LT(service->requestsTo(QStringLiteral("/reverse_secure_messages")).size(), 10u);

    EXPECT_EQ(*find(QStringLiteral("rita-1")), ritas);
    EXPECT_FALSE(find(QStringLiteral("bob-in")).has_value());
    EXPECT_EQ(await(ChatRepository::getConversationByUuid(QStringLiteral("c-rita")))->contactOrvoId, 1003);
}

} // namespace
} // namespace orvo
