// The stand-in's SIP side driven by the client's own SipClient over real
// loopback sockets, TCP and TLS.
#include "api/http/http_client.h"
#include "foundation/errors/error_text.h"
#include "localservice/rest_session.h"
#include "messaging/sip/sip_client.h"
#include "messaging/sip/sip_exceptions.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace orvo {

// Names the transport in test names and messages.
void PrintTo(SipTransport transport, std::ostream* out) {
    *out << (transport == SipTransport::tls ? "tls" : "tcp");
}

namespace {

using namespace std::chrono_literals;

const QString kHost = QStringLiteral("127.0.0.1");
const SipHeaders kSoundHeaders{{QStringLiteral("X-urgent"), QStringLiteral("sound=urgent.caf; repeat=300")},
                               {QStringLiteral("X-asap"), QStringLiteral("sound=asap.caf; repeat=600")},
                               {QStringLiteral("X-normal"), QStringLiteral("sound=normal.caf; repeat=0")},
                               {QStringLiteral("X-fyi"), QStringLiteral("sound=fyi.caf; repeat=0")}};

// Records what a client received on the wire.
class RawRecorder : public SipInterceptor {
public:
    Task<> onDataSent(QString) override { co_return; }
    Task<> onDataReceived(QByteArray bytes) override {
        // Bytes are kept in order of arrival across the client's whole life, so a test can check
        // what the server sent first.
        received += bytes;
        co_return;
    }
    Task<> onEvent(QString) override { co_return; }
    QByteArray received;
};

// One signed-in device: a SipClient with a request handler that records what
// the server sends and answers with `answer`.
struct Peer {
    std::unique_ptr<SipClient> client;
    std::shared_ptr<RawRecorder> raw = std::make_shared<RawRecorder>();
    std::vector<SipPacket> requests;
    std::vector<SipError> errors;
    // Read when a request is answered, not when the peer is made, so a test can change it between
    // two messages.
    SipStatusCode answer = SipStatusCode::ok;
    // While set, MESSAGEs wait for it before they are answered.
    std::optional<Completion<>> hold;
    int unexpectedDisconnects = 0;

    // Returns copies in order of arrival. back() is therefore the latest request, and the result
    // stays valid while new requests are recorded.
    std::vector<SipPacket> requestsOf(SipMethod method) const {
        std::vector<SipPacket> out;
        for (const auto& request : requests) {
            if (request.method == method) {
                out.push_back(request);
            }
        }
        return out;
    }
    std::vector<QString> events() const {
        std::vector<QString> out;
        for (const auto& notify : requestsOf(SipMethod::notify)) {
            // A NOTIFY without an X-Event header adds an empty string, so the size still equals
            // the number of NOTIFYs received.
            out.push_back(notify.headers->value(QStringLiteral("X-Event")).value_or(QString()));
        }
        return out;
    }
};

// Reads the server's receive time out of a header such as "at=1234;". A missing header or another
// shape gives -1, which the callers' checks for a value above 0 reject.
qint64 inctimeOf(const SipPacket& packet) {
    const auto value = packet.headers ? packet.headers->value(QStringLiteral("X-inctime")) : std::nullopt;
    if (!value || !value->startsWith(QLatin1String("at=")) || !value->endsWith(QLatin1Char(';'))) {
        return -1;
    }
    // Four characters are not digits: "at=" in front and ";" behind. For "at=1234;" the size is 8,
    // so four characters from position 3 give "1234".
    return value->mid(3, value->size() - 4).toLongLong();
}

// Sends a plain MESSAGE and keeps its answer, for a test that acts while it waits.
QCoro::Task<> sendInto(SipClient& client, QString to, QString body, std::optional<SipPacket>* answer) {
    *answer = co_await client.sendMessage(std::move(to), std::move(body), QStringLiteral("text/plain"),
                                          QStringLiteral("90e90e"), {});
}

// Runs its tests once for each transport. SetUp starts a service and trusts its authority,
// makePeer builds clients for the transport under test, and registered brings one to the state
// most tests start from. The peers collect what arrives, while the service's own records show what
// the server did with it.
class SipRelayTest : public ::testing::TestWithParam<SipTransport> {
protected:
    void SetUp() override {
        service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        // Trust the stand-in's test authority, as a machine set up for it would.
        original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusted = original;
        trusted.addCaCertificates(service->caCertificatePath());
        QSslConfiguration::setDefaultConfiguration(trusted);
    }
    void TearDown() override {
        // The clients go first, while the service they are connected to is still running.
        peers.clear();
        QSslConfiguration::setDefaultConfiguration(original);
    }

