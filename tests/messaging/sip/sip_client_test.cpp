/*
 * Drives a SipClient over real loopback sockets against a scripted server whose onPacket handler
 * decides the replies, while FakeClock moves time by hand. The usual path is makeClient, connect,
 * then register_; it is the 200 to REGISTER, not the open socket, that takes the state from
 * connecting to connected. What the client reports through its callbacks lands in the fixture's
 * vectors and counters. Socket traffic needs the event loop, so tests wait for a condition, and
 * they drain the loop before claiming that something did not happen.
 */
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/errors/error_text.h"
#include "foundation/time/clock.h"
#include "messaging/sip/authenticate_challenge.h"
#include "messaging/sip/sip_client.h"
#include "messaging/sip/sip_exceptions.h"
#include "messaging/support/qt_printers.h"
#include "messaging/support/record_outcome.h"
#include "messaging/support/scripted_sip_server.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QSslConfiguration>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The password and the device key are distinctive texts, so the log test can search for them
// without chance matches.
const SipProfile kProfile{1001, QStringLiteral("correct horse battery staple"), QStringLiteral("x-hash-1001"),
                          QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b"),
                          QStringLiteral("linux|org.orvo|1.0|DEVKEY-SECRET")};

// The order counts: REGISTER is checked for these four names in this sequence, both at first
// registration and on refresh.
const SipHeaders kSoundHeaders{{QStringLiteral("X-urgent"), QStringLiteral("sound=urgent.caf; repeat=300")},
                               {QStringLiteral("X-asap"), QStringLiteral("sound=asap.caf; repeat=600")},
                               {QStringLiteral("X-normal"), QStringLiteral("sound=normal.caf; repeat=0")},
                               {QStringLiteral("X-fyi"), QStringLiteral("sound=fyi.caf; repeat=0")}};

// Lower-case hex over the UTF-8 bytes. It uses Qt directly, so the expected digests do not depend
// on the client's own code.
QString md5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

using test::recordOutcome;

// Runs the callable and turns its outcome into text for one comparison. The expected type gives
// its plain text, another std::exception gets an "other: " prefix so that a wrong type shows in
// the failure message, and a normal return gives "<no error>". The handler for E has to come
// first, because the std::exception handler would also take types derived from it.
template <typename E, typename F> std::string failureOf(F&& run) {
    try {
        run();
    } catch (const E& error) {
        return errorText(error).toStdString();
    } catch (const std::exception& other) {
        return "other: " + errorText(other).toStdString();
    }
    return "<no error>";
}

class SipClientTest : public ::testing::Test {
protected:
    // Replaces an earlier client but leaves the recorded errors, requests and states as they are,
    // so a test that builds several clients clears what it counts. With network left null the
    // client gets no connectivity changes.
    void makeClient(quint16 port, SipTransport transport = SipTransport::tcp,
                    Broadcast<bool>* network = nullptr) {
        SipClientEnvironment environment;
        environment.device = {QStringLiteral("1.0"), QStringLiteral("linux"), QStringLiteral("12"),
                              QStringLiteral("ward-pc")};
        environment.connectivityChanges = network;
        client = std::make_unique<SipClient>(
            SipServer{QStringLiteral("127.0.0.1"), port, transport}, kProfile,
            [this](const SipError& error) { errors.push_back(error); }, environment);
        client->setOnUnexpectedDisconnect([this] {
            // Counted before the hook runs, so the number is already right when a hook starts a
            // reconnect.
            ++unexpectedDisconnects;
            if (onUnexpected) {
                onUnexpected();
            }
        });
        client->setOnRequest([this](SipPacket request) -> QCoro::Task<SipStatusCode> {
            // Recorded before the possible throw, so a request whose handling fails is listed as
            // well.
            requests.push_back(request);
            if (requestFails) {
                throw ArgumentError(QStringLiteral("cannot handle"));
            }
            co_return requestAnswer;
        });
        // Lists changes, not the state at the time of subscribing: after a plain connect and
        // register the record is connecting, connected.
        stateSubscription = client->listenConnectionState(
            [this](const SipConnectionState& state) { states.push_back(state); });
    }
    void makeClient() { makeClient(server.port()); }

    // Brings the client to connected for tests about what comes later. It uses up one REGISTER,
    // which later packet and CSeq counts include.
    void connectAndRegister() {
        test::await(client->connect());
        const SipPacket response = test::await(client->register_(kSoundHeaders));
        ASSERT_EQ(response.statusCode, 200);
        ASSERT_TRUE(client->connectionState().isConnected());
    }

    // Drops the descriptors so a test can compare the bare sequence of statuses.
    std::vector<SipConnectionStatus> statuses() const {
        std::vector<SipConnectionStatus> out;
        for (const auto& state : states) {
            out.push_back(state.status);
        }
        return out;
    }

    // The clock and the server are declared before the client and so outlive it during
    // destruction.
    FakeClock clock;
    test::ScriptedSipServer server;
    std::unique_ptr<SipClient> client;
    std::vector<SipError> errors;
    std::vector<SipPacket> requests;
    SipStatusCode requestAnswer = SipStatusCode::ok;
    // Takes precedence over requestAnswer: the handler throws before it gets to answer.
    bool requestFails = false;
    int unexpectedDisconnects = 0;
    std::function<void()> onUnexpected;
    std::vector<SipConnectionState> states;
    Subscription stateSubscription;
};

