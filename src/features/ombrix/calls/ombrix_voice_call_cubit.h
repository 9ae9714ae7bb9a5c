#pragma once

#include "features/ombrix/calls/ombrix_call_state.h"
#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/platform/voice_client_layer.h"

#include <memory>

namespace orvo {

class InAppLockoutCubit;
class OmbrixAuthCubit;

// The agent's telephone call to a patient: the widget's caller IDs, placing the call through
// the voice client with the service's voice session, its events and hanging up.
class OmbrixVoiceCallCubit : public SensitiveCubit<OmbrixVoiceCallState> {
public:
    OmbrixVoiceCallCubit(VoiceClientLayer& voice, OmbrixAuthCubit& auth, InAppLockoutCubit& lockout,
                         OmbrixCallPlatform platform);
    ~OmbrixVoiceCallCubit() override;

    // A failed load leaves `status` request (the sheet keeps its progress indicator).
    Task<> getChatWidgetById(quint32 chatWidgetId, quint32 conversationId, pbvc::chat::Participant patient);
    // Fails (callStatus stays outgoingCall) when the service refuses the voice session.
    Task<> callPatient(QString callerId, QString number);
    Task<> endCall();
    // The microphone toggles of the call screens.
    void setMuted(bool muted);

protected:
    void onSignOut() override;

private:
    void onEvent(VoiceCallEvent event);

    VoiceClientLayer& m_voice;
    OmbrixAuthCubit& m_auth;
    InAppLockoutCubit& m_lockout;
    OmbrixCallPlatform m_platform;
    Subscription m_events;
};

} // namespace orvo
