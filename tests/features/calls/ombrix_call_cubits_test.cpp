// The agent's video and voice call holders over a scriptable room and voice client, with the
// real service client against the stand-in: what reaches the service, in which order, and what
// each end path restores.
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "database/store/user_store_manager.h"
#include "features/ombrix/calls/ombrix_call_sign_out_gate.h"
#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "features/ombrix/calls/ombrix_voice_call_cubit.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/ombrix_holders.h"
#include "features/ombrix/ombrix_manager.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/platform/fake_voice_client.h"
#include "foundation/platform/wake_lock.h"
#include "support/bounded_await.h"
#include "support/child_process.h"
#include "support/database_test_support.h"
#include "support/fake_video_room.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

constexpr quint32 kConversation = 11;
constexpr quint32 kWidget = 1;

// A person carries two different ids, and the expectations below tell them apart. The seeded agent
// has id 501, which names the data track and registers the voice client, and chatUserId 2001,
// which appears in the trouble-shooting notices.
Json ombrixCallCubitsPerson(int id, int chatUserId, const char* type, const char* first, const char* last) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", first}, {"lastName", last}};
}

// This is the seeded participant with the same ids, 711 and 3011, plus a mobile number that the
// seed leaves out. The voice tests depend on that number: dialling exactly +15551234567 counts as
// the patient's own, while another number is shown as edited.
pbvc::chat::Participant patient() {
    pbvc::chat::Participant pat;
    pat.set_id(711);
    pat.set_chat_user_id(3011);
    pat.set_first_name("Pat");
    pat.set_last_name("Doe");
    pat.set_mobile_number("+15551234567");
    return pat;
}

class OmbrixCallCubitsTest : public ::testing::Test {
protected:
    // The order matters. The shared bus, manager, hosts, certificate and secrets are put in place
    // before the first request, the conversation is seeded before the sign-in, and the call
    // holders are built last because they take the signed-in auth holder by reference. The state
    // listener comes after them all, so a test starts with nothing in seen.
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        secrets = useInMemorySecrets();
        UserStoreManager::setSignedInUserId(1001);
        // The voice test expects these numbers in this order: the assisted caller id first, then
        // the two SMS numbers. Changing the seed changes the providerNumbers it compares with.
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
            Json{{"chat_widgets",
                  Json::array(
                      {Json{{"id", kWidget},
                            {"orvoAssistedCallerid", {{"phoneNumber", "+15550000001"}}},
                            {"chatWidgetSmsNumbers", Json::array({Json{{"phoneNumber", "+15550000002"}},
                                                                  Json{{"phoneNumber", "+15550000003"}}})},
                            {"voiceCallsForVirtualConversationsEnabled", true}}})},
                 {"conversations",
                  Json::array(
                      {Json{{"id", kConversation},
                            {"status", "OPEN"},
                            {"chatWidgetId", kWidget},
                            {"assignee", ombrixCallCubitsPerson(501, 2001, "USER", "Alice", "Archer")},
                            {"participants",
                             Json::array({ombrixCallCubitsPerson(711, 3011, "PATIENT", "Pat", "Doe")})}}})}});
        auth = std::make_unique<OmbrixAuthCubit>();
        auth->initialize(QStringLiteral("alice@orvo.test"));
        awaitWithin(auth->authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")),
                    10s, "the sign-in");
        ASSERT_TRUE(auth->isAuthorized());
        video = std::make_unique<OmbrixVideoCallCubit>(rooms, *auth, lockout, platform());
        voice = std::make_unique<OmbrixVoiceCallCubit>(phone, *auth, lockout, platform("voice"));
        states = video->stream().listen([this](const OmbrixVideoCallState& state) { seen.push_back(state); });
    }
    // Holders are closed before the auth holder they refer to, and queued events are delivered
    // while all three objects still exist. Only then are they destroyed and the process-wide
    // settings put back for the next test. Some tests have already closed the video holder, so a
    // second close has to be harmless.
    void TearDown() override {
        // The listener goes first, so the states emitted while closing are not recorded in seen.
        states = {};
        await(video->close());
        await(voice->close());
        await(auth->close());
        drainEvents();
        video.reset();
        voice.reset();
        auth.reset();
        OmbrixManager::resetForTesting();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Networking::forgetAcceptedCertificatesForTesting();
        forgetInMemorySecrets();
        UserStoreManager::setSignedInUserId(std::nullopt);
    }

    // Each call holds the wake lock under its own name, as the application wires them.
    OmbrixCallPlatform platform(const char* holder = "video") {
        OmbrixCallPlatform calls;
        // The holder's name is copied into the callback, which outlives this call. Both call
        // holders write to the same awake list, so a test that compares the whole list must run a
        // single kind of call.
        calls.keepScreenAwake = [this, name = QString::fromLatin1(holder)](bool on) {
            awake.push_back(on);
            // The pointer is looked up when the callback runs, not when it is built. The wake lock
            // fixture creates wakeHolds after the base SetUp has already built both call holders,
            // and they still reach it through this check. In the plain fixture it stays null and
            // the request is merely recorded.
            if (wakeHolds) {
                wakeHolds->holder(name)(on);
            }
        };
        calls.closeTopRoute = [this] { ++routesClosed; };
        return calls;
    }

    // Starts the call and connects its room; the room is returned once the call is connected.
    std::shared_ptr<FakeRoom> connectedCall() {
        // Counting the rooms beforehand lets this helper run more than once in a test: it waits
        // for a room beyond the existing ones instead of picking up the one left by an earlier
        // call.
        const std::size_t before = rooms.rooms.size();
        // The task is kept and not awaited here, because the start cannot finish until the room
        // connects, and the room is connected further down. Awaiting it at this point would run
        // into the time limit.
        QCoro::Task<> start = video->callOmbrixParticipant(kWidget, kConversation,
                                                           QStringLiteral("Join the video visit"), patient());
        EXPECT_TRUE(waitUntil([&] { return rooms.rooms.size() > before; }, 10s)) << "the room is joined";
        const auto room = rooms.lastRoom();
        // The ASSERT macros cannot be used in a function that returns a value, and a failed EXPECT
        // carries on. The null return stops the helper here, and callers assert on the result
        // before using the room.
        if (rooms.rooms.size() == before) {
            return nullptr;
        }
        room->connect();
        awaitWithin(std::move(start), 10s, "the start");
        EXPECT_EQ(video->state().status, StateStatus::success);
        return room;
    }

    // The bodies of the messages posted to the conversation with that type.
    std::vector<Json> posted(const char* type) {
        // The list is rebuilt from the service's request log at every call, which makes it usable
        // inside waitUntil. A request appears once the service has received it, even while a
        // configured delay still holds back the reply; the tests on ordering rely on that gap.
        std::vector<Json> out;
        for (const Json& request : service.requests()) {
            // Path and method are tested first, so the body is opened for message posts alone. A
            // message without a messageType reads as an empty string and does not match the types
            // asked for.
            if (request["path"] == "/api/apps/vc/messages" && request["method"] == "POST" &&
                request["body"]["data"].value("messageType", "") == type) {
                out.push_back(request["body"]["data"]);
            }
        }
        return out;
    }
    Json callsState() {
        return service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc_calls/state"));
    }

    // Members are destroyed in reverse order, so what others refer to stands first: settings
    // before lockout, the fake room and voice client before the call holders, the wake lock before
    // its holds, and seen before the subscription that fills it.
    LocalService service;
    std::shared_ptr<InMemorySecureStorage> secrets;
    std::unique_ptr<OmbrixAuthCubit> auth;
    SecuritySettingsCubit settings;
    InAppLockoutCubit lockout{settings};
    FakeVideoRoom rooms;
    FakeVoiceClient phone;
    std::unique_ptr<WakeLock> wakeLock;
    std::unique_ptr<WakeLockHolds> wakeHolds;
    std::unique_ptr<OmbrixVideoCallCubit> video;
    std::unique_ptr<OmbrixVoiceCallCubit> voice;
    std::vector<OmbrixVideoCallState> seen;
    Subscription states;
    // One entry is added per request from either call holder, true to keep the screen awake and
    // false to let go. A call that starts and ends once leaves {true, false}.
    std::vector<bool> awake;
    int routesClosed = 0;
};

