#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/async/task.h"
#include "foundation/errors/exception.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The video-room service as the calls use it: camera sources and a capturer,
// local tracks, a room with its participants and events, and views that turn
// video tracks into frames. Everything is used from the interface thread, and
// every event is delivered there in a later turn of the event loop.

// A failure of the room service (connecting, sending, switching a camera).
class VideoRoomException : public Exception {
public:
    VideoRoomException(int code, QString message)
        : m_code(code)
        , m_message(std::move(message)) {}
    int code() const { return m_code; }
    const QString& message() const { return m_message; }
    QString toString() const override {
        return QStringLiteral("VideoRoomException(%1): %2").arg(m_code).arg(m_message);
    }

private:
    int m_code;
    QString m_message;
};

struct CameraSource {
    QString cameraId;
    bool isFrontFacing = false;
    bool isBackFacing = false;
    bool hasTorch = false;
    bool operator==(const CameraSource&) const = default;
};

class CameraCapturer {
public:
    virtual ~CameraCapturer() = default;
    virtual CameraSource source() const = 0;
    // Completes once frames come from `source`.
    virtual Task<void> switchCamera(CameraSource source) = 0;
};

class LocalAudioTrack {
public:
    virtual ~LocalAudioTrack() = default;
    virtual QString name() const = 0;
    virtual bool isEnabled() const = 0;
    virtual Task<void> enable(bool enabled) = 0;
    // False when no microphone could be started and the track sends silence in its
    // place, so the room still connects and carries the other tracks. Settled once
    // the room it was connected with has raised its connected event.
    virtual bool hasMicrophone() const { return true; }
};

class LocalVideoTrack {
public:
    virtual ~LocalVideoTrack() = default;
    virtual QString name() const = 0;
    virtual bool isEnabled() const = 0;
    virtual Task<void> enable(bool enabled) = 0;
    virtual std::shared_ptr<CameraCapturer> capturer() const = 0;
};

// -1 means "no limit" for both limits.
struct DataTrackOptions {
    bool ordered = true;
    int maxPacketLifeTime = -1;
    int maxRetransmits = -1;
    QString name;
    bool operator==(const DataTrackOptions&) const = default;
};

class LocalDataTrack {
public:
    virtual ~LocalDataTrack() = default;
    virtual DataTrackOptions options() const = 0;
    QString name() const { return options().name; }
    // Completes once the text is handed to the channel; fails when the track
    // is not published in a connected room.
    virtual Task<void> send(QString text) = 0;
};

struct LocalAudioTrackPublication {
    std::shared_ptr<LocalAudioTrack> track;
};
struct LocalVideoTrackPublication {
    std::shared_ptr<LocalVideoTrack> track;
};
struct LocalDataTrackPublication {
    std::shared_ptr<LocalDataTrack> track;
};

class LocalParticipant {
public:
    virtual ~LocalParticipant() = default;
    virtual QString identity() const = 0;
    virtual QString sid() const = 0;
    virtual std::vector<LocalAudioTrackPublication> audioTrackPublications() const = 0;
    virtual std::vector<LocalVideoTrackPublication> videoTrackPublications() const = 0;
    virtual std::vector<LocalDataTrackPublication> dataTrackPublications() const = 0;
};

class RemoteVideoTrack {
public:
    virtual ~RemoteVideoTrack() = default;
    virtual QString sid() const = 0;
    virtual QString name() const = 0;
};

class RemoteDataTrack {
public:
    virtual ~RemoteDataTrack() = default;
    virtual QString sid() const = 0;
    virtual QString name() const = 0;
    Broadcast<QString>& messages() { return m_messages; }

protected:
    Broadcast<QString> m_messages;
};

// A snapshot of a publication at the time it was read or the event was raised.
struct RemoteVideoTrackPublication {
    QString trackSid;
    QString trackName;
    bool isTrackEnabled = false;
    std::shared_ptr<RemoteVideoTrack> track; // empty until subscribed
};

struct RemoteDataTrackPublication {
    QString trackSid;
    QString trackName;
    std::shared_ptr<RemoteDataTrack> track; // may be empty
};

class RemoteParticipant {
public:
    virtual ~RemoteParticipant() = default;
    virtual QString identity() const = 0;
    virtual QString sid() const = 0;
    virtual std::vector<RemoteVideoTrackPublication> videoTrackPublications() const = 0;

    Broadcast<RemoteVideoTrackPublication>& videoTrackEnabled() { return m_videoTrackEnabled; }
    Broadcast<RemoteVideoTrackPublication>& videoTrackDisabled() { return m_videoTrackDisabled; }
    Broadcast<RemoteVideoTrackPublication>& videoTrackPublished() { return m_videoTrackPublished; }
    Broadcast<RemoteVideoTrackPublication>& videoTrackSubscribed() { return m_videoTrackSubscribed; }
    Broadcast<RemoteDataTrackPublication>& dataTrackSubscribed() { return m_dataTrackSubscribed; }

protected:
    Broadcast<RemoteVideoTrackPublication> m_videoTrackEnabled;
    Broadcast<RemoteVideoTrackPublication> m_videoTrackDisabled;
    Broadcast<RemoteVideoTrackPublication> m_videoTrackPublished;
    Broadcast<RemoteVideoTrackPublication> m_videoTrackSubscribed;
    Broadcast<RemoteDataTrackPublication> m_dataTrackSubscribed;
};

