// Alice's chat engine against peers that lie: raw SIP users (Bob and Rita, each a
// SipClient of their own) send what a hostile client could through the stand-in,
// live and through the catch-up. What one sender says never changes another's
// message, file, conversation or read state, nor what only the server may say.
#include "database/repositories/catch_up_packets_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "foundation/env/app_env.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/sip/sip_client.h"
#include "support/engine_test_support.h"
#include "support/spaced_check.h"
#include "support/stand_in_engine_test.h"
#include "support/test_keys.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

    // A group of Alice and Bob as her store knows it, with its key pair: the stand-in
    // relays to every id it is configured with, so it takes Rita's messages too.
    void makeGroup(qint64 id, std::vector<std::int64_t> members) {
        const test::KeptKeyPair pair = test::keptRsaPair(QStringLiteral("hostile-group-%1").arg(id));
        groupPublic = pair.publicPem;
        const QString groupPrivate = pair.privatePem;
        keys->fixed[id] = ContactKeyPairEntity{std::nullopt, id, groupPrivate, groupPublic,
                                               CryptoUtil::generateMd5(groupPublic)};
        contacts->types[id] = OrvoContactType::messagingGroup;
        service->configureSip(Json{{"groups", {{std::to_string(id), {1001, 1002, 1003}}}}});
        storeGroup(id, std::move(members));
    }

    static void storeGroup(qint64 id, std::vector<std::int64_t> members) {
        MessagingGroupEntity group;
        group.orvoId = id;
        group.name = QStringLiteral("Ward");
        group.members = std::move(members);
        group.membersCount = std::int64_t(group.members.size());
        group.isMember = true;
        group.contactType = OrvoContactType::messagingGroup;
        group.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        await(ContactsRepository::upsertMessagingGroup(group));
    }

    int sendGroupChat(RawUser& from, const QString& to, const QString& uuid, const Json& data,
                      SipHeaders extra = {}) {
        const Json envelope{
            {"Message", {{"Type", "u2u"}, {"Command", "extended-im"}, {"Subject", "text"}, {"Data", data}}}};
        const QString body = CryptoUtil::instance()->encryptToBase64WithKey(
            QString::fromStdString(envelope.dump()), groupPublic);
        SipHeaders headers{{QStringLiteral("X-hash"), CryptoUtil::generateMd5(groupPublic)},
                           {QStringLiteral("X-sendername"), QStringLiteral("Peer")}};
        for (const auto& [name, value] : extra.entries()) {
            headers.set(name, value);
        }
        return await(from.client->sendMessage(to, body, QStringLiteral("application/octet-stream"), uuid,
                                              headers))
            .statusCode;
    }

    // A packet kept for Alice's catch-up from `from` to `to` (her id, or the group's).
    Json keptFrom(qint64 from, const QString& to, const QString& uuid, const Json& data, qint64 at) {
        const Json envelope{
            {"Message", {{"Type", "u2u"}, {"Command", "extended-im"}, {"Subject", "text"}, {"Data", data}}}};
        const QString plain = QString::fromStdString(envelope.dump());
        const bool toGroup = to != QStringLiteral("1001");
        Json packet = test::keptPacketFromBob(
            uuid, at, toGroup ? CryptoUtil::generateMd5(groupPublic) : aliceHash,
            toGroup ? CryptoUtil::instance()->encryptToBase64WithKey(plain, groupPublic)
                    : CryptoUtil::instance()->encryptToBase64(plain));
        packet["from"] = std::to_string(from);
        packet["to"] = to.toStdString();
        return packet;
    }

    // Queues `packets` for Alice while she is away and waits until `marker`, one of them
    // that she keeps, is stored: the chunk that holds it has been decided whole.
    void catchUpWith(const Json& packets, const QString& marker) {
        ChatManager& engine = ChatManager::instance();
        await(engine.pauseSip());
        ASSERT_TRUE(test::waitUntil([&] { return !catchUp->isInProgress(); }, std::chrono::seconds(20)));
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
                         Json{{"user_id", 1001}, {"messages", packets}});
        ASSERT_TRUE(await(engine.resumeSip()));
        waitForMessage(marker);
        ASSERT_TRUE(test::waitUntil([&] { return !catchUp->isInProgress(); }, std::chrono::seconds(30)));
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
    QString groupPublic;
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

    // Bob names her file (her key too) in two messages, then deletes one (only the user's
    // own devices may: it stays) and recalls the other.
    const struct {
        QString uuid;
        QString status;
        ChatMessageStatus after;
    } cases[] = {
        {QStringLiteral("bob-del"), QStringLiteral("deleted; reason=user"), ChatMessageStatus::received},
        {QStringLiteral("bob-rec"), QStringLiteral("deleted; reason=recall"), ChatMessageStatus::recalled}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid.toStdString());
        Json reused = chatData(QStringLiteral("c-bob"), QStringLiteral("look"));
        reused["attachments"] = attachment(url, key);
        ASSERT_EQ(sendChat(bob, c.uuid, reused), 200);
        const ChatMessageEntity bobs = waitForMessage(c.uuid);
        // His message has a row of its own under her url, never hers.
        ASSERT_TRUE(bobs.mediaFileId.has_value());
        EXPECT_NE(*bobs.mediaFileId, fileId);
        log.clear();
        sendStatus(bob, c.uuid, c.status);
        ASSERT_TRUE(waitForLog(log, QStringLiteral("SIP-Notification: ") + c.uuid));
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

    // Her own second message with the same file shares it; recalling it keeps the file for
    // the first, and recalling the first, the last message that uses it, removes it.
    ASSERT_EQ(sendChat(rita, QStringLiteral("rita-2"), withFile), 200);
    EXPECT_EQ(waitForMessage(QStringLiteral("rita-2")).mediaFileId, fileId);
    sendStatus(rita, QStringLiteral("rita-2"), QStringLiteral("deleted; reason=recall"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return find(QStringLiteral("rita-2"))->status == ChatMessageStatus::recalled; }));
    EXPECT_TRUE(ritasFileIntact());
    sendStatus(rita, QStringLiteral("rita-1"), QStringLiteral("deleted; reason=recall"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return find(QStringLiteral("rita-1"))->status == ChatMessageStatus::recalled; }));
    EXPECT_TRUE(test::waitUntil(
        [&] { return await(MediaFilesRepository::findById(fileId))->status == MediaFileStatus::deleted; }));
    EXPECT_FALSE(QFile::exists(onDisk));
}