// ISO-8601 UTC with milliseconds and epoch seconds from one reading of the clock.
void expectOneMoment(const Json& data) {
    const QString createdAt = QString::fromStdString(data.value("createdAt", ""));
    EXPECT_TRUE(createdAt.endsWith(QLatin1Char('Z')) && createdAt.contains(QLatin1Char('.'))) << data.dump();
    // The trailing Z checked above makes Qt read the text as UTC. Without it the text would be
    // taken as local time, and the comparison below would be off by the zone's offset.
    const QDateTime at = QDateTime::fromString(createdAt, Qt::ISODateWithMs);
    ASSERT_TRUE(at.isValid()) << data.dump();
    // Integer division drops the milliseconds: a moment 100900 ms after the epoch gives 100, not
    // 101. Two separate clock readings could fall on either side of a second and fail here.
    EXPECT_EQ(data.value("epochTime", qint64{0}), at.toMSecsSinceEpoch() / 1000) << data.dump();
}

TEST_F(OmbrixCallCubitsTest, AConnectedCallInvitesThePatientAndItsEndNotifiesThenLeaves) {
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    // Request, then the same with the session, then connected with both local tracks on.
    // Listeners get each state in a later turn: the connected one may still be on its way.
    ASSERT_TRUE(waitUntil([&] { return !seen.empty() && seen.back().status == StateStatus::success; }));
    // At least three states are required, not exactly three, so extra updates between the request
    // and the connected state do no harm. The checks therefore look at the first two entries and
    // the last one.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].status, StateStatus::request);
    EXPECT_EQ(seen[0].callStatus, OmbrixCallStatus::outgoingCall);
    EXPECT_FALSE(seen[0].session);
    EXPECT_TRUE(seen[1].session);
    EXPECT_EQ(seen.back().status, StateStatus::success);
    EXPECT_TRUE(seen.back().isAudioEnabled);
    EXPECT_TRUE(seen.back().isVideoEnabled);
    EXPECT_EQ(awake, std::vector<bool>{true});

    // The room the service opened, joined with its token; the data track named by the user id.
    const Json opened = callsState()["video_calls"];
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["conversation_id"], kConversation);
    const QString roomId = QString::fromStdString(opened[0]["room"]);
    EXPECT_EQ(room->options.roomName, roomId);
    EXPECT_EQ(room->options.accessToken.toStdString(), video->state().session->data().token());
    EXPECT_EQ(room->options.preferredAudioCodecs, QStringList{QStringLiteral("opus")});
    EXPECT_EQ(room->options.preferredVideoCodecs, QStringList{QStringLiteral("VP8")});
    ASSERT_EQ(room->options.dataTracks.size(), 1u);
    const DataTrackOptions track = room->options.dataTracks[0]->options();
    // The track's name is the agent's id 501 as text, not the chatUserId 2001 from the same seeded
    // record.
    EXPECT_EQ(track, (DataTrackOptions{true, -1, -1, QStringLiteral("501")}));

    // The test waits for the invitation to show up in the service's log instead of assuming it is
    // there when the start returns. The count also proves that it was posted once.
    ASSERT_TRUE(waitUntil([&] { return posted("VIDEO_CHAT_REQUEST").size() == 1; }));
    const Json request = posted("VIDEO_CHAT_REQUEST")[0];
    EXPECT_EQ(request["conversationId"], kConversation);
    EXPECT_EQ(request["text"], "Join the video visit");
    EXPECT_EQ(request["notifyApi"], true);
    EXPECT_EQ(request["payload"]["rtcSession"]["roomId"], roomId.toStdString());
    expectOneMoment(request);

    // The notice goes out before the room is left.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"delay_ms", {{"/api/apps/vc/messages", 400}}}});
    // The end is started but not awaited. The 400 ms delay on the reply opens a window in which
    // the service already has the notice while the holder still waits for the answer, and the room
    // must not have been left inside that window. Awaiting at once would hide the order of the two
    // steps.
    QCoro::Task<> ending = video->endCall();
    ASSERT_TRUE(waitUntil([&] { return posted("NOTIFICATION").size() == 1; }));
    EXPECT_EQ(room->disconnects, 0);
    awaitWithin(std::move(ending), 10s, "the end");
    EXPECT_EQ(room->disconnects, 1);
    const Json notice = posted("NOTIFICATION")[0];
    EXPECT_EQ(notice["text"], "Alice Archer has canceled the video call");
    EXPECT_EQ(notice["notifyApi"], true);
    expectOneMoment(notice);
    EXPECT_EQ(video->state(), video->initialState());
    // The extra parentheses keep the macro from splitting the braces at the comma. The
    // single-element list earlier in this test has no comma and needs none.
    EXPECT_EQ(awake, (std::vector<bool>{true, false}));
}