    // Builds a peer that is neither connected nor registered, for tests that check those steps
    // themselves. The reference stays valid when more peers are added, because the vector holds
    // pointers and growing it does not move the Peer objects.
    Peer& makePeer(qint64 userId, const QString& password) {
        auto peer = std::make_unique<Peer>();
        // The callbacks below capture this address, so the Peer must stay where it is for as long
        // as its client can call them.
        Peer* raw = peer.get();
        const SipTransport transport = GetParam();
        SipClientEnvironment environment;
        environment.device = {QStringLiteral("1.0"), QStringLiteral("linux"), QStringLiteral("12"),
                              QStringLiteral("ward-pc")};
        // The identifier ends in the last two digits of the user id, padded with a zero: 1001
        // gives "01" and 4242 gives "42". Two peers of one user therefore have the same profile
        // and differ only in their connection.
        raw->client = std::make_unique<SipClient>(
            SipServer{kHost, transport == SipTransport::tls ? service->sipsPort() : service->sipPort(),
                      transport},
            SipProfile{userId, password, QStringLiteral("hash-%1").arg(userId),
                       QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a%1")
                           .arg(userId % 100, 2, 10, QLatin1Char('0')),
                       QStringLiteral("DEVKEY")},
            [raw](const SipError& error) { raw->errors.push_back(error); }, environment);
        raw->client->setInterceptor(raw->raw);
        raw->client->setOnUnexpectedDisconnect([raw] { ++raw->unexpectedDisconnects; });
        raw->client->setOnRequest([raw](SipPacket request) -> QCoro::Task<SipStatusCode> {
            // Recorded before any waiting, so a test can see that a message has arrived while its
            // answer is still held back.
            raw->requests.push_back(request);
            // Only MESSAGEs are held. NOTIFYs are answered at once, even while `hold` is set.
            if (raw->hold && request.method == SipMethod::message) {
                // The copy belongs to this coroutine, so its wait does not depend on the optional
                // staying set.
                const Completion<> hold = *raw->hold;
                co_await hold;
            }
            co_return raw->answer;
        });
        peers.push_back(std::move(peer));
        return *raw;
    }

    // Connects, registers and waits for the first NOTIFY. The tests rely on that wait: their event
    // counts start at 1, so a size of 2 means that exactly one more event has come.
    Peer& registered(qint64 userId, const QString& password) {
        Peer& peer = makePeer(userId, password);
        test::await(peer.client->connect());
        const SipPacket response = test::await(peer.client->register_(kSoundHeaders));
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_TRUE(test::waitUntil([&peer] { return !peer.requestsOf(SipMethod::notify).empty(); }));
        return peer;
    }

    // Blocks until the server has answered, so it does not suit a test that must act while the
    // message is pending; sendInto is for that. Without a body the content type is dropped too.
    SipPacket send(Peer& from, const QString& to, const QString& callId, SipHeaders headers,
                   std::optional<QString> body = QStringLiteral("plain body"),
                   std::optional<QString> contentType = QStringLiteral("text/plain")) {
        return test::await(from.client->sendMessage(to, body, body ? contentType : std::nullopt, callId,
                                                    std::move(headers)));
    }

