// The cloud-store mirror over the real user database: which accounts get a copy,
// the envelope around it and the document the store keeps. The copies are caught
// where the session would encrypt and send them.
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/store/user_store_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// Runs PellaryManager against a scratch database that each test gets anew. The fixture stores one
// contact and one conversation and gives the manager a send callback that files each
// SipJsonMessage in `sent` and answers 200. Tests add organization groups, whose cloud accounts
// decide the recipients, then push a message and read `sent`, or call the mapping functions
// directly and compare what they return. One manager may be initialized at a time, so TearDown has
// to destroy it before the next SetUp runs.
constexpr qint64 kUser = 1001;

// Only builds the group; the caller stores it. Without `account` the group has no pellaryAccount
// and so adds no recipient. `parent` carries a short and a full name, and the tests below need
// both.
OrganizationGroupEntity cloudGroup(qint64 id, const QString& name, std::optional<qint64> account,
                                   std::optional<ParentGroup> parent = std::nullopt) {
    OrganizationGroupEntity group;
    group.orvoId = id;
    group.contactType = OrvoContactType::organizationGroup;
    group.name = name;
    group.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    if (account) {
        group.pellaryAccount =
            PellaryAccount{*account, QStringLiteral("sip:cloud"), QStringLiteral("c@x"), false};
    }
    group.parentGroup = std::move(parent);
    return group;
}

class PellaryManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserStoreManager::setSignedInUserId(kUser);
        databases = std::make_unique<test::ScratchDatabases>(kUser);
        AppUserEntity user;
        user.orvoId = kUser;
        user.firstName = QStringLiteral("Ada");
        user.lastName = QStringLiteral("Byron");
        user.displayName = QStringLiteral("Ada Byron");
        user.email = QStringLiteral("ada@x");
        // The callback captures the fixture, so the manager must be gone before `sent` is;
        // TearDown sees to that. Its 200 stands for an accepted message.
        manager = PellaryManager::initialize(
            user,
            [this](SipJsonMessage message) -> QCoro::Task<int> {
                sent.push_back(std::move(message));
                co_return 200;
            },
            std::make_shared<test::EngineContacts>());

        // Bob's id is the conversation's contactOrvoId, so his stored first and last names become
        // the recipient name "Bob Stone" in the documents.
        IndividualEntity bob;
        bob.orvoId = 1002;
        bob.contactType = OrvoContactType::user;
        bob.firstName = QStringLiteral("Bob");
        bob.lastName = QStringLiteral("Stone");
        bob.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        await(ContactsRepository::upsertIndividual(bob));
        conversation.uuid = QStringLiteral("conv-1");
        conversation.subject = QStringLiteral("Ward 3");
        conversation.contactOrvoId = 1002;
        conversation.contactType = OrvoContactType::user;
        conversation.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        // Keeps the entity the repository returns, so that tests work with the conversation as
        // stored.
        conversation = await(ChatRepository::insertConversation(conversation));
    }
    void TearDown() override {
        // The manager goes before the databases it reads. InitializeTwiceFailsAndInstanceNeedsOne
        // has already called destroy by this point, so a second call with no instance must be
        // harmless.
        manager.reset();
        PellaryManager::destroy();
        databases.reset();
    }

    // Returns the inserted entity, whose id the status log rows need. The sender is the signed-in
    // user, and the status `sent` is what later gives "Waiting for Recipient" as delivery text.
    ChatMessageEntity storedMessage(const QString& uuid) {
        ChatMessageEntity message;
        message.uuid = uuid;
        message.conversationUuid = conversation.uuid;
        message.senderOrvoId = kUser;
        message.text = QStringLiteral("hello");
        message.createdAt = QDateTime::currentDateTimeUtc();
        message.deviceReceivedAt = message.createdAt;
        message.status = ChatMessageStatus::sent;
        return await(ChatRepository::insertChatMessage(message));
    }

    std::unique_ptr<test::ScratchDatabases> databases;
    std::shared_ptr<PellaryManager> manager;
    std::vector<SipJsonMessage> sent;
    ConversationEntity conversation;
};

