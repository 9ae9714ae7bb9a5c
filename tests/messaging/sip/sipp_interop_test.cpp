// The client against sipp, an independent SIP implementation, over TCP.
#include "foundation/errors/error_text.h"
#include "foundation/time/clock.h"
#include "messaging/sip/sip_client.h"
#include "messaging/sip/sip_exceptions.h"
#include "messaging/support/qt_printers.h"
#include "messaging/support/record_outcome.h"
#include "messaging/support/sipp_server.h"
#include "support/test_support.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Runs a real client against a sipp process on the loopback address and checks both ends: what the
// client reports, and for the accepted registration also what sipp logged. Each test starts a sipp
// scenario first, because makeClient() needs the port it listens on, then connects and registers
// before it does anything else. The client's callbacks append to the fixture's lists and counter,
// which the tests compare with exact expected values. Messages are sent with the Call-ID of the
// registration, since sipp assigns traffic to its calls by that header.
const SipProfile kProfile{1001, QStringLiteral("S3cure-ward-pass"), QStringLiteral("x-hash-1001"),
                          QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b"),
                          QStringLiteral("linux|org.orvo|1.0|DEVKEY")};

// The secret that sipp's digest check must use: our digest hashes the first 25
// hexadecimal characters of the password's MD5 in place of the password.
QString sippSecret(const QString& password) {
    // The hash has 32 lower-case hexadecimal characters, so the last 7 are dropped. The letter
    // case matters, because the result is hashed again as text in the digest.
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex())
        .left(25);
}

// The header lines of each REGISTER in sipp's message log, in order.
std::vector<SipHeaders> receivedRegisters(const QString& log) {
    std::vector<SipHeaders> out;
    // Whatever a longer rule of dashes or a timestamp leaves at the start of a section does no
    // harm: the request is searched for below, not expected at the start.
    for (const QString& section :
         log.split(QStringLiteral("-----------------------------------------------"))) {
        // The log holds both directions, so sections for what sipp itself sent are passed over.
        if (!section.contains(QStringLiteral("message received"))) {
            continue;
        }
        // The headers are read from the request line onward. A received message of another kind,
        // such as a MESSAGE or a response, gives -1 here and is skipped.
        const qsizetype start = section.indexOf(QStringLiteral("REGISTER sip:"));
        if (start < 0) {
            continue;
        }
        SipHeaders headers;
        const QStringList lines = section.mid(start).split(QLatin1Char('\n'));
        // Index 0 is the request line. Splitting at '\n' leaves a '\r' on each line, so the blank
        // line that ends the headers is recognised only after trimming.
        for (qsizetype i = 1; i < lines.size() && !lines[i].trimmed().isEmpty(); ++i) {
            // Only the first colon separates name and value: "Contact: <sip:1001@host>" gives the
            // name "Contact" and keeps the later colon in the value.
            const qsizetype colon = lines[i].indexOf(QLatin1Char(':'));
            headers.set(lines[i].left(colon), lines[i].mid(colon + 1).trimmed());
        }
        out.push_back(headers);
    }
    return out;
}

using test::recordOutcome;

// Holds one sipp process and one client per test, together with what the client's callbacks
// reported. Members are destroyed in reverse order of declaration, so their order here is part of
// the design.
class SippInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so a machine without sipp
        // reports these tests as skipped, not failed. Missing scenario files, in contrast, are a
        // failure.
        if (!test::SippServer::isInstalled()) {
            GTEST_SKIP() << "sipp (package sip-tester) is not installed";
        }
        ASSERT_FALSE(test::SippServer::scenarioDir().isEmpty()) << "sipp scenarios not found";
    }

    // Builds the client and attaches the recorders, but does not connect. The state listener is
    // added before any test calls connect(), so the first change is recorded too. A test that
    // wants fake time must create the clock before this call.
    void makeClient(quint16 port) {
        SipClientEnvironment environment;
        environment.device = {QStringLiteral("1.0"), QStringLiteral("linux"), QStringLiteral("12"),
                              QStringLiteral("ward-pc")};
        client = std::make_unique<SipClient>(
            SipServer{QStringLiteral("127.0.0.1"), port, SipTransport::tcp}, kProfile,
            [this](const SipError& error) { errors.push_back(error); }, environment);
        client->setOnUnexpectedDisconnect([this] { ++unexpectedDisconnects; });
        // Records the request and accepts it. The ok status becomes the 200 that sipp's scenario
        // waits for after its own MESSAGE.
        client->setOnRequest([this](SipPacket request) -> QCoro::Task<SipStatusCode> {
            requests.push_back(request);
            co_return SipStatusCode::ok;
        });
        subscription = client->listenConnectionState(
            [this](const SipConnectionState& state) { statuses.push_back(state.status); });
    }

    // Declared first and so destroyed last: the server process outlives the client connected to
    // it.
    test::SippServer sipp;
    std::optional<FakeClock> clock; // before the client: its timers must not outlive the clock
    std::unique_ptr<SipClient> client;
    std::vector<SipError> errors;
    std::vector<SipPacket> requests;
    std::vector<SipConnectionStatus> statuses;
    int unexpectedDisconnects = 0;
    // Destroyed first, before the list that its callback writes to and the client it came from.
    Subscription subscription;
};

