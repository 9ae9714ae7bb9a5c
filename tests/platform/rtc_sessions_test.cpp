/*
 * Exercises video sessions in two ways against one local service: through the calls API, and
 * through raw web sockets joined to its room relay. A session started by the API links the two,
 * since the caller's token comes back from that call and the callee's is read from the service's
 * session list. Outcomes are read from the service's records, from the notifications stored for
 * each user and from the messages each socket collects.
 */
#include "api/apis/calls_api.h"

#include "support/bounded_await.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The stand-in's video sessions through the client's own calls API, and its room
// relay from raw sockets.
class RtcSessionsTest : public ::testing::Test {
protected:
    // The service member is built before this body runs and destroyed after the destructor's body,
    // so the installed networking is forgotten while the service still exists.
    RtcSessionsTest() { test::installSignedInNetworking(m_service); }
    ~RtcSessionsTest() override { test::forgetSignedInNetworking(); }

    Json sessions() {
        return m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/rtc/sessions"))["sessions"];
    }

    // A relay connection that collects what it receives.
    struct Socket {
        std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
        std::vector<Json> received;
        bool closed = false;
    };
    // Returns before the connection is made, so callers wait for the connected state, or for
    // closed when the token should be refused. The handlers hold a plain pointer to the Socket,
    // which stays valid when the unique_ptr is moved because the Socket itself does not move.
    std::unique_ptr<Socket> open(const QString& token) {
        auto entry = std::make_unique<Socket>();
        Socket* raw = entry.get();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The socket is not given the service's certificate, so without this the TLS handshake
        // would depend on the machine's trusted roots.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        raw->socket->setSslConfiguration(tls);
        QObject::connect(raw->socket.get(), &QWebSocket::textMessageReceived, [raw](const QString& text) {
            raw->received.push_back(Json::parse(text.toStdString()));
        });
        QObject::connect(raw->socket.get(), &QWebSocket::disconnected, [raw] { raw->closed = true; });
        raw->socket->open(QUrl(QStringLiteral("wss://%1/rtc?token=%2").arg(m_service.host(), token)));
        return entry;
    }
    static void send(Socket& socket, const Json& message) {
        socket.socket->sendTextMessage(QString::fromStdString(message.dump()));
    }
    // Counts everything received since the socket opened, not just what is new. To wait for a
    // second message of a type already seen, pass a count of 2.
    static bool receivedType(const Socket& socket, const char* type, std::size_t count = 1) {
        return test::waitUntil(
            [&] {
                return std::size_t(std::count_if(socket.received.begin(), socket.received.end(),
                                                 [&](const Json& m) { return m["type"] == type; })) >= count;
            },
            5s);
    }

    // The "video-chat" change notifications waiting for the user's catch-up, oldest first.
    Json videoChatFor(qint64 user) {
        Json found = Json::array();
        // A user with nothing stored yields an empty array and so an empty result. The loop runs
        // over the copy that value() returns, which outlives the temporary it was taken from.
        for (const Json& entry :
             m_service.sipTraffic()["stored"].value(std::to_string(user), Json::array())) {
            // Parsing with exceptions off turns a body that is not JSON into a discarded value,
            // which the is_object() test below drops before the body is indexed.
            const Json body = Json::parse(entry.value("body", std::string()), nullptr, false);
            if (entry.value("from", "") == "notifier" && body.is_object() &&
                body["Message"].value("Subject", "") == "video-chat") {
                found.push_back(body["Message"]["Data"]);
            }
        }
        return found;
    }

    test::LocalService m_service;
};