// A peer who names a file's url first, live or in the same catch-up chunk, with
// his own key or the genuine one, leaves the genuine message its own file: its name, type
// and key, and a row the peer's never shares. The genuine sender's own file again (the
// same message re-delivered, or a second message with it) still takes that row.
TEST_F(HostilePeerTest, APeerWhoNamesAFilesUrlFirstLeavesTheGenuineMessageItsOwnFile) {
    startEngine();
    RawUser& bob = rawUser(test::bob());
    RawUser& rita = rawUser(test::rita());
    const auto bobsAttachment = [](const QString& url, const QString& key) {
        return Json::array({Json{{"url", url.toStdString()},
                                 {"key", key.toStdString()},
                                 {"fileName", "invoice.exe"},
                                 {"mime", "application/x-msdownload"},
                                 {"thumbnail", "Ym9icw=="},
                                 {"size", 7}}});
    };
    const struct {
        const char* name;
        bool caughtUp;
        bool genuineKey; // Bob names her key too
    } cases[] = {{"live, his own key", false, false},
                 {"live, her key", false, true},
                 {"caught up in one chunk, her key", true, true}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const QString url = QStringLiteral("https://files.orvo.test/f/genuine-%1").arg(round);
        const QString key = QStringLiteral("ritas-key-%1").arg(round);
        const QString bobsUuid = QStringLiteral("bob-first-%1").arg(round);
        const QString ritasUuid = QStringLiteral("rita-genuine-%1").arg(round);
        Json bobs = chatData(QStringLiteral("c-bob"), QStringLiteral("first"));
        bobs["attachments"] = bobsAttachment(url, c.genuineKey ? key : QStringLiteral("bobs-key"));
        Json ritas = chatData(QStringLiteral("c-rita"), QStringLiteral("the scan"));
        ritas["attachments"] = attachment(url, key);
        if (c.caughtUp) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            catchUpWith(Json::array({keptFrom(1002, QStringLiteral("1001"), bobsUuid, bobs, now - 2000),
                                     keptFrom(1003, QStringLiteral("1001"), ritasUuid, ritas, now - 1000)}),
                        ritasUuid);
        } else {
            ASSERT_EQ(sendChat(bob, bobsUuid, bobs), 200);
            waitForMessage(bobsUuid);
            ASSERT_EQ(sendChat(rita, ritasUuid, ritas), 200);
        }
        const ChatMessageEntity bobsMessage = waitForMessage(bobsUuid);
        const ChatMessageEntity ritasMessage = waitForMessage(ritasUuid);
        ASSERT_TRUE(bobsMessage.mediaFileId.has_value());
        ASSERT_TRUE(ritasMessage.mediaFileId.has_value()) << "the genuine message is stored with its file";
        EXPECT_NE(*ritasMessage.mediaFileId, *bobsMessage.mediaFileId);
        const MediaFileEntity hers = *await(MediaFilesRepository::findById(*ritasMessage.mediaFileId));
        EXPECT_EQ(hers.fileName, QStringLiteral("scan.pdf"));
        EXPECT_EQ(hers.mime, QStringLiteral("application/pdf"));
        EXPECT_EQ(hers.key, key);
        EXPECT_EQ(hers.size, 2048);
        EXPECT_FALSE(hers.thumbnail.has_value());
        EXPECT_EQ(hers.url, url);
        const MediaFileEntity his = *await(MediaFilesRepository::findById(*bobsMessage.mediaFileId));
        EXPECT_EQ(his.fileName, QStringLiteral("invoice.exe"));
        EXPECT_EQ(his.mime, QStringLiteral("application/x-msdownload"));

        // Her message delivered again, then her second message with the same file: one row.
        ASSERT_EQ(sendChat(rita, ritasUuid, ritas), 200);
        const QString again = QStringLiteral("rita-again-%1").arg(round);
        ASSERT_EQ(sendChat(rita, again, ritas), 200);
        EXPECT_EQ(waitForMessage(again).mediaFileId, ritasMessage.mediaFileId);
        EXPECT_EQ(find(ritasUuid)->mediaFileId, ritasMessage.mediaFileId);
        const std::vector<MediaFileEntity> named = await(MediaFilesRepository::findMediaFilesByUrl(url));
        // Two rows under the url, each as its message made it (a chunk may take either first).
        ASSERT_EQ(named.size(), 2u);
        EXPECT_EQ(std::count(named.begin(), named.end(), his), 1);
        EXPECT_EQ(std::count(named.begin(), named.end(), hers), 1);
    }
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