// Covers a full exchange: a challenged registration, a message from sipp, a message to sipp, and
// finally the header order as sipp saw it.
TEST_F(SippInteropTest, DigestAcceptedBySippThenMessagesBothWays) {
    // Port 0 lets start() choose a free port. The user line pairs the account number with the
    // derived secret, which the scenario checks the digest against.
    ASSERT_TRUE(sipp.start(QStringLiteral("register_digest_message.xml"), 0,
                           {QStringLiteral("1001;") + sippSecret(kProfile.password)}))
        << sipp.diagnostics().toStdString();
    makeClient(sipp.port());

    test::await(client->connect());
    // The awaited result is the answer to the second REGISTER; the challenge to the first one is
    // handled inside register_().
    const SipPacket registered = test::await(client->register_({}));
    ASSERT_EQ(registered.statusCode, 200) << sipp.diagnostics().toStdString();
    EXPECT_EQ(registered.cseq, 2); // the re-sent REGISTER: CSeq one higher
    // The comparison is exact, so a repeated or additional state change would fail the test as
    // well.
    EXPECT_EQ(statuses, (std::vector{SipConnectionStatus::connecting, SipConnectionStatus::connected}));
    EXPECT_TRUE(client->registered());
    EXPECT_TRUE(errors.empty());

    // sipp's MESSAGE reaches the session and is answered 200 (sipp waits for it).
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 1; })) << sipp.diagnostics().toStdString();
    EXPECT_EQ(requests[0].method, SipMethod::message);
    EXPECT_EQ(requests[0].fromOrvoId, QStringLiteral("notifier"));
    // The line break at the end belongs to the body and must survive the framing.
    EXPECT_EQ(requests[0].body, QStringLiteral("hello from the registrar\r\n"));

    // Ours, in the same dialog (sipp keys its calls by Call-ID).
    const SipPacket answer =
        test::await(client->sendMessage(QStringLiteral("2002"), QStringLiteral("{\"Message\":{}}"),
                                        QStringLiteral("text/plain"), registered.callId, {}));
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_EQ(answer.headers->value(QStringLiteral("X-server-received-at")), QStringLiteral("1709632800123"));
    // Both the registration and the message have been answered, so no entry may be left waiting
    // for a response.
    EXPECT_EQ(client->outstandingRequestCount(), 0);

    // The REGISTERs as sipp read them off the wire.
    const auto registers = receivedRegisters(sipp.messageLog());
    ASSERT_EQ(registers.size(), 2u) << sipp.messageLog().toStdString();
    // Names are compared as an ordered list, so a header that is moved, added or dropped fails the
    // test even if its value is right.
    const QStringList order{"X-hash",
                            "X-bulk-cn-supported",
                            "Expires",
                            "X-devkey",
                            "X-wakeup-app",
                            "X-voip-devkey",
                            "X-reverse-catchup",
                            "Contact",
                            "Allow",
                            "Via",
                            "Route",
                            "From",
                            "To",
                            "Call-ID",
                            "CSeq",
                            "User-Agent",
                            "Content-Length"};
    EXPECT_EQ(registers[0].names(), order);
    // The repeated request keeps the same order and puts the credentials after Content-Length, at
    // the very end.
    EXPECT_EQ(registers[1].names(), order + QStringList{QStringLiteral("Authorization")});
    EXPECT_EQ(registers[0].value(QStringLiteral("CSeq")), QStringLiteral("1 REGISTER"));
    EXPECT_EQ(registers[1].value(QStringLiteral("CSeq")), QStringLiteral("2 REGISTER"));
    // An unchanged Call-ID with a CSeq that rises from 1 to 2 marks the second REGISTER as part of
    // the same registration.
    EXPECT_EQ(registers[1].value(QStringLiteral("Call-ID")), registers[0].value(QStringLiteral("Call-ID")));
}

// Uses the scenario of the accepted case, but gives sipp a secret made from a different password
// than the client's. The digests then differ, and the refusal comes back as an ordinary packet,
// not as an exception.
TEST_F(SippInteropTest, SippRefusesAWrongSecret) {
    ASSERT_TRUE(sipp.start(QStringLiteral("register_digest_message.xml"), 0,
                           {QStringLiteral("1001;") + sippSecret(QStringLiteral("another password"))}))
        << sipp.diagnostics().toStdString();
    makeClient(sipp.port());
    test::await(client->connect());
    const SipPacket response = test::await(client->register_({}));
    EXPECT_EQ(response.statusCode, 403);
    EXPECT_FALSE(client->registered());
    // The socket is open, yet the state stays at connecting: it becomes connected only when a
    // registration is accepted.
    EXPECT_TRUE(client->connectionState().isConnecting());
}