TEST_F(SipClientTest, RegisterCarriesItsHeadersInOrderAndConnects) {
    makeClient();
    test::LogCapture logs;
    test::await(client->connect());
    // The socket is open at this point, but without a registration the client does not count as
    // connected.
    EXPECT_TRUE(client->connectionState().isConnecting());
    const SipPacket response = test::await(client->register_(kSoundHeaders));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(statuses(), (std::vector{SipConnectionStatus::connecting, SipConnectionStatus::connected}));
    EXPECT_TRUE(client->registered());

    const auto registers = server.receivedOf(SipMethod::register_);
    ASSERT_EQ(registers.size(), 1u);
    const SipPacket& sent = registers[0];
    // An exact list, so a header added to REGISTER must be added here in its place. The first
    // group describes the registration, the one from Via on is what the client puts on its
    // requests in general.
    EXPECT_EQ(sent.headers->names(), (QStringList{"X-hash",
                                                  "X-bulk-cn-supported",
                                                  "Expires",
                                                  "X-devkey",
                                                  "X-wakeup-app",
                                                  "X-voip-devkey",
                                                  "X-reverse-catchup",
                                                  "X-urgent",
                                                  "X-asap",
                                                  "X-normal",
                                                  "X-fyi",
                                                  "Contact",
                                                  "Allow",
                                                  "Via",
                                                  "Route",
                                                  "From",
                                                  "To",
                                                  "Call-ID",
                                                  "CSeq",
                                                  "User-Agent",
                                                  "Content-Length"}));
    const SipHeaders& h = *sent.headers;
    EXPECT_EQ(h.value(QStringLiteral("X-hash")), kProfile.xHash);
    EXPECT_EQ(h.value(QStringLiteral("Expires")), QStringLiteral("600"));
    EXPECT_EQ(h.value(QStringLiteral("X-devkey")), kProfile.xDevkey);
    // The header is present with an empty value. If it were missing, value() would be empty as an
    // optional and would not compare equal.
    EXPECT_EQ(h.value(QStringLiteral("X-voip-devkey")), QString());
    EXPECT_EQ(h.value(QStringLiteral("X-urgent")), QStringLiteral("sound=urgent.caf; repeat=300"));
    EXPECT_EQ(h.value(QStringLiteral("Contact")),
              QStringLiteral("<sip:1001@127.0.0.1;transport=TCP;ob>;reg-id=1;+sip.instance=\"<urn:uuid:") +
                  kProfile.instanceId + QStringLiteral(">\""));
    EXPECT_EQ(h.value(QStringLiteral("Allow")), QStringLiteral("NOTIFY, MESSAGE, LOGOUT"));
    // Only the part before the port is compared.
    EXPECT_TRUE(h.value(QStringLiteral("Via"))->startsWith(QStringLiteral("SIP/2.0/TCP 127.0.0.1:")));
    EXPECT_EQ(h.value(QStringLiteral("Route")), QStringLiteral("<sip:127.0.0.1:") +
                                                    QString::number(server.port()) +
                                                    QStringLiteral(";transport=tcp;lr>"));
    EXPECT_EQ(h.value(QStringLiteral("From")), QStringLiteral("<sip:1001@127.0.0.1>"));
    EXPECT_EQ(h.value(QStringLiteral("To")), QStringLiteral("<sip:1001@127.0.0.1>"));
    EXPECT_EQ(h.value(QStringLiteral("CSeq")), QStringLiteral("1 REGISTER"));
    EXPECT_EQ(h.value(QStringLiteral("User-Agent")), QStringLiteral("VivaDODU 1.0 linux 12 Device ward-pc"));
    EXPECT_EQ(sent.callId.size(), 32);
    // Checked on the raw bytes, which also shows that nothing was sent ahead of the REGISTER.
    EXPECT_TRUE(server.rawReceived.startsWith("REGISTER sip:127.0.0.1 SIP/2.0\r\n"));

    // The device key is masked in the log line, though the packet itself carried the real one, as
    // checked above.
    EXPECT_TRUE(logs.contains(QStringLiteral("Sending register message with headers: {X-hash: x-hash-1001, "
                                             "X-bulk-cn-supported: yes, Expires: 600, X-devkey: <SECRET>,")));
    // Goes through all captured records and not just the line above. The capture began before
    // connect, so that phase is covered too.
    for (const QString& record : logs.records()) {
        EXPECT_FALSE(record.contains(QStringLiteral("DEVKEY-SECRET"))) << record.toStdString();
        EXPECT_FALSE(record.contains(kProfile.password)) << record.toStdString();
    }
    // Holds the caller's headers alone, without those the client adds, so it can be passed to
    // register_ again on a reconnect.
    EXPECT_EQ(client->lastRegistrationHeaders(), kSoundHeaders);
}

TEST_F(SipClientTest, FreshDataLoadAddsEmptyDbBeforeTheSoundHeaders) {
    makeClient();
    test::await(client->connect());
    test::await(client->register_(kSoundHeaders, true));
    const QStringList names = server.receivedOf(SipMethod::register_).at(0).headers->names();
    // If X-empty-db were missing, indexOf would give -1, which cannot equal an index plus one, so
    // the comparison also proves that the header is there.
    EXPECT_EQ(names.indexOf(QStringLiteral("X-empty-db")),
              names.indexOf(QStringLiteral("X-reverse-catchup")) + 1);
    EXPECT_EQ(names.indexOf(QStringLiteral("X-urgent")), names.indexOf(QStringLiteral("X-empty-db")) + 1);
    EXPECT_EQ(server.receivedOf(SipMethod::register_).at(0).headers->value(QStringLiteral("X-empty-db")),
              QStringLiteral("yes"));
}

