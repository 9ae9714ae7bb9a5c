/*
 * Puts the GStreamer video room through real calls against a relay on this machine, with an
 * independent peer process at the other end. The fixture supplies test pipelines in place of
 * cameras, microphone and loudspeaker, together with access tokens and tracks. Each call test
 * connects, attaches its listeners at once, and then waits for the room's events and for what the
 * peer reports about the media and texts it received. The listeners must be in place before the
 * event loop runs again, as joining or being refused is announced by an event after connect has
 * returned. Other cases cover refused connections, unusable microphones and calls made too early.
 */
#include "platform/gst_video_room.h"

#include "support/bounded_await.h"
#include "support/local_service.h"
#include "support/room_peer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSslCertificate>

#include <glib.h>

#include <atomic>
#include <cstring>
#include <functional>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::RoomPeer;

// A room joins once its microphone has given its first sound (or been found silent), which a
// loaded machine's pipelines take a while to show.
constexpr auto kJoin = 15s;

// The first flag marks a front camera. The client starts with this one, which makes its self-view
// mirrored.
const CameraSource kFrontCamera{QStringLiteral("test-front"), true, false, false};
const CameraSource kBackCamera{QStringLiteral("test-back"), false, true, false};

// Gathers what the peer reported, one event to a line, for failure messages.
std::string dump(const RoomPeer& peer) {
    std::string text;
    for (const auto& event : peer.events()) {
        text += event.dump() + "\n";
    }
    return text;
}

class GstVideoRoomTest : public ::testing::Test {
protected:
    // The sources are GStreamer pipeline descriptions, so no device is needed. The relay's
    // certificate is pinned because the connection is refused without it. With no cameras the
    // callback returns an empty list, as on a machine that has none.
    GstVideoRoomOptions options(bool withCameras) {
        GstVideoRoomOptions result;
        result.relayUrl = QStringLiteral("wss://%1/rtc").arg(m_service.host());
        result.pinnedCertificates = QSslCertificate::fromPath(m_service.certificatePath());
        if (withCameras) {
            result.cameras = [] {
                return std::vector<GstCameraDevice>{
                    {kFrontCamera, QStringLiteral("videotestsrc is-live=true pattern=ball")},
                    {kBackCamera, QStringLiteral("videotestsrc is-live=true pattern=smpte")}};
            };
        } else {
            result.cameras = [] { return std::vector<GstCameraDevice>{}; };
        }
        result.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.1");
        // Discards the sound without waiting for the clock.
        result.audioSink = QStringLiteral("fakesink sync=false");
        return result;
    }

    // Asks the service's control interface for a token made out to one room and one identity. A
    // reply without a token throws and fails the test.
    QString token(const QString& room, const QString& identity) {
        return QString::fromStdString(
            m_service
                .control(QStringLiteral("POST"), QStringLiteral("/__test/rtc/token"),
                         Json{{"room", room.toStdString()}, {"identity", identity.toStdString()}})["token"]
                .get<std::string>());
    }

    QString relay() const { return QStringLiteral("wss://%1/rtc").arg(m_service.host()); }

    // The client is 1001 in all rooms and its data track carries the same name, while peers are
    // 1002 and 1003. Tests copy the track pointers out of the result so that they can mute, send
    // or switch cameras once connected.
    ConnectOptions connectOptions(GstVideoRoom& layer, const QString& room, bool withVideo) {
        ConnectOptions connect;
        connect.accessToken = token(room, QStringLiteral("1001"));
        connect.roomName = room;
        connect.audioTracks.push_back(layer.createAudioTrack(true, QStringLiteral("mic")));
        if (withVideo) {
            auto capturer = layer.createCameraCapturer(kFrontCamera);
            connect.videoTracks.push_back(layer.createVideoTrack(true, capturer));
        }
        connect.dataTracks.push_back(
            layer.createDataTrack(DataTrackOptions{true, -1, -1, QStringLiteral("1001")}));
        return connect;
    }

    // Belongs to the fixture and so outlives the layers and peers in a test body, which still have
    // a relay to talk to while they close.
    test::LocalService m_service;
};