    std::unique_ptr<test::LocalService> service;
    QSslConfiguration original;
    // Held by pointer so that references handed out by makePeer survive later additions.
    std::vector<std::unique_ptr<Peer>> peers;
};

TEST_P(SipRelayTest, RegisteredUsersExchangeMessagesThroughTheRelay) {
    Peer& alice = registered(1001, QStringLiteral("alice-Password-1"));
    Peer& bob = registered(1002, QStringLiteral("bob-Password-2"));

    // Each registration was challenged first, then confirmed by a reginfo NOTIFY.
    for (Peer* peer : {&alice, &bob}) {
        // The raw bytes are needed here: register_ returns the final 200, and the challenge before
        // it shows only on the wire.
        EXPECT_TRUE(peer->raw->received.startsWith("SIP/2.0 401 Unauthorized\r\n"));
        EXPECT_TRUE(peer->raw->received.contains("WWW-Authenticate: Digest realm=\"orvo.test\", nonce=\""));
        // Comparing the whole list also shows that no second NOTIFY had come by now. Nothing was
        // stored for either user, hence the count of 0.
        EXPECT_EQ(
            peer->events(),
            (std::vector<QString>{QStringLiteral("id=reginfo; pending-messages=0; reverse-catchup=yes;")}));
        EXPECT_TRUE(peer->client->connectionState().isConnected());
    }
    const Json registrations = service->sipRegistrations();
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0]["user_id"], 1001);
    EXPECT_EQ(registrations[1]["user_id"], 1002);
    EXPECT_EQ(registrations[1]["x_hash"], "hash-1002");
    EXPECT_EQ(registrations[1]["transport"], GetParam() == SipTransport::tls ? "TLS" : "TCP");

    // The recipient's answer reaches the sender, with the server's receive time.
    const struct {
        SipStatusCode answer;
        qint64 status;
    } answers[] = {{SipStatusCode::ok, 200}, {SipStatusCode::undecipherable, 493}};
    // Characters and bytes differ in this text: "Grüße" is 5 characters but 7 bytes in UTF-8, and
    // the emoji takes 4 bytes. A length counted in characters would cut the body short.
    const QString body = QStringLiteral("Grüße 🩺 {\"Message\":{}}");
    int round = 0;
    // Collects the server's context of each message, to show that no value is used twice.
    QSet<QString> contexts;
    for (const auto& [answer, status] : answers) {
        SCOPED_TRACE(status);
        bob.answer = answer;
        const QString callId = QStringLiteral("c0ffee%1").arg(round++);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // The sender supplies headers that are the server's to set. The checks below expect
        // X-sendername, X-redirect and X-sender to be gone, and X-inctime and X-server-context to
        // carry the server's values instead.
        const SipPacket response =
            send(alice, QStringLiteral("1002"), callId,
                 SipHeaders{{QStringLiteral("X-sendername"), QStringLiteral("Alice")},
                            {QStringLiteral("X-redirect"), QStringLiteral("yes")},
                            {QStringLiteral("X-sender"), QStringLiteral("1003")},
                            {QStringLiteral("X-inctime"), QStringLiteral("at=1;")},
                            {QStringLiteral("X-server-context"), QStringLiteral("spoofed")}},
                 body, QStringLiteral("application/octet-stream"));
        EXPECT_EQ(response.statusCode, status);
        EXPECT_EQ(response.callId, callId);
        const qint64 inctime = inctimeOf(response);
        // Client and server run on the same machine, so the receive time must lie between the two
        // clock readings. The supplied "at=1;" would fall far below the lower one.
        EXPECT_GE(inctime, before);
        EXPECT_LE(inctime, QDateTime::currentMSecsSinceEpoch());

        const auto received = bob.requestsOf(SipMethod::message);
        // `round` was already raised when the Call-ID was built, so it equals the number of
        // messages sent so far: 1 in the first pass, 2 in the second.
        ASSERT_EQ(received.size(), std::size_t(round));
        const SipPacket& message = received.back();
        EXPECT_EQ(message.callId, callId);
        EXPECT_EQ(message.fromOrvoId, QStringLiteral("1001"));
        EXPECT_EQ(message.body, body);
        EXPECT_EQ(message.contentType, QStringLiteral("application/octet-stream"));
        // A sender's name is the server's to give, like X-sender.
        EXPECT_FALSE(message.headers->contains(QStringLiteral("X-sendername")));
        // Unchanged but for the server's hop: its Via first, the receive time and its own context
        // (which the recipient's statuses send back) last.
        EXPECT_EQ(message.headers->names(),
                  (QStringList{"Via", "Contact", "X-instance", "From", "To", "Call-ID", "CSeq", "User-Agent",
                               "Content-Length", "Content-Type", "X-inctime", "X-server-context"}));
        const QString context =
            message.headers->value(QStringLiteral("X-server-context")).value_or(QString());
        EXPECT_FALSE(context.isEmpty());
        EXPECT_NE(context, QStringLiteral("spoofed"));
        EXPECT_FALSE(contexts.contains(context));
        contexts.insert(context);
        EXPECT_EQ(message.vias->size(), 1);
        EXPECT_FALSE(message.headers->contains(QStringLiteral("X-redirect")));
        EXPECT_FALSE(message.headers->contains(QStringLiteral("X-sender")));
        EXPECT_FALSE(message.headers->contains(QStringLiteral("Route")));
        // Sender and recipient must be told the same receive time for one message.
        EXPECT_EQ(inctimeOf(message), inctime);
        EXPECT_TRUE(
            message.headers->value(QStringLiteral("Contact"))->startsWith(QLatin1String("<sip:1001@")));
    }

    // Only the delivered one told the sender so.
    ASSERT_TRUE(test::waitUntil([&alice] { return alice.events().size() == 2; }));
    const SipPacket delivered = alice.requestsOf(SipMethod::notify).back();
    // c0ffee0 is the message answered with 200. The one answered with 493, c0ffee1, was sent
    // later, so a report for it would have been the last entry.
    EXPECT_EQ(delivered.callId, QStringLiteral("c0ffee0"));
    EXPECT_TRUE(delivered.headers->value(QStringLiteral("X-Event"))
                    ->startsWith(QLatin1String("200; id=m-status; dcount=1; rcount=1; delivered-at=")));
    EXPECT_TRUE(
        delivered.headers->value(QStringLiteral("X-Event"))->endsWith(QLatin1String("delivered-to=1002;")));

    const Json traffic = service->sipTraffic();
    ASSERT_EQ(traffic["messages"].size(), 2u);
    EXPECT_EQ(traffic["messages"][0]["delivery"], "relayed");
    // The log holds the messages in the order they were sent, with the recipient's own answer.
    EXPECT_EQ(traffic["messages"][0]["answer"], 200);
    EXPECT_EQ(traffic["messages"][1]["answer"], 493);
    EXPECT_EQ(traffic["messages"][0]["body"], body.toStdString());
    EXPECT_FALSE(traffic["messages"][0]["headers"].contains("X-sender"));
}

