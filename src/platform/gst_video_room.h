#pragma once

#include "foundation/platform/video_room_layer.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace orvo {

// A camera the layer can open: its source and the GStreamer source element that
// produces its frames ("v4l2src device=/dev/video0", "videotestsrc is-live=true").
struct GstCameraDevice {
    CameraSource source;
    QString element;
};

struct GstVideoRoomOptions {
    // The room relay, "wss://host:port/rtc"; the access token is added as ?token=.
    QString relayUrl;
    // Certificates accepted as the relay's even when they do not verify (a
    // self-signed development service); every other TLS error refuses the relay.
    QList<QSslCertificate> pinnedCertificates;
    // The cameras on offer; unset: the host's video4linux cameras.
    std::function<std::vector<GstCameraDevice>()> cameras;
    QString audioSource = QStringLiteral("autoaudiosrc");
    // How long the microphone may take to give its first sound before the call sends
    // silence in its place.
    std::chrono::milliseconds microphoneWait{3000};
    QString audioSink = QStringLiteral("autoaudiosink");
    int width = 640;
    int height = 480;
    int framesPerSecond = 15;
    // Height of the local view's frames (the width keeps the sent frames' shape). The
    // self-view is a small tile, and converting every camera frame to RGB at full size
    // for it cost about a quarter of what the encoder does.
    int previewHeight = 240;
};

// The video room on GStreamer's webrtcbin: one peer connection per remote
// participant (Opus, VP8, one ordered data channel named after the local data
// track), signalled through the room relay. GStreamer's threads never touch the
// callers' objects: every signal is queued to the interface thread first.
// Construction fails with a VideoRoomException when GStreamer or one of the
// needed elements is missing.
class GstVideoRoom : public VideoRoomLayer {
public:
    explicit GstVideoRoom(GstVideoRoomOptions options);
    ~GstVideoRoom() override;

    // The host's cameras; a camera whose position is unknown counts as front-facing.
    static std::vector<GstCameraDevice> v4l2Cameras();

    Task<std::vector<CameraSource>> cameraSources() override;
    std::shared_ptr<CameraCapturer> createCameraCapturer(CameraSource source) override;
    std::shared_ptr<LocalAudioTrack> createAudioTrack(bool enabled, QString name) override;
    std::shared_ptr<LocalVideoTrack> createVideoTrack(bool enabled, std::shared_ptr<CameraCapturer> capturer,
                                                      QString name = {}) override;
    std::shared_ptr<LocalDataTrack> createDataTrack(DataTrackOptions options) override;
    Task<std::shared_ptr<Room>> connect(ConnectOptions options) override;
    std::shared_ptr<VideoView> localView(std::shared_ptr<LocalVideoTrack> track) override;
    std::shared_ptr<VideoView> remoteView(std::shared_ptr<RemoteVideoTrack> track) override;

    struct Engine;

private:
    std::shared_ptr<Engine> engine();
    GstVideoRoomOptions m_options;
    std::weak_ptr<Engine> m_engine;
};

} // namespace orvo