// What the room and its first remote participant raised, as a state machine listens.
struct RoomWatch {
    // Keeps the listeners attached. The handlers hold a pointer to this object and add more
    // entries as tracks arrive, so a watch must stay where it is. The tests declare it after the
    // layer and the room, so it goes first and no handler can run on a dead object.
    std::vector<Subscription> subscriptions;
    std::shared_ptr<Room> connected;
    std::optional<RoomErrorEvent> failure;
    // The participant followed last: when a second one joins, it replaces the first here.
    std::shared_ptr<RemoteParticipant> joined;
    std::shared_ptr<RemoteParticipant> left;
    std::shared_ptr<RemoteVideoTrack> video;
    // Later frames do not replace it, so its size is that of the first picture.
    std::optional<QImage> firstFrame;
    std::vector<QString> texts;
    // Each switch off or on in order, so a repeated event shows up as an extra entry.
    std::vector<bool> videoEnabled;

    // Call this right after connect, before the event loop runs. A participant who was there first
    // is picked up from the connected event, one who comes later from participantConnected.
    void watch(GstVideoRoom& layer, const std::shared_ptr<Room>& room) {
        subscriptions.push_back(room->connected().listen([this, &layer](const std::shared_ptr<Room>& value) {
            connected = value;
            if (!value->remoteParticipants().empty()) {
                follow(layer, value->remoteParticipants().front());
            }
        }));
        subscriptions.push_back(
            room->connectFailure().listen([this](const RoomErrorEvent& event) { failure = event; }));
        subscriptions.push_back(room->participantConnected().listen(
            [this, &layer](const std::shared_ptr<RemoteParticipant>& participant) {
                follow(layer, participant);
            }));
        subscriptions.push_back(room->participantDisconnected().listen(
            [this](const std::shared_ptr<RemoteParticipant>& participant) { left = participant; }));
    }

    // The tracks are not there yet when a participant joins, so this listens for each subscription
    // and attaches to the frames or messages once the track is known.
    void follow(GstVideoRoom& layer, const std::shared_ptr<RemoteParticipant>& participant) {
        joined = participant;
        subscriptions.push_back(participant->videoTrackSubscribed().listen(
            [this, &layer](const RemoteVideoTrackPublication& publication) {
                video = publication.track;
                subscriptions.push_back(
                    layer.remoteView(publication.track)->frames().listen([this](const QImage& frame) {
                        if (!firstFrame) {
                            firstFrame = frame;
                        }
                    }));
            }));
        subscriptions.push_back(participant->videoTrackDisabled().listen(
            [this](const RemoteVideoTrackPublication&) { videoEnabled.push_back(false); }));
        subscriptions.push_back(participant->videoTrackEnabled().listen(
            [this](const RemoteVideoTrackPublication&) { videoEnabled.push_back(true); }));
        subscriptions.push_back(
            participant->dataTrackSubscribed().listen([this](const RemoteDataTrackPublication& publication) {
                // A publication can come without a track, and then there is nothing to listen to.
                if (publication.track) {
                    subscriptions.push_back(publication.track->messages().listen(
                        [this](const QString& text) { texts.push_back(text); }));
                }
            }));
    }
};