TEST_F(RtcSessionsTest, ASessionGrantsTokensAndItsHistoryFollowsLeaveAndDecline) {
    const TwilioToken token = test::awaitWithin(CallsAPI::getTwilioToken(1002), 5s, "initiate");
    EXPECT_FALSE(token.sessionId.isEmpty());
    EXPECT_FALSE(token.tokenId.isEmpty());
    EXPECT_FALSE(token.roomName.isEmpty());
    const Json listed = sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["members"][0]["orvo_id"], 1001);
    // The caller is the first member and the callee the second, and the token handed back is the
    // caller's own. Each member holds a different token.
    EXPECT_EQ(listed[0]["members"][0]["token"], token.tokenId.toStdString());
    EXPECT_EQ(listed[0]["members"][1]["orvo_id"], 1002);
    EXPECT_NE(listed[0]["members"][1]["token"], listed[0]["members"][0]["token"]);
    // The callee is told who calls in which session; the caller is not.
    const std::string session = token.sessionId.toStdString();
    // The notification carries the caller's id as the string "1001", while the session list above
    // holds it as a number.
    EXPECT_EQ(videoChatFor(1002),
              Json::array({{{"event", "invite"}, {"orvo_id", "1001"}, {"session_id", session}}}));
    EXPECT_TRUE(videoChatFor(1001).empty());

    // Covers both forms of no session: an empty optional, and an optional holding a null string.
    // Neither may reach the service, so the single request counted further down is the real leave.
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional(QString())}) {
        test::awaitWithin(CallsAPI::leaveVideoCall(none), 5s, "leave nothing");
    }
    EXPECT_TRUE(m_service.requestsTo(QStringLiteral("/rtc_session/leave")).empty())
        << "no session id, nothing sent";
    test::awaitWithin(CallsAPI::leaveVideoCall(token.sessionId), 5s, "leave");
    EXPECT_EQ(m_service.requestsTo(QStringLiteral("/rtc_session/leave")).size(), 1u);
    const CallsListResponse history = test::awaitWithin(CallsAPI::getCallsList(), 5s, "index");
    ASSERT_EQ(history.data.size(), 1u);
    const Json& attributes = history.data[0]["attributes"];
    EXPECT_EQ(attributes["session_id"], token.sessionId.toStdString());
    EXPECT_EQ(attributes["type"], "video");
    // Leaving changes only the caller's entry. The callee never joined, so theirs still reads
    // "created".
    EXPECT_EQ(attributes["participants"][0]["attributes"]["status"], "left");
    EXPECT_EQ(attributes["participants"][0]["attributes"]["initiator"], true);
    EXPECT_EQ(attributes["participants"][1]["attributes"]["status"], "created");

    // The same caller declines after having left, and the later move replaces the status: "left"
    // becomes "declined".
    test::awaitWithin(CallsAPI::declineVideoCall(token.sessionId), 5s, "decline");
    EXPECT_EQ(sessions()[0]["members"][0]["status"], "declined");
    // The callee, still in the session, hears of each move.
    const Json told = videoChatFor(1002);
    // The invite, the leave and the decline, oldest first, which is why the new ones sit at 1 and
    // 2.
    ASSERT_EQ(told.size(), 3u) << told.dump();
    EXPECT_EQ(told[1], (Json{{"event", "leave"}, {"orvo_id", "1001"}, {"session_id", session}}));
    EXPECT_EQ(told[2],
              (Json{{"event", "decline"}, {"orvo_id", "1001"}, {"session_id", session}, {"reason", "busy"}}));
    EXPECT_TRUE(videoChatFor(1001).empty());
}

TEST_F(RtcSessionsTest, AssistedCallsAreRecordedAndBadCalleesRefused) {
    test::awaitWithin(
        CallsAPI::requestAssistedCall(QStringLiteral("5551234567"), QStringLiteral("5559876543")), 5s,
        "click to call");
    const Json state = m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/rtc/state"));
    ASSERT_EQ(state["click_to_call"].size(), 1u);
    // The first argument of the request is the caller's number and the second the callee's. The
    // two differ here so that a swap would show.
    EXPECT_EQ(state["click_to_call"][0]["callee"], "5559876543");
    EXPECT_EQ(state["click_to_call"][0]["caller"], "5551234567");
    EXPECT_TRUE(sessions().empty());
}

