// The staff video call over a scriptable room and the stand-in's call sessions: ringing
// to ongoing, refusals and leaves with their delayed clearing, invitations while busy,
// help texts, calls without a camera, and the lock and wake lock at every end.
#include "features/calls/video_call_cubit.h"

#include "api/apis/auth_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "domain/device/device_info.h"
#include "engine/change_notifications/cn_event.h"
#include "engine/chat_manager.h"
#include "features/calls/calls_cubit.h"
#include "foundation/errors/argument_error.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "support/bounded_await.h"
#include "support/database_test_support.h"
#include "support/fake_video_room.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "support/test_support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// The signed-in user. The same id opens the scratch databases and comes back as the label "1001"
// on the data track.
constexpr qint64 kVideoCallCubitAlice = 1001;
// Inside the room a participant goes by this id as text, hence the joins as "1002".
constexpr qint64 kBob = 1002;

// Drives the cubit from its two sides: notify plays the service's call notifications, and the
// FakeRoom returned by ring plays the room's events. What the cubit does outward is recorded, in
// awake, notices and the two counters for the platform and in the service's request log for the
// posts.
class VideoCallCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        installSignedInNetworking(service);
        // The sign-in goes out before the cubit is built, so the cubit starts out with a user.
        AuthorizationEventsBlocMixin::emitSignIn(kVideoCallCubitAlice, false);
        VideoCallPlatform platform;
        // These callbacks write into the fixture through this, so the cubit must be closed and
        // gone before the fixture is.
        platform.keepScreenAwake = [this](bool on) { awake.push_back(on); };
        platform.showIncomingCall = [this](IncomingCallParams params) {
            notices.push_back(std::move(params));
        };
        platform.endAllIncomingCalls = [this]() -> QCoro::Task<> {
            ++noticesEnded;
            co_return;
        };
        platform.closeTopRoute = [this] { ++routesClosed; };
        cubit = std::make_unique<VideoCallCubit>(rooms, lockout, std::move(platform), &calls);
        drainEvents();
        // Requests made while setting up are forgotten, so posts counts from zero in each test.
        service.resetRequests();
    }
    // The cubit holds a pointer to calls, so it is closed and destroyed first. The drain then lets
    // queued work finish while networking is still installed, and the static bus and the
    // networking are cleared last.
    void TearDown() override {
        await(cubit->close());
        cubit.reset();
        await(calls.close());
        drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        forgetSignedInNetworking();
    }

    static IndividualEntity bob() {
        IndividualEntity contact;
        contact.orvoId = kBob;
        contact.firstName = QStringLiteral("Bob");
        return contact;
    }

    // Places the call and waits until the room is there.
    std::shared_ptr<FakeRoom> ring() {
        await(cubit->callContact(bob()));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(cubit->state().callStatus, VideoCallStatus::outgoingCall);
        EXPECT_TRUE(cubit->state().room);
        // Can be null if no room was made, which is why some tests assert on it before use.
        return rooms.lastRoom();
    }

    VideoCallStatus status() const { return cubit->state().callStatus; }
    std::size_t posts(const char* path) { return service.requestsTo(QString::fromLatin1(path)).size(); }
    // Returns as soon as the status is seen. Used with EXPECT_FALSE it waits out the whole time,
    // which proves that the status did not come up.
    bool becomes(VideoCallStatus wanted, std::chrono::milliseconds within = std::chrono::seconds(5)) {
        return waitUntil([&] { return status() == wanted; }, within);
    }
    // Goes through the stream the cubit listens to. Delivery can come later than this call, so a
    // test has to wait or drain before it checks the effect.
    static void notify(CNEventPtr event) { ChatManager::changeNotificationsStream().add(std::move(event)); }

    // The order of these members matters: lockout takes settings by reference, and the cubit takes
    // rooms, lockout and calls, so each is declared after what it uses and destroyed before it.
    ScratchDatabases databases{kVideoCallCubitAlice};
    LocalService service;
    SecuritySettingsCubit settings;
    InAppLockoutCubit lockout{settings};
    CallsCubit calls;
    FakeVideoRoom rooms;
    std::unique_ptr<VideoCallCubit> cubit;
    std::vector<bool> awake;
    std::vector<IncomingCallParams> notices;
    int noticesEnded = 0;
    int routesClosed = 0;
};