// Who may post into a group's conversation, live and caught up: a member writing to the
// group, never someone outside it (as Alice's store knows the group, whatever the relay
// does), nor anyone, a member included, by a one-to-one message naming the conversation.
TEST_F(HostilePeerTest, NoOneOutsideAGroupPostsIntoItLiveOrCaughtUp) {
    test::LogCapture log;
    makeGroup(5000, {1001, 1002});
    startEngine();
    RawUser& bob = rawUser(test::bob());
    RawUser& rita = rawUser(test::rita());
    const QString group = QStringLiteral("c-group");
    ASSERT_EQ(sendGroupChat(bob, QStringLiteral("5000"), QStringLiteral("first"),
                            chatData(group, QStringLiteral("first"))),
              200);
    EXPECT_EQ(waitForMessage(QStringLiteral("first")).conversationUuid, group);
    auto groupConversation = [&] { return *await(ChatRepository::getConversationByUuid(group)); };
    ASSERT_EQ(groupConversation().contactOrvoId, 5000);
    ASSERT_EQ(groupConversation().contactType, OrvoContactType::messagingGroup);

    const struct {
        const char* name;
        qint64 from;
        const char* to;
        const char* refusal; // nullptr: kept in the group's conversation
    } cases[] = {
        {"member", 1002, "5000", nullptr},
        {"outsider", 1003, "5000", "from 1003: not a member of group 5000"},
        {"outsider-direct", 1003, "1001", "filed under 1003"},
        {"member-direct", 1002, "1001", "filed under 1002"},
    };
    for (const auto& c : cases) {
        const QString uuid = QStringLiteral("live-") + QLatin1String(c.name);
        SCOPED_TRACE(uuid.toStdString());
        RawUser& from = c.from == 1002 ? bob : rita;
        const Json data = chatData(group, QStringLiteral("to the ward"));
        const QString to = QLatin1String(c.to);
        ASSERT_EQ(to == QStringLiteral("1001") ? sendChat(from, uuid, data)
                                               : sendGroupChat(from, to, uuid, data),
                  200);
        if (!c.refusal) {
            EXPECT_EQ(waitForMessage(uuid).conversationUuid, group);
            continue;
        }
        ASSERT_TRUE(waitForLog(log, QStringLiteral("Ignoring message ") + uuid));
        EXPECT_TRUE(log.contains(QLatin1String(c.refusal)));
        EXPECT_FALSE(find(uuid).has_value());
    }

    // The same kept for the catch-up, decided in one chunk; the member's is stored last.
    Json packets = Json::array();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& c : cases) {
        packets.push_back(keptFrom(c.from, QLatin1String(c.to),
                                   QStringLiteral("kept-") + QLatin1String(c.name),
                                   chatData(group, QStringLiteral("kept")), now - 1000));
    }
    catchUpWith(packets, QStringLiteral("kept-member"));
    for (const auto& c : cases) {
        const QString uuid = QStringLiteral("kept-") + QLatin1String(c.name);
        SCOPED_TRACE(uuid.toStdString());
        const std::optional<ChatMessageEntity> kept = find(uuid);
        EXPECT_EQ(kept.has_value(), c.refusal == nullptr);
        if (kept) {
            EXPECT_EQ(kept->conversationUuid, group);
        }
    }
    EXPECT_EQ(groupConversation().contactOrvoId, 5000);

    // A member cannot make the group's conversation a broadcast of his, which would send
    // Alice's replies to him alone; a broadcast is one from its first message.
    const SipHeaders broadcast{{QStringLiteral("X-group-broadcast"), QStringLiteral("yes")}};
    ASSERT_EQ(sendGroupChat(bob, QStringLiteral("5000"), QStringLiteral("bob-takes-over"),
                            chatData(group, QStringLiteral("reply to me")), broadcast),
              200);
    EXPECT_EQ(waitForMessage(QStringLiteral("bob-takes-over")).conversationUuid, group);
    EXPECT_EQ(groupConversation().type, ConversationType::chat);
    EXPECT_FALSE(groupConversation().redirectOrvoId.has_value());
    ASSERT_EQ(sendGroupChat(bob, QStringLiteral("5000"), QStringLiteral("bob-broadcast"),
                            chatData(QStringLiteral("c-broadcast"), QStringLiteral("to all")), broadcast),
              200);
    waitForMessage(QStringLiteral("bob-broadcast"));
    const ConversationEntity made =
        *await(ChatRepository::getConversationByUuid(QStringLiteral("c-broadcast")));
    EXPECT_EQ(made.type, ConversationType::receivedBroadcast);
    EXPECT_EQ(made.redirectOrvoId, QStringLiteral("1002"));
}