// A MESSAGE with an X-status header is not passed on as it is: the server turns it into a NOTIFY
// whose X-Event describes the status, and answers the sender with 200.
TEST_P(SipRelayTest, StatusMessagesBecomeNotificationsOfTheirRecipient) {
    Peer& alice = registered(1001, QStringLiteral("alice-Password-1"));
    Peer& bob = registered(1002, QStringLiteral("bob-Password-2"));
    const struct {
        Peer* from;
        Peer* to;
        QString toId;
        QString status;
        QString eventStart;
        QString eventEnd;
        // The NOTIFY must carry the Call-ID of the status message itself, which is why the
        // acknowledgement, sent under an id of its own, names a different one.
        QString callId = QStringLiteral("5a7e5a7e");
        // Passed to send explicitly, so that its default "plain body" is not used for statuses
        // without a body.
        std::optional<QString> body = std::nullopt;
    } cases[] = {
        {&bob, &alice, QStringLiteral("1001"), QStringLiteral("opened"),
         QStringLiteral("id=opened; count=1; rcount=1; at="), QStringLiteral("; by=1002;")},
        {&alice, &bob, QStringLiteral("1002"), QStringLiteral("deleted; reason=recall"),
         QStringLiteral("id=deleted; reason=recall; at="), QStringLiteral("; by=1001;")},
        // An acknowledgement carries a body, and still reaches the sender as its NOTIFY.
        {&bob, &alice, QStringLiteral("1001"), QStringLiteral("acked"),
         QStringLiteral("id=acked; count=1; rcount=1; at="), QStringLiteral("; by=1002;"),
         QStringLiteral("ac-5a7e5a7e"), QStringLiteral("{\"messageId\": \"5a7e5a7e\"}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // Counted just before sending, since earlier events remain in the list. Alice goes from 1
        // to 2 in the first case and from 2 to 3 in the third; Bob goes from 1 to 2 in the second.
        const std::size_t before = c.to->events().size();
        const SipPacket response =
            send(*c.from, c.toId, c.callId,
                 SipHeaders{{QStringLiteral("X-status"), c.status},
                            {QStringLiteral("X-server-context"), QStringLiteral("ctx-1")}},
                 c.body);
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_GT(inctimeOf(response), 0);
        ASSERT_TRUE(test::waitUntil([&] { return c.to->events().size() == before + 1; }));
        const SipPacket notify = c.to->requestsOf(SipMethod::notify).back();
        EXPECT_EQ(notify.callId, c.callId);
        const QString event = notify.headers->value(QStringLiteral("X-Event")).value_or(QString());
        // The time in the middle varies, so only the text around it is compared. An opened or
        // acked event carries counts, while a deleted one has its reason directly after the id.
        EXPECT_TRUE(event.startsWith(c.eventStart)) << event.toStdString();
        EXPECT_TRUE(event.endsWith(c.eventEnd)) << event.toStdString();
    }
    // Statuses are not relayed as MESSAGEs.
    EXPECT_TRUE(alice.requestsOf(SipMethod::message).empty());
    EXPECT_TRUE(bob.requestsOf(SipMethod::message).empty());
}

TEST_P(SipRelayTest, OfflineRecipientsKeepTheirMessagesForCatchUp) {
    Peer& alice = registered(1001, QStringLiteral("alice-Password-1"));

    // Bob is not registered; the own copy has no other device to go to.
    const SipPacket response = send(alice, QStringLiteral("1002"), QStringLiteral("0ff11e"), {});
    // The sender gets 200 although nobody has received the message: storing it is enough for the
    // server to accept it.
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_GT(inctimeOf(response), 0);
    // Sent under the same Call-ID to the sender's own number. It must be handled as a message of
    // its own and logged as "own-copy".
    const SipPacket ownCopy = send(alice, QStringLiteral("1001"), QStringLiteral("0ff11e"), {});
    EXPECT_EQ(ownCopy.statusCode, 200);

    Json traffic = service->sipTraffic();
    ASSERT_EQ(traffic["messages"].size(), 2u);
    EXPECT_EQ(traffic["messages"][0]["delivery"], "stored");
    EXPECT_EQ(traffic["messages"][1]["delivery"], "own-copy");
    ASSERT_EQ(traffic["stored"]["1002"].size(), 1u);
    EXPECT_EQ(traffic["stored"]["1002"][0]["body"], "plain body");
    // The stored message keeps the receive time that the sender was told, so both sides agree on
    // it after a later fetch.
    EXPECT_EQ(traffic["stored"]["1002"][0]["inctime"], inctimeOf(response));
    // An own copy without another device to go to is not stored for later.
    EXPECT_FALSE(traffic["stored"].contains("1001"));

    // At registration the server counts what waits.
    Peer& bob = registered(1002, QStringLiteral("bob-Password-2"));
    EXPECT_EQ(bob.events(),
              (std::vector<QString>{QStringLiteral("id=reginfo; pending-messages=1; reverse-catchup=yes;")}));
    // Registering announces the number of waiting messages but does not push them; they are
    // fetched through the REST side.
    EXPECT_TRUE(bob.requestsOf(SipMethod::message).empty());
}

// The sender's message stops waiting for its recipient once the recipient's catch-up has
// fetched it; fetching it again (a fresh load starts over) reports nothing more.
TEST_P(SipRelayTest, ACaughtUpMessageIsReportedDeliveredToItsSenderOnce) {
    Peer& alice = registered(1001, QStringLiteral("alice-Password-1"));
    // Picks out the delivery reports, so the reginfo NOTIFY from registration does not count. It
    // is evaluated afresh at each call and therefore follows what has arrived since.
    const auto deliveries = [&alice] {
        std::vector<SipPacket> out;
        for (const SipPacket& notify : alice.requestsOf(SipMethod::notify)) {
            if (notify.headers->value(QStringLiteral("X-Event"))
                    .value_or(QString())
                    .contains(QLatin1String("id=m-status"))) {
                out.push_back(notify);
            }
        }
        return out;
    };
    EXPECT_EQ(send(alice, QStringLiteral("1002"), QStringLiteral("0ff11e01"), {}).statusCode, 200);
    EXPECT_TRUE(deliveries().empty());

    // Bob uses the REST side alone here and has no SIP connection, so a report to Alice can only
    // come from his fetch.
    test::RestSession bob(*service, QStringLiteral("bob@orvo.test"), QStringLiteral("bob-Password-2"));
    const auto fetch = [&bob](qint64 marker) {
        Json body{{"per_page", 200}};
        // A marker of 0 leaves the field out, which asks for the messages from the start.
        if (marker > 0) {
            body["catchup_msg_marker"] = marker;
        }
        const HttpResponse page =
            bob.call(QStringLiteral("POST"), QStringLiteral("/reverse_secure_messages"), body);
        EXPECT_EQ(page.statusCode, 200);
        return *page.json();
    };
    const Json first = fetch(0);
    ASSERT_EQ(first["secure_messages"].size(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return deliveries().size() == 1; }));
    EXPECT_EQ(deliveries()[0].callId, QStringLiteral("0ff11e01"));
    const QString event = deliveries()[0].headers->value(QStringLiteral("X-Event")).value_or(QString());
    EXPECT_TRUE(event.startsWith(QLatin1String("200; id=m-status; dcount=1; rcount=1; delivered-at=")))
        << event.toStdString();
    EXPECT_TRUE(event.endsWith(QLatin1String("delivered-to=1002;"))) << event.toStdString();

    // Served again from the start, then a second message: only the second is reported.
    EXPECT_EQ(fetch(0)["secure_messages"].size(), 1u);
    EXPECT_EQ(send(alice, QStringLiteral("1002"), QStringLiteral("0ff11e02"), {}).statusCode, 200);
    // The marker from the first page leaves out the message already served, so this page holds
    // just the second one.
    EXPECT_EQ(fetch(first["last_catchup_msg_marker"].get<qint64>())["secure_messages"].size(), 1u);
    // Waits for at least two rather than exactly two. A surplus report then does not stall the
    // wait but fails the exact count after the remaining events have been handled.
    ASSERT_TRUE(test::waitUntil([&] { return deliveries().size() >= 2; }));
    test::drainEvents();
    ASSERT_EQ(deliveries().size(), 2u);
    // A repeated report for the first message would show up here with the Call-ID 0ff11e01.
    EXPECT_EQ(deliveries()[1].callId, QStringLiteral("0ff11e02"));
}

TEST_P(SipRelayTest, ARecipientThatGoesAwayUnansweredHasTheMessageKept) {
    Peer& alice = registered(1001, QStringLiteral("alice-Password-1"));
    Peer& bob = registered(1002, QStringLiteral("bob-Password-2"));
    // From here on Bob's handler records a MESSAGE but does not answer it. It is set after
    // registration, before anything is sent to him.
    bob.hold = Completion<>();

    std::optional<SipPacket> response;
    // Started without being awaited, because the answer comes only after Bob has gone. `response`
    // is written through a pointer and must outlive the task.
    QCoro::Task<> sending =
        sendInto(*alice.client, QStringLiteral("1002"), QStringLiteral("kept"), &response);
    // Bob must have the message before he disconnects. Otherwise this would be the plain case of
    // an offline recipient.
    ASSERT_TRUE(test::waitUntil([&bob] { return bob.requestsOf(SipMethod::message).size() == 1; }));
    bob.client->disconnect();
    // Completes once the server has given up on Bob and answered Alice.
    test::await(std::move(sending));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_GT(inctimeOf(*response), 0);
    EXPECT_EQ(alice.events().size(), 1u); // reginfo only: nothing was delivered

    const Json traffic = service->sipTraffic();
    EXPECT_EQ(traffic["messages"][0]["delivery"], "stored");
    ASSERT_EQ(traffic["stored"]["1002"].size(), 1u);
    EXPECT_EQ(traffic["stored"]["1002"][0]["body"], "kept");
    bob.hold->complete(); // lets the held handler finish while Bob still exists
    test::drainEvents();
}

TEST_P(SipRelayTest, TheOwnCopyReachesTheUsersOtherDevices) {
    Peer& desk = registered(1001, QStringLiteral("alice-Password-1"));
    Peer& ward = registered(1001, QStringLiteral("alice-Password-1"));
    Peer& bob = registered(1002, QStringLiteral("bob-Password-2"));
    // Sets the ward device apart from the desk, which keeps answering with 200, so the status that
    // a sender gets shows whose answer was used.
    ward.answer = SipStatusCode::undecipherable;

    const SipPacket response = send(desk, QStringLiteral("1001"), QStringLiteral("0c0c0c"), {});
    EXPECT_EQ(response.statusCode, 493); // the other device's answer
    // The sending device must not get its own copy back, although it is registered for the same
    // user.
    EXPECT_TRUE(desk.requestsOf(SipMethod::message).empty());
    ASSERT_EQ(ward.requestsOf(SipMethod::message).size(), 1u);
    EXPECT_EQ(ward.requestsOf(SipMethod::message)[0].callId, QStringLiteral("0c0c0c"));
    EXPECT_TRUE(bob.requestsOf(SipMethod::message).empty());

    // A message to Alice reaches both of her devices; the one that takes it
    // makes it delivered, and Bob is told once.
    const SipPacket toAlice = send(bob, QStringLiteral("1001"), QStringLiteral("0d0d0d"), {});
    // The desk answers 200 and the ward 493: one device that takes the message outweighs another
    // that cannot read it.
    EXPECT_EQ(toAlice.statusCode, 200);
    EXPECT_TRUE(test::waitUntil([&] { return desk.requestsOf(SipMethod::message).size() == 1; }));
    // Two events are the reginfo and a single delivery report, even though two devices were
    // addressed.
    ASSERT_TRUE(test::waitUntil([&] { return bob.events().size() == 2; }));
    EXPECT_TRUE(bob.events().back().endsWith(QLatin1String("delivered-to=1001;")));
    // The second MESSAGE on the ward device; the first was the own copy.
    EXPECT_TRUE(test::waitUntil([&] { return ward.requestsOf(SipMethod::message).size() == 2; }));
}

// A group the directory holds relays like one configured on the SIP side: one made through the
// REST side as the window makes it, and the seeded world's organisation and on-call groups.
TEST_P(SipRelayTest, GroupsOfTheDirectoryRelayToTheirMembers) {
    const struct {
        const char* name;
        bool world;
        qint64 group; // 0: made by Alice through the REST side, with Bob and Rita
        // The member who stays unregistered, so the copy for this user must end up stored.
        qint64 offlineMember;
    } cases[] = {{"made in the window", false, 0, 1003},
                 {"organisation group", true, 900001, 1006},
                 {"on-call group", true, 920001, 1005}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old clients must go before the service they are connected to is replaced in the next
        // line.
        peers.clear();
        // A new service for each case starts with an empty traffic log, which is why exactly one
        // message is expected at the end.
        service = std::make_unique<test::LocalService>(
            test::LocalService::Settings{.caSigned = true, .world = c.world});
        // SetUp trusted the authority of the service just replaced, so the new one's is added.
        // `original` is left alone, and TearDown still restores the state from before the test.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificates(service->caCertificatePath());
        QSslConfiguration::setDefaultConfiguration(trusted);

        qint64 group = c.group;
        if (group == 0) {
            test::RestSession alice(*service, QStringLiteral("alice@orvo.test"),
                                    QStringLiteral("alice-Password-1"));
            // The participants are the two other members; Alice belongs to the group as its maker.
            // The server assigns the group's number, which is read from the answer.
            const HttpResponse made = alice.call(
                QStringLiteral("POST"), QStringLiteral("/contacts/create_multiparty"),
                Json{{"password", "group-pass"},
                     {"name", "Ward 4"},
                     {"participants", Json::array({Json{{"orvo_id", 1002}}, Json{{"orvo_id", 1003}}})}});
            ASSERT_EQ(made.statusCode, 200);
            group = json::requireInt(
                json::requireObject(json::requireObject(*made.json(), "data"), "attributes"), "orvo_id");
        }
        Peer& alice = registered(1001, QStringLiteral("alice-Password-1"));
        Peer& bob = registered(1002, QStringLiteral("bob-Password-2"));

        // A group is addressed by its number just like a user.
        const SipPacket response = send(alice, QString::number(group), QStringLiteral("9a9a9a"), {});
        EXPECT_EQ(response.statusCode, 200);
        ASSERT_TRUE(test::waitUntil([&bob] { return bob.requestsOf(SipMethod::message).size() == 1; }));
        EXPECT_EQ(bob.requestsOf(SipMethod::message)[0].callId, QStringLiteral("9a9a9a"));
        EXPECT_EQ(bob.requestsOf(SipMethod::message)[0].body, QStringLiteral("plain body"));
        // Bob's answer counts for the sender against the two other members.
        ASSERT_TRUE(test::waitUntil([&alice] { return alice.events().size() == 2; }));
        // The sender is not counted. Of the two others Bob has answered and the third is offline,
        // giving one delivery out of two recipients.
        EXPECT_TRUE(alice.events().back().contains(QLatin1String("dcount=1; rcount=2;")));

        const Json traffic = service->sipTraffic();
        ASSERT_EQ(traffic["messages"].size(), 1u);
        EXPECT_EQ(traffic["messages"][0]["delivery"], "group");
        EXPECT_EQ(traffic["messages"][0]["to"], group);
        // Stored messages are keyed by the user id as text, for example "1003" in the first case.
        EXPECT_EQ(traffic["stored"][std::to_string(c.offlineMember)].size(), 1u);
    }
}

TEST_P(SipRelayTest, RefusesBadCredentials) {
    // A wrong password and an unknown user are refused differently: the first is challenged a
    // second time, which the client reports as an error, and the second gets a final 403 without
    // one.
    const struct {
        qint64 userId;
        QString password;
        qint64 status;
        std::size_t authErrors;
    } cases[] = {
        {1001, QStringLiteral("bob-Password-2"), 401, 1}, // challenged again: a repeated authorization error
        {4242, QStringLiteral("whatever"), 403, 0},       // no such user
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userId);
        Peer& peer = makePeer(c.userId, c.password);
        // Connecting succeeds even with bad credentials, since they are checked only at
        // registration.
        test::await(peer.client->connect());
        const SipPacket response = test::await(peer.client->register_(kSoundHeaders));
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_FALSE(peer.client->registered());
        // An ASSERT, because the first error is read below and must exist.
        ASSERT_EQ(peer.errors.size(), c.authErrors);
        if (c.authErrors > 0) {
            EXPECT_EQ(peer.errors[0].reason, QStringLiteral("Repeated authorization error"));
            EXPECT_TRUE(peer.client->connectionState().isDisconnected());
        }
        EXPECT_TRUE(peer.requestsOf(SipMethod::notify).empty());
    }
    EXPECT_TRUE(service->sipRegistrations().empty());
}

