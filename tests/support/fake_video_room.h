/*
 * Stands in for the network side of a call, so a test can play both the room service and the
 * people in it. FakeVideoRoom builds the tracks, capturers, views and rooms the call code asks
 * for, and keeps the rooms and remote views so the test can reach them later. A room it hands out
 * has announced nothing yet: the test takes it from lastRoom() and raises the events itself, first
 * the connection, then people joining, then their tracks and texts. Events leave through streams
 * inherited from the base classes, and state is changed before the event that reports it. No
 * coroutine here awaits anything, so none of them waits for a timer or a socket.
 */
#pragma once

// A scriptable video-room service for the call state machines: the test decides when
// the room connects, who joins and leaves, what the remote side sends, and reads what
// the local side published and sent.
#include "foundation/platform/video_room_layer.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace orvo::test {

class FakeCapturer : public CameraCapturer {
public:
    explicit FakeCapturer(CameraSource source)
        : m_source(std::move(source)) {}
    CameraSource source() const override { return m_source; }
    // Replaces the source in place, so whoever shares this capturer, such as a video track built
    // on it, reports the new camera through source() as well.
    Task<void> switchCamera(CameraSource source) override {
        m_source = std::move(source);
        co_return;
    }

private:
    CameraSource m_source;
};

class FakeAudioTrack : public LocalAudioTrack {
public:
    FakeAudioTrack(bool enabled, QString name, bool microphone = true)
        : m_enabled(enabled)
        , m_name(std::move(name))
        , m_microphone(microphone) {}
    QString name() const override { return m_name; }
    bool isEnabled() const override { return m_enabled; }
    // Fixed at construction and independent of isEnabled(): a track can be enabled and still have
    // no microphone.
    bool hasMicrophone() const override { return m_microphone; }
    Task<void> enable(bool enabled) override {
        m_enabled = enabled;
        co_return;
    }

private:
    bool m_enabled;
    QString m_name;
    bool m_microphone;
};

class FakeVideoTrack : public LocalVideoTrack {
public:
    FakeVideoTrack(bool enabled, std::shared_ptr<CameraCapturer> capturer)
        : m_enabled(enabled)
        , m_capturer(std::move(capturer)) {}
    QString name() const override { return {}; }
    bool isEnabled() const override { return m_enabled; }
    Task<void> enable(bool enabled) override {
        m_enabled = enabled;
        co_return;
    }
    // Hands out the same shared capturer the track was built with, not a copy, so a camera
    // switched through it shows up here too.
    std::shared_ptr<CameraCapturer> capturer() const override { return m_capturer; }

private:
    bool m_enabled;
    std::shared_ptr<CameraCapturer> m_capturer;
};

class FakeDataTrack : public LocalDataTrack {
public:
    explicit FakeDataTrack(DataTrackOptions options)
        : m_options(std::move(options)) {}
    DataTrackOptions options() const override { return m_options; }
    // Delivers nothing: the text is only appended to `sent`, oldest first, where a test finds it
    // through FakeRoom::dataTrack().
    Task<void> send(QString text) override {
        sent.push_back(std::move(text));
        co_return;
    }
    std::vector<QString> sent;

private:
    DataTrackOptions m_options;
};

// A plain holder that FakeRoom fills in its constructor. The getters return copies of the lists,
// but the publications in them refer to the same tracks the caller passed in, so enabling or
// disabling a track is visible from both sides.
class FakeLocalParticipant : public LocalParticipant {
public:
    QString identity() const override { return identityText; }
    QString sid() const override { return QStringLiteral("PA-local"); }
    std::vector<LocalAudioTrackPublication> audioTrackPublications() const override { return audio; }
    std::vector<LocalVideoTrackPublication> videoTrackPublications() const override { return video; }
    std::vector<LocalDataTrackPublication> dataTrackPublications() const override { return data; }

    QString identityText;
    std::vector<LocalAudioTrackPublication> audio;
    std::vector<LocalVideoTrackPublication> video;
    std::vector<LocalDataTrackPublication> data;
};

class FakeRemoteDataTrack : public RemoteDataTrack {
public:
    QString sid() const override { return QStringLiteral("DT-remote"); }
    QString name() const override { return QStringLiteral("remote"); }
    // Plays the remote sender: listeners on the inherited message stream get the text, and nothing
    // is kept here.
    void receive(QString text) { m_messages.add(std::move(text)); }
};