// A participants-changed event moves a conversation only for a sender who is in it and
// in the new group, to an active group Alice is in; live and through the catch-up.
TEST_F(HostilePeerTest, OnlyAMemberOfBothMovesAConversationToAGroupTheUserIsIn) {
    test::LogCapture log;
    makeGroup(7774, {1001, 1002});
    storeGroup(7771, {1001, 1003});
    storeGroup(7772, {1002, 1003});
    storeGroup(7773, {1001, 1002});
    for (const qint64 id : {7771, 7772, 7773, 7777}) {
        contacts->types[id] = OrvoContactType::messagingGroup;
    }
    startEngine();
    RawUser& bob = rawUser(test::bob());
    RawUser& rita = rawUser(test::rita());
    ASSERT_EQ(sendChat(bob, QStringLiteral("bob-1"), chatData(QStringLiteral("c-bob"), QStringLiteral("hi"))),
              200);
    waitForMessage(QStringLiteral("bob-1"));
    auto contactOf = [&] {
        const ConversationEntity c = *await(ChatRepository::getConversationByUuid(QStringLiteral("c-bob")));
        return std::pair<qint64, OrvoContactType>(c.contactOrvoId, c.contactType);
    };
    auto moveTo = [](const char* before, const char* after) {
        Json data = chatData(QStringLiteral("c-bob"), QString::fromStdString(Json{
                                                          {"eventType", "participants-changed"},
                                                          {"recipient_orvo_id_before", before},
                                                          {"recipient_orvo_id_after",
                                                           after}}.dump()));
        data["type"] = "event";
        return data;
    };

    const struct {
        const char* name;
        qint64 from;
        const char* after;
        const char* refusal; // nullptr: moved
    } cases[] = {
        {"unknown-group", 1002, "7777", "the sender is not in the group"},
        {"without-bob", 1002, "7771", "the sender is not in the group"},
        {"without-alice", 1002, "7772", "the user is not in the group"},
        {"by-rita", 1003, "7773", "filed under 1003"},
        {"by-bob", 1002, "7773", nullptr},
    };
    for (const auto& c : cases) {
        const QString uuid = QStringLiteral("event-") + QLatin1String(c.name);
        SCOPED_TRACE(uuid.toStdString());
        log.clear();
        ASSERT_EQ(sendChat(c.from == 1002 ? bob : rita, uuid, moveTo("1002", c.after)), 200);
        if (!c.refusal) {
            waitForMessage(uuid);
            EXPECT_EQ(contactOf(), std::pair(qint64(7773), OrvoContactType::messagingGroup));
            continue;
        }
        ASSERT_TRUE(waitForLog(log, QLatin1String(c.refusal)));
        EXPECT_EQ(contactOf(), std::pair(qint64(1002), OrvoContactType::user));
    }

    // Caught up, addressed to the new group as a sender's client sends it: Rita's is
    // refused, Bob's moves the conversation on.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    catchUpWith(Json::array({keptFrom(1003, QStringLiteral("7774"), QStringLiteral("kept-rita"),
                                      moveTo("7773", "7774"), now - 2000),
                             keptFrom(1002, QStringLiteral("7774"), QStringLiteral("kept-bob"),
                                      moveTo("7773", "7774"), now - 1000)}),
                QStringLiteral("kept-bob"));
    EXPECT_FALSE(find(QStringLiteral("kept-rita")).has_value());
    EXPECT_EQ(contactOf(), std::pair(qint64(7774), OrvoContactType::messagingGroup));
}