TEST_F(VideoCallCubitTest, TheCloseEndsAnEndingThatWaitsForThePermissionDialog) {
    // The fixture's cubit has no permission dialog, so it is closed and replaced by one whose
    // dialog can hang.
    await(cubit->close());
    VideoCallPlatform platform;
    platform.keepScreenAwake = [](bool) {};
    platform.closeTopRoute = [] {};
    // The person never answers the dialog.
    Completion<> never;
    bool shown = false;
    platform.showPermissionDialog = [&shown, never]() -> QCoro::Task<> {
        shown = true;
        co_await never;
    };
    cubit = std::make_unique<VideoCallCubit>(rooms, lockout, std::move(platform), &calls);
    // Started but not awaited: the task runs up to the dialog and stays suspended there, which is
    // the situation close has to resolve.
    QCoro::Task<> ending = cubit->endCall(true, false);
    ASSERT_TRUE(waitUntil([&] { return shown; }));
    // Bounded waits, because a close that waited for the dialog would otherwise hang the whole run
    // instead of failing.
    awaitWithin(cubit->close(), std::chrono::seconds(10), "the close");
    // The ending itself must also finish, though its dialog was never answered, and leave no
    // running task behind.
    awaitWithin(std::move(ending), std::chrono::seconds(10), "the ending");
    EXPECT_EQ(cubit->runningTasks(), 0);
    // The answer that comes after all reaches nothing of the holder.
    never.complete();
    // Gives a late resumption the chance to run while the test can still notice it.
    drainEvents();
}

TEST_F(VideoCallCubitTest, RingsUntilTheCalleeJoinsThenTurnsOngoingOnce) {
    // Follows one call from placing it to the callee's arrival, first checking what the cubit
    // asked of the relay and the room.
    const auto room = ring();
    ASSERT_TRUE(room);
    EXPECT_EQ(cubit->state().status, StateStatus::success);
    EXPECT_EQ(cubit->state().sessionId, QStringLiteral("session-1"));
    // The relay's grant for the caller and the room it names.
    EXPECT_FALSE(room->options.accessToken.isEmpty());
    EXPECT_EQ(room->options.roomName, QStringLiteral("room-1"));
    EXPECT_EQ(room->options.preferredAudioCodecs, QStringList{QStringLiteral("opus")});
    EXPECT_EQ(room->options.preferredVideoCodecs, QStringList{QStringLiteral("VP8")});
    ASSERT_EQ(room->options.dataTracks.size(), 1u);
    const DataTrackOptions data = room->options.dataTracks[0]->options();
    // The label is the caller's own id as text.
    EXPECT_EQ(data, (DataTrackOptions{true, -1, -1, QStringLiteral("1001")}));
    EXPECT_EQ(cubit->state().cameraCapturer->source().cameraId, QStringLiteral("front"));
    EXPECT_EQ(awake, std::vector<bool>{true});
    const Json initiated = service.requestsTo(QStringLiteral("/rtc_session/initiate"));
    // Exactly one session is opened for the call, and Bob is its one callee.
    ASSERT_EQ(initiated.size(), 1u);
    EXPECT_EQ(initiated[0]["body"]["callees"], Json::array({kBob}));

    // Connected with nobody else in the room: still ringing.
    room->connect();
    // The local tracks count as enabled once the room is connected, not when the call is placed.
    ASSERT_TRUE(waitUntil([&] { return cubit->state().isAudioEnabled && cubit->state().isVideoEnabled; }));
    EXPECT_EQ(status(), VideoCallStatus::outgoingCall);

    const auto remote = room->join(QStringLiteral("1002"));
    ASSERT_TRUE(becomes(VideoCallStatus::ongoingCall));
    // callStart is optional; it can be read here because the call has just become ongoing.
    const QDateTime started = *cubit->state().callStart;
    remote->publishTracks();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().isRemoteVideoEnabled; }));
    // A second join or connected event does not move the start.
    room->join(QStringLiteral("1003"));
    room->connect();
    // Without the drain the comparison could run before the repeated events were handled and would
    // pass for nothing.
    drainEvents();
    EXPECT_EQ(*cubit->state().callStart, started);
}