class FakeRemoteVideoTrack : public RemoteVideoTrack {
public:
    QString sid() const override { return QStringLiteral("VT-remote"); }
    QString name() const override { return QStringLiteral("camera"); }
};

// Someone on the far side, driven by the test. A new one has a camera publication that is disabled
// and has no track, the state a client sees between the join and publishTracks().
class FakeRemoteParticipant : public RemoteParticipant {
public:
    explicit FakeRemoteParticipant(QString identity)
        : m_identity(std::move(identity)) {}
    QString identity() const override { return m_identity; }
    QString sid() const override { return QStringLiteral("PA-") + m_identity; }
    std::vector<RemoteVideoTrackPublication> videoTrackPublications() const override { return {m_video}; }

    // Publishes and subscribes the camera, then sends its data track.
    void publishTracks() {
        // The flag and the track are set before the event goes out, so a listener that asks
        // videoTrackPublications() in response already finds the camera enabled and with its
        // track.
        m_video.isTrackEnabled = true;
        m_video.track = std::make_shared<FakeRemoteVideoTrack>();
        m_videoTrackSubscribed.add(m_video);
        m_dataTrackSubscribed.add(
            RemoteDataTrackPublication{QStringLiteral("DT-remote"), QStringLiteral("remote"), m_data});
    }
    // Changes only the flag and picks the matching event; the track stays as it is. Before
    // publishTracks() the publication sent along therefore still has a null track.
    void setVideoEnabled(bool enabled) {
        m_video.isTrackEnabled = enabled;
        (enabled ? m_videoTrackEnabled : m_videoTrackDisabled).add(m_video);
    }
    // The data track exists from construction, so this can be called at any time, but code that
    // learns of the track from the subscribed event can only listen after publishTracks().
    void sendText(QString text) { m_data->receive(std::move(text)); }

private:
    QString m_identity;
    RemoteVideoTrackPublication m_video{QStringLiteral("VT-remote"), QStringLiteral("camera"), false,
                                        nullptr};
    std::shared_ptr<FakeRemoteDataTrack> m_data = std::make_shared<FakeRemoteDataTrack>();
};

class FakeRoom : public Room {
public:
    explicit FakeRoom(ConnectOptions options)
        : options(std::move(options)) {
        // The parameter has the member's name and was moved from above, so the body must read
        // this->options. The local identity is taken from the name of the first data track, and is
        // empty when there is none.
        local->identityText =
            this->options.dataTracks.empty() ? QString() : this->options.dataTracks[0]->name();
        for (const auto& track : this->options.audioTracks) {
            local->audio.push_back({track});
        }
        for (const auto& track : this->options.videoTracks) {
            local->video.push_back({track});
        }
        for (const auto& track : this->options.dataTracks) {
            local->data.push_back({track});
        }
    }
    QString sid() const override { return QStringLiteral("RM-") + options.roomName; }
    QString name() const override { return options.roomName; }
    std::shared_ptr<LocalParticipant> localParticipant() const override { return local; }
    std::vector<std::shared_ptr<RemoteParticipant>> remoteParticipants() const override {
        return {remotes.begin(), remotes.end()};
    }
    // Counts the call and raises no event; disposals are counted apart, so a test can check that
    // each happened, and how often.
    Task<void> disconnect() override {
        ++disconnects;
        co_return;
    }
    void dispose() override { ++disposals; }

    // Needs the room to be owned by a shared_ptr, as shared_from_this() requires;
    // FakeVideoRoom::connect() sees to that. Only the event is raised: `remotes` is untouched, so
    // people who joined earlier are already listed when it arrives.
    void connect() { m_connected.add(shared_from_this()); }
    void failConnect(QString message) {
        m_connectFailure.add(RoomErrorEvent{shared_from_this(), 53000, message});
    }
    void reconnecting() {
        m_reconnecting.add(RoomErrorEvent{shared_from_this(), 53001, QStringLiteral("lost")});
    }
    void reconnected() { m_reconnected.add(shared_from_this()); }
    // The newcomer is listed before the event is raised, so a listener sees it in
    // remoteParticipants(). It has no tracks yet; the returned pointer lets the test publish them
    // and send texts.
    std::shared_ptr<FakeRemoteParticipant> join(QString identity) {
        auto participant = std::make_shared<FakeRemoteParticipant>(std::move(identity));
        remotes.push_back(participant);
        m_participantConnected.add(participant);
        return participant;
    }
    // The one who joined first leaves first: after A and B join, the first call removes A and the
    // next one B. With nobody left it does nothing and raises no event.
    void leave() {
        if (remotes.empty()) {
            return;
        }
        // This copy keeps the participant alive once it is off the list, which is shortened first
        // so that listeners count only those who remain.
        auto gone = remotes.front();
        remotes.erase(remotes.begin());
        m_participantDisconnected.add(gone);
    }
    // The cast is unchecked, so the first data track must be one made by createDataTrack(). The
    // pointer is not owning: it lasts as long as the track in `options` does.
    FakeDataTrack* dataTrack() const {
        return options.dataTracks.empty() ? nullptr
                                          : static_cast<FakeDataTrack*>(options.dataTracks[0].get());
    }

