#pragma once

#include "api/http/http_response.h"
#include "features/ombrix/calls/ombrix_call_state.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "vcclient/proto/apps/cw/response/translation_service.pb.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace orvo {

class InAppLockoutCubit;
class OmbrixAuthCubit;

// The host services of the agent's calls.
struct OmbrixCallPlatform {
    std::function<void(bool on)> keepScreenAwake;
    // Closes the top route when it can be closed (sign-out mid-call).
    std::function<void()> closeTopRoute;
    // How long a sign-out mid-call waits for the end notice before the room is left anyway.
    std::chrono::milliseconds signOutBound{3000};
};

// The agent's one video call with a patient of a virtual conversation: opens the service's video
// session, joins its room with microphone, camera and data tracks, invites the patient with a
// video-chat request, follows the participants and the notices of the data track, and ends with
// a notice to the patient. Interface thread only.
class OmbrixVideoCallCubit : public SensitiveCubit<OmbrixVideoCallState> {
public:
    OmbrixVideoCallCubit(VideoRoomLayer& rooms, OmbrixAuthCubit& auth, InAppLockoutCubit& lockout,
                         OmbrixCallPlatform platform);
    ~OmbrixVideoCallCubit() override;

    // Callers do not wait for it: every failure ends in the initial state and a log line.
    Task<> callOmbrixParticipant(quint32 chatWidgetId, quint32 conversationId, QString requestText,
                                 pbvc::chat::Participant patient);
    Task<> toggleAudio();
    Task<> toggleCamera();
    Task<> switchCamera();
    void enablePIP();
    void exitPIP();
    void setVideoProblem(OmbrixDataTrack problem);
    void cleanVideoProblem();
    // Sends the notice on the room's first local data track; StateError without a service
    // session, a room or its local participant.
    Task<> sendVideoProblem(VideoCallTroubleShootKey key);
    // StateError before the call's session exists; the service's raw reply otherwise.
    Task<HttpResponse> sendPhoneInvitation(QString mobileNumber);
    Task<HttpResponse> sendEmailInvitation(QString email);
    Task<::orvo_protobuf::apps::cw::response::translation_service::Index::Data>
    getTranslationServicesIndex(quint32 chatWidgetId);
    Task<> endCall();
    // The end of a running call at sign-out (notice, then leave): completes when the room was
    // left, at the latest after the platform's sign-out bound or once the holder closes. One end
    // per sign-out; completed at once when no call runs or the holder is closed.
    Completion<> endForSignOut();

    VideoRoomLayer& rooms() const { return m_rooms; }
    OmbrixAuthCubit& auth() const { return m_auth; }
    std::shared_ptr<LocalVideoTrack> localVideoTrack() const { return m_localVideo; }

    UnscopedTask<> close() override;

protected:
    void onSignOut() override;

private:
    // False when the connection failed (already handled: initial state and log line).
    Task<bool> connectToRoom(quint64 generation);
    void listenToParticipant(const std::shared_ptr<RemoteParticipant>& participant);
    void onMessage(const QString& text);
    void disconnectReference();
    bool isCurrent(quint64 generation) const;
    QString sessionUserName() const;

    VideoRoomLayer& m_rooms;
    OmbrixAuthCubit& m_auth;
    InAppLockoutCubit& m_lockout;
    OmbrixCallPlatform m_platform;
    std::optional<Completion<std::shared_ptr<Room>>> m_connection;
    std::shared_ptr<Room> m_roomReference;
    std::shared_ptr<LocalAudioTrack> m_localAudio;
    std::shared_ptr<LocalVideoTrack> m_localVideo;
    std::shared_ptr<CameraCapturer> m_capturer;
    // Bumped by each start and end: a start that resumes after its call ended stops there.
    quint64 m_generation = 0;
    std::vector<Subscription> m_roomSubscriptions;
    std::optional<Completion<>> m_signOutEnd;
    // The context of the sign-out bound's timer: it ends with the holder.
    QObject m_timers;
};

} // namespace orvo