TEST_F(VideoCallCubitTest, BusyClearsTheCallLaterAndANewCallInsideThatWhileSurvives) {
    const auto room = ring();
    // The session id has to be that of the running call; a refusal for another one is skipped.
    notify(std::make_shared<CNEventDeclinedCall>(CallDeniedReason::busy, QStringLiteral("session-1")));
    ASSERT_TRUE(becomes(VideoCallStatus::caleeBusy));
    // The room is left and the wake lock released at once, while the status stays readable until
    // the delayed clearing.
    EXPECT_EQ(room->disconnects, 1);
    EXPECT_EQ(awake, (std::vector<bool>{true, false}));
    // A second refusal for the same session changes nothing.
    notify(std::make_shared<CNEventDeclinedCall>(CallDeniedReason::declined, QStringLiteral("session-1")));
    drainEvents();
    EXPECT_EQ(status(), VideoCallStatus::caleeBusy);

    // A new call inside the 1500 ms first lets the old clearing run, then rings on.
    await(cubit->prepareForCalling());
    EXPECT_EQ(status(), VideoCallStatus::initial);
    ring();
    EXPECT_EQ(cubit->state().sessionId, QStringLiteral("session-2"));
    // 2000 ms is longer than the 1500 ms delay, so a clearing left over from the first call would
    // strike the second one within this wait.
    EXPECT_FALSE(becomes(VideoCallStatus::initial, std::chrono::milliseconds(2000)));
    EXPECT_EQ(status(), VideoCallStatus::outgoingCall);
}

TEST_F(VideoCallCubitTest, ARefusalKeepsTheCallOnScreenForTheDelayThenClears) {
    ring();
    notify(std::make_shared<CNEventDeclinedCall>(CallDeniedReason::timeout, QStringLiteral("session-1")));
    ASSERT_TRUE(becomes(VideoCallStatus::timeout));
    QElapsedTimer shown;
    shown.start();
    ASSERT_TRUE(becomes(VideoCallStatus::initial));
    // The stopwatch starts when the test sees the timeout status, slightly after the delay began,
    // so 1400 ms is asked for instead of the full 1500.
    EXPECT_GE(shown.elapsed(), 1400);
    // Compares the whole state with a fresh one, so no session, room or start time may remain from
    // the call.
    EXPECT_EQ(cubit->state(), VideoCallState{});
}

// Covers both ways a refusal can miss: no call at all, where the id matches nothing, and a running
// call with a different session id.
TEST_F(VideoCallCubitTest, RefusalsOfOtherSessionsOrWithoutACallAreSkipped) {
    notify(std::make_shared<CNEventDeclinedCall>(CallDeniedReason::busy, QStringLiteral("session-1")));
    drainEvents();
    EXPECT_EQ(status(), VideoCallStatus::initial);
    ring();
    notify(std::make_shared<CNEventDeclinedCall>(CallDeniedReason::busy, QStringLiteral("another")));
    drainEvents();
    EXPECT_EQ(status(), VideoCallStatus::outgoingCall);
}

TEST_F(VideoCallCubitTest, AnInvitationMidCallIsDeclinedAsBusyOnceAndOneFromOneselfSendsNothing) {
    // The inviter is the signed-in user, so the invitation is neither shown nor declined.
    notify(std::make_shared<CNEventJoinCall>(kVideoCallCubitAlice, QStringLiteral("own")));
    drainEvents();
    EXPECT_EQ(status(), VideoCallStatus::initial);
    EXPECT_EQ(posts("/rtc_session/decline"), 0u);

    ring();
    notify(std::make_shared<CNEventJoinCall>(1003, QStringLiteral("theirs")));
    ASSERT_TRUE(waitUntil([&] { return posts("/rtc_session/decline") == 1; }));
    const Json declined = service.requestsTo(QStringLiteral("/rtc_session/decline"));
    EXPECT_EQ(declined[0]["body"], (Json{{"session_id", "theirs"}, {"reason", "busy"}}));
    // The wait above ends at the first decline; draining and counting again catches a second one.
    drainEvents();
    EXPECT_EQ(posts("/rtc_session/decline"), 1u);
    EXPECT_EQ(status(), VideoCallStatus::outgoingCall);
    // The running call keeps its own session: the declined invitation must not overwrite the id,
    // and no incoming notice may appear.
    EXPECT_EQ(cubit->state().sessionId, QStringLiteral("session-1"));
    EXPECT_TRUE(notices.empty());
}