class Room;

// A broadcast that replays its latest value to a new listener, like
// ReplayBroadcast, and can forget it: a room's events carry the room, so the room
// drops the value when it ends rather than keep itself alive through it.
template <typename T> class RoomEventReplay : public Broadcast<T> {
    using Base = Broadcast<T>;

public:
    void add(T value) override {
        if (this->m_state->closed) {
            return;
        }
        m_latest = value;
        Base::add(std::move(value));
    }
    Subscription listen(typename Base::Listener listener) override {
        if (this->m_state->closed) {
            return {};
        }
        Subscription subscription = Base::listen(std::move(listener));
        if (m_latest) {
            Base::deliver({this->m_state->entries.back()}, *m_latest);
        }
        return subscription;
    }
    const std::optional<T>& value() const { return m_latest; }
    void forget() { m_latest.reset(); }

private:
    std::optional<T> m_latest;
};

struct RoomErrorEvent {
    std::shared_ptr<Room> room;
    int code = 0;
    QString message;
};

// Held by listeners; the events carry the room itself so that a handler needs
// nothing but the event.
class Room : public std::enable_shared_from_this<Room> {
public:
    virtual ~Room() = default;
    virtual QString sid() const = 0;
    virtual QString name() const = 0;
    virtual std::shared_ptr<LocalParticipant> localParticipant() const = 0;
    // In the order they joined.
    virtual std::vector<std::shared_ptr<RemoteParticipant>> remoteParticipants() const = 0;
    // Leaves the room; no event is raised afterwards. Safe to call twice.
    virtual Task<void> disconnect() = 0;
    // Drops media and listeners; the room is unusable afterwards.
    virtual void dispose() = 0;

    // `connected` and `connectFailure` replay their latest value to a new
    // listener, so one added as soon as connect returns never misses them.
    RoomEventReplay<std::shared_ptr<Room>>& connected() { return m_connected; }
    RoomEventReplay<RoomErrorEvent>& connectFailure() { return m_connectFailure; }
    Broadcast<RoomErrorEvent>& reconnecting() { return m_reconnecting; }
    Broadcast<std::shared_ptr<Room>>& reconnected() { return m_reconnected; }
    Broadcast<std::shared_ptr<RemoteParticipant>>& participantConnected() { return m_participantConnected; }
    Broadcast<std::shared_ptr<RemoteParticipant>>& participantDisconnected() {
        return m_participantDisconnected;
    }

protected:
    RoomEventReplay<std::shared_ptr<Room>> m_connected;
    RoomEventReplay<RoomErrorEvent> m_connectFailure;
    Broadcast<RoomErrorEvent> m_reconnecting;
    Broadcast<std::shared_ptr<Room>> m_reconnected;
    Broadcast<std::shared_ptr<RemoteParticipant>> m_participantConnected;
    Broadcast<std::shared_ptr<RemoteParticipant>> m_participantDisconnected;
};

struct ConnectOptions {
    QString accessToken;
    QString roomName;
    QStringList preferredAudioCodecs{QStringLiteral("opus")};
    QStringList preferredVideoCodecs{QStringLiteral("VP8")};
    std::vector<std::shared_ptr<LocalAudioTrack>> audioTracks;
    // Empty for an audio-only call (no camera).
    std::vector<std::shared_ptr<LocalVideoTrack>> videoTracks;
    std::vector<std::shared_ptr<LocalDataTrack>> dataTracks;
    bool enableNetworkQuality = false;
};

enum class VideoRenderMode { balanced, fit, fill };

// Frames of one video track as captured or decoded, scaled by the painter, and
// flipped left to right by it when the view is mirrored; the latest frame is
// replayed to a new listener so a view shown late is not blank.
class VideoView {
public:
    virtual ~VideoView() = default;
    virtual bool isMirrored() const = 0;
    virtual VideoRenderMode renderMode() const = 0;
    ReplayBroadcast<QImage>& frames() { return m_frames; }

protected:
    ReplayBroadcast<QImage> m_frames;
};

class VideoRoomLayer {
public:
    virtual ~VideoRoomLayer() = default;

    virtual Task<std::vector<CameraSource>> cameraSources() = 0;
    virtual std::shared_ptr<CameraCapturer> createCameraCapturer(CameraSource source) = 0;

    virtual std::shared_ptr<LocalAudioTrack> createAudioTrack(bool enabled, QString name) = 0;
    virtual std::shared_ptr<LocalVideoTrack>
    createVideoTrack(bool enabled, std::shared_ptr<CameraCapturer> capturer, QString name = {}) = 0;
    virtual std::shared_ptr<LocalDataTrack> createDataTrack(DataTrackOptions options) = 0;

    // Returns the room as soon as joining has started; `connected` or
    // `connectFailure` follows. Fails at once on a refused token or address.
    virtual Task<std::shared_ptr<Room>> connect(ConnectOptions options) = 0;

    // The local view is mirrored, the remote one not; both render balanced.
    virtual std::shared_ptr<VideoView> localView(std::shared_ptr<LocalVideoTrack> track) = 0;
    virtual std::shared_ptr<VideoView> remoteView(std::shared_ptr<RemoteVideoTrack> track) = 0;
};

} // namespace orvo
