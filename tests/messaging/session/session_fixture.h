/*
 * Sets up what a session test runs in: the process-wide services, a scripted server, doubles for
 * the session's dependencies, and an OrvoSip whose callbacks append to plain vectors. SetUp fills
 * UserStoreManager, ConnectivityService and CryptoUtil, and TearDown clears them again, so one
 * test's state does not reach the next. A test calls makeSession for an unconnected session or
 * startConnected for a registered one, sends a packet composed by request through deliver, and
 * then reads the recorder's vectors or the doubles.
 */
#pragma once

#include "database/store/user_store_manager.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/platform/in_memory_secure_storage.h"
#include "foundation/time/clock.h"
#include "messaging/session/orvo_sip.h"
#include "messaging/session/session_test_support.h"
#include "messaging/support/qt_printers.h"
#include "messaging/support/scripted_sip_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo::test {

inline constexpr qint64 kMe = 1001;
inline constexpr qint64 kPeer = 77;
// The text twins must be changed together with the numbers above: the numbers go into the profile
// and the key stores, the texts into SIP URIs.
inline const QString kMeText = QStringLiteral("1001");
inline const QString kPeerText = QStringLiteral("77");

struct ReceivedMessage {
    SipJsonMessage message;
    bool isSilent = false;
    BaseOrvoContact recipientContact;
};

struct FailedMessage {
    SipJsonMessage message;
    OrvoSipPacketProcessingResultType type;
};

// What a session's callbacks received; the callbacks file into it and answer
// failed processing with `failedAnswer`.
struct SessionRecorder {
    std::vector<ReceivedMessage> received;
    std::vector<FailedMessage> failed;
    std::vector<SipNotification> notifications;
    // Read when the failure callback runs, not when it is wired, so a test may change it at any
    // point before the packet arrives.
    SipStatusCode failedAnswer = SipStatusCode::undecipherable;
    int unexpectedDisconnects = 0;

    // The lambdas hold a pointer to this recorder, so it has to outlive the session. Wiring a
    // second session files into the same vectors without clearing them.
    void wire(OrvoSip& session) {
        session.setOnMessage([this](SipJsonMessage message, bool isSilent,
                                    BaseOrvoContact recipient) -> QCoro::Task<OrvoMessageProcessingResponse> {
            received.push_back({std::move(message), isSilent, std::move(recipient)});
            co_return OrvoMessageProcessingResponse{};
        });
        session.setOnMessageProcessingFailed(
            [this](SipJsonMessage message,
                   OrvoSipPacketProcessingResultType type) -> QCoro::Task<OrvoMessageProcessingResponse> {
                // Only the message is moved away; type is still needed for the response below.
                failed.push_back({std::move(message), type});
                OrvoMessageProcessingResponse response;
                response.statusCode = failedAnswer;
                response.failureType = type;
                co_return response;
            });
        session.setOnNotification([this](SipNotification notification) -> QCoro::Task<SipStatusCode> {
            notifications.push_back(std::move(notification));
            co_return SipStatusCode::ok;
        });
        session.setOnUnexpectedDisconnect([this] { ++unexpectedDisconnects; });
    }
};

// A fixed device and the connectivity service's broadcast.
inline SipClientEnvironment sessionEnvironment() {
    SipClientEnvironment environment;
    environment.device = {QStringLiteral("1.0"), QStringLiteral("linux"), QStringLiteral("12"),
                          QStringLiteral("ward-pc")};
    // Just the address is kept, so the stream must outlive every client built from this
    // environment.
    environment.connectivityChanges = &ConnectivityService::connectionStatusChangesStream();
    return environment;
}

