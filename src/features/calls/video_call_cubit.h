#pragma once

#include "features/calls/video_call_state.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/lifecycle/app_lifecycle_mixin.h"
#include "foundation/platform/incoming_call_notice.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace orvo {

class CallsCubit;
class ChangeNotificationListener;
class CNEventDeclinedCall;
class InAppLockoutCubit;

// The host services a call needs beside the room: permissions, keeping the screen
// awake, the incoming-call notice, the permission dialog and the top route.
struct VideoCallPlatform {
    // Microphone and camera together; true when either is denied for good.
    std::function<Task<bool>()> permanentlyDenied;
    std::function<void(bool on)> keepScreenAwake;
    std::function<void(IncomingCallParams)> showIncomingCall;
    std::function<Task<>()> endAllIncomingCalls;
    std::function<Task<>()> showPermissionDialog;
    // Closes the top route when it can be closed (sign-out mid-call).
    std::function<void()> closeTopRoute;
};

// The one staff-to-staff video call of the application: placing it, the room's and
// the server's events, ending it, and the delayed clearing that keeps a refusal or a
// leave on screen for a moment. Interface thread only.
// Listens to the lifecycle from its creation until sign-out or its close; on resume it reads
// the signed-in user's id again.
class VideoCallCubit : public SensitiveCubit<VideoCallState>, public AppLifecycleMixin {
public:
    static constexpr std::chrono::milliseconds kClearDelay{1500};

    VideoCallCubit(VideoRoomLayer& rooms, InAppLockoutCubit& lockout, VideoCallPlatform platform,
                   CallsCubit* calls);
    ~VideoCallCubit() override;

    // Throws PermissionDeniedException when the microphone or camera is denied for good.
    Task<> prepareForCalling();
    Task<> callContact(IndividualEntity contact);
    Task<> endCall(bool showPermissionDeniedDialog = false, bool updateRecentCalls = true);
    Task<> toggleAudio();
    Task<> toggleCamera();
    Task<> switchCamera();
    Task<> sendVideoProblem(QString option);
    void setVideoProblem(const QString& text);
    void cleanVideoProblem();
    void setOpenedCallScreen(qint64 id);
    void closeOpenedCallScreen(qint64 id);
    Task<> showPermissionExceptionDialog();
    void checkIncomingCalls();

    void onJoinCall(qint64 callerId, const QString& sessionId);
    void onDeclinedCall(const CNEventDeclinedCall& event);
    void onLeaveCall(const QString& sessionId, qint64 leaveOrvoId);
    void onJoinedCallOnAnotherDevice(qint64 orvoId);

    Task<> handleJoinCall(qint64 callerId, QString sessionId);
    Task<> handleDeclinedCall(CallDeniedReason reason, QString sessionId);
    Task<> handleLeaveCall(QString sessionId, std::optional<qint64> leaveOrvoId);
    Task<> handleJoinedCallOnAnotherDevice(qint64 orvoId);

    UnscopedTask<> close() override;

protected:
    void onError(std::exception_ptr error, const QString& stackTrace) override;
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;
    void onResumed() override;

private:
    Task<> connectToRoom();
    void listenToRoom();
    void onConnected();
    void listenToParticipant(const std::shared_ptr<RemoteParticipant>& participant);
    void setCallStart();
    Task<> clearState(std::optional<std::chrono::milliseconds> delay = std::nullopt);
    Task<> ensureNoPendingStateClearing();
    void fallbackCleanup();
    void updateRecentCalls();
    void activateLock();
    void keepAwake(bool on);
    Task<> endAllIncoming();
    Task<> signOutCall();

    VideoRoomLayer& m_rooms;
    InAppLockoutCubit& m_lockout;
    VideoCallPlatform m_platform;
    CallsCubit* m_calls;
    std::optional<qint64> m_userId;
    std::optional<Completion<>> m_pendingClear;
    // Completed by the permission dialog's answer, or by the close.
    std::optional<Completion<>> m_permissionAnswer;
    // Bumped by each new call: a delayed clearing of an earlier call never wipes a later one.
    quint64 m_generation = 0;
    std::vector<Subscription> m_roomSubscriptions;
    // From the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
    // The context of the delayed clearing's timer: it ends with the holder.
    QObject m_timers;
};

} // namespace orvo