// A sender takes a message back only by recalling it, which deletes the local copy of
// its file without fetching it; the creation time stays near the server's, and a text
// over the limit is refused whole with an answer the sender sees.
TEST_F(HostilePeerTest, ASenderTakesAMessageBackOnlyByRecallAndItsClockAndLengthAreBounded) {
    test::LogCapture log;
    startEngine();
    RawUser& bob = rawUser(test::bob());
    Json withFile = chatData(QStringLiteral("c-bob"), QStringLiteral("scan"));
    withFile["attachments"] =
        attachment(QStringLiteral("https://127.0.0.1:1/f/never-fetched"), QStringLiteral("bobs-key"));
    ASSERT_EQ(sendChat(bob, QStringLiteral("bob-1"), withFile), 200);
    const ChatMessageEntity bobs = waitForMessage(QStringLiteral("bob-1"));
    ASSERT_TRUE(bobs.mediaFileId.has_value());

    sendStatus(bob, QStringLiteral("bob-1"), QStringLiteral("deleted; reason=user"));
    ASSERT_TRUE(waitForLog(log, QStringLiteral("Ignoring deletion of bob-1 by 1002")));
    EXPECT_EQ(find(QStringLiteral("bob-1"))->status, ChatMessageStatus::received);
    sendStatus(bob, QStringLiteral("bob-1"), QStringLiteral("deleted; reason=recall"));
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<MediaFileEntity> file = await(MediaFilesRepository::findById(*bobs.mediaFileId));
        return file && file->status == MediaFileStatus::deleted;
    }));
    EXPECT_EQ(find(QStringLiteral("bob-1"))->status, ChatMessageStatus::recalled);
    EXPECT_FALSE(log.contains(QStringLiteral("can be downloaded")));

    // His clock in 1971: stored at the server's receive time, as a clock in the future is.
    ASSERT_EQ(sendChat(bob, QStringLiteral("bob-1971"),
                       chatData(QStringLiteral("c-bob"), QStringLiteral("old"),
                                QStringLiteral("1971-01-01T00:00:00.000Z"))),
              200);
    const ChatMessageEntity old = waitForMessage(QStringLiteral("bob-1971"));
    ASSERT_TRUE(old.serverReceivedAt.has_value());
    EXPECT_EQ(old.createdAt.toMSecsSinceEpoch(), old.serverReceivedAt->toMSecsSinceEpoch());

    // A text at the limit is kept whole; one far over it is answered 406 and not stored.
    const QString atLimit(ChatManager::kMessageSizeLimit, QLatin1Char('a'));
    ASSERT_EQ(sendChat(bob, QStringLiteral("bob-limit"), chatData(QStringLiteral("c-bob"), atLimit)), 200);
    EXPECT_EQ(waitForMessage(QStringLiteral("bob-limit")).text, atLimit);
    EXPECT_EQ(sendChat(bob, QStringLiteral("bob-huge"),
                       chatData(QStringLiteral("c-bob"), QString(700000, QLatin1Char('b')))),
              406);
    EXPECT_TRUE(log.contains(QStringLiteral("Refusing message bob-huge")));
    EXPECT_FALSE(find(QStringLiteral("bob-huge")).has_value());

    // A thumbnail is kept up to the same limit; a larger one leaves the file without a preview.
    const struct {
        const char* uuid;
        qsizetype length;
        bool kept;
    } thumbnails[] = {{"bob-thumb-limit", ChatManager::kMessageSizeLimit, true},
                      {"bob-thumb-huge", 600000, false}};
    for (const auto& t : thumbnails) {
        SCOPED_TRACE(t.uuid);
        Json data = chatData(QStringLiteral("c-bob"), QStringLiteral("picture"));
        data["attachments"] = attachment(QStringLiteral("https://127.0.0.1:1/f/") + QLatin1String(t.uuid),
                                         QStringLiteral("bobs-key"));
        data["attachments"][0]["thumbnail"] = std::string(std::size_t(t.length), 'A');
        ASSERT_EQ(sendChat(bob, QLatin1String(t.uuid), data), 200);
        const ChatMessageEntity stored = waitForMessage(QLatin1String(t.uuid));
        ASSERT_TRUE(stored.mediaFileId.has_value()) << "the file is kept either way";
        const std::optional<MediaFileEntity> file =
            await(MediaFilesRepository::findById(*stored.mediaFileId));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->thumbnail.has_value(), t.kept);
        if (t.kept) {
            EXPECT_EQ(file->thumbnail->size(), t.length);
        }
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Dropping the thumbnail of message bob-thumb-huge")));
}

