/*
 * Drives the sending side of a session against a scripted SIP server and checks what reaches the
 * wire, what the caller gets back and which logs appear. A chat message is turned into JSON text,
 * encrypted with the recipient's public key and sent as a SIP MESSAGE; the awaited result is the
 * response status, 444 on silence, or -2 when encryption cannot take place. Later tests add a user
 * database, because a 2xx answer has to update a stored message. The session has to be connected
 * before a send, and server handlers are set before the traffic they answer.
 */
#include "messaging/session/session_fixture.h"

#include "database/entities/conversation_entity.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "foundation/platform/in_memory_secure_storage.h"
#include "support/database_test_support.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;

// The X-hash here is wrong on purpose and sits between two other headers, so a test can tell a
// header replaced in place from one appended or left as it was.
SipJsonMessage chatMessage(const QString& callId, const QString& to = test::kPeerText) {
    SipJsonMessage message;
    message.callId = callId;
    message.recipient = {to, OrvoContactType::user};
    message.type = QStringLiteral("u2u");
    message.command = QStringLiteral("extended-im");
    message.subject = QStringLiteral("text");
    message.data = Json::object();
    message.data["text"] = "Bed 4 needs a review";
    message.data["priority"] = 1;
    message.headers = SipHeaders{{QStringLiteral("X-priority"), QStringLiteral("normal")},
                                 {QStringLiteral("X-hash"), QStringLiteral("stale")},
                                 {QStringLiteral("X-msgtype"), QStringLiteral("chat")}};
    return message;
}

// The text of the MESSAGE as it went over the wire.
QString wireTextOf(const QByteArray& raw, const QString& callId) {
    // The raw buffer holds the whole traffic, REGISTER included, so the search starts at the
    // Call-ID, goes back to the nearest MESSAGE request line and stops at the blank line that ends
    // the headers. The call ID must already have been received.
    const QString text = QString::fromUtf8(raw);
    const qsizetype at = text.indexOf(QStringLiteral("Call-ID: ") + callId);
    const qsizetype start = text.lastIndexOf(QStringLiteral("MESSAGE sip:"), at);
    return text.mid(start, text.indexOf(QStringLiteral("\r\n\r\n"), at) - start);
}

class OrvoSipSendTest : public test::OrvoSipFixture {};

// The keys in Data are deliberately not alphabetical: zeta stays before alpha, and 1.0 must not
// shrink to 1.
TEST(SipJsonMessageTest, EnvelopeTextKeepsItsKeyOrder) {
    SipJsonMessage message;
    message.type = QStringLiteral("u2u");
    message.command = QStringLiteral("extended-im");
    message.subject = QStringLiteral("text");
    message.data = Json::parse(R"({"zeta":1,"alpha":"a","ratio":1.0})");
    EXPECT_EQ(message.toContentString(),
              QStringLiteral(R"({"Message":{"Type":"u2u","Command":"extended-im","Subject":"text",)"
                             R"("Data":{"zeta":1,"alpha":"a","ratio":1.0}}})"));
    EXPECT_TRUE(message.isChatMessage());
    // Type and subject stay the same, so the command alone is what turns the answer to false.
    message.command = QStringLiteral("im-acknowledgement");
    EXPECT_FALSE(message.isChatMessage());

    // The conversion by itself does not encrypt: the text sits in plainBody and encryptedBody
    // stays empty.
    const SipOutgoingMessage plain = message.toSipMessage();
    EXPECT_FALSE(plain.isEncrypted());
    EXPECT_FALSE(plain.encryptedBody.has_value());
    EXPECT_EQ(plain.plainBody, message.toContentString());
    EXPECT_EQ(plain.attempt, 0);
}