TEST_F(PellaryManagerTest, InitializeTwiceFailsAndInstanceNeedsOne) {
    // SetUp made the first call, so this one must throw even though its arguments are empty.
    EXPECT_THROW(PellaryManager::initialize({}, {}, {}), StateError);
    PellaryManager::destroy();
    // `manager` still holds the object here, so instance() goes by the registered instance and not
    // by whether some manager is alive.
    EXPECT_THROW(PellaryManager::instance(), StateError);
}

TEST_F(PellaryManagerTest, NoActiveAccountSendsNothing) {
    // A group is stored, but without an account: the group alone must not produce a copy.
    await(ContactsRepository::upsertOrganizationGroup(
        cloudGroup(50, QStringLiteral("No cloud"), std::nullopt)));
    await(manager->pushMessageToAllPellary(conversation, storedMessage(QStringLiteral("m-1"))));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(await(PellaryManager::getPellaryList()).isEmpty());
}

TEST_F(PellaryManagerTest, OneCopyPerAccountInTheUpsertEnvelope) {
    await(ContactsRepository::upsertOrganizationGroup(
        cloudGroup(51, QStringLiteral("Nursing"), 9001,
                   ParentGroup{7, QStringLiteral("SH"), QStringLiteral("St Hilda")})));
    // Shares account 9001 with Nursing, so three groups stand for two accounts. A manager that
    // sent one copy per group would send three.
    await(ContactsRepository::upsertOrganizationGroup(cloudGroup(52, QStringLiteral("Surgery"), 9001)));
    await(ContactsRepository::upsertOrganizationGroup(cloudGroup(53, QStringLiteral("Archive"), 9002)));
    const ChatMessageEntity message = storedMessage(QStringLiteral("m-2"));

    EXPECT_EQ(await(PellaryManager::getPellaryList()), (QSet<qint64>{9001, 9002}));
    const QList<PellaryDetails> details = await(PellaryManager::getActivePellaryList());
    ASSERT_EQ(details.size(), 2);
    // Either group behind 9001 may supply its name: Nursing gives its parent's full name, St
    // Hilda, while Surgery has no parent and gives its own.
    for (const PellaryDetails& d : details) {
        // Named after the parent group when it has one with a name.
        EXPECT_TRUE(d.orvoId == 9002
                        ? d.name == QStringLiteral("Archive")
                        : (d.name == QStringLiteral("St Hilda") || d.name == QStringLiteral("Surgery")))
            << d.name.toStdString();
    }

    await(manager->pushMessageToAllPellary(conversation, message));
    ASSERT_EQ(sent.size(), 2u);
    QSet<QString> recipients;
    for (const SipJsonMessage& copy : sent) {
        recipients.insert(copy.recipient.id);
        EXPECT_EQ(copy.recipient.type, OrvoContactType::user);
        // The call id is "xsp-" plus the message uuid, so both copies of m-2 carry the same one;
        // only the recipient tells them apart.
        EXPECT_EQ(copy.callId, QStringLiteral("xsp-m-2"));
        EXPECT_EQ(copy.type, QStringLiteral("request"));
        EXPECT_EQ(copy.command, QStringLiteral("update"));
        EXPECT_EQ(copy.subject, QStringLiteral("chat-message"));
        // Built last name first from the user given to initialize, not taken from displayName,
        // which is "Ada Byron".
        EXPECT_EQ(copy.headers.value(QStringLiteral("X-sendername")), QStringLiteral("Byron, Ada"));
        EXPECT_EQ(copy.headers.value(QStringLiteral("X-offline")), QStringLiteral("yes"));
        std::vector<std::string> keys;
        for (const auto& [key, value] : copy.data.items()) {
            keys.push_back(key);
        }
        // Comparing the whole key list makes an added envelope field fail as well as a missing
        // one.
        EXPECT_EQ(keys, (std::vector<std::string>{"condition", "flags", "modifier", "requestId",
                                                  "response_required"}));
        // The condition is plain text that contains the uuid, not a nested object. Pushing the
        // same message again therefore addresses the same document.
        EXPECT_EQ(copy.data["condition"]["_id"], "ObjectId(\"m-2\")");
        EXPECT_EQ(copy.data["flags"], "upsert");
        EXPECT_TRUE(copy.data["requestId"].get<std::string>().starts_with("dsci-"));
        EXPECT_EQ(copy.data["response_required"], false);
        const Json& document = copy.data["modifier"]["$set"];
        // Ids are numbers in the entities but decimal strings in the document.
        EXPECT_EQ(document["toUserId"], "1002");
        EXPECT_EQ(document["fromUserId"], "1001");
        EXPECT_EQ(document["subject"], "Ward 3");
        EXPECT_EQ(document["recipientType"], "user");
        // Two name orders meet in one document: the recipient is first name first, the sender last
        // name first.
        EXPECT_EQ(document["toUserName"], "Bob Stone");
        EXPECT_EQ(document["fromUserName"], "Byron, Ada");
        EXPECT_EQ(document["metadata"], (Json{{"uuid", "m-2"}, {"author", "1001"}, {"version", 0}}));
        // A plain message leaves optional keys out instead of writing null or false.
        // DeliveryTextAndFlagsFollowTheMessage covers the first three when they are set.
        EXPECT_FALSE(document.contains("priority"));
        EXPECT_FALSE(document.contains("type"));
        EXPECT_FALSE(document.contains("recalled"));
        EXPECT_FALSE(document.contains("attachments"));
        EXPECT_EQ(document["deliveryStatus"], "Waiting for Recipient");
    }
    // A set, because the order of sending is left open. With the size check above it also shows
    // that no account got two copies.
    EXPECT_EQ(recipients, (QSet<QString>{QStringLiteral("9001"), QStringLiteral("9002")}));
}