TEST_F(VideoCallCubitTest, AnInvitationIsAnnouncedAndEndsWhenTheCallerLeavesBeforeAnswer) {
    notify(std::make_shared<CNEventJoinCall>(kBob, QStringLiteral("invite")));
    ASSERT_TRUE(becomes(VideoCallStatus::incomingCall));
    EXPECT_EQ(cubit->state().sessionId, QStringLiteral("invite"));
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    // The caller's id travels as text here, "1002" and not the number.
    EXPECT_EQ(notices[0].extra, (Json{{"caller_orvo_id", "1002"}, {"session_id", "invite"}}));

    notify(std::make_shared<CNEventLeaveCall>(kBob, QStringLiteral("invite")));
    ASSERT_TRUE(becomes(VideoCallStatus::initial));
    // At least one, since ending the notices more than once does no harm and the exact count is
    // not part of the rule.
    EXPECT_GE(noticesEnded, 1);
    // No outgoing session: no leave report.
    drainEvents();
    EXPECT_EQ(posts("/rtc_session/leave"), 0u);
}

// Once closed, the holder hears no call notification, neither one already queued as it
// closes nor one published after: each would start a handler the closed holder refuses.
TEST_F(VideoCallCubitTest, NoCallNotificationReachesTheClosedHolder) {
    LogCapture logs;
    // Deliberately not drained, so this event is still on its way when the close begins.
    notify(std::make_shared<CNEventJoinCall>(kBob, QStringLiteral("queued")));
    await(cubit->close());
    notify(std::make_shared<CNEventJoinCall>(kBob, QStringLiteral("late")));
    notify(std::make_shared<CNEventLeaveCall>(kBob, QStringLiteral("late")));
    notify(std::make_shared<CNEventDeclinedCall>(CallDeniedReason::busy, QStringLiteral("late")));
    notify(std::make_shared<CNEventJoinedCallOnAnotherDevice>(kBob));
    drainEvents();
    EXPECT_EQ(status(), VideoCallStatus::initial);
    EXPECT_TRUE(notices.empty());
    // A refused handler would show up as a logged error and not in the state, so the log is
    // searched for each handler's sentence.
    for (const char* failure : {"onJoinCall error", "OnLeaveCall error", "OnDeclinedCall error",
                                "onJoinedCallOnAnotherDevice error"}) {
        EXPECT_FALSE(logs.contains(QString::fromLatin1(failure))) << failure;
    }
}

TEST_F(VideoCallCubitTest, TheCalleeLeavingEndsTheCallOnceWhicheverSignalComesFirst) {
    const auto room = ring();
    room->connect();
    room->join(QStringLiteral("1002"));
    ASSERT_TRUE(becomes(VideoCallStatus::ongoingCall));

    // A leave naming oneself changes nothing.
    notify(std::make_shared<CNEventLeaveCall>(kVideoCallCubitAlice, QStringLiteral("session-1")));
    drainEvents();
    EXPECT_EQ(status(), VideoCallStatus::ongoingCall);

    // The same departure is told twice, by the room and then by the service, and must lead to one
    // ending.
    room->leave();
    ASSERT_TRUE(becomes(VideoCallStatus::calleeLeftCall));
    notify(std::make_shared<CNEventLeaveCall>(kBob, QStringLiteral("session-1")));
    ASSERT_TRUE(waitUntil([&] { return posts("/rtc_session/leave") >= 1; }));
    ASSERT_TRUE(becomes(VideoCallStatus::initial));
    // Late work gets its chance before the exact count, so a second leave report or a second
    // disposal of the room would be seen.
    drainEvents();
    EXPECT_EQ(posts("/rtc_session/leave"), 1u);
    EXPECT_EQ(awake.back(), false);
    EXPECT_EQ(room->disposals, 1);
}