TEST_F(RtcSessionsTest, TheRelayAnnouncesParticipantsAndRelaysOnlyWithinTheRoom) {
    const TwilioToken token = test::awaitWithin(CallsAPI::getTwilioToken(1002), 5s, "initiate");
    const QString calleeToken =
        QString::fromStdString(sessions()[0]["members"][1]["token"].get<std::string>());
    // This token is for another room, so its holder can connect and join but shares no room with
    // the session's two members.
    const QString strangerToken =
        QString::fromStdString(m_service
                                   .control(QStringLiteral("POST"), QStringLiteral("/__test/rtc/token"),
                                            Json{{"room", "elsewhere"}, {"identity", "1003"}})["token"]
                                   .get<std::string>());

    auto refused = open(QStringLiteral("forged"));
    ASSERT_TRUE(test::waitUntil([&] { return refused->closed; }, 5s));

    auto caller = open(token.tokenId);
    ASSERT_TRUE(
        test::waitUntil([&] { return caller->socket->state() == QAbstractSocket::ConnectedState; }, 5s));
    // The join is sent only once the socket is connected, and the "joined" reply is expected as
    // the first message, so received[0] is read as that reply.
    send(*caller, {{"type", "join"}, {"tracks", {{"audio", {{"enabled", true}, {"name", "mic"}}}}}});
    ASSERT_TRUE(receivedType(*caller, "joined"));
    EXPECT_TRUE(caller->received[0]["participants"].empty());
    EXPECT_EQ(caller->received[0]["participant"]["identity"], "1001");

    auto stranger = open(strangerToken);
    ASSERT_TRUE(
        test::waitUntil([&] { return stranger->socket->state() == QAbstractSocket::ConnectedState; }, 5s));
    send(*stranger, {{"type", "join"}});
    // The stranger has to be in their own room before the signals go out, otherwise their silence
    // later would prove nothing.
    ASSERT_TRUE(receivedType(*stranger, "joined"));

    auto callee = open(calleeToken);
    ASSERT_TRUE(
        test::waitUntil([&] { return callee->socket->state() == QAbstractSocket::ConnectedState; }, 5s));
    send(*callee, {{"type", "join"}, {"tracks", {{"video", {{"enabled", true}, {"name", ""}}}}}});
    ASSERT_TRUE(receivedType(*callee, "joined"));
    // This reference points into callee->received and is used again near the end, so the callee
    // must receive nothing more until then; growth of the vector could move its elements.
    const Json& joined = callee->received[0];
    // The callee joins second, so the list holds just the caller. The stranger, though connected,
    // is not in it.
    ASSERT_EQ(joined["participants"].size(), 1u);
    EXPECT_EQ(joined["participants"][0]["identity"], "1001");
    ASSERT_TRUE(receivedType(*caller, "participantConnected"));
    const std::string callerSid = joined["participants"][0]["sid"];
    const std::string strangerSid = stranger->received[0]["participant"]["sid"];

    // A signal reaches its addressee in the room; one addressed across rooms goes nowhere.
    send(*callee, {{"type", "signal"}, {"to", strangerSid}, {"data", {{"sdp", "x"}}}});
    send(*callee, {{"type", "signal"}, {"to", callerSid}, {"data", {{"sdp", {{"type", "offer"}}}}}});
    // Sent last on the same socket as the two signals, so its arrival at the caller serves as the
    // marker after which they are looked up without a further wait.
    send(*callee, {{"type", "track"}, {"kind", "video"}, {"enabled", false}});
    ASSERT_TRUE(receivedType(*caller, "track"));
    const auto signal = std::find_if(caller->received.begin(), caller->received.end(),
                                     [](const Json& m) { return m["type"] == "signal"; });
    ASSERT_NE(signal, caller->received.end());
    // The callee put no "from" in the signal; the relay filled in the sender's sid.
    EXPECT_EQ(signal->at("from"), joined["participant"]["sid"]);
    // The one message is the stranger's own "joined", so neither the signal addressed to them nor
    // the other room's announcements got through.
    EXPECT_EQ(stranger->received.size(), 1u);

    send(*callee, {{"type", "leave"}});
    ASSERT_TRUE(receivedType(*caller, "participantDisconnected"));
    // Leaving the relay's room is not leaving the session: the member's status stays "joined",
    // whereas the API's leave turned the caller's to "left".
    EXPECT_EQ(sessions()[0]["members"][1]["status"], "joined");
}

} // namespace
} // namespace orvo