TEST_F(SippInteropTest, SilentServerTimesRequestsOut) {
    ASSERT_TRUE(sipp.start(QStringLiteral("register_then_silent.xml"))) << sipp.diagnostics().toStdString();
    // Must come before makeClient(), so that the client's timers run on the fake clock and the
    // test need not wait in real time.
    clock.emplace();
    makeClient(sipp.port());
    test::await(client->connect());
    const SipPacket registered = test::await(client->register_({}));
    ASSERT_EQ(registered.statusCode, 200);

    std::vector<QString> outcomes;
    // Neither send is awaited here. Both tasks start at once and wait side by side, and each adds
    // a line to outcomes when it ends.
    auto first = recordOutcome(client->sendMessage(QStringLiteral("2002"), QStringLiteral("one"),
                                                   QStringLiteral("text/plain"), registered.callId, {}),
                               &outcomes, QStringLiteral("first"));
    auto second = recordOutcome(client->sendMessage(QStringLiteral("2002"), QStringLiteral("two"),
                                                    QStringLiteral("text/plain"), registered.callId, {}),
                                &outcomes, QStringLiteral("second"));
    // Brackets the time limit: after 30 s neither request has ended, and one more second ends
    // both.
    clock->advance(30s);
    EXPECT_TRUE(outcomes.empty());
    clock->advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes,
              (std::vector<QString>{QStringLiteral("first: TimeoutException: Request has timed out"),
                                    QStringLiteral("second: TimeoutException: Request has timed out")}));
    // A timeout fails the requests alone; the connection stays up. The check on sipp below shows
    // that silence, not a dead server, caused the timeouts.
    EXPECT_TRUE(client->connectionState().isConnected());
    EXPECT_TRUE(sipp.isRunning()) << sipp.diagnostics().toStdString();
}

TEST_F(SippInteropTest, DroppedConnectionFailsRequestsInOrderAndAsksForOneReconnection) {
    ASSERT_TRUE(sipp.start(QStringLiteral("register_then_silent.xml"))) << sipp.diagnostics().toStdString();
    // Kept for the second start further down, which must listen on the address the client already
    // knows.
    const quint16 port = sipp.port();
    makeClient(port);
    test::await(client->connect());
    const SipPacket registered = test::await(client->register_({}));
    ASSERT_EQ(registered.statusCode, 200) << sipp.diagnostics().toStdString();

    std::vector<QString> outcomes;
    auto first = recordOutcome(client->sendMessage(QStringLiteral("2002"), QStringLiteral("one"),
                                                   QStringLiteral("text/plain"), registered.callId, {}),
                               &outcomes, QStringLiteral("first"));
    auto second = recordOutcome(client->sendMessage(QStringLiteral("3003"), QStringLiteral("two"),
                                                    QStringLiteral("text/plain"), registered.callId, {}),
                                &outcomes, QStringLiteral("second"));
    // Both requests must be waiting before the process is killed, otherwise they would not fail
    // through the disconnection under test.
    ASSERT_EQ(client->outstandingRequestCount(), 2);
    test::LogCapture logs;
    sipp.kill();

    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 2; })) << outcomes.size() << " outcomes";
    const QString lost = QStringLiteral(
        "SipConnectionLostException: Socket disconnected while request was waiting for the response");
    EXPECT_EQ(outcomes,
              (std::vector<QString>{QStringLiteral("first: ") + lost, QStringLiteral("second: ") + lost}));
    EXPECT_EQ(
        logs.count(QStringLiteral("Request MESSAGE failed due to socket disconnection."), AppLogLevel::fatal),
        2);
    // Two requests failed, but the loss of the connection is reported once, so the session would
    // begin a single reconnection.
    EXPECT_EQ(unexpectedDisconnects, 1);
    EXPECT_TRUE(client->connectionState().isDisconnected());

    // The session's reconnection reaches a registrar again on the same address.
    ASSERT_TRUE(sipp.start(QStringLiteral("register_then_silent.xml"), port))
        << sipp.diagnostics().toStdString();
    test::await(client->connect());
    EXPECT_EQ(test::await(client->register_(client->lastRegistrationHeaders())).statusCode, 200)
        << sipp.diagnostics().toStdString();
    EXPECT_TRUE(client->connectionState().isConnected()) << sipp.diagnostics().toStdString();
    // Gives a late, queued disconnect report the chance to arrive before the counter is checked
    // again.
    test::drainEvents();
    EXPECT_EQ(unexpectedDisconnects, 1);
}

} // namespace
} // namespace orvo