TEST_F(OmbrixCallCubitsTest, TroubleShootingNoticesAreTheExactTextThePatientsSideReads) {
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    // The notices are compared as whole strings, so key order and value types count too: message
    // is a quoted number while media is a bare one. UNMUTE is sent as 2 and UNABLE_TO_SEE as 1.
    // The identity starts with 2001, the agent's seeded chatUserId.
    await(video->sendVideoProblem(VideoCallTroubleShootKey::UNMUTE));
    await(video->sendVideoProblem(VideoCallTroubleShootKey::UNABLE_TO_SEE));
    const auto& sent = room->dataTrack()->sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[0],
        QStringLiteral(
            R"({"type":"RefreshLocalTracks","payload":{"message":"2","media":2},"identity":"2001:patient"})"));
    EXPECT_EQ(
        sent[1],
        QStringLiteral(
            R"({"type":"RefreshLocalTracks","payload":{"message":"1","media":1},"identity":"2001:patient"})"));
}

TEST_F(OmbrixCallCubitsTest, ReceivedNoticesOfTheRightTypeBecomeTheProblemOthersAreDropped) {
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    const auto pat = room->join(QStringLiteral("711"));
    drainEvents(); // the participant's listeners are attached when its arrival is delivered
    pat->publishTracks();
    // Remote video showing as enabled proves that the published tracks have been taken in before
    // the first text is sent.
    ASSERT_TRUE(waitUntil([&] { return video->state().isRemoteVideoEnabled; }));
    struct Case {
        const char* text;
        std::optional<int> problem; // none: the notice is dropped
    };
    // A matching type with the text "1" gives problem 1, and a text that is not a number, "loud",
    // still counts but gives -1. Another type, a message sent as a JSON number instead of a
    // string, a top-level array and text that is not JSON must all be dropped without disturbing
    // the call.
    const Case cases[] = {
        {R"({"type":"RefreshLocalTracks","payload":{"message":"1","media":1},"identity":"711"})", 1},
        {R"({"type":"Other","payload":{"message":"2","media":2},"identity":"711"})", std::nullopt},
        {R"({"type":"RefreshLocalTracks","payload":{"message":"loud","media":0},"identity":"711"})", -1},
        {R"({"type":"RefreshLocalTracks","payload":{"message":1,"media":1},"identity":"711"})", std::nullopt},
        {R"(["RefreshLocalTracks"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        // The problem found by the previous case is cleared first. Otherwise the 1 from the first
        // case would still be in the state when the second case expects none.
        video->cleanVideoProblem();
        pat->sendText(QString::fromUtf8(c.text));
        // A marker after each case: once it arrives, the case's message has been handled.
        pat->sendText(QStringLiteral("{}"));
        drainEvents();
        if (c.problem) {
            // This check has to stop the test, because the next line dereferences the optional.
            ASSERT_TRUE(video->state().videoProblem) << c.text;
            EXPECT_EQ(video->state().videoProblem->payload.message, *c.problem) << c.text;
        } else {
            EXPECT_FALSE(video->state().videoProblem) << c.text;
        }
    }
}

TEST_F(OmbrixCallCubitsTest, TheSecondParticipantIsTheGuestAndTheLastOneLeavingEndsTheCall) {
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    room->join(QStringLiteral("711"));
    drainEvents();
    EXPECT_FALSE(video->state().participant) << "the patient changes nothing";
    const auto guest = room->join(QStringLiteral("guest-1"));
    // Pointers are compared, so the state must hold the very participant that joined second. The
    // same pointer is checked again after the third arrival to show that it was not replaced.
    ASSERT_TRUE(waitUntil([&] { return video->state().participant == guest; }));
    room->join(QStringLiteral("guest-2"));
    drainEvents();
    EXPECT_EQ(video->state().participant, guest) << "a third changes nothing";
    // The guests are gone; the patient, the last one, leaves.
    room->remotes.resize(1);
    // Shrinking the fake's list to its first entry removed both guests without telling the holder.
    // The one departure it hears of is the patient's, and at that point nobody else is left, which
    // is what ends the call and posts the notice.
    room->leave();
    ASSERT_TRUE(waitUntil([&] { return video->state().callStatus == OmbrixCallStatus::initial; }));
    EXPECT_EQ(posted("NOTIFICATION").size(), 1u);
}

TEST_F(OmbrixCallCubitsTest, AGuestLeavingWhileThePatientStaysClearsTheGuest) {
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    room->join(QStringLiteral("711"));
    const auto guest = room->join(QStringLiteral("guest-1"));
    // This wait is needed for the final check to mean anything: the participant is null before the
    // guest is taken in, so a later test for null would pass at once.
    ASSERT_TRUE(waitUntil([&] { return video->state().participant == guest; }));
    // The guest leaves; the patient stays first.
    std::rotate(room->remotes.begin(), room->remotes.begin() + 1, room->remotes.end());
    // The rotate has turned [711, guest-1] into [guest-1, 711], so that this departure is the
    // guest's and the patient remains. With somebody still in the room the call keeps its status
    // and just the guest is cleared.
    room->leave();
    ASSERT_TRUE(waitUntil([&] { return video->state().participant == nullptr; }));
    EXPECT_EQ(video->state().callStatus, OmbrixCallStatus::outgoingCall);
}

TEST_F(OmbrixCallCubitsTest, AFailedConnectionPostsNoInvitationButTheEndNoticeAndRestoresEverything) {
    QCoro::Task<> start =
        video->callOmbrixParticipant(kWidget, kConversation, QStringLiteral("Join"), patient());
    ASSERT_TRUE(waitUntil([&] { return rooms.lastRoom() != nullptr; }, 10s));
    rooms.lastRoom()->failConnect(QStringLiteral("The relay refused the join"));
    awaitWithin(std::move(start), 10s, "the start");
    // The service sees the notice before its reply lets the holder reset.
    ASSERT_TRUE(waitUntil([&] {
        // All three conditions share one wait because they come true at different moments. The
        // room may be left more than once on this path, hence at least one disconnect and not
        // exactly one.
        return posted("NOTIFICATION").size() == 1 && video->state() == video->initialState() &&
               rooms.lastRoom()->disconnects >= 1;
    }));
    EXPECT_TRUE(posted("VIDEO_CHAT_REQUEST").empty());
    ASSERT_FALSE(awake.empty());
    // Just the last request counts here: however often the failure path lets go of the screen, it
    // must not end with the screen held.
    EXPECT_FALSE(awake.back());
}

TEST_F(OmbrixCallCubitsTest, ClosingWhileTheStartWaitsForItsRoomEndsBothAtOnce) {
    QCoro::Task<> start =
        video->callOmbrixParticipant(kWidget, kConversation, QStringLiteral("Join"), patient());
    ASSERT_TRUE(waitUntil([&] { return rooms.lastRoom() != nullptr; }, 10s));
    // The room never reports its connection: the close itself ends the start's wait for it.
    awaitWithin(video->close(), 10s, "the close");
    awaitWithin(std::move(start), 10s, "the start");
    // No task of the holder may outlive its close. A start that went on later would work on a
    // closed holder and could still post the invitation that the next line rules out.
    EXPECT_EQ(video->runningTasks(), 0);
    EXPECT_TRUE(posted("VIDEO_CHAT_REQUEST").empty());
}

TEST_F(OmbrixCallCubitsTest, GuestInvitationsCarryTheEmailOrTheMobileNumberOfAStartedCallOnly) {
    // An invitation needs the session's room id, and there is no session before a call has
    // started. The holder throws instead of sending a request without a room, and the service's
    // empty list confirms that nothing went out.
    EXPECT_THROW(await(video->sendEmailInvitation(QStringLiteral("guest@example.org"))), StateError);
    EXPECT_TRUE(callsState()["invitations"].empty()) << "nothing is sent before the call";
    ASSERT_TRUE(connectedCall());
    const HttpResponse byEmail = await(video->sendEmailInvitation(QStringLiteral("guest@example.org")));
    const HttpResponse byPhone = await(video->sendPhoneInvitation(QStringLiteral("+15557654321")));
    EXPECT_TRUE(byEmail.isSuccess());
    EXPECT_TRUE(byPhone.isSuccess());
    const Json invitations = callsState()["invitations"];
    ASSERT_EQ(invitations.size(), 2u);
    const std::string room = video->state().session->data().room_id();
    EXPECT_EQ(invitations[0]["email"], "guest@example.org");
    // An invitation carries one way to reach the guest, so the mobile number has to be absent from
    // the email one, not present and empty.
    EXPECT_FALSE(invitations[0].contains("mobileNumber"));
    EXPECT_EQ(invitations[1]["mobileNumber"], "+15557654321");
    for (const Json& invitation : invitations) {
        // The identity is the patient's first and last name joined by a space, not anything about
        // the guest, and it is the same for both kinds of invitation.
        EXPECT_EQ(invitation["identity"], "Pat Doe");
        EXPECT_EQ(invitation["roomId"], room);
    }
}

TEST_F(OmbrixCallCubitsTest, TheWidgetsInterpreterServicesComeAsTheServiceGivesThem) {
    // JSON object keys are strings, so the widget with id 1 is seeded under "1". The reply is read
    // without starting a call, which shows that the lookup needs no room.
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/vc_calls/seed"),
        Json{{"translation_services",
              {{"1",
                {{"facilityName", "Clinic North"},
                 {"translationServices",
                  Json::array({Json{
                      {"id", 1}, {"name", "LanguageLine"}, {"languages", Json::array({"Spanish"})}}})}}}}}});
    const auto reply = await(video->getTranslationServicesIndex(kWidget));
    EXPECT_EQ(reply.facility_name(), "Clinic North");
    ASSERT_EQ(reply.translation_services_size(), 1);
    EXPECT_EQ(reply.translation_services(0).languages(0), "Spanish");
}