TEST_F(VideoCallCubitTest, HelpTextsArriveOverTheDataTrackByExactNameAndGoOut) {
    const auto room = ring();
    room->connect();
    const auto remote = room->join(QStringLiteral("1002"));
    // Lets the cubit take in the new participant before that participant's tracks appear.
    drainEvents();
    remote->publishTracks();
    drainEvents();
    remote->sendText(QStringLiteral("mute"));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().videoProblem == HelpOption::mute; }));
    // Names are compared with their case: "Audio" is not "audio", so it reads as none and replaces
    // the earlier mute.
    remote->sendText(QStringLiteral("Audio"));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().videoProblem == HelpOption::none; }));
    // The same state can be set and cleared locally, without anything passing through the room.
    cubit->setVideoProblem(QStringLiteral("video"));
    cubit->cleanVideoProblem();
    EXPECT_EQ(cubit->state().videoProblem, HelpOption::none);

    await(cubit->sendVideoProblem(QStringLiteral("audio")));
    // The outgoing text is the bare name, the same form the receiving side matches.
    EXPECT_EQ(room->dataTrack()->sent, std::vector<QString>{QStringLiteral("audio")});
}

TEST_F(VideoCallCubitTest, TogglesFollowTheLocalTracksAndTheCameraSwitchesSides) {
    const auto room = ring();
    room->connect();
    // Toggling needs local tracks, which are there once the room has connected.
    ASSERT_TRUE(waitUntil([&] { return cubit->state().isAudioEnabled; }));
    await(cubit->toggleAudio());
    EXPECT_FALSE(cubit->state().isAudioEnabled);
    await(cubit->toggleCamera());
    EXPECT_FALSE(cubit->state().isVideoEnabled);
    await(cubit->toggleCamera());
    EXPECT_TRUE(cubit->state().isVideoEnabled);
    // The switches below are checked against a known start: front, then back, then front again.
    ASSERT_EQ(cubit->state().cameraCapturer->source().cameraId, QStringLiteral("front"));
    await(cubit->switchCamera());
    EXPECT_EQ(cubit->state().cameraCapturer->source().cameraId, QStringLiteral("back"));
    await(cubit->switchCamera());
    EXPECT_EQ(cubit->state().cameraCapturer->source().cameraId, QStringLiteral("front"));
}

TEST_F(VideoCallCubitTest, WithoutACameraTheCallGoesAudioOnly) {
    // The cubit already exists at this point, so this works because the cameras are looked up when
    // the call is placed.
    rooms.cameras.clear();
    const auto room = ring();
    ASSERT_TRUE(room);
    EXPECT_TRUE(room->options.videoTracks.empty());
    // A missing camera does not fail the call: no video track is offered and there is no capturer
    // to read a source from, so callers must check it for null.
    EXPECT_FALSE(cubit->state().hasCamera);
    EXPECT_FALSE(cubit->state().cameraCapturer);
    room->connect();
    room->join(QStringLiteral("1002"));
    ASSERT_TRUE(becomes(VideoCallStatus::ongoingCall));
    EXPECT_TRUE(cubit->state().isAudioEnabled);
    EXPECT_FALSE(cubit->state().isVideoEnabled);
}

TEST_F(VideoCallCubitTest, AFailedConnectEndsTheCallAndRestoresTheLocks) {
    rooms.refuseConnect = true;
    // ring is not used here because it expects an outgoing call with a room, and this one ends by
    // itself.
    await(cubit->callContact(bob()));
    ASSERT_TRUE(becomes(VideoCallStatus::initial));
    EXPECT_EQ(awake, (std::vector<bool>{true, false}));
    // The relay had already opened the session before the connect failed, so it still has to be
    // told of the leave.
    ASSERT_TRUE(waitUntil([&] { return posts("/rtc_session/leave") == 1; }));
}