TEST_P(SipRelayTest, ControlsSilenceAndDropConnections) {
    Peer& alice = registered(1001, QStringLiteral("alice-Password-1"));
    service->configureSip(Json{{"drop_connections", true}});
    // The client did not ask for this disconnect, so it must report it, and exactly once.
    ASSERT_TRUE(test::waitUntil([&alice] { return alice.unexpectedDisconnects == 1; }));
    // A registration ends together with its connection.
    EXPECT_TRUE(service->sipRegistrations().empty());

    service->configureSip(Json{{"silent", true}});
    Peer& bob = makePeer(1002, QStringLiteral("bob-Password-2"));
    // A silent server still accepts connections, and so does one that has dropped others: the drop
    // applied to those open at that moment.
    test::await(bob.client->connect());
    // The short limit keeps the test quick. The server sends nothing at all, so the client has to
    // end the wait by itself.
    EXPECT_THROW(test::await(bob.client->register_(kSoundHeaders, false, 300ms)),
                 SipRegistrationTimeoutException);

    service->configureSip(Json{{"silent", false}});
    // The same client is used again: a registration that timed out must not keep a later connect
    // and register from working.
    test::await(bob.client->connect());
    EXPECT_EQ(test::await(bob.client->register_(kSoundHeaders)).statusCode, 200);
}