TEST_F(OrvoSipSendTest, AnEncryptedMessageCarriesTheKeyHashInPlaceAndLeavesTheCallersHeadersAlone) {
    startConnected();
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& p) {
        if (p.isRequest()) {
            s.answer(p, 200, "OK");
        }
    };
    const SipJsonMessage message = chatMessage(QStringLiteral("0123456789abcdef0123456789abcdef"));
    // This copy is compared after the send, because the real key hash must go into the outgoing
    // packet and not into the caller's message.
    const SipHeaders before = message.headers;
    EXPECT_EQ(await(session->sendMessage(message)), 200);
    EXPECT_EQ(message.headers, before);

    const auto sent = server.receivedOf(SipMethod::message);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].contentType, QStringLiteral("application/octet-stream"));
    const QStringList names = sent[0].headers->names();
    // Replaced where it stood, between the caller's other headers.
    EXPECT_EQ(names.indexOf(QStringLiteral("X-hash")), names.indexOf(QStringLiteral("X-priority")) + 1);
    EXPECT_EQ(names.indexOf(QStringLiteral("X-msgtype")), names.indexOf(QStringLiteral("X-hash")) + 1);
    // The value "stale" from chatMessage has given way to the hash of the recipient's key.
    EXPECT_EQ(sent[0].headers->value(QStringLiteral("X-hash")), test::sessionKeys().peer.hash());
    // Decrypting with the peer's private key proves that the peer's public key was used, and that
    // the Base64 body holds exactly the envelope text.
    const QString decrypted = CryptoUtil::instance()->decryptFromBase64WithKey(
        sent[0].body.value_or(QString()), test::sessionKeys().peer.privatePem);
    EXPECT_EQ(decrypted, message.toContentString());

    // Without an X-hash of its own the header is appended, before the client's Contact.
    SipJsonMessage second = chatMessage(QStringLiteral("1123456789abcdef0123456789abcdef"));
    second.headers = SipHeaders{{QStringLiteral("X-priority"), QStringLiteral("urgent")}};
    EXPECT_EQ(await(session->sendMessage(second)), 200);
    // receivedOf keeps the earlier MESSAGE too, so index 1 is the second send.
    const QStringList secondNames = server.receivedOf(SipMethod::message)[1].headers->names();
    EXPECT_EQ(secondNames.indexOf(QStringLiteral("X-hash")),
              secondNames.indexOf(QStringLiteral("X-priority")) + 1);
    EXPECT_LT(secondNames.indexOf(QStringLiteral("X-hash")), secondNames.indexOf(QStringLiteral("Contact")));
    // The appended X-hash must not show up in the caller's headers, which still hold X-priority
    // alone.
    EXPECT_EQ(second.headers.size(), 1);
}

TEST_F(OrvoSipSendTest, AKeyPairFailureGivesMinusTwoAndWritesNothing) {
    startConnected();
    keys->fail = true;
    test::LogCapture logs;
    // Registration has already put bytes in this buffer, so the check compares against a snapshot
    // instead of expecting it to be empty.
    const QByteArray before = server.rawReceived;
    EXPECT_EQ(await(session->sendMessage(chatMessage(QStringLiteral("2123456789abcdef0123456789abcdef")))),
              -2);
    // Let pending socket events run first; otherwise a late write could arrive after the
    // comparison and go unnoticed.
    test::drainEvents();
    EXPECT_EQ(server.rawReceived, before);
    EXPECT_EQ(
        logs.count(QStringLiteral("Cannot retrieve key pair for 77 message 2123456789abcdef0123456789abcdef"),
                   AppLogLevel::fatal),
        1);
}

TEST_F(OrvoSipSendTest, AKeyThatCannotBeUsedGivesMinusTwoAndSendsNothing) {
    startConnected();
    const QByteArray before = server.rawReceived;
    // The key look-up succeeds in both rounds but gives an unusable public key: first none, then
    // text that is not PEM. Both must end before a byte is written, with the encryption log rather
    // than the look-up log of the previous test.
    for (const std::optional<QString>& pem :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("not a key"))}) {
        keys->pairs[77].publicKey = pem;
        // A new capture per round keeps the expected count at 1 for each key.
        test::LogCapture logs;
        EXPECT_EQ(
            await(session->sendMessage(chatMessage(QStringLiteral("3123456789abcdef0123456789abcdef")))), -2);
        test::drainEvents();
        EXPECT_EQ(server.rawReceived, before);
        EXPECT_EQ(logs.count(QStringLiteral("Cannot encrypt message 3123456789abcdef0123456789abcdef for 77"),
                             AppLogLevel::fatal),
                  1);
    }
}

TEST_F(OrvoSipSendTest, AnUnansweredMessageGives444AfterTheRequestTimeOut) {
    startConnected();
    // The server takes the packet but stays silent, so the request time-out is what ends the send.
    server.onPacket = [](test::ScriptedSipServer&, const SipPacket&) {};
    test::LogCapture logs;
    int result = 0;
    // The send runs as a separate task because the test has to move the clock while it is pending.
    // The lambda is kept in a named variable, since the coroutine uses its captures after the
    // first suspension.
    auto run = [&]() -> QCoro::Task<> {
        result =
            co_await session->sendMessage(chatMessage(QStringLiteral("3123456789abcdef0123456789abcdef")));
    };
    auto task = run();
    // The two packets are the REGISTER from startConnected and this MESSAGE. Moving the clock
    // earlier could use up the 31 s before the request is out.
    ASSERT_TRUE(server.waitForPackets(2));
    clock.advance(31s);
    // The result starts at 0, which is no outcome of this send, so a non-zero value means that the
    // task has finished.
    ASSERT_TRUE(test::waitUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 444);
    EXPECT_EQ(logs.count(QStringLiteral("Message sending failed"), AppLogLevel::warn), 1);
}

