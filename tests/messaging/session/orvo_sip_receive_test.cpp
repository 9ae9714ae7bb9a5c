/*
 * Runs SIP MESSAGE requests through a connected session and checks what comes out on three sides:
 * the answer to the sender, the callback to the chat engine, and the log. A request is built with
 * chosen headers and a body encrypted under a chosen key, then delivered by the fixture's server.
 * Usable messages are recorded in `received`, with the contact to file them under, and failures in
 * `failed`, with a reason. Fake key and contact stores supply the lookups, can be told to fail,
 * and record how they were asked. Message text must stay out of the log throughout.
 */
#include "messaging/session/session_fixture.h"

namespace orvo {
namespace {

using test::await;

const QByteArray kOctet = "application/octet-stream";

// The defaults describe a chat text; a server notification overrides all three strings. Type,
// Command, Subject and Data sit inside "Message", and a body lacking that shape is not accepted as
// an envelope.
QByteArray envelope(const Json& data, const char* type = "u2u", const char* command = "extended-im",
                    const char* subject = "text") {
    Json message = Json::object();
    message["Type"] = type;
    message["Command"] = command;
    message["Subject"] = subject;
    message["Data"] = data;
    Json body = Json::object();
    body["Message"] = message;
    return QByteArray::fromStdString(body.dump());
}

// The pair chosen here decides the outcome: `own` is the client's current key, `ownEarlier` a
// former one, and `peer` one it cannot decrypt with unless a test registers it, as the group case
// does.
QByteArray encryptFor(const test::PemPair& pair, const QByteArray& plain) {
    return CryptoUtil::instance()->encryptToBase64WithKey(QString::fromUtf8(plain), pair.publicPem).toUtf8();
}

class OrvoSipReceiveTest : public test::OrvoSipFixture {
protected:
    // The base class has to set up first, as startConnected() works on what it prepares. Tests in
    // this class therefore begin with a live connection.
    void SetUp() override {
        test::OrvoSipFixture::SetUp();
        startConnected();
    }
    // Sends one request and returns the answer to it. `extra` holds whole header lines with their
    // CRLF; an empty `contentType` optional is passed on to the request builder as it is.
    SipPacket deliverMessage(const QString& callId, const QString& from, const QString& to,
                             const QByteArray& extra, const std::optional<QByteArray>& contentType,
                             const QByteArray& body) {
        return deliver(request("MESSAGE", callId, from, to, extra, contentType, body), callId);
    }
    // Looks at one record at a time, so a text split over two records would not be found.
    bool logMentions(const test::LogCapture& logs, const QString& text) const {
        for (const QString& record : logs.records()) {
            if (record.contains(text)) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(OrvoSipReceiveTest, AMessageForAnEarlierOwnKeyDecryptsWithItAndItsBodyStaysOutOfTheLog) {
    const auto& k = test::sessionKeys();
    Json data = Json::object();
    data["text"] = "Patient in 12 is allergic to penicillin";
    // Encrypted to the former key while X-hash names that same key; the session uses the header to
    // pick the pair instead of trying its current one.
    const QByteArray body = encryptFor(k.ownEarlier, envelope(data));
    test::LogCapture logs;
    const QString callId = QStringLiteral("aa000000000000000000000000000001");
    const SipPacket answer = deliverMessage(callId, test::kPeerText, test::kMeText,
                                            "X-hash: " + k.ownEarlier.hash().toUtf8() + "\r\n", kOctet, body);
    EXPECT_EQ(answer.statusCode, 200);
    ASSERT_EQ(received.size(), 1u);
    const SipJsonMessage& message = received[0].message;
    EXPECT_EQ(message.callId, callId);
    EXPECT_EQ(message.data, data);
    // `payload` keeps the whole parsed body, including the outer "Message", whereas `data` is just
    // its Data part.
    EXPECT_EQ(message.payload, Json::parse(envelope(data).toStdString()));
    EXPECT_EQ(message.sender, (BaseOrvoContact{test::kPeerText, OrvoContactType::user}));
    EXPECT_EQ(message.recipient, (BaseOrvoContact{test::kMeText, OrvoContactType::user}));
    // For an incoming one-to-one message the conversation partner is the sender, so that is the
    // contact to file it under, not the recipient.
    EXPECT_EQ(received[0].recipientContact, *message.sender);
    // Exact equality works only while the clock does not advance between receipt and this line.
    EXPECT_EQ(message.receivedAt, Clock::now());
    // The log may name a key by its hash; the message text and the private key must not appear, as
    // the next checks require.
    EXPECT_EQ(logs.count(QStringLiteral("Using old key ") + k.ownEarlier.hash(), AppLogLevel::info), 1);
    EXPECT_FALSE(logMentions(logs, QStringLiteral("penicillin")));
    EXPECT_FALSE(logMentions(logs, QStringLiteral("PRIVATE KEY")));
    // An encrypted message resolves its sender without deleted or failed contacts.
    ASSERT_EQ(contacts->lookups.size(), 1u);
    // One lookup, by the numeric form of the sender's id.
    EXPECT_EQ(contacts->lookups[0].id, test::kPeer);
    EXPECT_FALSE(contacts->lookups[0].enableDeleted);
    EXPECT_FALSE(contacts->lookups[0].enableFailed);
    EXPECT_TRUE(contacts->lookups[0].loadIfDeletedOrFailed);
}

// Bodies decrypt side by side on workers; the engine still gets the messages in the
// order they arrived, a long body's (many RSA blocks) before the short one behind it.
TEST_F(OrvoSipReceiveTest, MessagesReachTheEngineInArrivalOrderWhateverTheirDecryptionTakes) {
    // Under a 2048-bit key a PKCS#1 v1.5 block carries 245 bytes, so the 12000 characters need
    // about fifty blocks, while the short envelope fits in one. The second message could thus
    // easily finish first.
    const auto& k = test::sessionKeys();
    Json longData = Json::object();
    longData["text"] = std::string(12000, 'x');
    Json shortData = Json::object();
    shortData["text"] = "short";
    const QString first = QStringLiteral("aa000000000000000000000000000101");
    const QString second = QStringLiteral("aa000000000000000000000000000102");
    // Both requests go out in one write. Delivering them one by one would wait for the first
    // answer, and the two decryptions would not overlap.
    server.send(request("MESSAGE", first, test::kPeerText, test::kMeText, "", kOctet,
                        encryptFor(k.own, envelope(longData))) +
                request("MESSAGE", second, test::kPeerText, test::kMeText, "", kOctet,
                        encryptFor(k.own, envelope(shortData))));
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].message.callId, first);
    EXPECT_EQ(received[1].message.callId, second);
}

// A read time and a recall are the server's word in a catch-up reply; on a MESSAGE
// that arrives live they could only be its sender's, so they never reach the engine.
TEST_F(OrvoSipReceiveTest, ALiveMessageLosesTheReadAndRecallHeadersOnlyTheServerMaySet) {
    const auto& k = test::sessionKeys();
    Json data = Json::object();
    data["text"] = "hello";
    const QString callId = QStringLiteral("ab000000000000000000000000000001");
    test::LogCapture logs;
    // The header names are deliberately written in different case. X-server-context is there as a
    // control: it has to survive, which shows that the session removes particular headers and not
    // the lot.
    const SipPacket answer =
        deliverMessage(callId, test::kPeerText, test::kMeText,
                       "X-hash: " + k.own.hash().toUtf8() +
                           "\r\nx-opened: at=1700000000;\r\nX-recalled: yes\r\nX-server-context: ctx-9\r\n",
                       kOctet, encryptFor(k.own, envelope(data)));
    EXPECT_EQ(answer.statusCode, 200);
    // The message itself is still accepted; losing the two headers does not make it a failure.
    ASSERT_EQ(received.size(), 1u);
    const SipHeaders& headers = received[0].message.headers;
    EXPECT_FALSE(headers.contains(QStringLiteral("x-opened")));
    EXPECT_FALSE(headers.contains(QStringLiteral("X-recalled")));
    EXPECT_EQ(headers.value(QStringLiteral("X-server-context")), QStringLiteral("ctx-9"));
    EXPECT_TRUE(logMentions(logs, QStringLiteral("Dropping header X-recalled of live MESSAGE ") + callId));
}

TEST_F(OrvoSipReceiveTest, AnUnknownKeyHashIsAFailedDecryptionWithThePacketAsPayload) {
    const auto& k = test::sessionKeys();
    test::LogCapture logs;
    const QString callId = QStringLiteral("aa000000000000000000000000000002");
    // The body is encrypted to the client's current key and could be decrypted. The unknown hash
    // in X-hash alone makes it a failure.
    const QByteArray body = encryptFor(k.own, envelope(Json::object()));
    const SipPacket answer =
        deliverMessage(callId, test::kPeerText, test::kMeText, "X-hash: 0000feed\r\n", kOctet, body);
    EXPECT_EQ(answer.statusCode, 493); // the chat engine's answer
    EXPECT_TRUE(received.empty());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].type, OrvoSipPacketProcessingResultType::failedDecryption);
    const SipJsonMessage& description = failed[0].message;
    // Type, command and subject are inside the ciphertext, so they can't be known here and are
    // filled with a fixed word.
    EXPECT_EQ(description.type, QStringLiteral("Unknown"));
    EXPECT_EQ(description.command, QStringLiteral("Unknown"));
    EXPECT_EQ(description.subject, QStringLiteral("Unknown"));
    ASSERT_TRUE(description.payload.is_string());
    // The payload is the packet as JSON text. Reading it back yields the same Call-ID and the
    // untouched ciphertext, so the failed message is kept complete.
    const SipPacket stored =
        SipPacket::fromJson(QString::fromStdString(description.payload.get<std::string>()));
    EXPECT_EQ(stored.callId, callId);
    EXPECT_EQ(stored.body, QString::fromUtf8(body));
    EXPECT_EQ(description.headers.value(QStringLiteral("X-hash")), QStringLiteral("0000feed"));
    // The line gives both hashes, which is enough to see which key the sender used without showing
    // any key.
    EXPECT_EQ(logs.count(QStringLiteral("because local public key ") + k.own.hash() +
                             QStringLiteral(" doesn't match the used one \"0000feed\""),
                         AppLogLevel::fatal),
              1);
}

TEST_F(OrvoSipReceiveTest, FailuresBeforeTheEnvelopeReachTheChatEngineAsFailedProcessing) {
    const auto& k = test::sessionKeys();
    struct Case {
        const char* name;
        QByteArray body;
        std::function<void()> arrange;
        int answer;
        OrvoSipPacketProcessingResultType type;
    };
    // The answer separates two kinds of failure. 493 goes out when the body can't be decrypted or
    // the sender can't be resolved; 200 when decryption worked but the text is no envelope,
    // although that is filed as failedDecryption too. `{"Type":7}` is valid JSON and fails because
    // Type is not a string. The cases share a session and a sender, and three of them expect 493;
    // further ones may run into the limit of five undecipherable answers per sender and hour.
    const std::vector<Case> cases{
        {"key pair lookup fails", encryptFor(k.peer, envelope(Json::object())), [this] { keys->fail = true; },
         493, OrvoSipPacketProcessingResultType::failedDecryption},
        {"ciphertext of another key", encryptFor(k.peer, envelope(Json::object())), [] {}, 493,
         OrvoSipPacketProcessingResultType::failedDecryption},
        // Decrypts, but holds no envelope: filed as failed, answered as an unreadable body always was.
        {"decrypted text is no envelope", encryptFor(k.own, "Secret ward notes: not JSON"), [] {}, 200,
         OrvoSipPacketProcessingResultType::failedDecryption},
        {"decrypted JSON is no envelope", encryptFor(k.own, R"({"Message":{"Type":7,"Secret":"ward"}})"),
         [] {}, 200, OrvoSipPacketProcessingResultType::failedDecryption},
        {"sender cannot be resolved", encryptFor(k.own, envelope(Json::object())),
         [this] { contacts->failing.push_back(test::kPeer); }, 493,
         OrvoSipPacketProcessingResultType::failedContact},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `arrange` changes the shared fakes, so they are put back first; otherwise the failing
        // key lookup of the first case would mask the reasons of the later ones.
        keys->fail = false;
        contacts->failing.clear();
        failed.clear();
        c.arrange();
        test::LogCapture logs;
        const QString callId =
            QStringLiteral("bb0000000000000000000000000000%1").arg(++index, 2, 10, QLatin1Char('0'));
        const SipPacket answer = deliverMessage(callId, test::kPeerText, test::kMeText, {}, kOctet, c.body);
        EXPECT_EQ(answer.statusCode, c.answer);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].type, c.type);
        EXPECT_EQ(failed[0].message.callId, callId);
        // The two bodies without an envelope contain these words, so a parse error that quoted its
        // input would be caught here.
        EXPECT_FALSE(logMentions(logs, QStringLiteral("Secret")));
        EXPECT_FALSE(logMentions(logs, QStringLiteral("ward")));
    }
    // `received` is not cleared in the loop, so this covers all cases at once. `failed` is, so its
    // entry below comes from the last case, which has to remain the one with the unresolved
    // sender.
    EXPECT_TRUE(received.empty());
    // The unresolved sender is described by its id with an unknown kind.
    EXPECT_EQ(failed[0].message.sender, (BaseOrvoContact{test::kPeerText, OrvoContactType::unknown}));
}