TEST_F(SipClientTest, ChallengeIsAnsweredOnceWithDigest) {
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& packet) {
        // The first REGISTER has no Authorization and is challenged; the retry has it and is
        // accepted.
        if (!packet.headers->contains(QStringLiteral("Authorization"))) {
            s.answer(packet, 401, "Unauthorized",
                     "WWW-Authenticate: Digest realm=\"orvo.test\", nonce=\"5e1f00d\", algorithm=MD5\r\n");
        } else {
            s.answer(packet, 200, "OK");
        }
    };
    makeClient();
    test::await(client->connect());
    const SipPacket response = test::await(client->register_(kSoundHeaders));
    EXPECT_EQ(response.statusCode, 200);
    // The caller gets the answer to the retry, CSeq 2, and does not see the 401 in between.
    EXPECT_EQ(response.cseq, 2);
    EXPECT_TRUE(client->connectionState().isConnected());

    const auto registers = server.receivedOf(SipMethod::register_);
    ASSERT_EQ(registers.size(), 2u);
    // The retry belongs to the same call, so it keeps the Call-ID and takes the next CSeq.
    EXPECT_EQ(registers[1].cseq, registers[0].cseq + 1);
    EXPECT_EQ(registers[1].callId, registers[0].callId);
    // The retry repeats the same header names in the same order and adds Authorization at the end.
    QStringList firstNames = registers[0].headers->names();
    firstNames << QStringLiteral("Authorization");
    EXPECT_EQ(registers[1].headers->names(), firstNames);

    // The digest takes the first 25 hex characters of the password's MD5 in place of the password.
    // ha1 covers user, realm and that secret, ha2 the method and URI, and the response is the MD5
    // of ha1, nonce and ha2 joined by colons.
    const QString ha1 = md5(QStringLiteral("1001:orvo.test:") + md5(kProfile.password).left(25));
    const QString ha2 = md5(QStringLiteral("REGISTER:sip:127.0.0.1"));
    EXPECT_EQ(registers[1].headers->value(QStringLiteral("Authorization")),
              QStringLiteral(
                  "Digest username=\"1001\", realm=\"orvo.test\", nonce=\"5e1f00d\", uri=\"sip:127.0.0.1\", "
                  "response=\"") +
                  md5(ha1 + QStringLiteral(":5e1f00d:") + ha2) + QLatin1Char('"'));
    EXPECT_TRUE(errors.empty());
}

TEST(AuthenticateChallengeTest, DigestUsesTwentyFiveHexCharactersOfThePasswordHash) {
    const AuthenticateChallenge challenge{QStringLiteral("r"), QStringLiteral("n")};
    for (const QString& password :
         {QString(), QStringLiteral("x"), QString(QStringLiteral("long")).repeated(100)}) {
        // An MD5 has 32 hex characters whatever the input, so 25 are there for the empty password
        // as well as for the one of 400 characters.
        const QString secret = md5(password).left(25);
        ASSERT_EQ(secret.size(), 25);
        const QString expected = md5(md5(QStringLiteral("7:r:") + secret) + QStringLiteral(":n:") +
                                     md5(QStringLiteral("MESSAGE:sip:h")));
        EXPECT_TRUE(
            challenge
                .response(QStringLiteral("7"), QStringLiteral("sip:h"), password, QStringLiteral("MESSAGE"))
                .endsWith(QStringLiteral(", response=\"") + expected + QLatin1Char('"')));
    }
    // A space inside the quotes belongs to the realm, and the comma needs no space after it.
    EXPECT_EQ(AuthenticateChallenge::fromHeader(QStringLiteral("Digest realm=\"a b\",nonce=\"c\"")),
              (AuthenticateChallenge{QStringLiteral("a b"), QStringLiteral("c")}));
    // A realm without a nonce is not enough for a challenge.
    EXPECT_FALSE(AuthenticateChallenge::fromHeader(QStringLiteral("Digest realm=\"a\"")).has_value());
}

TEST_F(SipClientTest, RepeatedChallengeFailsAuthenticationWithoutReconnecting) {
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& packet) {
        // Refuses every packet, so the retry with credentials meets a second 401.
        s.answer(packet, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    };
    makeClient();
    test::await(client->connect());
    const SipPacket response = test::await(client->register_(kSoundHeaders));
    EXPECT_EQ(response.statusCode, 401);
    // One error for two refusals: the first 401 is part of the normal exchange and is not
    // reported.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, SipErrorType::auth);
    EXPECT_EQ(errors[0].reason, QStringLiteral("Repeated authorization error"));
    ASSERT_TRUE(errors[0].request.has_value());
    // The reported request is the retry, recognisable by the header the first one lacked.
    EXPECT_TRUE(errors[0].request->headers->contains(QStringLiteral("Authorization")));
    EXPECT_TRUE(client->connectionState().isDisconnected());
    EXPECT_EQ(client->connectionState().descriptor->message, QStringLiteral("message.sip_client.auth_error"));
    // The count below must stay zero, so anything still queued gets its chance to run first.
    test::drainEvents();
    EXPECT_EQ(unexpectedDisconnects, 0);
    EXPECT_FALSE(client->registered());
}