// The lambda gives readable suffixes, "tcp" and "tls", in place of the running numbers that would
// otherwise name the instances.
INSTANTIATE_TEST_SUITE_P(Transports, SipRelayTest, ::testing::Values(SipTransport::tcp, SipTransport::tls),
                         [](const auto& info) { return info.param == SipTransport::tls ? "tls" : "tcp"; });

// What the client's SipClient cannot show: the keep-alive answer, and a
// connection that has not registered may not send.
TEST(SipRelayWire, AnswersKeepAlivesAndRefusesUnregisteredSenders) {
    test::LocalService service;
    QTcpSocket socket;
    socket.connectToHost(kHost, quint16(service.sipPort()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    QByteArray received;
    // Appends to `received` across calls and checks just the end, so the buffer has to be cleared
    // before the next answer is compared.
    const auto readUntil = [&](const QByteArray& end) {
        return test::waitUntil([&] {
            received += socket.readAll();
            return received.endsWith(end);
        });
    };

    // An empty double line end is a keep-alive and not a request; the server answers it with a
    // single line end.
    socket.write("\r\n\r\n");
    ASSERT_TRUE(readUntil("\r\n"));
    EXPECT_EQ(received, "\r\n");

    received.clear();
    // 1001 is a known user, but this connection never registered, and that alone has to lead to
    // the refusal. The length of 2 matches the body "hi", so the request itself is well formed.
    socket.write(
        "MESSAGE sip:127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/TCP 127.0.0.1:5999;rport\r\n"
        "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
        "From: <sip:1001@127.0.0.1>\r\nTo: <sip:1002@127.0.0.1>\r\n"
        "Call-ID: abc\r\nCSeq: 7 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
    ASSERT_TRUE(readUntil("\r\n\r\n"));
    // The answer repeats both Via lines in their order, along with From, To, Call-ID and CSeq
    // unchanged, so the sender can match it to its request. With a length of 0 it ends at the
    // blank line.
    EXPECT_EQ(received, "SIP/2.0 403 Forbidden\r\n"
                        "Via: SIP/2.0/TCP 127.0.0.1:5999;rport\r\n"
                        "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
                        "From: <sip:1001@127.0.0.1>\r\nTo: <sip:1002@127.0.0.1>\r\n"
                        "Call-ID: abc\r\nCSeq: 7 MESSAGE\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(service.sipTraffic()["messages"].empty());
}

// The REST side names the TLS endpoint.
TEST(SipRelayWire, SipCredentialsNameTheTlsEndpoint) {
    test::LocalService service;
    HttpClient http;
    http.baseOptions()->baseUrl = service.baseUrl();
    const QString fingerprint = service.fingerprint();
    // This service is started without the CA-signed setting, so its certificate is accepted by
    // fingerprint: the SHA-1 digest in upper-case hex with colons must equal the one the service
    // reports.
    http.setBadCertificateCallback([fingerprint](const QSslCertificate& certificate, const QString&, int) {
        return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper()) ==
               fingerprint;
    });
    RequestOptions signIn = http.compose(QStringLiteral("POST"), QStringLiteral("/sign_in"));
    signIn.data =
        Json{{"provider", "credentials"}, {"identifier", "bob@orvo.test"}, {"secret", "bob-Password-2"}};
    const HttpResponse signedIn = test::await(http.fetch(signIn));
    // The access token is read from this answer next, so the test cannot go on without it.
    ASSERT_EQ(signedIn.statusCode, 200);

    RequestOptions credentials = http.compose(QStringLiteral("GET"), QStringLiteral("/sip_credentials"));
    credentials.headers.set(
        QStringLiteral("Authorization"),
        QStringLiteral("Bearer ") +
            json::requireString(json::requireObject(*signedIn.json(), "data"), "access_token"));
    const HttpResponse answer = test::await(http.fetch(credentials));
    ASSERT_EQ(answer.statusCode, 200);
    // The whole object is compared, so an extra or missing field fails too. The port must be that
    // of the TLS side, not the plain TCP one.
    EXPECT_EQ(*answer.json(), (Json{{"ipv4", "127.0.0.1"},
                                    {"multi_device", true},
                                    {"port", service.sipsPort()},
                                    {"transport", "tls"},
                                    {"url", "127.0.0.1"}}));
}

} // namespace
} // namespace orvo