TEST_F(OrvoSipSendTest, AStatusTravelsInHeadersBeforeContactWithoutABody) {
    startConnected();
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& p) {
        if (p.isRequest()) {
            s.answer(p, 200, "OK");
        }
    };
    const QString callId = QStringLiteral("4123456789abcdef0123456789abcdef");
    await(session->sendStatus(callId, std::nullopt, QStringLiteral("ctx-9"), QStringLiteral("opened"),
                              test::kPeerText));
    const auto sent = server.receivedOf(SipMethod::message);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].toOrvoId, test::kPeerText);
    EXPECT_FALSE(sent[0].contentType.has_value());
    EXPECT_EQ(sent[0].contentLength, 0);
    const QString wire = wireTextOf(server.rawReceived, callId);
    const qsizetype status = wire.indexOf(QStringLiteral("\r\nX-status: opened\r\n"));
    const qsizetype context = wire.indexOf(QStringLiteral("\r\nX-server-context: ctx-9\r\n"));
    const qsizetype contact = wire.indexOf(QStringLiteral("\r\nContact: "));
    // indexOf gives -1 for a missing header. With status at 0 or more, the two comparisons below
    // prove the order and also that the other two headers are present.
    ASSERT_GE(status, 0);
    EXPECT_LT(status, context);
    EXPECT_LT(context, contact);
    EXPECT_FALSE(wire.contains(QStringLiteral("Content-Type")));
}

// Marking sent reads the stored chat message, so these run over a real user database.
class OrvoSipMarkSentTest : public test::OrvoSipFixture {
protected:
    // The conversation goes in first because both messages refer to its uuid. They start as
    // sending, the state a message has before the server answers.
    void SetUp() override {
        test::OrvoSipFixture::SetUp();
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = QStringLiteral("conv-77");
        conversation.contactOrvoId = test::kPeer;
        conversation.contactType = OrvoContactType::user;
        await(DatabaseService::userDatabase()->conversationDao().insert(conversation));
        // The copy is stored as well, so when it stays unmarked the reason cannot be a missing
        // row.
        for (const QString& uuid : {kStored, kCopy}) {
            ChatMessageEntity message;
            message.uuid = uuid;
            message.conversationUuid = conversation.uuid;
            message.createdAt = message.deviceReceivedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
            message.senderOrvoId = test::kMe;
            message.text = QStringLiteral("hello");
            message.type = ChatMessageType::regular;
            message.status = ChatMessageStatus::sending;
            message.priority = ChatMessagePriority::normal;
            await(ChatRepository::insertChatMessage(message));
        }
    }
    void TearDown() override { test::OrvoSipFixture::TearDown(); }

    const QString kStored = QStringLiteral("5123456789abcdef0123456789abcdef");
    const QString kCopy = QStringLiteral("xsp-5123456789abcdef0123456789ab");
    // As a member, the scratch databases exist before SetUp inserts rows and last until TearDown
    // is over.
    test::ScratchDatabases m_databases{test::kMe};
};