bool contains(const std::vector<QString>& texts, const QString& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// One call from start to end: the client joins an empty room, a peer arrives, media and texts go
// both ways, the peer turns its camera off and on, then leaves. The steps share one room, so each
// waits for the result of the one before.
TEST_F(GstVideoRoomTest, ExchangesMediaAndTextsWithAnIndependentPeerUntilItLeaves) {
    GstVideoRoom layer(options(true));
    const auto cameras = test::awaitWithin(layer.cameraSources(), 2s, "camera list");
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_TRUE(cameras.front().isFrontFacing);

    ConnectOptions connect = connectOptions(layer, QStringLiteral("room-a"), true);
    const auto dataTrack = connect.dataTracks.front();
    const auto videoTrack = connect.videoTracks.front();
    const auto room = test::awaitWithin(layer.connect(connect), 5s, "connect");
    RoomWatch watch; // added as soon as connect returns: the connected event still arrives
    watch.watch(layer, room);
    ASSERT_TRUE(test::waitUntil([&] { return watch.connected != nullptr; }, kJoin));
    EXPECT_TRUE(room->remoteParticipants().empty());
    EXPECT_EQ(room->localParticipant()->identity(), QStringLiteral("1001"));
    ASSERT_EQ(room->localParticipant()->dataTrackPublications().size(), 1u);

    std::optional<QImage> localFrame;
    auto localSubscription =
        layer.localView(videoTrack)->frames().listen([&](const QImage& frame) { localFrame = frame; });
    // Checked before the switch, while the front camera is still the source.
    EXPECT_TRUE(layer.localView(videoTrack)->isMirrored());
    // Done before the peer joins, so the video the peer receives comes through a track whose
    // camera has already been replaced.
    test::awaitWithin(videoTrack->capturer()->switchCamera(kBackCamera), 2s, "camera switch");

    // With --echo the peer sends each text back with "echo:" in front, which proves the way there
    // and back in one step.
    RoomPeer peer(relay(), token(QStringLiteral("room-a"), QStringLiteral("1002")),
                  {QStringLiteral("--data-name"), QStringLiteral("1002"), QStringLiteral("--echo"),
                   QStringLiteral("--show-sdp")});
    ASSERT_TRUE(test::waitUntil([&] { return watch.joined != nullptr; }, 30s));
    EXPECT_EQ(watch.joined->identity(), QStringLiteral("1002"));
    ASSERT_EQ(room->remoteParticipants().size(), 1u);

    ASSERT_TRUE(test::waitUntil([&] { return watch.firstFrame.has_value(); }, 30s)) << "no remote frame\n"
                                                                                    << dump(peer);
    EXPECT_EQ(watch.firstFrame->size(), QSize(640, 480));
    // The size as the peer decoded it, so it tells what was really sent and not what the client
    // meant to send.
    const auto sent = peer.waitFor("first_frame", [](const auto& e) { return e["kind"] == "video"; });
    ASSERT_FALSE(sent.is_null()) << dump(peer);
    EXPECT_EQ(QSize(sent["width"].get<int>(), sent["height"].get<int>()), QSize(640, 480));
    EXPECT_FALSE(peer.waitFor("first_frame", [](const auto& e) { return e["kind"] == "audio"; }).is_null())
        << dump(peer);
    // The self-view gets a smaller copy of the same shape; the peer still gets the full size.
    ASSERT_TRUE(localFrame.has_value());
    // Half of 640 by 480 on each side, which keeps the 4:3 shape.
    EXPECT_EQ(localFrame->size(), QSize(320, 240));
    EXPECT_EQ(videoTrack->capturer()->source(), kBackCamera);

    // Both ways: the client's text reaches the peer and comes back as its echo.
    ASSERT_FALSE(peer.waitFor("channel_open", [](const auto& e) { return e["label"] == "1001"; }).is_null());
    // The peer seeing the channel open says nothing about the client's side, where send throws
    // until it is open too. The loop ends at the first send that goes through.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            try {
                test::awaitWithin(dataTrack->send(QStringLiteral("mute")), 1s, "send");
                return true;
            } catch (const VideoRoomException&) {
                return false; // the client's side of the channel is not open yet
            }
        },
        5s));
    EXPECT_FALSE(peer.waitFor("text", [](const auto& e) { return e["text"] == "mute"; }).is_null());
    ASSERT_TRUE(test::waitUntil([&] { return contains(watch.texts, QStringLiteral("echo:mute")); }, 5s));
    // The accent and the tick take more than one byte in UTF-8, so a text cut or decoded wrongly
    // would not match.
    peer.command({{"cmd", "send"}, {"text", "vidéo ✓"}});
    ASSERT_TRUE(test::waitUntil([&] { return contains(watch.texts, QStringLiteral("vidéo ✓")); }, 5s));

    // The peer's camera off and on again reaches the publication and its events.
    peer.command({{"cmd", "video"}, {"enabled", false}});
    // Comparing the whole list also catches a second event for the same change.
    ASSERT_TRUE(test::waitUntil([&] { return watch.videoEnabled == std::vector<bool>{false}; }, 5s));
    EXPECT_FALSE(watch.joined->videoTrackPublications().front().isTrackEnabled);
    peer.command({{"cmd", "video"}, {"enabled", true}});
    ASSERT_TRUE(test::waitUntil([&] { return watch.videoEnabled == std::vector<bool>{false, true}; }, 5s));

    // The client's camera off reaches the peer's relay view of the client.
    test::awaitWithin(videoTrack->enable(false), 1s, "camera off");
    EXPECT_FALSE(videoTrack->isEnabled());

    peer.command({{"cmd", "leave"}});
    ASSERT_TRUE(test::waitUntil([&] { return watch.left != nullptr; }, 5s));
    EXPECT_EQ(watch.left->identity(), QStringLiteral("1002"));
    EXPECT_TRUE(room->remoteParticipants().empty());
    // A peer that leaves is an ordinary end and must not be reported as a failure.
    EXPECT_FALSE(watch.failure.has_value());
    test::awaitWithin(room->disconnect(), 2s, "disconnect");
}