TEST_F(SipClientTest, ChallengeWithoutRealmAndNonceIsUnsupported) {
    // The three cases are no header, a Digest without a nonce, and a scheme other than Digest.
    for (const QByteArray& header : {QByteArray(), QByteArray("WWW-Authenticate: Digest realm=\"r\"\r\n"),
                                     QByteArray("WWW-Authenticate: Basic realm=\"r\"\r\n")}) {
        SCOPED_TRACE(header.toStdString());
        // The fixture's vector is shared by the three clients, so it is emptied to make the count
        // of one hold in each pass.
        errors.clear();
        // The header is captured by value because the handler stays in the server after this pass
        // and its loop variable are gone.
        server.onPacket = [header](test::ScriptedSipServer& s, const SipPacket& packet) {
            s.answer(packet, 401, "Unauthorized", header);
        };
        makeClient();
        test::await(client->connect());
        const SipPacket response = test::await(client->register_(kSoundHeaders));
        EXPECT_EQ(response.statusCode, 401);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].reason, QStringLiteral("Unsupported authorization method"));
        EXPECT_TRUE(errors[0].cause != nullptr);
        // A single REGISTER shows that the client gives up without trying to answer the challenge.
        EXPECT_EQ(server.receivedOf(SipMethod::register_).size(), 1u);
        EXPECT_EQ(client->connectionState().descriptor->message,
                  QStringLiteral("message.sip_client.auth_error"));
        // The server serves all three passes; without this the next pass would count the earlier
        // REGISTER too.
        server.received.clear();
    }
}

TEST_F(SipClientTest, ResponseMustMatchMethodCallIdAndCseq) {
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& packet) {
        if (packet.method == SipMethod::register_) {
            s.answer(packet, 200, "OK");
            return;
        }
        // The stray answer matches in method and Call-ID but is off by 100 in CSeq. It is sent
        // first, so a client matching on Call-ID alone would return its 200 instead of the 202.
        SipPacket wrong = packet;
        wrong.cseq += 100;
        s.answer(wrong, 200, "OK"); // same Call-ID, other CSeq
        s.answer(packet, 202, "Accepted");
    };
    makeClient();
    connectAndRegister();
    test::LogCapture logs;
    const SipPacket response = test::await(client->sendMessage(QStringLiteral("2002"), QStringLiteral("body"),
                                                               QStringLiteral("text/plain"), QString(), {}));
    EXPECT_EQ(response.statusCode, 202);
    EXPECT_EQ(logs.count(QStringLiteral("Received response doesn't match any request: response MESSAGE"),
                         AppLogLevel::warn),
              1);
    // The matching answer removed the request; the stray one left it waiting.
    EXPECT_EQ(client->outstandingRequestCount(), 0);

    const SipPacket sent = server.receivedOf(SipMethod::message).at(0);
    // Compared with REGISTER, a MESSAGE has X-instance in place of the registration headers, and
    // its Content-Type follows Content-Length.
    EXPECT_EQ(sent.headers->names(),
              (QStringList{"Contact", "X-instance", "Via", "Route", "From", "To", "Call-ID", "CSeq",
                           "User-Agent", "Content-Length", "Content-Type"}));
    EXPECT_EQ(sent.headers->value(QStringLiteral("X-instance")),
              QStringLiteral("<urn:uuid:") + kProfile.instanceId + QLatin1Char('>'));
}