TEST_F(OrvoSipMarkSentTest, TheAnswerMarksTheStoredMessageSentWithTheServerTime) {
    struct Case {
        const char* name;
        QString callId;
        QString to;
        int status;
        QByteArray extra;
        bool marked;
        std::optional<qint64> serverMs; // absent: the local time
        bool warned;
    };
    // Read once and later compared exactly, so the clock must not be moved inside the loop.
    const qint64 localMs = Clock::nowMs();
    // With "at=1709632800123;" the digits become the sent time in milliseconds. A missing header
    // or "soon" falls back to local time and warns, and 202 counts as success like 200. A 480
    // marks nothing even with a time present, nor do the xsp- copy and a message to the own id.
    // The message that is not stored has no time header either, yet gives no warning.
    const std::vector<Case> cases{
        {"server time", kStored, test::kPeerText, 200, "X-inctime: at=1709632800123;\r\n", true,
         1709632800123, false},
        {"no server time", kStored, test::kPeerText, 202, {}, true, std::nullopt, true},
        {"no digits", kStored, test::kPeerText, 200, "X-inctime: soon\r\n", true, std::nullopt, true},
        {"not 2xx", kStored, test::kPeerText, 480, "X-inctime: at=1;\r\n", false, std::nullopt, false},
        {"cloud copy", kCopy, test::kPeerText, 200, "X-inctime: at=1;\r\n", false, std::nullopt, false},
        {"own copy", kStored, test::kMeText, 200, "X-inctime: at=1;\r\n", false, std::nullopt, false},
        {"not stored",
         QStringLiteral("6123456789abcdef0123456789abcdef"),
         test::kPeerText,
         200,
         {},
         false,
         std::nullopt,
         false},
    };
    keys->pairs[test::kMe] = test::sessionKeys().own.entity(test::kMe);
    startConnected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine's list grows with each marking, so it is emptied to make the size check below
        // cover one case.
        engine->marked.clear();
        server.onPacket = [&c](test::ScriptedSipServer& s, const SipPacket& p) {
            if (p.isRequest()) {
                s.answer(p, c.status, "Answer", c.extra);
            }
        };
        test::LogCapture logs;
        // The caller gets the server's status unchanged, whether or not the message is marked.
        EXPECT_EQ(await(session->sendMessage(chatMessage(c.callId, c.to))), c.status);
        ASSERT_EQ(engine->marked.size(), c.marked ? 1u : 0u);
        if (c.marked) {
            EXPECT_EQ(engine->marked[0].first, c.callId);
            EXPECT_EQ(engine->marked[0].second.toMSecsSinceEpoch(), c.serverMs.value_or(localMs));
        }
        EXPECT_EQ(
            logs.count(QStringLiteral("Response does not contain server timestamp or parsing have failed - "),
                       AppLogLevel::warn),
            c.warned ? 1 : 0);
    }
}

// The steps build on one another: the look-up count carries over, the stored user changes what
// forceUpdate returns, and CryptoUtil is removed last because the steps before it need it.
TEST_F(OrvoSipMarkSentTest, TheOwnKeyPairComesFromCryptoUtilOrTheRefreshedUserRecord) {
    const auto& k = test::sessionKeys();
    makeSession();
    CryptoKeyProvider& provider = session->keyProvider();

    // Another contact: the key cache.
    EXPECT_EQ(await(provider.keyPair(test::kPeer, OrvoContactType::user, QStringLiteral("pw"))).xHash,
              k.peer.hash());

    // The own id: the pair CryptoUtil holds, hashed.
    ContactKeyPairEntity own =
        await(provider.keyPair(test::kMe, OrvoContactType::user, QStringLiteral("pw")));
    EXPECT_EQ(own.orvoId, test::kMe);
    EXPECT_EQ(own.publicKey, k.own.publicPem);
    EXPECT_EQ(own.xHash, k.own.hash());
    // Still 1 from the peer's look-up above, so asking for the own id did not go to the contact
    // keys.
    EXPECT_EQ(keys->contactLookups, 1);

    // forceUpdate without a stored user record: still CryptoUtil's pair.
    own = await(provider.keyPair(test::kMe, OrvoContactType::user, QStringLiteral("pw"), true));
    EXPECT_EQ(own.xHash, k.own.hash());

    // forceUpdate with a stored user: the refreshed record's keys.
    AppUserEntity user;
    user.orvoId = test::kMe;
    user.email = QStringLiteral("me@orvo.test");
    // The earlier pair differs from the one CryptoUtil holds, so the hash in the result shows
    // which source was used.
    user.publicKey = k.ownEarlier.publicPem;
    user.privateKey = k.ownEarlier.privatePem;
    user.xHash = k.ownEarlier.hash();
    await(AppUsersRepository::upsertAppUser(user));
    own = await(provider.keyPair(test::kMe, OrvoContactType::user, QStringLiteral("pw"), true));
    EXPECT_EQ(own.xHash, k.ownEarlier.hash());
    EXPECT_EQ(own.privateKey, k.ownEarlier.privatePem);

    // Without an installed CryptoUtil the own pair cannot be built.
    CryptoUtil::reset();
    // await passes on the exception thrown in the coroutine. ADD_FAILURE covers the case where
    // nothing is thrown, and the catch allows the message text to be checked.
    try {
        await(provider.keyPair(test::kMe, OrvoContactType::user, QStringLiteral("pw")));
        ADD_FAILURE() << "no error";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Call Crypto.initialize before using instance."));
    }
}

} // namespace
} // namespace orvo