// The frames the peer has received so far, {video, audio}; {-1, -1} when it does not answer.
std::pair<int, int> receivedCounts(RoomPeer& peer) {
    // Counts the answers already there, so that the wait below ends with a new one and not with
    // one from an earlier call: with one old answer, it waits for the second.
    const auto answers = [&] {
        return std::count_if(peer.events().begin(), peer.events().end(),
                             [](const auto& event) { return event.value("event", "") == "frames"; });
    };
    const auto before = answers();
    peer.command({{"cmd", "counts"}});
    if (!test::waitUntil([&] { return answers() > before; }, 5s)) {
        return {-1, -1};
    }
    // Goes from the newest event backwards, as older answers hold lower counts.
    for (auto it = peer.events().rbegin(); it != peer.events().rend(); ++it) {
        if (it->value("event", "") == "frames") {
            return {(*it)["video"].get<int>(), (*it)["audio"].get<int>()};
        }
    }
    return {-1, -1};
}

TEST_F(GstVideoRoomTest, AParticipantThatNeverConnectsDoesNotStallTheOthersMedia) {
    GstVideoRoom layer(options(true));
    const auto room = test::awaitWithin(layer.connect(connectOptions(layer, QStringLiteral("room-e"), true)),
                                        5s, "connect");
    RoomWatch watch;
    watch.watch(layer, room);
    ASSERT_TRUE(test::waitUntil([&] { return watch.connected != nullptr; }, kJoin));

    RoomPeer first(relay(), token(QStringLiteral("room-e"), QStringLiteral("1002")),
                   {QStringLiteral("--data-name"), QStringLiteral("1002")});
    // Both kinds of media must flow before the second peer arrives, or the comparison below would
    // have no working state to start from.
    ASSERT_FALSE(first.waitFor("first_frame", [](const auto& e) { return e["kind"] == "video"; }).is_null())
        << dump(first);
    ASSERT_FALSE(first.waitFor("first_frame", [](const auto& e) { return e["kind"] == "audio"; }).is_null())
        << dump(first);

    // The newcomer negotiates with the client but its ICE never connects, so its
    // connection never takes media; the first participant's must go on regardless.
    RoomPeer stuck(relay(), token(QStringLiteral("room-e"), QStringLiteral("1003")),
                   {QStringLiteral("--data-name"), QStringLiteral("1003"), QStringLiteral("--no-ice")});
    // Waits until the newcomer is really trying to connect, so the measurement falls in the time
    // when it could hold up the others.
    ASSERT_FALSE(
        stuck.waitFor("connection_state", [](const auto& e) { return e["state"] == "connecting"; }).is_null())
        << dump(stuck);
    ASSERT_EQ(room->remoteParticipants().size(), 2u);
    const auto [video, audio] = receivedCounts(first);
    // Without this check a missing answer would give a start of -1, and 29 frames in total would
    // pass as progress.
    ASSERT_GE(video, 0);
    // Two seconds of each, well past the second a blocked hand-over took to fill up.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const auto [laterVideo, laterAudio] = receivedCounts(first);
            // Both must grow. From 40 video and 90 audio frames, for example, it takes 70 and 190.
            // An unanswered question gives -1, fails the comparison and is asked again.
            return laterVideo >= video + 30 && laterAudio >= audio + 100;
        },
        15s))
        << dump(first);
    test::awaitWithin(room->disconnect(), 2s, "disconnect");
}

// Counts GStreamer's complaints that an element was freed while it still ran: its streaming
// thread then works on freed memory, a crash that only some runs show.
class DisposedRunningWatch {
public:
    // GLib takes a plain function, so the lambda captures nothing and gets the counter through the
    // data pointer. The counter is atomic because GStreamer can log from its streaming threads.
    DisposedRunningWatch() {
        m_handler = g_log_set_handler(
            "GStreamer", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
                if (message != nullptr && std::strstr(message, "Trying to dispose element") != nullptr) {
                    ++*static_cast<std::atomic<int>*>(data);
                }
            },
            &m_count);
    }
    // The handler holds a pointer to the counter, so it is removed before the counter goes.
    ~DisposedRunningWatch() { g_log_remove_handler("GStreamer", m_handler); }
    int count() const { return m_count; }