TEST_F(SipClientTest, ServerRequestsAreAnsweredWithTheSessionsCode) {
    makeClient();
    connectAndRegister();
    // Two Via headers and a From tag are there to show what the answer copies and what it
    // rebuilds.
    const QByteArray request = "MESSAGE sip:1001@127.0.0.1 SIP/2.0\r\n"
                               "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bKa\r\n"
                               "Via: SIP/2.0/TCP 10.0.0.2:5060;branch=z9hG4bKb\r\n"
                               "From: <sip:2002@orvo.test>;tag=1\r\n"
                               "To: <sip:1001@orvo.test>\r\n"
                               "Call-ID: in-1\r\n"
                               "CSeq: 77 MESSAGE\r\n"
                               "Content-Type: application/octet-stream\r\n"
                               "Content-Length: 4\r\n"
                               "\r\n"
                               "AAAA";
    // The REGISTER has already been received, so the wait below is for one packet more than this.
    const std::size_t before = server.received.size();
    requestAnswer = SipStatusCode::undecipherable;
    server.send(request);
    ASSERT_TRUE(server.waitForPackets(before + 1));
    // Searched in the raw bytes, because parsing would hide the exact text and header order
    // compared next.
    const qsizetype answerAt = server.rawReceived.lastIndexOf("SIP/2.0 493");
    ASSERT_GE(answerAt, 0);
    // Both Via lines come back unchanged and in order, as do Call-ID and CSeq. From and To are
    // rebuilt: orvo.test becomes the server's host and the tag is gone.
    EXPECT_EQ(server.rawReceived.mid(answerAt),
              QByteArray("SIP/2.0 493 Undecipherable\r\n"
                         "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bKa\r\n"
                         "Via: SIP/2.0/TCP 10.0.0.2:5060;branch=z9hG4bKb\r\n"
                         "From: <sip:2002@127.0.0.1>\r\n"
                         "To: <sip:1001@127.0.0.1>\r\n"
                         "Call-ID: in-1\r\n"
                         "CSeq: 77 MESSAGE\r\n"
                         "User-Agent: VivaDODU 1.0 linux 12 Device ward-pc\r\n"
                         "Content-Length: 0\r\n"
                         "\r\n"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, QStringLiteral("AAAA"));

    test::LogCapture logs;
    // From here the handler throws, and requestAnswer, still 493, is not reached. The client logs
    // the error and answers 200.
    requestFails = true;
    QByteArray second = request;
    // A new Call-ID lets the second answer be told from the first.
    second.replace("Call-ID: in-1", "Call-ID: in-2");
    server.send(second);
    ASSERT_TRUE(server.waitForPackets(before + 2));
    EXPECT_EQ(server.received.back().statusCode, 200);
    EXPECT_EQ(server.received.back().callId, QStringLiteral("in-2"));
    EXPECT_EQ(logs.count(QStringLiteral("Error while processing sip packet."), AppLogLevel::error), 1);
}

TEST_F(SipClientTest, AnUnreadablePacketIsLoggedWithoutItsBodyAndTheStreamGoesOn) {
    makeClient();
    connectAndRegister();
    test::LogCapture logs;
    const std::size_t before = server.received.size();
    // Two packets in one write. The first has no Call-ID and cannot be read, yet its
    // Content-Length of 18 is exactly the size of its text, so the second packet is found right
    // behind it.
    server.send("MESSAGE sip:1001@127.0.0.1 SIP/2.0\r\n"
                "From: <sip:2002@orvo.test>;tag=1\r\n"
                "To: <sip:1001@orvo.test>\r\n"
                "CSeq: 78 MESSAGE\r\n"
                "Content-Type: text/plain\r\n"
                "Content-Length: 18\r\n"
                "\r\n"
                "bed 4 needs review"
                "MESSAGE sip:1001@127.0.0.1 SIP/2.0\r\n"
                "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bKc\r\n"
                "From: <sip:2002@orvo.test>;tag=1\r\n"
                "To: <sip:1001@orvo.test>\r\n"
                "Call-ID: in-3\r\n"
                "CSeq: 79 MESSAGE\r\n"
                "Content-Length: 0\r\n"
                "\r\n");
    // One more packet, not two: the unreadable message gets no answer.
    ASSERT_TRUE(server.waitForPackets(before + 1));
    EXPECT_EQ(server.received.back().callId, QStringLiteral("in-3"));
    // The log has the headers and the size of the body, which is enough to trace the packet
    // without showing its text.
    ASSERT_EQ(logs.count(QStringLiteral("with a body of 18 bytes"), AppLogLevel::error), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("CSeq: 78 MESSAGE")));
    EXPECT_FALSE(logs.contains(QStringLiteral("needs review")));
}

TEST_F(SipClientTest, PeerClosingFailsOutstandingRequestsInOrderAndReconnectsOnce) {
    // MESSAGE requests get no reply, so they are still waiting when the connection closes.
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& packet) {
        if (packet.method == SipMethod::register_) {
            s.answer(packet, 200, "OK");
        }
    };
    makeClient();
    connectAndRegister();
    onUnexpected = [this] {
        // The client is passed as an argument instead of being captured. Arguments are copied into
        // the coroutine's frame, while captures live in the lambda object, which is gone by the
        // time the coroutine resumes.
        runDetached(
            [](SipClient* c) -> QCoro::Task<> {
                co_await c->connect();
                co_await c->register_(c->lastRegistrationHeaders());
            }(client.get()),
            QStringLiteral("reconnect failed"));
    };
    std::vector<QString> outcomes;
    auto first = recordOutcome(client->sendMessage(QStringLiteral("2002"), QStringLiteral("one"),
                                                   QStringLiteral("text/plain"), {}, {}),
                               &outcomes, QStringLiteral("first"));
    auto second = recordOutcome(client->sendMessage(QStringLiteral("3003"), QStringLiteral("two"),
                                                    QStringLiteral("text/plain"), {}, {}),
                                &outcomes, QStringLiteral("second"));
    // One REGISTER and two MESSAGEs. Closing earlier could cut the connection before both requests
    // were sent.
    ASSERT_TRUE(server.waitForPackets(3));
    EXPECT_EQ(client->outstandingRequestCount(), 2);

    test::LogCapture logs;
    server.closeConnection();
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 2; }));
    const QString lost = QStringLiteral(
        "SipConnectionLostException: Socket disconnected while request was waiting for the response");
    // The requests fail in the order they were sent, which the shared vector makes visible.
    EXPECT_EQ(outcomes,
              (std::vector<QString>{QStringLiteral("first: ") + lost, QStringLiteral("second: ") + lost}));
    EXPECT_EQ(
        logs.count(QStringLiteral("Request MESSAGE failed due to socket disconnection."), AppLogLevel::fatal),
        2);

    ASSERT_TRUE(test::waitUntil([&] { return client->connectionState().isConnected(); }));
    EXPECT_EQ(unexpectedDisconnects, 1);
    // The first connection and a single reconnect.
    EXPECT_EQ(server.connections, 2);
    // The CSeq numbers so far are 1 for the first REGISTER and 2 and 3 for the messages, which is
    // why the second REGISTER carries 4.
    EXPECT_EQ(server.receivedOf(SipMethod::register_).size(), 2u);
    // Checked once more after draining, since a second report for the same loss could arrive late.
    test::drainEvents();
    EXPECT_EQ(unexpectedDisconnects, 1);
    // The loss is visible as a disconnected entry between the two rounds of connecting and
    // connected.
    EXPECT_EQ(statuses(), (std::vector{SipConnectionStatus::connecting, SipConnectionStatus::connected,
                                       SipConnectionStatus::disconnected, SipConnectionStatus::connecting,
                                       SipConnectionStatus::connected}));
    // Counters run on across connections.
    EXPECT_EQ(server.receivedOf(SipMethod::register_).back().cseq, 4);
}