// An event's text is the sender's claim: the stored line names the packet's verified
// sender as the one who made the change, and only the changes the group as the store
// keeps it confirms, live and caught up; the chat list's preview is that stored line.
TEST_F(HostilePeerTest, AnEventNamesItsVerifiedSenderAndOnlyTheChangesTheGroupConfirms) {
    makeGroup(5000, {1001, 1002, 1004});
    startEngine();
    RawUser& bob = rawUser(test::bob());
    const QString group = QStringLiteral("c-ward");
    auto event = [&](const char* originator, Json added, Json removed) {
        Json text{{"eventType", "participants-changed"}, {"recipient_orvo_id_before", "5000"},
                  {"recipient_orvo_id_after", "5000"},   {"originatorOrvoId", originator},
                  {"added", std::move(added)},           {"removed", std::move(removed)}};
        Json data = chatData(group, QString::fromStdString(text.dump()));
        data["type"] = "event";
        return data;
    };
    const struct {
        const char* name;
        const char* originator;
        Json added;
        Json removed;
        Json keptAdded; // null: no such list is stored
        Json keptRemoved;
    } cases[] = {
        // Another member named as originator; 1005 is not in the group, Alice still is.
        {"as-erin", "1006", {"1004", "1005"}, {"1001"}, {"1004"}, nullptr},
        // Alice named as originator ("You have ..."); 1003 was never in the group.
        {"as-alice", "1001", {"1003"}, {"1007"}, nullptr, {"1007"}},
        {"as-bob", "1002", {"1004"}, Json::array(), {"1004"}, nullptr},
    };
    auto check = [&](const QString& uuid, const auto& c) {
        const Json stored = Json::parse(waitForMessage(uuid).text.toStdString());
        EXPECT_EQ(stored["originatorOrvoId"], "1002");
        EXPECT_EQ(stored.value("added", Json()), c.keptAdded);
        EXPECT_EQ(stored.value("removed", Json()), c.keptRemoved);
        EXPECT_EQ(stored["recipient_orvo_id_after"], "5000");
    };
    for (const auto& c : cases) {
        const QString uuid = QStringLiteral("live-") + QLatin1String(c.name);
        SCOPED_TRACE(uuid.toStdString());
        ASSERT_EQ(sendGroupChat(bob, QStringLiteral("5000"), uuid, event(c.originator, c.added, c.removed)),
                  200);
        check(uuid, c);
    }
    const std::optional<ConversationEntity> conversation =
        await(ChatRepository::getConversationByUuid(group));
    ASSERT_TRUE(conversation.has_value());
    EXPECT_EQ(conversation->lastMessageToDisplayId, find(QStringLiteral("live-as-bob"))->id);

    Json packets = Json::array();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& c : cases) {
        packets.push_back(keptFrom(1002, QStringLiteral("5000"),
                                   QStringLiteral("kept-") + QLatin1String(c.name),
                                   event(c.originator, c.added, c.removed), now - 1000));
    }
    catchUpWith(packets, QStringLiteral("kept-as-bob"));
    for (const auto& c : cases) {
        const QString uuid = QStringLiteral("kept-") + QLatin1String(c.name);
        SCOPED_TRACE(uuid.toStdString());
        check(uuid, c);
    }
}

