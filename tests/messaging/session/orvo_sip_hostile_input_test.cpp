// The client's framing and the messaging session fed what an attacker on the
// other end of the relay would send: nothing of it may reach the chat engine
// as a message, and the process stays up.
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/rsa_key_helper.h"
#include "messaging/session/session_fixture.h"
#include "messaging/session/undecipherable_limiter.h"

namespace orvo {
namespace {

using test::await;

const QByteArray kOctet = "application/octet-stream";

// Plaintext of a well-formed chat message. Tests that expect it to be refused can therefore put
// the refusal down to the headers, key or sender they vary, not to bad content.
QByteArray envelope() {
    return R"({"Message":{"Type":"u2u","Command":"extended-im","Subject":"text","Data":{"text":"hi"}}})";
}

// An RSA public key of 88 bits: block size 0 for PKCS#1, once a division by zero.
QString tinyPublicKey() {
    // 88 bits are 11 bytes, and PKCS#1 v1.5 padding takes 11 bytes of a block, so 11 - 11 leaves
    // no room for plaintext.
    const QByteArray der = QByteArray::fromHex("3013020c00c0000000000000000000010203010001");
    return QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\n") + QString::fromLatin1(der.toBase64()) +
           QStringLiteral("\n-----END RSA PUBLIC KEY-----\n");
}

const test::PemPair& pair1024() {
    // The function-local static obtains the pair on first use and keeps it until the process ends,
    // so the returned reference stays valid across tests.
    static const test::PemPair pair = test::keptPemPair(QStringLiteral("session-short"), 1024);
    return pair;
}

QByteArray encryptFor(const test::PemPair& pair, const QByteArray& plain) {
    // The plaintext passes through QString, so it has to be valid UTF-8; other bytes would be
    // replaced before encryption.
    return CryptoUtil::instance()->encryptToBase64WithKey(QString::fromUtf8(plain), pair.publicPem).toUtf8();
}

// Assembles request text by string concatenation, with no check of its own, so that a header can
// occur twice or the declared length can disagree with the body. Callers pass `extra` as complete
// lines, each with its own CRLF, and `from` as the raw header value.
class OrvoSipHostileInputTest : public test::OrvoSipFixture {
protected:
    // The request text from 77 to 1001 with `headers` replacing the usual
    // identity lines where given.
    static QByteArray hostile(const QString& callId, const QByteArray& extra, const QByteArray& from,
                              const QByteArray& contentType, const QByteArray& body,
                              std::optional<QByteArray> length = std::nullopt) {
        QByteArray text = "MESSAGE sip:1001@127.0.0.1 SIP/2.0\r\n"
                          "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK" +
                          callId.left(8).toUtf8() + "\r\n";
        text += "From: " + from + "\r\n";
        text += "To: <sip:1001@127.0.0.1>\r\n";
        text += "Call-ID: " + callId.toUtf8() + "\r\n";
        // `extra` goes after From, To, Call-ID and CSeq, so a repeated one of these is the second
        // occurrence. It goes before Content-Length, so there the repeated header comes first and
        // the regular one second.
        text += "CSeq: 7 MESSAGE\r\n" + extra;
        text += "Content-Type: " + contentType + "\r\n";
        // Without an explicit `length` the true body size is declared. The empty line closes the
        // header block, so nothing from `extra` may contain one earlier.
        text += "Content-Length: " + length.value_or(QByteArray::number(body.size())) + "\r\n\r\n" + body;
        return text;
    }
};

TEST_F(OrvoSipHostileInputTest, HostileFormsAreAnsweredAndNeverReachTheEngine) {
    const QByteArray from = "<sip:77@127.0.0.1>;tag=1";
    // Encrypted to the client's own key and decryptable, so a request that got past the header
    // checks would show up in `received`.
    const QByteArray body = encryptFor(test::sessionKeys().own, envelope());
    // Distinct names X-h0 to X-h256 keep this case apart from the duplicate header cases. The
    // lines add up to 2717 bytes, far below 64 KiB, so it is their number that counts.
    QByteArray lines257;
    for (int i = 0; i < 257; ++i) {
        lines257 += "X-h" + QByteArray::number(i) + ": v\r\n";
    }
    struct Case {
        const char* what;
        QByteArray extra;
        QByteArray from;
        std::optional<QByteArray> length;
        int answer; // 0: the connection is dropped
    };
    // Where the packet's end is still clear the client answers 400; where a size or count goes
    // over its limit it drops the connection. The second Content-Length repeats the correct value
    // and is still refused. 9223372036854775807 is the largest signed 64-bit number, so adding
    // even one header byte to it would overflow. 1048577 is 1 MiB plus one. The pad value alone is
    // 65536 bytes, so with its name and the other headers the block exceeds 64 KiB.
    const std::vector<Case> cases{
        {"second From", "From: <sip:1003@127.0.0.1>\r\n", from, {}, 400},
        {"second From naming the server", "From: <sip:notifier@127.0.0.1>\r\n", from, {}, 400},
        {"second To", "To: <sip:1003@127.0.0.1>\r\n", from, {}, 400},
        {"second Call-ID", "Call-ID: CALLID\r\n", from, {}, 400},
        {"second CSeq", "CSeq: 8 MESSAGE\r\n", from, {}, 400},
        {"second Content-Length",
         "Content-Length: " + QByteArray::number(body.size()) + "\r\n",
         from,
         {},
         400},
        {"compound From", {}, "<sips:77@127.0.0.1> <sip:1003@127.0.0.1>", {}, 400},
        {"overflowing Content-Length", {}, from, "9223372036854775807", 0},
        {"Content-Length over 1 MiB", {}, from, "1048577", 0},
        {"header block of 64 KiB + 1", "X-pad: " + QByteArray(64 * 1024, 'x') + "\r\n", from, {}, 0},
        {"257 header lines", lines257, from, {}, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left a dropped connection with a reconnect pending, and the
        // recorded callbacks belong to it, so session and records are cleared before connecting
        // again.
        session.reset();
        received.clear();
        failed.clear();
        startConnected();
        const QString callId =
            QStringLiteral("f0000000000000000000000000000%1").arg(++index, 3, 10, QLatin1Char('0'));
        test::LogCapture logs;
        // The table is built before the Call-ID is known, so the placeholder is filled in here.
        // The second Call-ID thus equals the first, which shows that repetition alone is refused,
        // not just a contradiction.
        const QByteArray text = hostile(callId, QByteArray(c.extra).replace("CALLID", callId.toUtf8()),
                                        c.from, kOctet, body, c.length);
        if (c.answer != 0) {
            const SipPacket answer = deliver(text, callId);
            EXPECT_EQ(answer.statusCode, c.answer);
            EXPECT_EQ(answer.reasonPhrase, QStringLiteral("Bad Request"));
            // A 400 costs the sender the one request; the connection carries on.
            EXPECT_TRUE(session->client().connectionState().isConnected());
            // Logged by header names, not by their values.
            EXPECT_FALSE(logs.records().join(QString()).contains(QStringLiteral("sip:1003")));
        } else {
            // No answer comes back in these cases, so the text is sent without waiting for one and
            // the test waits for the disconnect instead.
            server.send(text);
            EXPECT_TRUE(
                test::waitUntil([&] { return session->client().connectionState().isDisconnected(); }));
            // The drop is not final: the session plans to connect again by itself.
            EXPECT_TRUE(session->isReconnectScheduled());
            const QStringList invalid = logs.records().filter(QStringLiteral("Got invalid packet"));
            ASSERT_EQ(invalid.size(), 1);
            EXPECT_LT(invalid.front().size(), 1000); // sizes, not the packet
        }
        // Refused at the header stage, the request does not reach the failure callback either, so
        // nothing is filed as unprocessed.
        EXPECT_TRUE(received.empty());
        EXPECT_TRUE(failed.empty());
    }
}

TEST_F(OrvoSipHostileInputTest, AMessageWithThreeThousandBadLinesWritesOneLogLine) {
    startConnected();
    QByteArray bad;
    for (int i = 0; i < 3000; ++i) {
        // The lines have no colon. Together they take 64890 bytes, and the remaining headers add
        // only a few hundred, so the block stays under 65536 and the 64 KiB limit is not what ends
        // the connection.
        bad += "bad header line " + QByteArray::number(i) + "\r\n";
    }
    test::LogCapture logs;
    server.send(hostile(QStringLiteral("f1000000000000000000000000000001"), bad, "<sip:77@127.0.0.1>",
                        "text/plain", "{}"));
    ASSERT_TRUE(test::waitUntil([&] { return session->client().connectionState().isDisconnected(); }));
    // The sum over all records catches a flood of short lines as well as one long line: 3000
    // records of two characters would already make 6000.
    qsizetype characters = 0;
    for (const QString& record : logs.records()) {
        characters += record.size();
        EXPECT_FALSE(record.contains(QStringLiteral("bad header line")));
    }
    EXPECT_EQ(logs.records().filter(QStringLiteral("Got invalid packet")).size(), 1);
    EXPECT_LT(characters, 4000);
}

TEST_F(OrvoSipHostileInputTest, KeysUnder2048BitsAreRefusedWhereverTheyAreLoaded) {
    // Loaded directly: a clear error, never a crash.
    try {
        RsaKeyHelper::parsePublicKeyFromPem(tinyPublicKey());
        ADD_FAILURE() << "an 88-bit key was accepted";
    } catch (const CryptoError& e) {
        // The message states the measured size, which shows that the key was parsed and then
        // refused for its length, not rejected as unreadable.
        EXPECT_EQ(e.message(),
                  QStringLiteral("The public key has 88 bits; RSA keys under 2048 bits are refused"));
    }
    // Private keys go through a parser of their own, so the limit is checked there separately,
    // then in the constructor that takes a pair, then on encryption to a key handed in by the
    // caller.
    EXPECT_THROW(RsaKeyHelper::parsePrivateKeyFromPem(pair1024().privatePem), CryptoError);
    EXPECT_THROW(CryptoUtil(pair1024().publicPem, pair1024().privatePem), CryptoError);
    EXPECT_THROW(CryptoUtil::instance()->encryptToBase64WithKey(QStringLiteral("x"), tinyPublicKey()),
                 CryptoError);

    startConnected();
    // A contact key of 88 bits: the message is not sent.
    keys->pairs[test::kPeer] = ContactKeyPairEntity{std::nullopt, test::kPeer, std::nullopt, tinyPublicKey(),
                                                    CryptoUtil::generateMd5(tinyPublicKey())};
    SipJsonMessage outgoing;
    outgoing.callId = QStringLiteral("f2000000000000000000000000000001");
    outgoing.recipient = {test::kPeerText, OrvoContactType::user};
    outgoing.type = QStringLiteral("u2u");
    outgoing.command = QStringLiteral("extended-im");
    outgoing.subject = QStringLiteral("text");
    // Counted before the send, since connecting may already have put requests in the list; an
    // equal count afterwards means nothing went over the wire.
    const std::size_t before = server.received.size();
    EXPECT_EQ(await(session->sendMessage(outgoing)), -2);
    EXPECT_EQ(server.received.size(), before);

    // A group key of 1024 bits: the message is a failed decryption, not a message.
    keys->pairs[900] = pair1024().entity(900);
    // Recipient 900 together with X-groupmessage makes the session use the pair stored under 900,
    // not the client's own key.
    const QString callId = QStringLiteral("f2000000000000000000000000000002");
    const SipPacket answer =
        deliver(test::OrvoSipFixture::request("MESSAGE", callId, test::kPeerText, QStringLiteral("900"),
                                              "X-groupmessage: yes\r\n", kOctet, QByteArray(172, 'A') + "=="),
                callId);
    EXPECT_EQ(answer.statusCode, 493); // the engine's answer in this fixture
    EXPECT_TRUE(received.empty());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].type, OrvoSipPacketProcessingResultType::failedDecryption);
}

TEST_F(OrvoSipHostileInputTest, BodiesNestedDeepAreMalformedAndTheClientStaysUp) {
    constexpr int kDepth = 100000;
    // The brackets balance, so only the depth is out of the ordinary. The text is about 200 KB,
    // below the 1 MiB limit on Content-Length, and so gets past the framing to the JSON parser.
    const QByteArray nested = "{\"Message\": " + QByteArray(kDepth, '[') + QByteArray(kDepth, ']') + "}";
    startConnected();
    struct Case {
        const char* what;
        QString from;
        QByteArray contentType;
        QByteArray body;
    };
    // The two ways a body reaches the parser: directly as text/plain from the server, and after
    // decryption.
    const std::vector<Case> cases{
        {"plain from the server", QStringLiteral("notifier"), "text/plain", nested},
        {"encrypted from a user", test::kPeerText, kOctet, encryptFor(test::sessionKeys().own, nested)},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString callId =
            QStringLiteral("f4000000000000000000000000000%1").arg(++index, 3, 10, QLatin1Char('0'));
        test::LogCapture logs;
        // Both cases run on one session, so the second answer also shows that the client still
        // works after the first body.
        const SipPacket answer =
            deliver(test::OrvoSipFixture::request("MESSAGE", callId, c.from, test::kMeText, {}, c.contentType,
                                                  c.body),
                    callId);
        // The answer is 200 although the body is unusable, as for other bodies that can be read
        // but hold no envelope.
        EXPECT_EQ(answer.statusCode, 200);
        EXPECT_TRUE(session->client().connectionState().isConnected());
        EXPECT_TRUE(received.empty());
        // One error line (the parse error, which quotes nothing), no body in the log.
        EXPECT_EQ(logs.count(QString(), AppLogLevel::error), 1);
        EXPECT_FALSE(logs.records().join(QString()).contains(QStringLiteral("[[[[")));
    }
}

TEST_F(OrvoSipHostileInputTest, APlainBodyFromAnOrdinaryUserIsStoredUnprocessed) {
    startConnected();
    test::LogCapture logs;
    const QString callId = QStringLiteral("f3000000000000000000000000000001");
    // The envelope itself is valid; what counts against it is that text/plain is accepted from the
    // server and 77 is an ordinary user. The request is still answered 200, but its message goes
    // to the failure callback.
    const SipPacket answer =
        deliver(test::OrvoSipFixture::request("MESSAGE", callId, test::kPeerText, test::kMeText, {},
                                              "text/plain", envelope()),
                callId);
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_TRUE(received.empty());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].message.callId, callId);
    EXPECT_EQ(logs.count(QStringLiteral("Plain message ") + callId +
                             QStringLiteral(" from 77 is not from the server"),
                         AppLogLevel::warn),
              1);
}