TEST_F(OrvoSipReceiveTest, PlainAndEmptyMessages) {
    // text/plain: no key lookup, no decryption; deleted and failed contacts allowed.
    Json data = Json::object();
    // The name in `data` does not matter to routing; what makes this a notification is the type,
    // command and subject passed to envelope() below.
    data["subject"] = "contacts";
    const QString plainId = QStringLiteral("cc000000000000000000000000000001");
    EXPECT_EQ(deliverMessage(plainId, QStringLiteral("notifier"), test::kMeText, {}, "text/plain",
                             envelope(data, "server", "change-notification", "cn"))
                  .statusCode,
              200);
    EXPECT_EQ(keys->contactLookups, 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message.sender,
              (BaseOrvoContact{QStringLiteral("notifier"), OrvoContactType::user}));
    EXPECT_EQ(received[0].message.command, QStringLiteral("change-notification"));
    EXPECT_EQ(received[0].recipientContact, received[0].message.recipient); // not a chat message
    // The server's own name is not a numeric contact id, and its sender is filled in without
    // asking the contact store.
    EXPECT_TRUE(contacts->lookups.empty());

    // A plain body that is not an envelope: answered 200, no callback, its text kept out of the log.
    test::LogCapture logs;
    // Broken JSON in plain text is dropped with a 200. This differs from an encrypted body without
    // an envelope, which reaches the failure callback.
    EXPECT_EQ(deliverMessage(QStringLiteral("cc000000000000000000000000000003"), QStringLiteral("notifier"),
                             test::kMeText, {}, "text/plain", "{\"Message\": unquoted ward list")
                  .statusCode,
              200);
    // Still the one message from the start of the test.
    EXPECT_EQ(received.size(), 1u);
    EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(logMentions(logs, QStringLiteral("ward list")));

    // Content-Length 0: answered 200, no callback.
    const QString emptyId = QStringLiteral("cc000000000000000000000000000002");
    // The content type announces ciphertext, but with no body there is nothing to decrypt, and the
    // key store is not asked.
    EXPECT_EQ(deliverMessage(emptyId, test::kPeerText, test::kMeText, {}, kOctet, {}).statusCode, 200);
    EXPECT_EQ(received.size(), 1u);
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(keys->contactLookups, 0);
}