TEST_F(OmbrixCallCubitsTest, TogglesFollowTheRoomsTracksAndDoNothingWithoutARoom) {
    await(video->toggleAudio());
    EXPECT_TRUE(seen.empty()) << "the microphone toggle emits nothing without a room";
    await(video->toggleCamera());
    EXPECT_FALSE(video->state().isVideoEnabled);
    ASSERT_TRUE(connectedCall());
    // The call connects with microphone and camera on, so the first toggle of either turns it off.
    // Toggling the microphone twice and the camera once shows that the two are switched
    // independently.
    await(video->toggleAudio());
    EXPECT_FALSE(video->state().isAudioEnabled);
    await(video->toggleCamera());
    EXPECT_FALSE(video->state().isVideoEnabled);
    await(video->toggleAudio());
    EXPECT_TRUE(video->state().isAudioEnabled);
}

TEST_F(OmbrixCallCubitsTest, SignOutMidCallLeavesTheRoomClosesTheTopScreenAndResets) {
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    AuthorizationEventsBlocMixin::emitSignOut();
    // No sign-out gate exists in this test, so what is checked is the holder's own reaction to the
    // bus: it leaves the room, closes one route and returns to its initial state.
    ASSERT_TRUE(waitUntil([&] { return room->disconnects >= 1; }));
    EXPECT_EQ(routesClosed, 1);
    EXPECT_EQ(video->state(), video->initialState());
    EXPECT_FALSE(awake.back());
    // Idle, a sign-out only resets.
    AuthorizationEventsBlocMixin::emitSignOut();
    drainEvents();
    EXPECT_EQ(routesClosed, 1);
}