TEST_F(OrvoSipHostileInputTest, UndecipherableAnswersAreLimitedPerSender) {
    startConnected();
    // Ciphertexts under another key: each fails its padding check.
    const QByteArray forged = encryptFor(test::sessionKeys().peer, envelope());
    // The requests below carry no X-hash, so no key mismatch is announced and the failure comes
    // from decrypting.
    test::LogCapture logs;
    std::vector<int> answers;
    for (int i = 1; i <= 10; ++i) {
        const QString callId =
            QStringLiteral("f40000000000000000000000000000%1").arg(i, 2, 10, QLatin1Char('0'));
        // Each answer is awaited before the next request goes out, so the list is in sending
        // order.
        answers.push_back(
            static_cast<int>(deliver(test::OrvoSipFixture::request("MESSAGE", callId, test::kPeerText,
                                                                   test::kMeText, {}, kOctet, forged),
                                     callId)
                                 .statusCode));
    }
    // Five 493 answers, then 200: from the sixth on the sender is told nothing of the failure.
    EXPECT_EQ(answers, (std::vector<int>{493, 493, 493, 493, 493, 200, 200, 200, 200, 200}));
    // Every one is kept as unprocessed, as an unreadable body is.
    EXPECT_EQ(failed.size(), 10u);
    EXPECT_TRUE(received.empty());
    const QStringList limited = logs.records().filter(QStringLiteral("undecipherable messages from 77"));
    // Five answers are held back but one line is logged, at the first of them, hence the count of
    // 1 in its text.
    ASSERT_EQ(limited.size(), 1);
    EXPECT_TRUE(limited.front().contains(QStringLiteral("(1 held back)")));

    // Another sender's key refresh still gets its 493.
    const QString other = QStringLiteral("f4000000000000000000000000000099");
    // The allowance is kept by sender, so 77 having used up its own does not affect 78.
    EXPECT_EQ(deliver(test::OrvoSipFixture::request("MESSAGE", other, QStringLiteral("78"), test::kMeText, {},
                                                    kOctet, forged),
                      other)
                  .statusCode,
              493);
}