private:
    std::atomic<int> m_count{0};
    guint m_handler = 0;
};

TEST_F(GstVideoRoomTest, CamerasSwitchedWhileThePipelineChangesStopBeforeTheyAreFreed) {
    // Declared before the layer, so it listens before the first pipeline exists and until the
    // layer has been destroyed.
    DisposedRunningWatch disposed;
    GstVideoRoom layer(options(true));
    ConnectOptions connect = connectOptions(layer, QStringLiteral("room-s"), true);
    const auto videoTrack = connect.videoTracks.front();
    const auto room = test::awaitWithin(layer.connect(connect), 5s, "connect");
    RoomWatch watch;
    watch.watch(layer, room);
    int switches = 0;
    // Each switch waits for the camera's first frame, so the old source is running when it
    // goes; the joins (the audio branch, then the peer's) change the pipeline meanwhile.
    const auto switchUntil = [&](const std::function<bool()>& done, std::chrono::milliseconds within) {
        // Switches at least once, then again until the condition holds or the time is up. The
        // condition is looked at after a complete switch, never in the middle of one.
        return test::waitUntil(
            [&] {
                std::optional<QImage> frame;
                auto frames =
                    layer.localView(videoTrack)->frames().listen([&](const QImage& value) { frame = value; });
                test::awaitWithin(
                    videoTrack->capturer()->switchCamera(switches++ % 2 == 0 ? kBackCamera : kFrontCamera),
                    2s, "camera switch");
                EXPECT_TRUE(test::waitUntil([&] { return frame.has_value(); }, 10s))
                    << "no frame after a switch";
                return done();
            },
            within);
    };
    ASSERT_TRUE(switchUntil([&] { return watch.connected != nullptr; }, kJoin));
    RoomPeer peer(relay(), token(QStringLiteral("room-s"), QStringLiteral("1002")),
                  {QStringLiteral("--data-name"), QStringLiteral("1002")});
    ASSERT_TRUE(switchUntil([&] { return watch.joined != nullptr; }, 30s)) << dump(peer);
    const int joinedAt = switches;
    // The peer's branches are built after it joins, as its negotiation goes on.
    ASSERT_TRUE(switchUntil([&] { return switches >= joinedAt + 6; }, 30s));
    EXPECT_EQ(disposed.count(), 0) << "a camera was freed still running, in " << switches << " switches";
    test::awaitWithin(room->disconnect(), 2s, "disconnect");
}

// With no camera the client publishes sound alone, yet has to receive the peer's video as usual.
TEST_F(GstVideoRoomTest, WithoutACameraJoinsAudioOnlyAndStillSeesThePeer) {
    GstVideoRoom layer(options(false));
    EXPECT_TRUE(test::awaitWithin(layer.cameraSources(), 2s, "camera list").empty());

    // The peer is there first: the client offers, and its connected event lists the peer.
    RoomPeer peer(relay(), token(QStringLiteral("room-b"), QStringLiteral("1002")),
                  {QStringLiteral("--data-name"), QStringLiteral("1002")});
    // Makes sure of the order: without this wait the client could get in first and the peer would
    // count as a later arrival.
    ASSERT_FALSE(peer.waitFor("joined").is_null());

    const auto room = test::awaitWithin(layer.connect(connectOptions(layer, QStringLiteral("room-b"), false)),
                                        5s, "connect");
    RoomWatch watch;
    watch.watch(layer, room);
    ASSERT_TRUE(test::waitUntil([&] { return watch.connected != nullptr; }, kJoin));
    // Checked as soon as the connected event is in, so the peer must be on the list that event
    // brings.
    ASSERT_EQ(room->remoteParticipants().size(), 1u);
    EXPECT_EQ(room->remoteParticipants().front()->identity(), QStringLiteral("1002"));
    EXPECT_TRUE(room->localParticipant()->videoTrackPublications().empty());
    EXPECT_TRUE(room->localParticipant()->audioTrackPublications().front().track->hasMicrophone());

    const auto connected = peer.waitFor("participant_connected");
    ASSERT_FALSE(connected.is_null());
    ASSERT_TRUE(test::waitUntil([&] { return watch.firstFrame.has_value(); }, 30s)) << "no remote frame\n"
                                                                                    << dump(peer);
    EXPECT_FALSE(peer.waitFor("first_frame", [](const auto& e) { return e["kind"] == "audio"; }).is_null());
    // Asked after the peer's first audio frame, so the audio count has to be above 0 while the
    // video count must still be 0.
    peer.command({{"cmd", "counts"}});
    const auto counts = peer.waitFor("frames");
    ASSERT_FALSE(counts.is_null());
    EXPECT_EQ(counts["video"], 0) << "an audio-only client sent video";
    EXPECT_GT(counts["audio"].get<int>(), 0);
    test::awaitWithin(room->disconnect(), 2s, "disconnect");
    // The client's disconnect must reach the others through the relay, not just close its own
    // side.
    EXPECT_FALSE(peer.waitFor("participant_disconnected").is_null());
}

