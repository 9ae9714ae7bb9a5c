/*
 * Forwards video call operations to a GstVideoRoom picked by the current service address. Each
 * operation goes through layer(), which derives the relay address anew, so a changed base URL
 * takes effect on the next operation while the earlier relay's room stays in the map.
 */
#include "app/relay_video_room.h"

#include "api/networking/networking.h"
#include "foundation/errors/argument_error.h"

#include <QUrl>

namespace orvo {

RelayVideoRoom::RelayVideoRoom(std::function<void(GstVideoRoomOptions&)> setup)
    : m_setup(std::move(setup)) {}

QString RelayVideoRoom::relayUrlOf(const QString& serviceUrl) {
    const QUrl service(serviceUrl);
    // A bare name without a scheme parses as a path, so its host is empty; the empty result makes
    // layer() throw.
    if (!service.isValid() || service.host().isEmpty()) {
        return {};
    }
    QUrl relay;
    relay.setScheme(service.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    relay.setHost(service.host());
    // Port 8443 of the service stays 8443 for the relay; without an explicit port QUrl gives -1,
    // which setPort() takes as unset.
    relay.setPort(service.port());
    relay.setPath(QStringLiteral("/rtc"));
    return relay.toString();
}

GstVideoRoom& RelayVideoRoom::layer() {
    const std::shared_ptr<Networking> networking = Networking::instance();
    const QString relay = networking ? relayUrlOf(networking->baseUrl()) : QString();
    if (relay.isEmpty()) {
        throw StateError(QStringLiteral("A video call needs a signed-in service"));
    }
    // A new relay gets a null entry here. If the setup or the constructor throws, the entry stays
    // null and the next call tries again.
    auto& layer = m_layers[relay];
    if (!layer) {
        GstVideoRoomOptions options;
        options.relayUrl = relay;
        if (m_setup) {
            m_setup(options);
        }
        layer = std::make_unique<GstVideoRoom>(std::move(options));
    }
    return *layer;
}

Task<std::vector<CameraSource>> RelayVideoRoom::cameraSources() {
    // Called inside the coroutine, so a missing sign-in fails the task; the plain methods below
    // throw straight to their caller.
    co_return co_await layer().cameraSources();
}

std::shared_ptr<CameraCapturer> RelayVideoRoom::createCameraCapturer(CameraSource source) {
    return layer().createCameraCapturer(std::move(source));
}

std::shared_ptr<LocalAudioTrack> RelayVideoRoom::createAudioTrack(bool enabled, QString name) {
    return layer().createAudioTrack(enabled, std::move(name));
}

std::shared_ptr<LocalVideoTrack>
RelayVideoRoom::createVideoTrack(bool enabled, std::shared_ptr<CameraCapturer> capturer, QString name) {
    return layer().createVideoTrack(enabled, std::move(capturer), std::move(name));
}

std::shared_ptr<LocalDataTrack> RelayVideoRoom::createDataTrack(DataTrackOptions options) {
    return layer().createDataTrack(std::move(options));
}

Task<std::shared_ptr<Room>> RelayVideoRoom::connect(ConnectOptions options) {
    co_return co_await layer().connect(std::move(options));
}

std::shared_ptr<VideoView> RelayVideoRoom::localView(std::shared_ptr<LocalVideoTrack> track) {
    return layer().localView(std::move(track));
}

std::shared_ptr<VideoView> RelayVideoRoom::remoteView(std::shared_ptr<RemoteVideoTrack> track) {
    return layer().remoteView(std::move(track));
}

} // namespace orvo