    ConnectOptions options;
    std::shared_ptr<FakeLocalParticipant> local = std::make_shared<FakeLocalParticipant>();
    std::vector<std::shared_ptr<FakeRemoteParticipant>> remotes;
    int disconnects = 0;
    int disposals = 0;
};

class FakeVideoView : public VideoView {
public:
    explicit FakeVideoView(bool mirrored)
        : m_mirrored(mirrored) {}
    bool isMirrored() const override { return m_mirrored; }
    VideoRenderMode renderMode() const override { return VideoRenderMode::balanced; }
    // Plays the arrival of a frame: it goes to the view's listeners through the inherited stream
    // and is not stored.
    void show(QImage frame) { m_frames.add(std::move(frame)); }

private:
    bool m_mirrored;
};

class FakeVideoRoom : public VideoRoomLayer {
public:
    FakeVideoRoom() {
        // The default pair, in the order cameraSources() lists them; a test may replace `cameras`
        // before the code under test asks.
        cameras = {CameraSource{QStringLiteral("back"), false, true, true},
                   CameraSource{QStringLiteral("front"), true, false, false}};
    }

    Task<std::vector<CameraSource>> cameraSources() override {
        // A copy: the task's result is moved out of what `co_return` names.
        std::vector<CameraSource> listed = cameras;
        co_return listed;
    }
    std::shared_ptr<CameraCapturer> createCameraCapturer(CameraSource source) override {
        return std::make_shared<FakeCapturer>(std::move(source));
    }
    std::shared_ptr<LocalAudioTrack> createAudioTrack(bool enabled, QString name) override {
        // `microphone` is read at creation, so changing it later affects only tracks made
        // afterwards.
        return std::make_shared<FakeAudioTrack>(enabled, std::move(name), microphone);
    }
    // The name is ignored: FakeVideoTrack reports an empty one.
    std::shared_ptr<LocalVideoTrack> createVideoTrack(bool enabled, std::shared_ptr<CameraCapturer> capturer,
                                                      QString) override {
        return std::make_shared<FakeVideoTrack>(enabled, std::move(capturer));
    }
    std::shared_ptr<LocalDataTrack> createDataTrack(DataTrackOptions options) override {
        return std::make_shared<FakeDataTrack>(std::move(options));
    }
    // Returns a room that is not connected yet; the test calls connect() or failConnect() on it
    // when it wants the outcome. A refusal throws before a room is made, so `rooms` does not grow
    // and lastRoom() still gives the previous one.
    Task<std::shared_ptr<Room>> connect(ConnectOptions options) override {
        if (refuseConnect) {
            throw VideoRoomException(20101, QStringLiteral("Invalid access token"));
        }
        auto room = std::make_shared<FakeRoom>(std::move(options));
        rooms.push_back(room);
        co_return room;
    }
    std::shared_ptr<VideoView> localView(std::shared_ptr<LocalVideoTrack>) override {
        return std::make_shared<FakeVideoView>(true);
    }
    std::shared_ptr<VideoView> remoteView(std::shared_ptr<RemoteVideoTrack>) override {
        // Remote views are not mirrored, unlike the local one, and are recorded so a test can call
        // show() on them; the local view is not kept.
        auto view = std::make_shared<FakeVideoView>(false);
        remoteViews.push_back(view);
        return view;
    }

    // Null until a first connect has succeeded.
    std::shared_ptr<FakeRoom> lastRoom() const { return rooms.empty() ? nullptr : rooms.back(); }

    std::vector<CameraSource> cameras;
    // False: the audio tracks find no microphone and send silence.
    bool microphone = true;
    bool refuseConnect = false;
    std::vector<std::shared_ptr<FakeRoom>> rooms;
    std::vector<std::shared_ptr<FakeVideoView>> remoteViews;
};

} // namespace orvo::test