TEST_F(SipClientTest, RequestedDisconnectFailsRequestsWithoutReconnecting) {
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& packet) {
        if (packet.method == SipMethod::register_) {
            s.answer(packet, 200, "OK");
        }
    };
    makeClient();
    connectAndRegister();
    std::vector<QString> outcomes;
    auto pending = recordOutcome(client->sendMessage(QStringLiteral("2002"), QStringLiteral("one"),
                                                     QStringLiteral("text/plain"), {}, {}),
                                 &outcomes, QStringLiteral("first"));
    // Called while the message is unanswered. The caller must still get an outcome, or its
    // coroutine would wait for good.
    client->disconnect();
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_TRUE(outcomes[0].startsWith(QStringLiteral("first: SipConnectionLostException")));
    // Gives a late report the chance to run before the count is claimed to be zero.
    test::drainEvents();
    EXPECT_EQ(unexpectedDisconnects, 0);
    EXPECT_FALSE(client->registered());

    // Writing without a socket is a closed-socket error, not a socket error.
    EXPECT_EQ(failureOf<StateError>([&] {
                  // The request fails right away instead of being held until the next connection.
                  test::await(client->sendMessage(QStringLiteral("2002"), QStringLiteral("x"),
                                                  QStringLiteral("text/plain"), {}, {}));
              }),
              "Bad state: Socket is closed");
}

TEST_F(SipClientTest, UnansweredRequestFailsAfterThirtySeconds) {
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& packet) {
        if (packet.method == SipMethod::register_) {
            s.answer(packet, 200, "OK");
        }
    };
    makeClient();
    connectAndRegister();
    std::vector<QString> outcomes;
    auto pending = recordOutcome(client->sendMessage(QStringLiteral("2002"), QStringLiteral("one"),
                                                     QStringLiteral("text/plain"), {}, {}),
                                 &outcomes, QStringLiteral("message"));
    // Waits until the message is at the server, so its waiting time has begun before the clock is
    // moved.
    ASSERT_TRUE(server.waitForPackets(2));
    test::LogCapture logs;
    // At exactly 30 seconds the request is still waiting; the limit has to be exceeded, so it
    // fails at 31, the figure in the log line.
    clock.advance(30s);
    EXPECT_TRUE(outcomes.empty());
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes[0], QStringLiteral("message: TimeoutException: Request has timed out"));
    EXPECT_EQ(logs.count(QStringLiteral("Request MESSAGE timed out: 31.000"), AppLogLevel::fatal), 1);
    EXPECT_EQ(client->outstandingRequestCount(), 0);
    // An unanswered message costs just that request; the connection stays up.
    EXPECT_TRUE(client->connectionState().isConnected());
}

TEST_F(SipClientTest, RegistrationIsRefreshedFromTheTickAt596Seconds) {
    makeClient();
    connectAndRegister();
    // The registration expires after 600 seconds and is renewed at 596, four seconds early. At 595
    // nothing may be sent yet.
    clock.advance(595s);
    test::drainEvents();
    EXPECT_EQ(server.receivedOf(SipMethod::register_).size(), 1u);
    test::LogCapture logs;
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return server.receivedOf(SipMethod::register_).size() == 2; }));
    EXPECT_EQ(logs.count(QStringLiteral("Refreshing registration"), AppLogLevel::info), 1);
    // Waits for the answer as well as the request, because the next period is counted from the
    // renewed registration.
    ASSERT_TRUE(
        test::waitUntil([&] { return logs.contains(QStringLiteral("Client registration refreshed")); }));
    // Seven headers from X-hash to X-reverse-catchup come first, so the sound headers sit at
    // positions 7 to 10. The refresh repeats them without the caller passing them again.
    EXPECT_EQ(server.receivedOf(SipMethod::register_).back().headers->names().mid(7, 4),
              (QStringList{"X-urgent", "X-asap", "X-normal", "X-fyi"}));
    test::drainEvents();
    // The refresh happens within the connected state and needs no new socket.
    EXPECT_TRUE(client->connectionState().isConnected());

    // The next refresh comes 596 s after the refreshed registration, not earlier.
    clock.advance(595s);
    test::drainEvents();
    EXPECT_EQ(server.receivedOf(SipMethod::register_).size(), 2u);
    clock.advance(1s);
    EXPECT_TRUE(test::waitUntil([&] { return server.receivedOf(SipMethod::register_).size() == 3; }));
}

TEST_F(SipClientTest, RefreshAnsweredOtherThan200DisconnectsAndReconnects) {
    int registers = 0;
    server.onPacket = [&registers](test::ScriptedSipServer& s, const SipPacket& packet) {
        if (packet.method == SipMethod::register_) {
            ++registers;
            // Accepts the first REGISTER and refuses those after it, so the refresh is what fails.
            s.answer(packet, registers == 1 ? 200 : 503, registers == 1 ? "OK" : "Service Unavailable");
        }
    };
    makeClient();
    connectAndRegister();
    test::LogCapture logs;
    // Moves straight to the moment of the refresh.
    clock.advance(596s);
    ASSERT_TRUE(test::waitUntil([&] { return unexpectedDisconnects == 1; }));
    EXPECT_EQ(
        logs.count(QStringLiteral("Error on refreshing registration. Disconnecting and try to reconnect"),
                   AppLogLevel::error),
        1);
    // The client reports the loss and stays disconnected, since this test sets no onUnexpected
    // hook to reconnect.
    EXPECT_TRUE(client->connectionState().isDisconnected());
    EXPECT_FALSE(client->registered());
}