// Whatever the server's clock says, a message is kept, dated within the allowed skew of
// Alice's own clock, and a reply stays after what it answers; a creation time that cannot
// be read is taken as the receive time, not dropped behind a delivered answer.
TEST_F(HostilePeerTest, AServerClockOffByMinutesOrDaysNeitherDropsNorMisfilesMessages) {
    startEngine();
    RawUser& bob = rawUser(test::bob());
    ChatManager& engine = ChatManager::instance();
    const qint64 minute = 60 * 1000;
    const qint64 day = 24 * 60 * minute;
    const struct {
        const char* name;
        qint64 offsetMs;
    } servers[] = {{"10-min-slow", -10 * minute}, {"31-days-slow", -31 * day}, {"a-year-fast", 365 * day}};
    // Within the five minutes a clock may be off.
    auto nearNow = [](const std::optional<QDateTime>& at) {
        return at && std::abs(at->msecsTo(QDateTime::currentDateTimeUtc())) < 5 * 60 * 1000;
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        service->configureSip(Json{{"clock_offset_ms", server.offsetMs}});
        const QString name = QLatin1String(server.name);
        const QString conversationUuid = QStringLiteral("c-") + name;
        ASSERT_EQ(
            sendChat(bob, QStringLiteral("bob-") + name, chatData(conversationUuid, QStringLiteral("hi"))),
            200);
        const ChatMessageEntity first = waitForMessage(QStringLiteral("bob-") + name);
        EXPECT_TRUE(nearNow(first.createdAt));
        EXPECT_TRUE(nearNow(first.serverReceivedAt));

        // Alice answers; Bob (his clock three minutes slow) quotes her answer.
        const ConversationEntity conversation =
            *await(ChatRepository::getConversationByUuid(conversationUuid));
        const ChatMessageEntity mine = await(engine.createMessage(conversation, QStringLiteral("answer"),
                                                                  ContactsNameOrder::firstNameLastName));
        await(engine.sendMessage(conversation, mine));
        ASSERT_TRUE(test::waitUntil([&] { return find(mine.uuid)->serverReceivedAt.has_value(); }));
        const ChatMessageEntity sent = *find(mine.uuid);
        EXPECT_TRUE(nearNow(sent.serverReceivedAt));
        Json reply = chatData(conversationUuid, QStringLiteral("thanks"),
                              QDateTime::currentDateTimeUtc().addSecs(-180).toString(Qt::ISODateWithMs));
        reply["payload_type"] = "quoted_message";
        reply["payload"] = Json{{"uuid", mine.uuid.toStdString()}, {"text", "answer"}}.dump();
        ASSERT_EQ(sendChat(bob, QStringLiteral("reply-") + name, reply), 200);
        const ChatMessageEntity answered = waitForMessage(QStringLiteral("reply-") + name);
        ASSERT_TRUE(answered.serverReceivedAt && sent.serverReceivedAt);
        EXPECT_GT(*answered.serverReceivedAt, *sent.serverReceivedAt);
        EXPECT_GT(answered.createdAt, sent.createdAt);
        EXPECT_TRUE(nearNow(answered.serverReceivedAt));

        // No readable creation time: kept at the time it came, the server's while that is
        // within the retention before Alice's clock, else her own.
        Json undated = chatData(conversationUuid, QStringLiteral("undated"), QStringLiteral("not a date"));
        ASSERT_EQ(sendChat(bob, QStringLiteral("undated-") + name, undated), 200);
        const ChatMessageEntity kept = waitForMessage(QStringLiteral("undated-") + name);
        EXPECT_EQ(kept.createdAt, kept.serverReceivedAt.value_or(QDateTime()));
        EXPECT_EQ(nearNow(kept.createdAt), server.offsetMs != -10 * minute);
    }
    service->configureSip(Json{{"clock_offset_ms", 0}});

    // Caught up from a server 31 days slow: the sender's time of an hour ago holds.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString hourAgo =
        QDateTime::fromMSecsSinceEpoch(now - 60 * minute, Qt::UTC).toString(Qt::ISODateWithMs);
    catchUpWith(Json::array({keptFrom(1002, QStringLiteral("1001"), QStringLiteral("kept-slow"),
                                      chatData(QStringLiteral("c-kept"), QStringLiteral("k"), hourAgo),
                                      now - 31 * day)}),
                QStringLiteral("kept-slow"));
    const ChatMessageEntity caught = *find(QStringLiteral("kept-slow"));
    EXPECT_EQ(caught.createdAt.toMSecsSinceEpoch(), now - 60 * minute);
    EXPECT_EQ(caught.serverReceivedAt->toMSecsSinceEpoch(), now - 60 * minute);
}