TEST_F(PellaryManagerTest, StatusLogKeepsTheKnownEntriesInLogOrder) {
    const ChatMessageEntity message = storedMessage(QStringLiteral("m-3"));
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    // Five statuses are logged and four entries come back: a status without a counterpart is
    // dropped, not written as a blank entry.
    const MessageStatus logged[] = {MessageStatus::created, MessageStatus::pending, MessageStatus::sending,
                                    MessageStatus::sent, MessageStatus::read};
    int step = 0;
    for (const MessageStatus status : logged) {
        // Rows lie one second apart, from `start` to `start` + 4 s, so their order is unambiguous;
        // starting a minute back keeps them out of the future.
        await(ChatRepository::insertChatMessageStatusLog(*message.id, status, kUser, start.addSecs(step++)));
    }
    const Json entries = await(PellaryManager::chatMessageStatusLogToPellary(message));
    ASSERT_EQ(entries.size(), 4u);
    const int codes[] = {1, 202, 2, 202};
    const char* texts[] = {"Created", "Waiting for Recipient", "Sending...", "Waiting for Recipient"};
    // Seconds precision and an offset without a colon, such as +0200; a trailing Z or a fraction
    // would not match.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4}$"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i]["code"], codes[i]);
        EXPECT_EQ(entries[i]["status"], texts[i]);
        const QString text = QString::fromStdString(entries[i]["time"].get<std::string>());
        EXPECT_TRUE(time.match(text).hasMatch()) << text.toStdString();
    }
    // The first 19 characters are the date and time without the offset. They must equal the local
    // time of the first row, not its UTC time.
    EXPECT_EQ(QString::fromStdString(entries[0]["time"].get<std::string>()).left(19),
              start.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
}