TEST_F(SipClientTest, RegistrationTimesOut) {
    // With no handler the server takes the REGISTER and does not answer it.
    server.onPacket = nullptr;
    makeClient();
    test::await(client->connect());
    // The task starts when it is created, so the REGISTER goes out before the task is awaited
    // below.
    auto task = client->register_(kSoundHeaders);
    // Makes sure the registration is under way before the clock moves.
    ASSERT_TRUE(server.waitForPackets(1));
    test::LogCapture logs;
    // Registration has its own limit of 5 seconds, well under the 30 of other requests.
    clock.advance(5s);
    EXPECT_EQ(failureOf<SipRegistrationTimeoutException>([&] { test::await(std::move(task)); }),
              "SipRegistrationTimeoutException: Registration timed out");
    EXPECT_EQ(logs.count(QStringLiteral("Registration timed out after 5 seconds"), AppLogLevel::error), 1);
    EXPECT_TRUE(client->connectionState().isDisconnected());
    EXPECT_EQ(client->connectionState().descriptor->message, QStringLiteral("Registration timed out"));

    // A new connect replaces the socket left open.
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& packet) {
        s.answer(packet, 200, "OK");
    };
    // The same client can be used again after the timeout; it does not have to be built anew.
    connectAndRegister();
    EXPECT_EQ(server.connections, 2);
}

TEST_F(SipClientTest, KeepAliveEvery90SecondsWhileRegistered) {
    makeClient();
    connectAndRegister();
    // Measured after the REGISTER, so later growth is keep-alive traffic.
    const qsizetype before = server.rawReceived.size();
    clock.advance(89s);
    test::drainEvents();
    EXPECT_EQ(server.rawReceived.size(), before);
    clock.advance(1s);
    // The keep-alive is four bare bytes and no SIP packet, so it is looked for in the raw bytes
    // instead of among the parsed packets.
    ASSERT_TRUE(test::waitUntil([&] { return server.rawReceived.size() == before + 4; }));
    EXPECT_EQ(server.rawReceived.mid(before), QByteArray("\r\n\r\n"));
}

TEST_F(SipClientTest, ConnectWhileConnectedOnlyReconnectsWhenForced) {
    makeClient();
    connectAndRegister();
    // Without force, connecting while connected changes nothing: no second connection, and the
    // registration stays.
    test::await(client->connect());
    test::drainEvents();
    EXPECT_EQ(server.connections, 1);
    EXPECT_TRUE(client->connectionState().isConnected());
    test::await(client->connect(true));
    ASSERT_TRUE(test::waitUntil([&] { return server.connections == 2; }));
    // The new socket has no registration yet, so the state falls back to connecting until
    // register_ is called.
    EXPECT_TRUE(client->connectionState().isConnecting());
    // A forced reconnect is the caller's own doing and is not reported as a loss.
    EXPECT_EQ(unexpectedDisconnects, 0);
}

TEST_F(SipClientTest, RefusedConnectionDisconnectsWithTheSocketError) {
    // Read before closing. Afterwards nothing listens on that port, so the connection is refused.
    const quint16 port = server.port();
    server.close();
    makeClient(port);
    EXPECT_EQ(
        failureOf<SocketException>([&] { test::await(client->connect()); }).rfind("SocketException: ", 0),
        0u);
    EXPECT_TRUE(client->connectionState().isDisconnected());
    ASSERT_TRUE(client->connectionState().descriptor.has_value());
    // For the same reason the message is checked for being there and not for its wording.
    EXPECT_FALSE(client->connectionState().descriptor->message.isEmpty());
    EXPECT_TRUE(client->connectionState().descriptor->error != nullptr);
}

TEST_F(SipClientTest, DisconnectDuringConnectFailsThePendingConnect) {
    server.silent = true; // accepts but never completes a TLS handshake
    makeClient(server.port(), SipTransport::tls);
    std::vector<QString> outcomes;
    // The client and the log are parameters, so they are copied into the coroutine's frame and
    // remain usable after the temporary lambda is gone.
    auto pending = [](SipClient* c, std::vector<QString>* log) -> QCoro::Task<> {
        try {
            co_await c->connect();
            log->push_back(QStringLiteral("connected"));
        } catch (...) {
            log->push_back(errorText(std::current_exception()));
        }
    }(client.get(), &outcomes);
    // The TCP connection must be up before disconnecting, so that the call falls in the middle of
    // the handshake.
    ASSERT_TRUE(test::waitUntil([&] { return server.connections == 1; }));
    EXPECT_TRUE(client->connectionState().isConnecting());
    client->disconnect();
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    // The pending connect ends with an exception of its own, so the caller can tell a requested
    // disconnect from a network error.
    EXPECT_EQ(outcomes[0],
              QStringLiteral("SIPDisconnectDuringConnectingException: SIP disconnect was triggered "
                             "during connecting process"));
    EXPECT_TRUE(client->connectionState().isDisconnected());
}