// With the gate as the application wires it: the session goes only after the call ended.
TEST_F(OmbrixCallCubitsTest, SignOutMidCallPostsTheNoticeThenLeavesBeforeTheSessionGoes) {
    // The gate refers to both holders. As a local of the test body it is destroyed before TearDown
    // closes and resets them.
    OmbrixCallSignOutGate gate(*auth, *video);
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"delay_ms", {{"/api/apps/vc/messages", 400}}}});
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(waitUntil([&] { return posted("NOTIFICATION").size() == 1; }));
    EXPECT_EQ(room->disconnects, 0) << "the notice comes first";
    EXPECT_TRUE(auth->isAuthorized()) << "the session waits for the call";
    // Once the session is gone the room must already have been left, so the next check does not
    // wait. Together with the two checks above this fixes the order: notice, leaving the room, end
    // of the session.
    ASSERT_TRUE(waitUntil([&] { return !auth->isAuthorized(); }));
    EXPECT_EQ(room->disconnects, 1);
    EXPECT_EQ(routesClosed, 1);
    EXPECT_EQ(video->state(), video->initialState());
    EXPECT_FALSE(awake.back());
    // The next sign-out, idle, reaches the session at once. The holder listens to the bus again
    // as the held sign-out ends; what the bus hands it then is delivered first, as it would be
    // before any sign-in the bus carries (this test signs in past the bus).
    drainEvents();
    auth->initialize(QStringLiteral("alice@orvo.test"));
    awaitWithin(auth->authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")), 10s,
                "the second sign-in");
    ASSERT_TRUE(auth->isAuthorized());
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(waitUntil([&] { return !auth->isAuthorized(); }));
    EXPECT_EQ(routesClosed, 1);
}

// A notice that does not get through keeps neither the agent in the room nor the session beyond
// the bound; the late notice dies with the session.
TEST_F(OmbrixCallCubitsTest, SignOutLeavesAfterTheBoundWhenTheNoticeHangs) {
    // The bound is part of the platform handed over at construction, so a test that needs a
    // different one has to build a new video holder.
    OmbrixCallPlatform bounded = platform();
    bounded.signOutBound = 300ms;
    // The fixture's subscription belongs to the holder about to be replaced and is dropped first.
    // Nothing subscribes to the new holder, so seen stays as it is in this test.
    states = {};
    video = std::make_unique<OmbrixVideoCallCubit>(rooms, *auth, lockout, bounded);
    // The gate is made after the holder has been replaced, because it would otherwise refer to the
    // destroyed one.
    OmbrixCallSignOutGate gate(*auth, *video);
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"delay_ms", {{"/api/apps/vc/messages", 20000}}}});
    AuthorizationEventsBlocMixin::emitSignOut();
    // Well before the notice's 20 s.
    ASSERT_TRUE(waitUntil([&] { return room->disconnects >= 1 && !auth->isAuthorized(); }, 10s));
    EXPECT_EQ(video->state(), video->initialState());
}

// The video holder may close before the gate hears a sign-out (its bound's timer stops with it):
// the session still goes, at once, with no call left to end.
TEST_F(OmbrixCallCubitsTest, ASignOutAfterTheVideoHolderClosedStillEndsTheSession) {
    OmbrixCallPlatform bounded = platform();
    bounded.signOutBound = 300ms;
    states = {};
    video = std::make_unique<OmbrixVideoCallCubit>(rooms, *auth, lockout, bounded);
    OmbrixCallSignOutGate gate(*auth, *video);
    ASSERT_TRUE(connectedCall());
    // The holder is closed with its call still connected. The gate then has to notice by itself
    // that there is nothing left to wait for, since a closed holder no longer reports the end of a
    // call.
    awaitWithin(video->close(), 10s, "the close");
    AuthorizationEventsBlocMixin::emitSignOut();
    EXPECT_TRUE(waitUntil([&] { return !auth->isAuthorized(); }, 2s))
        << "the sign-out waits on a closed call";
}

