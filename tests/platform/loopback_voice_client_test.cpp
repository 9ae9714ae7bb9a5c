/*
 * Drives the voice client over a secure web socket against a local service, with the test playing
 * the callee through the service's control routes. Two sides are checked: the events the client
 * raises, gathered in one list from construction on, and the call record the service keeps. A call
 * needs an access token set before it is placed, and a token made without voice gets no call
 * through.
 */
#include "foundation/errors/argument_error.h"
#include "platform/loopback_voice_client.h"

#include "support/local_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSslCertificate>

#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class LoopbackVoiceClientTest : public ::testing::Test {
protected:
    LoopbackVoiceClientTest()
        : m_client(QStringLiteral("wss://%1/rtc").arg(m_service.host()),
                   QSslCertificate::fromPath(m_service.certificatePath())) {
        m_subscription =
            m_client.events().listen([this](VoiceCallEvent event) { m_events.push_back(event); });
    }

    QString token(bool voice) {
        return QString::fromStdString(
            m_service
                .control(QStringLiteral("POST"), QStringLiteral("/__test/rtc/token"),
                         Json{{"room", "voice-1"}, {"identity", "501"}, {"voice", voice}})["token"]
                .get<std::string>());
    }

    Json calls() {
        return m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/voice"))["calls"];
    }

    void callee(const char* action) {
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/voice"),
                          Json{{"action", action}});
    }

    // Compares the whole list, so a missing, repeated or misplaced event fails as surely as a
    // wrong one. It returns at the first match, so an extra event arriving later has to be looked
    // for separately.
    bool sawEvents(std::vector<VoiceCallEvent> expected) {
        return test::waitUntil([&] { return m_events == expected; }, 5s);
    }

    // Leaves the call connected with exactly two events recorded, and later expectations build on
    // that prefix. It must return void because ASSERT_TRUE does.
    void placeCall() {
        m_client.registerClient(QStringLiteral("501"), QStringLiteral("Ombrix"));
        m_client.setAccessToken(token(true));
        m_client.place(QStringLiteral("+15550001111"), QStringLiteral("+15552223333"),
                       {{QStringLiteral("callback"), QStringLiteral("https://cb")},
                        {QStringLiteral("uid"), QStringLiteral("session-9")}});
        ASSERT_TRUE(sawEvents({VoiceCallEvent::ringing, VoiceCallEvent::connected}));
    }

    // Order matters: the client is built from the service's host and certificate, so the service
    // comes first. The subscription comes last and is destroyed first, before the list its
    // callback fills.
    test::LocalService m_service;
    LoopbackVoiceClient m_client;
    std::vector<VoiceCallEvent> m_events;
    Subscription m_subscription;
};

TEST_F(LoopbackVoiceClientTest, PlacesTheCallWithItsParametersAndFollowsTheAnswerAndMute) {
    placeCall();
    const Json placed = calls();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]["from"], "+15550001111");
    EXPECT_EQ(placed[0]["to"], "+15552223333");
    EXPECT_EQ(placed[0]["params"], (Json{{"callback", "https://cb"}, {"uid", "session-9"}}));
    EXPECT_EQ(placed[0]["identity"], "501");

    callee("answer");
    ASSERT_TRUE(sawEvents({VoiceCallEvent::ringing, VoiceCallEvent::connected, VoiceCallEvent::answer}));
    m_client.setMuted(true);
    // Muting adds nothing to the events expected here, so the service's own record is polled
    // instead.
    ASSERT_TRUE(test::waitUntil([&] { return calls()[0]["muted"] == true; }, 5s));
    m_client.hangUp();
    ASSERT_TRUE(sawEvents({VoiceCallEvent::ringing, VoiceCallEvent::connected, VoiceCallEvent::answer,
                           VoiceCallEvent::callEnded}));
    EXPECT_EQ(calls()[0]["status"], "ended");
}

struct CalleeCase {
    const char* action;
    VoiceCallEvent event;
};

class LoopbackVoiceCalleeTest : public LoopbackVoiceClientTest,
                                public ::testing::WithParamInterface<CalleeCase> {};

TEST_P(LoopbackVoiceCalleeTest, TheCalleesMoveEndsOrAnswersTheCallOnce) {
    placeCall();
    callee(GetParam().action);
    ASSERT_TRUE(sawEvents({VoiceCallEvent::ringing, VoiceCallEvent::connected, GetParam().event}));
    // A later hang-up of an ended call raises nothing more.
    if (GetParam().event != VoiceCallEvent::answer) {
        // An answered call is left out because it is still live, and hanging it up would rightly
        // raise callEnded.
        m_client.hangUp();
        test::drainEvents();
        // Three events are already in: ringing, connected and the ending. A fourth would make this
        // true, so the passing case waits the full 300ms.
        EXPECT_FALSE(test::waitUntil([&] { return m_events.size() > 3; }, 300ms));
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, LoopbackVoiceCalleeTest,
                         ::testing::Values(CalleeCase{"answer", VoiceCallEvent::answer},
                                           CalleeCase{"decline", VoiceCallEvent::declined},
                                           CalleeCase{"hangup", VoiceCallEvent::callEnded}));

TEST_F(LoopbackVoiceClientTest, ARoomTokenCannotDialAndNoTokenFailsAtOnce) {
    EXPECT_THROW(m_client.place(QStringLiteral("+1"), QStringLiteral("+2"), {}), StateError);
    m_client.setAccessToken(token(false));
    m_client.place(QStringLiteral("+15550001111"), QStringLiteral("+15552223333"), {});
    // With a token that lacks voice, place returns without throwing, and the refusal shows only as
    // silence.
    EXPECT_FALSE(test::waitUntil([&] { return !m_events.empty(); }, 500ms));
    EXPECT_TRUE(calls().empty());
}

} // namespace
} // namespace orvo