TEST(UndecipherableLimiterTest, FiveAnswersPerSenderPerHour) {
    // The limiter is given the time with each call and reads no clock here, so an hour can pass
    // without waiting.
    UndecipherableLimiter limiter;
    const qint64 t0 = 1'000'000'000;
    for (int i = 0; i < 5; ++i) {
        // Answers are granted at t0, t0 + 1000 and so on up to t0 + 4000; these times decide when
        // places become free again below.
        EXPECT_TRUE(limiter.record(QStringLiteral("77"), t0 + i * 1000).undecipherable);
    }
    const auto sixth = limiter.record(QStringLiteral("77"), t0 + 10'000);
    EXPECT_FALSE(sixth.undecipherable);
    // True on the sixth call and false on the seventh, so a caller can log once while `suppressed`
    // goes on counting.
    EXPECT_TRUE(sixth.firstSuppressed);
    const auto seventh = limiter.record(QStringLiteral("77"), t0 + 11'000);
    EXPECT_FALSE(seventh.firstSuppressed);
    EXPECT_EQ(seventh.suppressed, 2);
    EXPECT_TRUE(limiter.record(QStringLiteral("78"), t0 + 12'000).undecipherable);
    // An hour after the first answer, one more is allowed again.
    EXPECT_FALSE(
        limiter.record(QStringLiteral("77"), t0 + UndecipherableLimiter::kWindowMs - 1).undecipherable);
    // The window slides. At t0 + kWindowMs the answer of t0 drops out and frees one place, which
    // this call takes. The four from t0 + 1000 to t0 + 4000 still count, so one millisecond later
    // the next is refused; a counter reset each hour would allow five more.
    EXPECT_TRUE(limiter.record(QStringLiteral("77"), t0 + UndecipherableLimiter::kWindowMs).undecipherable);
    EXPECT_FALSE(
        limiter.record(QStringLiteral("77"), t0 + UndecipherableLimiter::kWindowMs + 1).undecipherable);
}

} // namespace
} // namespace orvo
