#pragma once

#include "platform/gst_video_room.h"

#include <functional>
#include <map>
#include <memory>

namespace orvo {

// The video room of the running client: GStreamer's room on the relay of the service the
// user signed in to (wss://<service host>/rtc), made when a call first needs it. A call
// without a signed-in service fails loudly.
class RelayVideoRoom : public VideoRoomLayer {
public:
    // `setup` adjusts the devices and certificates of each room made (tests: test
    // sources); unset, the host's cameras and default audio devices are used.
    explicit RelayVideoRoom(std::function<void(GstVideoRoomOptions&)> setup = {});

    // The relay address of a service address: "https://host:port/..." gives "wss://host:port/rtc".
    static QString relayUrlOf(const QString& serviceUrl);

    Task<std::vector<CameraSource>> cameraSources() override;
    std::shared_ptr<CameraCapturer> createCameraCapturer(CameraSource source) override;
    std::shared_ptr<LocalAudioTrack> createAudioTrack(bool enabled, QString name) override;
    std::shared_ptr<LocalVideoTrack> createVideoTrack(bool enabled, std::shared_ptr<CameraCapturer> capturer,
                                                      QString name = {}) override;
    std::shared_ptr<LocalDataTrack> createDataTrack(DataTrackOptions options) override;
    Task<std::shared_ptr<Room>> connect(ConnectOptions options) override;
    std::shared_ptr<VideoView> localView(std::shared_ptr<LocalVideoTrack> track) override;
    std::shared_ptr<VideoView> remoteView(std::shared_ptr<RemoteVideoTrack> track) override;

private:
    GstVideoRoom& layer();
    std::function<void(GstVideoRoomOptions&)> m_setup;
    // One room service per relay; kept while the client runs, since tracks and rooms of
    // an earlier account's call may still be in use when the next account signs in.
    std::map<QString, std::unique_ptr<GstVideoRoom>> m_layers;
};

} // namespace orvo