// The video holder closing while the sign-out's end waits for its notice: the close left the room,
// so the session goes then, not once the notice gets through.
TEST_F(OmbrixCallCubitsTest, ClosingTheVideoHolderDuringTheSignOutsEndLetsTheSessionGo) {
    OmbrixCallPlatform bounded = platform();
    // The bound is 10 s and the notice's reply takes 5 s, while the session must go within 2 s.
    // Neither of the first two can explain that, which leaves the close as the cause.
    bounded.signOutBound = 10s;
    states = {};
    video = std::make_unique<OmbrixVideoCallCubit>(rooms, *auth, lockout, bounded);
    OmbrixCallSignOutGate gate(*auth, *video);
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"delay_ms", {{"/api/apps/vc/messages", 5000}}}});
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(waitUntil([&] { return posted("NOTIFICATION").size() == 1; }));
    // The close is started and awaited at the end of the test, so the session can be watched while
    // the close may still be running.
    QCoro::Task<> closing = video->close();
    EXPECT_TRUE(waitUntil([&] { return !auth->isAuthorized(); }, 2s)) << "the sign-out waits for the notice";
    EXPECT_GE(room->disconnects, 1);
    awaitWithin(std::move(closing), 10s, "the close");
}

// A sign-in that lands while the sign-out waits for the call: the old session still ends, and the
// workspace's sign-in waits for that instead of taking it over.
TEST_F(OmbrixCallCubitsTest, ASignInDuringTheHeldSignOutGetsANewSessionOnceTheCallEnded) {
    OmbrixCallSignOutGate gate(*auth, *video);
    const auto room = connectedCall();
    ASSERT_TRUE(room);
    // Sign-in requests are counted at the service, because the auth state alone could not tell a
    // new session from the old one being reused. The count starts at 1, from SetUp, and must end
    // at 2.
    const auto signIns = [&] {
        int count = 0;
        for (const Json& request : service.requests()) {
            count += request["path"] == "/api/apps/vc/sign_in" ? 1 : 0;
        }
        return count;
    };
    ASSERT_EQ(signIns(), 1);
    std::vector<bool> authorized;
    // The subscription is kept in a named variable so that it lasts for the whole test, and it is
    // declared after the vector so that it ends before the vector does.
    const Subscription sessions =
        auth->listen([&](const OmbrixAuthState& state) { authorized.push_back(state.session.has_value()); });
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"delay_ms", {{"/api/apps/vc/messages", 600}}}});
    AuthorizationEventsBlocMixin::emitSignOut();
    // Events are delivered between the sign-out and the sign-in, so the sign-out is already being
    // held when the sign-in arrives. Emitting both in one turn would not set up that situation.
    drainEvents();
    AuthorizationEventsBlocMixin::emitSignIn(1001, false);
    drainEvents();
    ASSERT_TRUE(auth->isAuthorized()) << "the call still needs the session";
    AppUserEntity user;
    user.email = QStringLiteral("alice@orvo.test");
    user.password = QStringLiteral("alice-Password-1");
    bool signedIn = false;
    // The coroutine gets its values as parameters instead of captures. Captures live in the lambda
    // object, a temporary that is gone after this statement, while parameters are kept in the
    // coroutine's own frame. The two references are to objects that outlive the task.
    QCoro::Task<> workspace = [](OmbrixAuthCubit& auth, AppUserEntity user, bool& done) -> QCoro::Task<> {
        co_await authorizeOmbrix(auth, [user] { return std::optional(user); });
        done = true;
    }(*auth, user, signedIn);
    drainEvents();
    EXPECT_FALSE(signedIn) << "the held session is not the new sign-in's";
    ASSERT_TRUE(waitUntil([&] { return room->disconnects == 1; }, 10s));
    awaitWithin(std::move(workspace), 10s, "the workspace sign-in");
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(signIns(), 2) << "a session of its own";
    EXPECT_TRUE(auth->isAuthorized());
    drainEvents();
    // The old session went (initial) before the new one came.
    ASSERT_GE(authorized.size(), 2U);
    EXPECT_EQ(std::count(authorized.begin(), authorized.end(), false) >= 1, true);
    EXPECT_TRUE(authorized.back());
    EXPECT_EQ(posted("NOTIFICATION").size(), 1U);
}