TEST_F(GstVideoRoomTest, AnUnknownTokenEndsAsAConnectFailure) {
    GstVideoRoom layer(options(true));
    ConnectOptions connect = connectOptions(layer, QStringLiteral("room-c"), true);
    // Replaces the valid token and leaves the rest as in a working call, so the token is the one
    // reason to be refused.
    connect.accessToken = QStringLiteral("not-a-token");
    // The refusal does not throw here. A room is returned all the same, and the failure event
    // names it.
    const auto room = test::awaitWithin(layer.connect(connect), 5s, "connect");
    RoomWatch watch;
    watch.watch(layer, room);
    ASSERT_TRUE(test::waitUntil([&] { return watch.failure.has_value(); }, kJoin));
    EXPECT_EQ(watch.connected, nullptr);
    EXPECT_EQ(watch.failure->room, room);
}

// The refusal comes only after the microphone check, and still reaches a listener added
// once connect returned.
TEST_F(GstVideoRoomTest, AnUnknownTokenMetAfterTheMicrophoneCheckStillEndsAsAConnectFailure) {
    GstVideoRoomOptions slow = options(false);
    // Nothing pushes data into this source, so it opens without an error and stays silent. The
    // microphone check can then end only by its time limit.
    slow.audioSource =
        QStringLiteral("appsrc is-live=true format=time "
                       "caps=\"audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved\"");
    slow.microphoneWait = 300ms;
    GstVideoRoom layer(slow);
    ConnectOptions connect = connectOptions(layer, QStringLiteral("room-t"), false);
    connect.accessToken = QStringLiteral("not-a-token");
    QCoro::Task<std::shared_ptr<Room>> connecting = layer.connect(connect);
    // Looked at before the event loop runs: connect must have its result at once and leave the
    // check to go on behind it.
    ASSERT_TRUE(connecting.isReady()) << "connect waited for the microphone check";
    const auto room = test::awaitWithin(std::move(connecting), 1s, "connect");
    RoomWatch watch;
    watch.watch(layer, room);
    ASSERT_TRUE(test::waitUntil([&] { return watch.failure.has_value(); }, kJoin));
    EXPECT_EQ(watch.connected, nullptr);
    EXPECT_EQ(watch.failure->room, room);
}

TEST_F(GstVideoRoomTest, AnUntrustedRelayCertificateIsRefused) {
    GstVideoRoomOptions untrusted = options(true);
    // The token and the options are otherwise valid, so the failure can come only from the
    // certificate.
    untrusted.pinnedCertificates.clear();
    GstVideoRoom layer(untrusted);
    const auto room = test::awaitWithin(layer.connect(connectOptions(layer, QStringLiteral("room-d"), true)),
                                        5s, "connect");
    RoomWatch watch;
    watch.watch(layer, room);
    ASSERT_TRUE(test::waitUntil([&] { return watch.failure.has_value(); }, kJoin));
    EXPECT_EQ(watch.connected, nullptr);
}

