// The running client signed in against the stand-in with video calls on: the conversation
// header's video button, pressed through the window, rings Bob; an aiortc participant
// joins with Bob's grant, its video shows, its "mute" request shows the help overlay, the
// call floats over the home window and comes back, and Bob leaving ends it.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/calls/video_call_cubit.h"
#include "features/calls/video_call_pip.h"
#include "features/calls/video_call_screens.h"
#include "features/calls/video_call_views.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "platform/gst_video_room.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/kit_buttons.h"

#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/room_peer.h"
#include "support/test_support.h"

#include <QDir>
#include <QSslCertificate>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// SetUp seeds Bob's message under this id and the test opens the same id from the chat list, so
// both must name one conversation.
const char* const kVideoCallAppConversation = "6a1f0c2e-4b7d-4c3e-9e51-0b2d7c8e9f10";

// SetUp readies the service while no client exists yet: trust, the video call switch, contacts and
// a chat. startSignedIn then opens the window and signs Alice in, and calleeToken fetches what the
// test needs to let Bob join as a RoomPeer. From there the screens are read through top and the
// call's state through the scope's cubit.
class VideoCallAppTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        // Trust has to be in place before startSignedIn, since the client's first connection to
        // the service already checks the certificate.
        trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
        m_service.configure(Json{{"features_info", {{"video_calls", true}}}});
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                          Json{{"first_id", 1001}, {"individuals", 3}});
        // The message runs from Bob to Alice, so Alice's chat list has a conversation with him
        // whose header carries the video button.
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                          Json{{"from", bob().id},
                               {"to", alice().id},
                               {"text", "Can you look at the wound on video?"},
                               {"conversation_uuid", kVideoCallAppConversation}});
    }
    void TearDown() override {
        // Bob's participant goes before the window is taken down. Left to the member's destructor
        // it would go after TearDown, and a test stopped early by an ASSERT would still have him
        // in the room meanwhile.
        m_peer.reset();
        AppWindowTest::TearDown();
        // The bus is static and outlives the fixture, so it is reset to keep this sign-in from
        // reaching the next test in the process.
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // Opens the window with the real client's holders, changing just the room's setup, and signs
    // Alice in. It returns void because ASSERT_TRUE needs that.
    void startSignedIn() {
        startWindow(
            [this] {
                AppScope::Holders holders = AppScope::clientHolders(m_service.host());
                const QString certificates = m_service.certificatePath();
                // A test picture as the front camera, a quiet tone as the microphone.
                holders.videoRoomSetup = [certificates](GstVideoRoomOptions& room) {
                    room.pinnedCertificates = QSslCertificate::fromPath(certificates);
                    room.cameras = [] {
                        // One camera is offered. Its live source draws a moving ball, so frames
                        // keep coming without any hardware.
                        return std::vector<GstCameraDevice>{
                            {CameraSource{QStringLiteral("test-front"), true, false, false},
                             QStringLiteral("videotestsrc is-live=true pattern=ball")}};
                    };
                    room.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.1");
                    // The sink discards the sound and does not wait on the clock, so no audio
                    // device is needed.
                    room.audioSink = QStringLiteral("fakesink sync=false");
                };
                return holders;
            },
            QSize(1200, 800));
        ASSERT_TRUE(signIn(alice()));
        drainEvents();
    }

    // Gives null both for an empty navigator and for a top route whose content is another type, so
    // a test can poll it until the wanted screen is on top.
    template <typename T> T* top() const {
        const Route* route = m_window->navigator().top();
        return route == nullptr ? nullptr : qobject_cast<T*>(route->content());
    }

    // Saves the window once per brightness: "video_call_app_outgoing" gives
    // video_call_app_outgoing_light.png and video_call_app_outgoing_dark.png. A failed save fails
    // the test but lets it run on.
    void shot(const char* name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            // The theme change has to reach the widgets before the grab, or the picture could
            // still show the old colours.
            drainEvents();
            // Saving an image does not create its directory; mkpath does, and it also succeeds
            // when the directory is already there.
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            EXPECT_TRUE(m_window->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(QString::fromLatin1(name) +
                              (b == Brightness::light ? "_light.png" : "_dark.png"))));
        }
        // The loop ends on dark, so light is put back for the steps that follow.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Bob's grant for the session Alice's client opened.
    QString calleeToken() {
        QString token;
        // The session may not be listed yet, so the listing is fetched again until Bob's token is
        // filled in or ten seconds pass. The result is then empty, which the caller has to check.
        waitUntil(
            [&] {
                const Json sessions =
                    m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/rtc/sessions"))
                        .value("sessions", Json::array());
                for (const Json& session : sessions) {
                    for (const Json& member : session["members"]) {
                        // The defaults matter: a member without an id reads as 0 and does not
                        // match Bob, and a missing token reads as empty and keeps the wait going.
                        if (member.value("orvo_id", qint64{0}) == bob().id) {
                            token = QString::fromStdString(member.value("token", ""));
                        }
                    }
                }
                return !token.isEmpty();
            },
            10s);
        return token;
    }

    LocalService m_service{LocalService::Settings{.caSigned = true}};
    std::unique_ptr<RoomPeer> m_peer;
};