TEST_F(OmbrixCallCubitsTest, TheVoiceCallOffersTheWidgetsCallerIdsAndPlacesTheCallWithTheSession) {
    // The widget is loaded before the call is placed, since this step brings in the caller ids and
    // the patient that the call works with. The tests repeat it before each new voice call, as
    // ending a call resets the state.
    await(voice->getChatWidgetById(kWidget, kConversation, patient()));
    EXPECT_EQ(voice->state().status, StateStatus::success);
    EXPECT_EQ(voice->state().providerNumbers,
              (QStringList{QStringLiteral("+15550000001"), QStringLiteral("+15550000002"),
                           QStringLiteral("+15550000003")}));
    // The patient's own number leaves toNumber empty; the call carries the session's values.
    await(voice->callPatient(QStringLiteral("+15550000002"), QStringLiteral("+15551234567")));
    EXPECT_EQ(voice->state().callStatus, OmbrixCallStatus::outgoingCall);
    EXPECT_TRUE(voice->state().toNumber.isEmpty());
    ASSERT_EQ(phone.placed.size(), 1u);
    const Json session = callsState()["voice_calls"][0];
    const auto& params = phone.placed[0].customParameters;
    EXPECT_EQ(phone.placed[0].from, QStringLiteral("+15550000002"));
    EXPECT_EQ(phone.placed[0].to, QStringLiteral("+15551234567"));
    EXPECT_EQ(params.at(QStringLiteral("callerId")), QStringLiteral("+15550000002"));
    // The parameter is called chatUserId but carries the agent's id 501, not the seeded chatUserId
    // 2001. The same value is used to register the voice client.
    EXPECT_EQ(params.at(QStringLiteral("chatUserId")), QStringLiteral("501"));
    EXPECT_EQ(params.at(QStringLiteral("phoneNumber")), QStringLiteral("+15551234567"));
    // The uid is compared with the session id recorded by the service, which ties the call placed
    // by the client to the session opened for it.
    EXPECT_EQ(params.at(QStringLiteral("uid")).toStdString(), session.value("session_id", ""));
    EXPECT_TRUE(params.at(QStringLiteral("callback")).endsWith(QStringLiteral("/voice_callback")));
    EXPECT_EQ(phone.registered, std::make_pair(QStringLiteral("501"), QStringLiteral("Ombrix")));
    EXPECT_FALSE(phone.accessToken.isEmpty());

    // An answer makes it ongoing; a decline ends it and hangs up.
    phone.raise(VoiceCallEvent::answer);
    ASSERT_TRUE(waitUntil([&] { return voice->state().callStatus == OmbrixCallStatus::ongoingCall; }));
    voice->setMuted(true);
    EXPECT_EQ(phone.mutes, std::vector<bool>{true});
    phone.raise(VoiceCallEvent::declined);
    ASSERT_TRUE(waitUntil([&] { return voice->state().callStatus == OmbrixCallStatus::initial; }));
    // The decline comes from the other side, yet the holder still hangs up its own client, and
    // exactly once.
    EXPECT_EQ(phone.hangUps, 1);
    EXPECT_EQ(voice->state(), voice->initialState());
}

TEST_F(OmbrixCallCubitsTest, AnEditedNumberIsShownAndADeniedMicrophonePlacesNothing) {
    await(voice->getChatWidgetById(kWidget, kConversation, patient()));
    await(voice->callPatient(QStringLiteral("+15550000001"), QStringLiteral("+15559990000")));
    // This number differs from the patient's +15551234567, so it is kept in the state. In the
    // previous test the patient's own number left the field empty.
    EXPECT_EQ(voice->state().toNumber, QStringLiteral("+15559990000"));
    await(voice->endCall());
    phone.microphoneGranted = false;
    await(voice->getChatWidgetById(kWidget, kConversation, patient()));
    await(voice->callPatient(QStringLiteral("+15550000001"), QStringLiteral("+15559990000")));
    // There is one permission request across both calls, so a call with the microphone granted
    // does not ask for it again. The denied call adds nothing to the placed list but stays in
    // outgoingCall.
    EXPECT_EQ(phone.permissionRequests, 1);
    EXPECT_EQ(phone.placed.size(), 1u) << "only the first call was placed";
    EXPECT_EQ(voice->state().callStatus, OmbrixCallStatus::outgoingCall);
}

// The screen saver's inhibit on a private bus with python3-dbusmock: every end of either call
// releases what its start took.
class OmbrixCallWakeLockTest : public OmbrixCallCubitsTest {
protected:
    // The bus and its mock must be running before the base SetUp. The skip returns before any
    // process is started and before the base has built its holders, so TearDown has to cope with a
    // fixture that was never set up.
    void SetUp() override {
        if (!QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/dbusmock/__main__.py"))) {
            GTEST_SKIP() << "python3-dbusmock is not installed";
        }
        endWithTest(m_daemon);
        // Without forking, the daemon stays the direct child of this QProcess and can be ended
        // through it. The address it prints on standard output is the single way the test learns
        // where the private bus is.
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_daemon.waitForReadyRead(30000));
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        // The address is set in the mock's environment alone. The test process keeps its own
        // session bus and reaches the private one through the explicit connection below.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        endWithTest(m_mock);
        m_mock.setProcessEnvironment(env);
        m_mock.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-l"), m_log.filePath("log"),
             QStringLiteral("--session"), QStringLiteral("org.freedesktop.ScreenSaver"),
             QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver")});
        // The connection's name is used again in TearDown, where dropping the handle is followed
        // by disconnecting under the same name.
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("ombrix-calls")));
        // A started process is not yet a registered service. Adding methods before the mock owns
        // its name on the bus would fail.
        ASSERT_TRUE(waitUntil(
            [&] {
                return m_bus->interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.ScreenSaver"))
                    .value();
            },
            30s));
        // Inhibit takes two strings and returns an unsigned integer, fixed at 42, and UnInhibit
        // takes such an integer. Since the cookie is the same at every call, the tests judge by
        // the number of logged calls and not by the cookies.
        addMethod(QStringLiteral("Inhibit"), QStringLiteral("ss"), QStringLiteral("u"),
                  QStringLiteral("ret = 42"));
        addMethod(QStringLiteral("UnInhibit"), QStringLiteral("u"), QString(), QString());
        OmbrixCallCubitsTest::SetUp();
        wakeLock = std::make_unique<ScreenSaverWakeLock>(*m_bus, QStringLiteral("Orvo"));
        wakeHolds = std::make_unique<WakeLockHolds>(*wakeLock);
    }
    void TearDown() override {
        // A skipped or failed SetUp still leads here. The base TearDown uses the holders, so it
        // runs only if they were built.
        if (video) {
            OmbrixCallCubitsTest::TearDown();
        }
        // The calls have been closed by now, and they let go of the screen through wakeHolds, so
        // it must last until this point. After that each object goes before the one it uses:
        // holds, lock, bus connection, then the mock and last the daemon.
        wakeHolds.reset();
        wakeLock.reset();
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("ombrix-calls"));
        for (QProcess* process : {&m_mock, &m_daemon}) {
            killGroup(*process);
            process->waitForFinished(2000);
        }
    }
    void addMethod(const QString& name, const QString& in, const QString& out, const QString& code) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
        call << QString() << name << in << out << code;
        // The call blocks until the mock has answered, so the method exists before the next step
        // of SetUp.
        ASSERT_NE(m_bus->call(call).type(), QDBusMessage::ErrorMessage);
    }
    // Inhibits less releases, as the mock logged them.
    int held() {
        int count = 0;
        for (const QString& line :
             readText(m_log.filePath("log")).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // The leading space tells the two apart: a release is logged as UnInhibit, which also
            // contains the word Inhibit and would otherwise be counted as a new hold. A log with
            // Inhibit, UnInhibit, Inhibit gives 1 - 1 + 1 = 1.
            count += line.contains(QLatin1String(" Inhibit "))     ? 1
                     : line.contains(QLatin1String(" UnInhibit ")) ? -1
                                                                   : 0;
        }
        return count;
    }
    bool inhibits(int wanted) {
        // The wait ends at the first match, so it cannot show by itself that a number stays put.
        // Where nothing is supposed to change, the tests deliver pending events before asking.
        return waitUntil([&] { return held() == wanted; }, 5s);
    }

    QTemporaryDir m_log;
    QProcess m_daemon;
    QProcess m_mock;
    std::unique_ptr<QDBusConnection> m_bus;
};