// A session of user 1001 against a scripted SIP server on loopback, with the
// neighbours as doubles, the real CryptoUtil holding the user's key pair, an
// in-memory secure store and a hand-driven connectivity reader.
class OrvoSipFixture : public ::testing::Test, protected SessionRecorder {
protected:
    // Runs before any session exists. The reader starts on ethernet, so the session begins with a
    // network.
    void SetUp() override {
        storage = std::make_shared<InMemorySecureStorage>();
        UserStoreManager::setStorage(storage);
        UserStoreManager::setSignedInUserId(kMe);
        reader = std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet);
        await(ConnectivityService::initialize(reader));
        const SessionKeys& k = sessionKeys();
        CryptoUtil::initialize(k.own.publicPem, k.own.privatePem);
        ContactKeyPairEntity peer = k.peer.entity(kPeer);
        // pairs gets the peer and no entry for the user, so getContactKeyPair(1001) throws unless
        // a test adds one. The user's earlier pair goes to stored, where it is found by owner and
        // hash.
        keys->pairs[kPeer] = peer;
        keys->stored.push_back(k.ownEarlier.entity(kMe));
    }

    // The session goes first, while the services it uses are still set up. Draining then lets work
    // it left in the event queue run before those services are reset.
    void TearDown() override {
        session.reset();
        drainEvents();
        CryptoUtil::reset();
        ConnectivityService::resetForTesting();
        UserStoreManager::resetForTesting();
    }

    // The hash is that of the same own pair SetUp gives to CryptoUtil. Using another pair in one
    // of the two places would make the registered hash and the decrypting key disagree.
    SipProfile profile() const {
        return SipProfile{kMe, QStringLiteral("pw-1001"), sessionKeys().own.hash(),
                          QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b"),
                          QStringLiteral("linux|org|1.0|K")};
    }

    // Without a port the session talks to the fixture's own server; pass one to point it
    // elsewhere. On a second call the new session is constructed before the old one is destroyed.
    // The doubles are shared pointers, so the test can still change them afterwards.
    void makeSession(std::optional<quint16> port = std::nullopt, SipTransport transport = SipTransport::tcp) {
        session = std::make_unique<OrvoSip>(
            SipServer{QStringLiteral("127.0.0.1"), port.value_or(server.port()), transport}, profile(),
            [](const SipError&) {},
            OrvoSipDependencies{engine, contacts, keys, catchUp, sessionEnvironment()});
        wire(*session);
    }

    // The ASSERT macros need a void function, and a failure ends this helper rather than the
    // calling test.
    void startConnected() {
        makeSession();
        ASSERT_TRUE(await(session->start()));
        ASSERT_TRUE(session->client().connectionState().isConnected());
    }

    // Writes a request to the client and waits for the client's answer.
    SipPacket deliver(const QByteArray& text, const QString& callId) {
        server.send(text);
        std::optional<SipPacket> answer;
        waitUntil([&] {
            // The scan starts at the oldest packet, so the first answer with this Call-ID wins.
            // Use a fresh Call-ID for each delivery, or an earlier answer is returned at once.
            for (const SipPacket& packet : server.received) {
                if (packet.isResponse() && packet.callId == callId) {
                    answer = packet;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(answer.has_value()) << "no answer to " << callId.toStdString();
        // After a timeout the caller gets a default packet, so its own comparisons still run
        // instead of reading an empty optional.
        return answer.value_or(SipPacket());
    }

    // extraHeaders is inserted as it stands, so each header in it must bring its own line end.
    // Without a contentType that header is left out altogether.
    static QByteArray request(const QByteArray& method, const QString& callId, const QString& from,
                              const QString& to, const QByteArray& extraHeaders,
                              const std::optional<QByteArray>& contentType, const QByteArray& body) {
        QByteArray text = method + " sip:" + to.toUtf8() + "@127.0.0.1 SIP/2.0\r\n";
        text += "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK" + callId.left(8).toUtf8() + "\r\n";
        text += "From: <sip:" + from.toUtf8() + "@127.0.0.1>;tag=1\r\n";
        text += "To: <sip:" + to.toUtf8() + "@127.0.0.1>\r\n";
        text += "Call-ID: " + callId.toUtf8() + "\r\n";
        text += "CSeq: 7 " + method + "\r\n";
        text += extraHeaders;
        if (contentType) {
            text += "Content-Type: " + *contentType + "\r\n";
        }
        // The length counts bytes, not characters; on a stream it is what tells the reader where
        // the next packet starts.
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return text;
    }

    FakeClock clock;
    ScriptedSipServer server;
    std::shared_ptr<InMemorySecureStorage> storage;
    std::shared_ptr<ManualConnectivityReader> reader;
    std::shared_ptr<FakeChatEngine> engine = std::make_shared<FakeChatEngine>();
    std::shared_ptr<FakeContacts> contacts = std::make_shared<FakeContacts>();
    std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
    std::shared_ptr<FakeCatchUp> catchUp = std::make_shared<FakeCatchUp>();
    // Declared last and therefore destroyed first, ahead of the doubles, the server and the clock.
    std::unique_ptr<OrvoSip> session;
};

} // namespace orvo::test