TEST_F(SipClientTest, SecondConnectWaitsForTheFirstThenRestartsIt) {
    server.silent = true;
    makeClient(server.port(), SipTransport::tls);
    std::vector<QString> outcomes;
    // Like a direct connect, but the outcome is logged under a name. The name is taken by value
    // because the coroutine uses it after the call has returned.
    auto attempt = [](SipClient* c, std::vector<QString>* log, QString name) -> QCoro::Task<> {
        try {
            co_await c->connect();
            log->push_back(name + QStringLiteral(": connected"));
        } catch (...) {
            log->push_back(name + QStringLiteral(": ") + errorText(std::current_exception()));
        }
    };
    auto first = attempt(client.get(), &outcomes, QStringLiteral("first"));
    // The first attempt must hang in its handshake before the second begins.
    ASSERT_TRUE(test::waitUntil([&] { return server.connections == 1; }));
    auto second = attempt(client.get(), &outcomes, QStringLiteral("second"));
    // For 9 seconds the second attempt waits for the first and opens no connection. At 10 seconds
    // it stops waiting, which ends the first with an exception and opens connection number two.
    clock.advance(9s);
    test::drainEvents();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(server.connections, 1);
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return server.connections == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_TRUE(outcomes[0].startsWith(QStringLiteral("first: SIPDisconnectDuringConnectingException")));
    EXPECT_TRUE(client->connectionState().isConnecting());
    // Ends the second attempt, which would otherwise hang in its handshake and outlive the local
    // vector it writes to.
    client->disconnect();
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_TRUE(outcomes[1].startsWith(QStringLiteral("second: SIPDisconnectDuringConnectingException")));
}

TEST_F(SipClientTest, NetworkLossDisconnectsAndReturnReconnects) {
    Broadcast<bool> network;
    makeClient(server.port(), SipTransport::tcp, &network);
    connectAndRegister();

    // The network comes back (a change while connected): reconnect and register again.
    network.add(true);
    // No onUnexpected hook is set here, so both the reconnect and the second REGISTER come from
    // the client itself.
    ASSERT_TRUE(test::waitUntil([&] { return server.receivedOf(SipMethod::register_).size() == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return client->connectionState().isConnected(); }));
    // A new connection was opened, although the old one had not failed.
    EXPECT_EQ(server.connections, 2);

    // Losing the network is reported through the unexpected-disconnect callback, with a message
    // key of its own in the descriptor.
    network.add(false);
    ASSERT_TRUE(test::waitUntil([&] { return unexpectedDisconnects == 1; }));
    EXPECT_TRUE(client->connectionState().isDisconnected());
    EXPECT_EQ(client->connectionState().descriptor->message,
              QStringLiteral("message.sip_client.no_connection"));
}

class SipClientTlsTest : public SipClientTest {
protected:
    void SetUp() override {
        // Written into this test's temporary folder. Where no certificate can be made the tests
        // are skipped and do not fail.
        certificate = test::TestCertificate::make(folder.path());
        if (!certificate) {
            GTEST_SKIP() << "openssl could not make a certificate";
        }
        // The default configuration belongs to the whole process, so it is saved here and put back
        // in TearDown.
        original = QSslConfiguration::defaultConfiguration();
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp. In that case original was not filled and must
        // not be installed.
        if (certificate) {
            QSslConfiguration::setDefaultConfiguration(original);
        }
    }
    // Adds the certificate to a copy of the saved configuration, so the existing authorities stay.
    // Call it before the client connects, since sockets take the default configuration when they
    // are created.
    void trustCertificate() {
        QSslConfiguration trusted = original;
        trusted.addCaCertificate(certificate->certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);
    }

    // Declared before the certificate and so removed after it; the folder deletes its files when
    // it is destroyed.
    QTemporaryDir folder;
    std::optional<test::TestCertificate> certificate;
    QSslConfiguration original;
};

TEST_F(SipClientTlsTest, RegistersOverVerifiedTls) {
    trustCertificate();
    // A second server that speaks TLS; the fixture's own plain server takes no part.
    test::ScriptedSipServer tlsServer(*certificate);
    makeClient(tlsServer.port(), SipTransport::tls);
    test::await(client->connect());
    const SipPacket response = test::await(client->register_(kSoundHeaders));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(client->connectionState().isConnected());
    const SipPacket sent = tlsServer.receivedOf(SipMethod::register_).at(0);
    // The transport appears in upper case in Via and Contact but in lower case in Route, as it
    // does over TCP.
    EXPECT_TRUE(
        sent.headers->value(QStringLiteral("Via"))->startsWith(QStringLiteral("SIP/2.0/TLS 127.0.0.1:")));
    EXPECT_TRUE(
        sent.headers->value(QStringLiteral("Contact"))->contains(QStringLiteral(";transport=TLS;ob>")));
    EXPECT_TRUE(sent.headers->value(QStringLiteral("Route"))->endsWith(QStringLiteral(";transport=tls;lr>")));
}

TEST_F(SipClientTlsTest, UntrustedCertificateFailsTheHandshake) {
    // trustCertificate is not called, so the server's certificate has no known issuer and
    // verification fails.
    test::ScriptedSipServer tlsServer(*certificate);
    makeClient(tlsServer.port(), SipTransport::tls);
    EXPECT_EQ(failureOf<HandshakeException>([&] {
                  test::await(client->connect());
              }).rfind("HandshakeException: ", 0),
              0u);
    EXPECT_TRUE(client->connectionState().isDisconnected());
    EXPECT_EQ(client->connectionState().descriptor->message,
              QStringLiteral("message.sip_client.handshake_error"));
    // Nothing of SIP went out: the connection ended before a REGISTER could be written.
    EXPECT_TRUE(tlsServer.received.empty());
}

} // namespace
} // namespace orvo