TEST_F(GstVideoRoomTest, SendingBeforeAnyChannelOpensFails) {
    GstVideoRoom layer(options(true));
    const auto track = layer.createDataTrack(DataTrackOptions{true, -1, -1, QStringLiteral("1001")});
    // The track was never passed to connect, so it has no channel to send on. It must fail with an
    // exception instead of keeping the text for later.
    EXPECT_THROW(test::awaitWithin(track->send(QStringLiteral("audio")), 1s, "send"), VideoRoomException);
    // An id that is not in the camera list is refused when the capturer is made, not when the call
    // starts.
    EXPECT_THROW(layer.createCameraCapturer(CameraSource{QStringLiteral("missing"), true, false, false}),
                 VideoRoomException);
}

// A microphone the call cannot use, as a host without one shows it.
struct UnusableMicrophone {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* what;
    const char* source;
};

class GstVideoRoomMicrophoneTest : public GstVideoRoomTest,
                                   public ::testing::WithParamInterface<UnusableMicrophone> {};

// The call must not depend on the microphone: the client joins, sends silence so that the peer
// still gets an audio track, and the data track works both ways.
TEST_P(GstVideoRoomMicrophoneTest, SendsSilenceInItsPlaceAndTheCallStillCarriesMediaAndTexts) {
    GstVideoRoomOptions unusable = options(false);
    unusable.audioSource = QString::fromLatin1(GetParam().source);
    // Keeps the test short for the source that never gives sound, since the check waits out this
    // limit before it gives up.
    unusable.microphoneWait = 300ms;
    GstVideoRoom layer(unusable);
    RoomPeer peer(relay(), token(QStringLiteral("room-m"), QStringLiteral("1002")),
                  {QStringLiteral("--data-name"), QStringLiteral("1002"), QStringLiteral("--echo")});
    ASSERT_FALSE(peer.waitFor("joined").is_null());

    const ConnectOptions connect = connectOptions(layer, QStringLiteral("room-m"), false);
    // The same object that is handed to connect, so hasMicrophone below shows what the check
    // found.
    const auto audio = connect.audioTracks.front();
    const auto data = connect.dataTracks.front();
    QCoro::Task<std::shared_ptr<Room>> connecting = layer.connect(connect);
    // The check is still running: the room comes at once and waits for it before joining.
    ASSERT_TRUE(connecting.isReady()) << "connect waited for the microphone check";
    const auto room = test::awaitWithin(std::move(connecting), 1s, "connect");
    RoomWatch watch;
    watch.watch(layer, room);
    ASSERT_TRUE(test::waitUntil([&] { return watch.connected != nullptr; }, kJoin));
    // Read after the connected event, which comes only when the check is over. With a working
    // source, as in room-b, this is true.
    EXPECT_FALSE(audio->hasMicrophone());

    // The peer hears the silence and both ways of the data track open.
    EXPECT_FALSE(peer.waitFor("first_frame", [](const auto& e) { return e["kind"] == "audio"; }).is_null())
        << dump(peer);
    ASSERT_FALSE(peer.waitFor("channel_open", [](const auto& e) { return e["label"] == "1001"; }).is_null())
        << dump(peer);
    // As in the first call, send throws until the client's side of the channel is open, so it is
    // tried again for up to 15 seconds.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            try {
                test::awaitWithin(data->send(QStringLiteral("audio")), 1s, "send");
                return true;
            } catch (const VideoRoomException&) {
                return false;
            }
        },
        15s));
    ASSERT_TRUE(test::waitUntil([&] { return contains(watch.texts, QStringLiteral("echo:audio")); }, 15s))
        << dump(peer);
    test::awaitWithin(room->disconnect(), 2s, "disconnect");
}

// Three ways to have no microphone: an error after the start, a source that cannot be opened, and
// one that reports no error but stays silent. The last is noticed only through the time limit, so
// each case takes a different way through the check.
INSTANTIATE_TEST_SUITE_P(
    Microphones, GstVideoRoomMicrophoneTest,
    ::testing::Values(
        // Opens, then fails once playing: what the default source does on a host without a device.
        UnusableMicrophone{"FailsOncePlaying", "audiotestsrc is-live=true ! identity error-after=1"},
        UnusableMicrophone{"CannotBeOpened", "filesrc location=/nonexistent/microphone"},
        UnusableMicrophone{"NeverGivesSound",
                           "appsrc is-live=true format=time "
                           "caps=\"audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved\""}),
    [](const ::testing::TestParamInfo<UnusableMicrophone>& info) { return std::string(info.param.what); });

} // namespace
} // namespace orvo