TEST_F(OrvoSipReceiveTest, TheSenderAndTheContactToFileUnder) {
    const auto& k = test::sessionKeys();
    Json toPartner = Json::object();
    // A number here, while contacts carry their ids as text: 555 comes out as "555".
    toPartner["toUserId"] = 555;
    toPartner["recipientType"] = "user";
    struct Case {
        const char* name;
        QString from;
        QString to;
        QByteArray extra;
        Json data;
        BaseOrvoContact sender;
        BaseOrvoContact filedUnder;
    };
    // Gives the group its kind; the group case below expects this kind in the contact it is filed
    // under.
    contacts->known[900] = {QStringLiteral("900"), OrvoContactType::organizationGroup};
    // A message from the own id comes from another device of the same user, so the sender says
    // nothing about the conversation. The partner is then taken from toUserId in the data or from
    // the header. The header carries an id but no kind, hence `unknown` for 556. With neither, the
    // message is filed under the own contact.
    const std::vector<Case> cases{
        {"redirected: attributed to X-sender",
         QStringLiteral("42"),
         test::kMeText,
         "X-redirect: yes\r\nX-sender: 314\r\nX-sendername: Dr Who\r\n",
         Json::object(),
         {QStringLiteral("314"), OrvoContactType::user},
         {QStringLiteral("314"), OrvoContactType::user}},
        {"own other device: filed under toUserId",
         test::kMeText,
         test::kMeText,
         {},
         toPartner,
         {test::kMeText, OrvoContactType::user},
         {QStringLiteral("555"), OrvoContactType::user}},
        {"own other device: filed under the header",
         test::kMeText,
         test::kMeText,
         "X-conversation-contact-orvo-id: 556\r\n",
         Json::object(),
         {test::kMeText, OrvoContactType::user},
         {QStringLiteral("556"), OrvoContactType::unknown}},
        {"own other device without a partner: the sender",
         test::kMeText,
         test::kMeText,
         {},
         Json::object(),
         {test::kMeText, OrvoContactType::user},
         {test::kMeText, OrvoContactType::user}},
        {"group message: the group",
         test::kPeerText,
         QStringLiteral("900"),
         "X-groupmessage: yes\r\n",
         Json::object(),
         {test::kPeerText, OrvoContactType::user},
         {QStringLiteral("900"), OrvoContactType::organizationGroup}},
    };
    // Registers the peer's pair as the key of group 900, so that the session can decrypt what is
    // encrypted to it.
    keys->pairs[900] = k.peer.entity(900);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        contacts->lookups.clear();
        // The key follows the recipient: messages to the own id use the own key, the one to 900
        // the key registered for the group.
        const test::PemPair& key = c.to == test::kMeText ? k.own : k.peer;
        const QString callId =
            QStringLiteral("dd0000000000000000000000000000%1").arg(++index, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(deliverMessage(callId, c.from, c.to, c.extra, kOctet, encryptFor(key, envelope(c.data)))
                      .statusCode,
                  200);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].message.sender, c.sender);
        EXPECT_EQ(received[0].recipientContact, c.filedUnder);
    }
    // The redirected sender was looked up with its name hint; the partner without deleted/failed loading.
    contacts->lookups.clear();
    // Sends the toUserId case once more on its own, so that the lookups recorded afterwards stem
    // from this message alone.
    received.clear();
    deliverMessage(QStringLiteral("dd000000000000000000000000000099"), test::kMeText, test::kMeText, {},
                   kOctet, encryptFor(k.own, envelope(toPartner)));
    // A single lookup, for the partner 555: the sender is the user's own account and is not looked
    // up. The fallback kind comes from recipientType.
    ASSERT_EQ(contacts->lookups.size(), 1u);
    EXPECT_EQ(contacts->lookups[0].id, 555);
    EXPECT_EQ(contacts->lookups[0].fallbackType, OrvoContactType::user);
    // The opposite of the setting used for the sender of an encrypted message, where deleted and
    // failed contacts are not enabled but are loaded.
    EXPECT_FALSE(contacts->lookups[0].loadIfDeletedOrFailed);
    EXPECT_TRUE(contacts->lookups[0].enableDeleted);
}

TEST_F(OrvoSipReceiveTest, APeerIdThatIsNotANumberIsAContactFailure) {
    const QString callId = QStringLiteral("ee000000000000000000000000000001");
    // With X-redirect the sender is taken from X-sender, not from the valid 42 in From. The body
    // decrypts with the own key, so the id is the sole reason to fail.
    deliverMessage(callId, QStringLiteral("42"), test::kMeText, "X-redirect: yes\r\nX-sender: ../../etc\r\n",
                   kOctet, encryptFor(test::sessionKeys().own, envelope(Json::object())));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].type, OrvoSipPacketProcessingResultType::failedContact);
    // The id is rejected before the contact store is asked, so text that is not a number does not
    // get that far.
    EXPECT_TRUE(contacts->lookups.empty());
}

} // namespace
} // namespace orvo