TEST_F(VideoCallCubitTest, EndingWithoutASessionSendsNoLeaveAndStillClears) {
    // An invitation puts a session id into the state, but it is not a session this client opened,
    // and that decides whether a leave is posted.
    notify(std::make_shared<CNEventJoinCall>(kBob, QStringLiteral("invite")));
    ASSERT_TRUE(becomes(VideoCallStatus::incomingCall));
    await(cubit->endCall());
    ASSERT_TRUE(becomes(VideoCallStatus::initial));
    drainEvents();
    EXPECT_EQ(posts("/rtc_session/leave"), 0u);
    // The wake lock is let go even though the call was never answered.
    EXPECT_EQ(awake.back(), false);
}

TEST_F(VideoCallCubitTest, SignOutMidCallEndsItAndClosesTheTopRoute) {
    const auto room = ring();
    AuthorizationEventsBlocMixin::emitSignOut();
    // Waits for the route to close, by which time the call must already be cleared and the wake
    // lock off.
    ASSERT_TRUE(waitUntil([&] { return routesClosed == 1; }));
    EXPECT_EQ(status(), VideoCallStatus::initial);
    EXPECT_EQ(awake.back(), false);
    // The leave must still reach the service although the sign-out has been announced.
    ASSERT_TRUE(waitUntil([&] { return posts("/rtc_session/leave") == 1; }));
}

// An error reported to the holder's hook is logged under its own sentence and marks the
// state failed; the call itself goes on.
TEST_F(VideoCallCubitTest, AnErrorReportedToTheHookSetsFailureAndKeepsTheCall) {
    ring();
    // Capturing starts after the call is up, so the count below covers just the reported error.
    test::LogCapture logs;
    cubit->addError(std::make_exception_ptr(StateError(QStringLiteral("room state lost"))));
    EXPECT_EQ(cubit->state().status, StateStatus::failure);
    EXPECT_EQ(cubit->state().callStatus, VideoCallStatus::outgoingCall);
    EXPECT_TRUE(cubit->state().room);
    // One entry with this sentence at error level; the next check makes sure the original error's
    // text is logged as well.
    EXPECT_EQ(logs.count(QStringLiteral("VideoCallCubit error."), AppLogLevel::error), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("room state lost")));
}

// The holder hears the lifecycle from its creation; a sign-out or its close stops that.
TEST_F(VideoCallCubitTest, TheLifecycleIsHeardFromCreationUntilSignOutOrClose) {
    EXPECT_TRUE(cubit->isSubscribedToLifecycleEvents());
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::inactive);
    // Two events in a row: the later one must be what the cubit remembers.
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::resumed);
    drainEvents();
    EXPECT_EQ(cubit->lastLifecycleState(), AppLifecycleState::resumed);
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(waitUntil([&] { return !cubit->isSubscribedToLifecycleEvents(); }));
    // The value differs from the remembered one on purpose, so hearing it would change resumed to
    // inactive.
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::inactive);
    drainEvents();
    EXPECT_EQ(cubit->lastLifecycleState(), AppLifecycleState::resumed) << "not heard after sign-out";

    // The user is signed in again so that the second cubit starts as the fixture's did, and its
    // close can be tested apart from a sign-out.
    AuthorizationEventsBlocMixin::emitSignIn(kVideoCallCubitAlice, false);
    // Empty platform callbacks and no calls cubit are enough here, as no call is placed.
    VideoCallCubit second(rooms, lockout, VideoCallPlatform{}, nullptr);
    EXPECT_TRUE(second.isSubscribedToLifecycleEvents());
    await(second.close());
    EXPECT_FALSE(second.isSubscribedToLifecycleEvents());
}

// A screen clears the entry just when the hash is its own: with 7 open, closing 8 leaves 7 and
// closing 7 empties it. Otherwise an old screen closing late could wipe the entry of the screen
// that replaced it.
TEST_F(VideoCallCubitTest, OpenedScreenBookkeepingIgnoresAStrangersClose) {
    cubit->setOpenedCallScreen(7);
    cubit->closeOpenedCallScreen(8);
    EXPECT_EQ(cubit->state().openedCallScreenHash, 7);
    cubit->closeOpenedCallScreen(7);
    EXPECT_FALSE(cubit->state().openedCallScreenHash);
}

} // namespace
} // namespace orvo::test