TEST_F(VideoCallAppTest, TheHeadersButtonRingsBobWhoseHelpRequestLeaveAndTheFloatingWindowShow) {
    startSignedIn();
    AppScope* scope = scopeOf(*m_window);
    // Checked here because the pointer is dereferenced below to watch the call.
    ASSERT_NE(scope->videoCall(), nullptr);
    ASSERT_NE(openFromTheChatList(QLatin1String(kVideoCallAppConversation)), nullptr);
    // The video button shows once the configuration says video calls are on.
    QToolButton* video = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            video = m_window->findChild<QToolButton*>(QStringLiteral("videoCallButton"));
            // Being visible is not enough for a click through the window: the button must also be
            // the widget found at its own place, not covered by another.
            return video != nullptr && video->isVisible() && widgetUnder(video) == video;
        },
        30s));
    clickAt(video);
    ASSERT_TRUE(waitUntil([&] { return top<VideoCallOutgoing>() != nullptr; }, 10s));
    VideoCallCubit& call = *scope->videoCall();
    // Two states are watched: status tells that the room is connected, while callStatus stays
    // outgoing until Bob joins.
    ASSERT_TRUE(waitUntil([&] { return call.state().status == StateStatus::success; }, 20s))
        << "the room connects";
    EXPECT_EQ(call.state().callStatus, VideoCallStatus::outgoingCall);
    ASSERT_TRUE(waitUntil([&] { return top<VideoCallOutgoing>()->selfView()->showsCamera(); }, 20s));
    shot("video_call_app_outgoing");

    // Bob answers from aiortc with the grant the relay made for him.
    const QString token = calleeToken();
    ASSERT_FALSE(token.isEmpty());
    m_peer = std::make_unique<RoomPeer>(QStringLiteral("wss://%1/rtc").arg(m_service.host()), token);
    ASSERT_TRUE(waitUntil([&] { return top<VideoCallOngoing>() != nullptr; }, 20s));
    EXPECT_EQ(call.state().callStatus, VideoCallStatus::ongoingCall);
    // This pointer serves until the call is minimised; it is fetched again once the screen comes
    // back.
    VideoCallOngoing* ongoing = top<VideoCallOngoing>();
    ASSERT_TRUE(waitUntil(
        [&] { return ongoing->remoteVideo()->isVisible() && ongoing->remoteVideo()->hasFrame(); }, 30s))
        << "Bob's video shows";
    // The help text travels over the data channel, so the channel must be open before the peer
    // sends anything.
    ASSERT_FALSE(m_peer->waitFor("channel_open", {}, 20s).is_null());

    // Bob asks for help: the overlay comes over the window; closing it clears the request.
    m_peer->command(Json{{"cmd", "send"}, {"text", "mute"}});
    // The overlay pointer is tested first, as it can be null before a request arrives.
    ASSERT_TRUE(
        waitUntil([&] { return ongoing->problemOverlay() && ongoing->problemOverlay()->isVisible(); }, 10s));
    EXPECT_EQ(ongoing->problemOverlay()->problem(), HelpOption::mute);
    clickAt(ongoing->problemOverlay()->closeButton());
    ASSERT_TRUE(waitUntil([&] { return call.state().videoProblem == HelpOption::none; }));
    clickAt(ongoing->helpButton());
    drainEvents();
    ASSERT_TRUE(ongoing->helpPanel()->isVisible());
    shot("video_call_app_ongoing_help");
    clickAt(ongoing->helpPanel()->row(HelpOption::audio));
    clickAt(ongoing->helpPanel()->sendButton());
    // Now the other direction: the chosen row must reach Bob as the exact text "audio". A null
    // event means it did not come in time.
    EXPECT_FALSE(m_peer
                     ->waitFor(
                         "text", [](const Json& e) { return e.value("text", "") == "audio"; }, 10s)
                     .is_null());

    // Minimised, the call floats over the home window; its button brings the screen back.
    clickAt(ongoing->minimiseButton());
    ASSERT_TRUE(waitUntil([] { return VideoCallPipOverlay::current() != nullptr; }, 10s));
    VideoCallPipOverlay* pip = VideoCallPipOverlay::current();
    drainEvents();
    // At the width of 1200 asked for in startSignedIn, 1200 * 0.7 puts the corner at (840, 120).
    EXPECT_EQ(pip->geometry().topLeft(), QPoint(static_cast<int>(m_window->width() * 0.7), 120));
    EXPECT_EQ(pip->parentWidget(), m_window->navigator().window());
    // The floating call has its own video view, so a frame seen on the full screen does not prove
    // this one shows anything.
    ASSERT_TRUE(waitUntil([&] { return pip->pip()->remoteVideo()->hasFrame(); }, 10s));
    shot("video_call_app_pip_over_home");
    clickAt(pip->openButton());
    // Both halves are needed: the screen must be back and the floating view gone, or the call
    // would be shown twice.
    ASSERT_TRUE(waitUntil(
        [&] { return top<VideoCallOngoing>() != nullptr && VideoCallPipOverlay::current() == nullptr; },
        10s));
    ongoing = top<VideoCallOngoing>();
    // The cubit must record the screen that is now on top, which need not be the one recorded
    // before minimising.
    EXPECT_EQ(call.state().openedCallScreenHash, ongoing->screenHash());

    // Bob leaves: the call shows he left, then clears and the screen closes.
    m_peer->command(Json{{"cmd", "leave"}});
    // This status lasts a short while before the call clears itself, so it is waited for first,
    // directly after the leave.
    ASSERT_TRUE(waitUntil([&] { return call.state().callStatus == VideoCallStatus::calleeLeftCall; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return call.state().callStatus == VideoCallStatus::initial; }, 10s));
    // The "left the call" notice may stand over the screen until the screen hears of the end.
    EXPECT_TRUE(waitUntil(
        [&] { return !m_window->navigator().routeNames().contains(QStringLiteral("VideoCallOngoing")); },
        10s))
        << m_window->navigator().routeNames().join(QStringLiteral(", ")).toStdString();
    drainEvents();
    EXPECT_EQ(VideoCallPipOverlay::current(), nullptr);
}

} // namespace
} // namespace orvo::test