TEST_F(PellaryManagerTest, DeliveryTextAndFlagsFollowTheMessage) {
    struct Case {
        ChatMessageStatus status;
        std::optional<ChatMessageAckStatus> ack;
        const char* text;
    };
    // The order of the checks matters: `recalled` wins over an acknowledgement, and `read` splits
    // on it. These texts differ from the status log's: `sending` is "Sending" here but
    // "Sending..." there, and `pending` is empty here but "Waiting for Recipient" there, so one
    // table cannot serve both.
    const Case cases[] = {
        {ChatMessageStatus::recalled, ChatMessageAckStatus::acked, "Recalled"},
        {ChatMessageStatus::read, ChatMessageAckStatus::acked, "Acknowledged"},
        {ChatMessageStatus::read, ChatMessageAckStatus::awaitingAck, "Read"},
        {ChatMessageStatus::permanentError, std::nullopt, "Permanent_error"},
        {ChatMessageStatus::temporaryError, std::nullopt, "Temporary_error"},
        {ChatMessageStatus::sending, std::nullopt, "Sending"},
        {ChatMessageStatus::delivered, std::nullopt, "Delivered"},
        {ChatMessageStatus::synced, std::nullopt, "Synced"},
        {ChatMessageStatus::failedToSendAttachment, std::nullopt, "Failed to send attachment"},
        {ChatMessageStatus::pending, std::nullopt, ""},
        {ChatMessageStatus::failedToDecrypt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Never stored, so the text must come from the status and acknowledgement alone.
        ChatMessageEntity message;
        message.status = c.status;
        message.ackStatus = c.ack;
        EXPECT_EQ(PellaryManager::chatMessageStatusToPellary(message), QString::fromLatin1(c.text))
            << toName(c.status).toStdString();
    }

    ChatMessageEntity urgent = storedMessage(QStringLiteral("m-4"));
    // Changed in memory only; the stored row stays `sent`. The document must follow the entity
    // passed in, not a fresh read of the row.
    urgent.priority = ChatMessagePriority::urgent;
    urgent.type = ChatMessageType::event;
    urgent.status = ChatMessageStatus::recalled;
    const Json document = await(manager->chatMessageToPellaryMap(conversation, urgent, QStringLiteral("A")));
    EXPECT_EQ(document["priority"], "urgent");
    EXPECT_EQ(document["type"], "event");
    EXPECT_EQ(document["recalled"], true);
    EXPECT_EQ(document["deliveryStatus"], "Recalled");
}

TEST_F(PellaryManagerTest, RecipientNamesByConversationKind) {
    // Has no cloud account: naming a recipient does not depend on one.
    await(ContactsRepository::upsertOrganizationGroup(
        cloudGroup(60, QStringLiteral("Cardiology"), std::nullopt,
                   ParentGroup{7, QStringLiteral("SH"), QStringLiteral("St Hilda")})));
    const ChatMessageEntity message = storedMessage(QStringLiteral("m-5"));

    ConversationEntity group = conversation;
    group.contactOrvoId = 60;
    group.contactType = OrvoContactType::organizationGroup;
    Json document = await(manager->chatMessageToPellaryMap(group, message, QStringLiteral("A")));
    EXPECT_EQ(document["recipientType"], "group");
    // Takes the parent's short name, "SH", whereas the account list uses its full name, "St
    // Hilda".
    EXPECT_EQ(document["toUserName"], "Group: SH - Cardiology");

    // A reply in a sent broadcast goes to the one user replied to.
    ConversationEntity broadcast = group;
    // The contact is still group 60; the conversation type together with responseToOrvoId 1002
    // turns the recipient into Bob.
    broadcast.type = ConversationType::sentBroadcast;
    ChatMessageEntity reply = message;
    reply.responseToOrvoId = 1002;
    document = await(manager->chatMessageToPellaryMap(broadcast, reply, QStringLiteral("A")));
    EXPECT_EQ(document["recipientType"], "user");
    EXPECT_EQ(document["toUserName"], "Bob Stone");

    // A recipient that is not stored fails that copy only: logged, nothing sent.
    await(ContactsRepository::upsertOrganizationGroup(cloudGroup(61, QStringLiteral("Cloud"), 9003)));
    // Account 9003 exists by now, so an empty `sent` is due to the unknown contact 4040 and not to
    // a lack of accounts. The push itself must not throw.
    ConversationEntity missing = conversation;
    missing.contactOrvoId = 4040;
    await(manager->pushMessageToAllPellary(missing, message));
    EXPECT_TRUE(sent.empty());
}

} // namespace
} // namespace orvo