TEST_F(OmbrixCallWakeLockTest, EveryEndOfEitherCallReleasesTheInhibit) {
    // The video call: ended by the agent, by a failed connection and by sign-out.
    ASSERT_TRUE(connectedCall());
    EXPECT_TRUE(inhibits(1));
    await(video->endCall());
    EXPECT_TRUE(inhibits(0));
    QCoro::Task<> failing =
        video->callOmbrixParticipant(kWidget, kConversation, QStringLiteral("Join"), patient());
    // The first call's room is still in the fake's list, so the second one is recognised by the
    // count. The screen is already held at this stage, before the room connects, which is why a
    // failed connection has something to release.
    ASSERT_TRUE(waitUntil([&] { return rooms.rooms.size() == 2; }, 10s));
    EXPECT_TRUE(inhibits(1));
    rooms.lastRoom()->failConnect(QStringLiteral("refused"));
    awaitWithin(std::move(failing), 10s, "the failed start");
    EXPECT_TRUE(inhibits(0));
    // The voice call: declined by the patient, ended by the agent, cut by sign-out.
    await(voice->getChatWidgetById(kWidget, kConversation, patient()));
    await(voice->callPatient(QStringLiteral("+15550000001"), QStringLiteral("+15551234567")));
    EXPECT_TRUE(inhibits(1));
    phone.raise(VoiceCallEvent::declined);
    EXPECT_TRUE(inhibits(0));
    await(voice->getChatWidgetById(kWidget, kConversation, patient()));
    await(voice->callPatient(QStringLiteral("+15550000001"), QStringLiteral("+15551234567")));
    EXPECT_TRUE(inhibits(1));
    await(voice->endCall());
    EXPECT_TRUE(inhibits(0));
    await(voice->getChatWidgetById(kWidget, kConversation, patient()));
    await(voice->callPatient(QStringLiteral("+15550000001"), QStringLiteral("+15551234567")));
    ASSERT_TRUE(connectedCall());
    // Both calls are running here. What matters is that at least one inhibit is in force before
    // the sign-out, so that the count of 0 afterwards is the result of a release.
    EXPECT_TRUE(waitUntil([&] { return held() >= 1; }));
    AuthorizationEventsBlocMixin::emitSignOut();
    EXPECT_TRUE(inhibits(0)) << "sign-out releases both";
}

TEST_F(OmbrixCallWakeLockTest, TheScreenStaysAwakeUntilTheLastOfTheCallsEnds) {
    // The staff call's holder, as the application names it, beside the agent's two calls.
    const auto staffCall = wakeHolds->holder(QStringLiteral("video call"));
    staffCall(true);
    EXPECT_TRUE(inhibits(1));
    ASSERT_TRUE(connectedCall());
    await(voice->getChatWidgetById(kWidget, kConversation, patient()));
    await(voice->callPatient(QStringLiteral("+15550000001"), QStringLiteral("+15551234567")));
    EXPECT_TRUE(inhibits(1)) << "one inhibit for all three";
    await(voice->endCall());
    // The second end shows why holds go by name. A plain counter lowered at every release could go
    // 3, 2, 1 here and reach 0 at the end of the video call, with the staff call still running.
    await(voice->endCall());
    drainEvents();
    EXPECT_TRUE(wakeLock->isEnabled()) << "the voice call's end, even twice, leaves the others awake";
    EXPECT_TRUE(inhibits(1));
    await(video->endCall());
    drainEvents();
    EXPECT_TRUE(wakeLock->isEnabled()) << "the staff call still runs";
    EXPECT_TRUE(inhibits(1));
    // This is the last hold to go, and the first point in the test at which the inhibit may be
    // released.
    staffCall(false);
    EXPECT_TRUE(inhibits(0));
}

} // namespace
} // namespace orvo::test