// Every field that is stored as it came is bounded as the text is: a message with one
// over the limit is refused whole, with an answer the sender sees.
TEST_F(HostilePeerTest, AnyStoredFieldOverTheLimitIsRefusedLikeAnOverlongText) {
    test::LogCapture log;
    startEngine();
    RawUser& bob = rawUser(test::bob());
    const std::string huge(100000, 'x');
    const struct {
        const char* name;
        std::function<void(Json&)> shape;
    } cases[] = {
        {"subject", [&](Json& d) { d["conversationSubject"] = huge; }},
        {"payload",
         [&](Json& d) {
             d["payload_type"] = "contact";
             d["payload"] = huge;
         }},
        {"object-payload",
         [&](Json& d) {
             d["payload_type"] = "contact";
             d["payload"] = Json{{"name", huge}};
         }},
        {"file-name",
         [&](Json& d) {
             d["attachments"] = attachment(QStringLiteral("https://127.0.0.1:1/f/x"), QStringLiteral("k"));
             d["attachments"][0]["fileName"] = huge;
         }},
    };
    for (const auto& c : cases) {
        const QString uuid = QStringLiteral("huge-") + QLatin1String(c.name);
        SCOPED_TRACE(uuid.toStdString());
        Json data = chatData(QStringLiteral("c-huge-") + QLatin1String(c.name), QStringLiteral("x"));
        c.shape(data);
        EXPECT_EQ(sendChat(bob, uuid, data), 406);
        EXPECT_TRUE(log.contains(QStringLiteral("Refusing message ") + uuid));
        EXPECT_FALSE(find(uuid).has_value());
    }
    // At the limit the same fields are kept whole.
    Json atLimit = chatData(QStringLiteral("c-at-limit"), QStringLiteral("x"));
    atLimit["conversationSubject"] = std::string(std::size_t(ChatManager::kMessageSizeLimit), 's');
    ASSERT_EQ(sendChat(bob, QStringLiteral("at-limit"), atLimit), 200);
    waitForMessage(QStringLiteral("at-limit"));
    EXPECT_EQ(await(ChatRepository::getConversationByUuid(QStringLiteral("c-at-limit")))->subject->size(),
              ChatManager::kMessageSizeLimit);
}

// A server that never runs out of pages: the buffer of fetched packets stays within its
// bound while the batches drain it, instead of filling as fast as pages come.
TEST_F(HostilePeerTest, EndlessCatchUpPagesAreFetchedNoFurtherAheadThanTheyAreProcessed) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    await(engine.pauseSip());
    ASSERT_TRUE(test::waitUntil([&] { return !catchUp->isInProgress(); }, std::chrono::seconds(20)));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    service->control(
        QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
        Json{{"user_id", 1001},
             {"messages", Json::array({test::keptPacketFromBob(
                              QStringLiteral("flood"), now, aliceHash,
                              sealed(chatData(QStringLiteral("c-flood"), QStringLiteral("again"))))})}});
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                     Json{{"endless_pages", true}});
    service->resetRequests();
    std::int64_t most = 0;
    Subscription counting = CatchUpPacketsRepository::streamMessagePacketsCount().listen(
        [&](const std::optional<std::int64_t>& count) { most = std::max(most, count.value_or(0)); });

    // Eager, as while the user scrolls the chats: the wait is for the batches, not the pacing.
    catchUp->setEagerProcessing(CatchUpEagerProcessingRequestPurpose::chatsScroll, true);
    ASSERT_TRUE(await(engine.resumeSip()));
    // Twice the bound fetched: without it they come far faster than the batches take them.
    const std::size_t pages = 2 * CatchUpCoordinator::kMaxBufferedPackets / 200;
    EXPECT_TRUE(test::waitUntil(
        test::spacedCheck(
            [&] { return service->requestsTo(QStringLiteral("/reverse_secure_messages")).size() >= pages; },
            std::chrono::milliseconds(100)),
        std::chrono::seconds(120)));
    await(engine.pauseSip());
    counting.cancel();
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/reset"));
    EXPECT_GT(most, 0);
    EXPECT_LE(most, CatchUpCoordinator::kMaxBufferedPackets + 200);
    EXPECT_TRUE(find(QStringLiteral("flood-1")).has_value()) << "the pages are processed as they come";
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
