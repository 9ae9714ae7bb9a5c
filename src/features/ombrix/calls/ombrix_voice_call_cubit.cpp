/*
 * Runs a telephone call from the agent to a patient and publishes its progress as
 * OmbrixVoiceCallState for the call screens. getChatWidgetById comes first: it stores the
 * conversation id and the patient that callPatient later reads back from the state. callPatient
 * fetches a voice session and places the call, and from then on onEvent turns the voice client's
 * events into state changes. endCall goes back to the initial state, which callPatient checks
 * after each wait to learn that the call was given up meanwhile.
 */
#include "features/ombrix/calls/ombrix_voice_call_cubit.h"

#include "auth/in_app_lockout_cubit.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

OmbrixVoiceCallCubit::OmbrixVoiceCallCubit(VoiceClientLayer& voice, OmbrixAuthCubit& auth,
                                           InAppLockoutCubit& lockout, OmbrixCallPlatform platform)
    : SensitiveCubit<OmbrixVoiceCallState>(OmbrixVoiceCallState{})
    , m_voice(voice)
    , m_auth(auth)
    , m_lockout(lockout)
    , m_platform(std::move(platform)) {
    // Both callbacks are checked once here, so callPatient, endCall and onSignOut can use them
    // without a test of their own.
    if (!m_platform.keepScreenAwake || !m_platform.closeTopRoute) {
        throw StateError(QStringLiteral("The agent's voice call needs its wake lock and navigator"));
    }
}

OmbrixVoiceCallCubit::~OmbrixVoiceCallCubit() = default;

Task<> OmbrixVoiceCallCubit::getChatWidgetById(quint32 chatWidgetId, quint32 conversationId,
                                               pbvc::chat::Participant patient) {
    OmbrixVoiceCallState loading = state();
    loading.status = StateStatus::request;
    emit(loading);
    const auto widget =
        co_await m_auth.agentChats().virtualConversationsApi().getChatWidgetById(chatWidgetId);
    // The cubit can be closed during the wait; the reply is then dropped instead of emitted.
    if (isClosed()) {
        co_return;
    }
    // The assisted caller ID comes first, then the SMS numbers in the order of the reply. An unset
    // protobuf string reads as empty, so the list can start with "", which the sheet skips when it
    // preselects a caller ID.
    QStringList numbers;
    numbers << QString::fromStdString(widget.data().orvo_assisted_callerid().phone_number());
    for (const auto& sms : widget.data().chat_widget_sms_numbers()) {
        numbers << QString::fromStdString(sms.phone_number());
    }
    // Copied from state() again and not from `loading`, so that whatever was emitted during the
    // wait is kept.
    OmbrixVoiceCallState ready = state();
    ready.status = StateStatus::success;
    ready.participant = std::move(patient);
    ready.conversationId = conversationId;
    ready.chatWidget = widget;
    ready.providerNumbers = numbers;
    emit(ready);
}

Task<> OmbrixVoiceCallCubit::callPatient(QString callerId, QString number) {
    OmbrixVoiceCallState placing = state();
    placing.callStatus = OmbrixCallStatus::outgoingCall;
    emit(placing);
    // The screen stays awake for the whole call; every end releases it.
    m_platform.keepScreenAwake(true);
    // Set by getChatWidgetById, so that load has to succeed before a call can be placed.
    const std::optional<quint32> conversationId = state().conversationId;
    if (!conversationId) {
        throw StateError(QStringLiteral("A voice call needs its conversation"));
    }
    const auto reply =
        co_await m_auth.agentChats().virtualConversationsApi().initiateOutgoingVoiceCall(*conversationId);
    // endCall may run during the wait, through a hang-up or a sign-out. Its reset to initial stops
    // this attempt here, and the same test follows the permission wait, so no call is placed after
    // the agent gave up.
    if (isClosed() || state().callStatus == OmbrixCallStatus::initial) {
        co_return;
    }
    const QString userId = m_auth.sessionUserId().value_or(QString());
    m_voice.registerClient(userId, QStringLiteral("Ombrix"));
    m_voice.setAccessToken(QString::fromStdString(reply.data().token()));
    const bool granted = co_await m_voice.hasMicrophonePermission();
    if (isClosed() || state().callStatus == OmbrixCallStatus::initial) {
        co_return;
    }
    if (!granted) {
        m_voice.requestMicrophonePermission();
        co_return;
    }
    const QString mobile =
        state().participant ? QString::fromStdString(state().participant->mobile_number()) : QString();
    // toNumber is set only for a number that differs from the patient's own: with mobile 5550100,
    // dialling 5550199 emits toNumber 5550199, while dialling 5550100 emits nothing here.
    if (number != mobile) {
        OmbrixVoiceCallState dialled = state();
        dialled.toNumber = number;
        emit(dialled);
    }
    try {
        // Listening starts before place, so that events raised while the call is being placed
        // already reach onEvent.
        m_events = m_voice.events().listen([this](VoiceCallEvent event) { onEvent(event); });
        m_voice.place(callerId, number,
                      {{QStringLiteral("callback"), QString::fromStdString(reply.data().callback())},
                       {QStringLiteral("callerId"), callerId},
                       {QStringLiteral("chatUserId"), userId},
                       {QStringLiteral("phoneNumber"), number},
                       {QStringLiteral("uid"), QString::fromStdString(reply.data().session_id())}});
    } catch (...) {
        AppLog::error(QStringLiteral("Twilio call error"), std::current_exception());
    }
}

// Only `answer` moves the state to ongoingCall; `connected` is merely logged. An ended or declined
// call takes the same endCall path as the agent's own hang-up.
void OmbrixVoiceCallCubit::onEvent(VoiceCallEvent event) {
    AppLog::info(QStringLiteral("voip-onCallStateChanged ") + ::orvo::toString(event));
    switch (event) {
    case VoiceCallEvent::connected:
        AppLog::info(QStringLiteral("Call is connected"));
        break;
    case VoiceCallEvent::callEnded:
    case VoiceCallEvent::declined:
        AppLog::info(QStringLiteral("Call was ") + ::orvo::toString(event));
        runDetached(endCall(), QStringLiteral("Ending the voice call failed"));
        break;
    case VoiceCallEvent::answer: {
        AppLog::info(QStringLiteral("Call was answered"));
        OmbrixVoiceCallState answered = state();
        answered.callStatus = OmbrixCallStatus::ongoingCall;
        emit(answered);
        break;
    }
    default:
        AppLog::info(QStringLiteral("call event ") + ::orvo::toString(event));
        break;
    }
}

Task<> OmbrixVoiceCallCubit::endCall() {
    AppLog::info(QStringLiteral("Ending voice call"));
    try {
        m_lockout.activate(true);
        m_platform.keepScreenAwake(false);
        // The subscription goes before hangUp, so that an event caused by hanging up does not come
        // back through onEvent and start endCall again.
        m_events = {};
        m_voice.hangUp();
        emit(initialState());
    } catch (...) {
        // The state is reset on failure too, since the outgoing screen closes only when it sees
        // initial.
        emit(initialState());
        AppLog::error(QStringLiteral("End call error"), std::current_exception());
    }
    co_return;
}

void OmbrixVoiceCallCubit::setMuted(bool muted) {
    m_voice.setMuted(muted);
}

void OmbrixVoiceCallCubit::onSignOut() {
    AppLog::info(QStringLiteral("VoiceCallCubit sign out."));
    // The status is read before endCall resets it. Without a call there is no call route to close,
    // so closeTopRoute is left out.
    if (state().callStatus == OmbrixCallStatus::initial) {
        AppLog::info(QStringLiteral("Call status is initial"));
    } else {
        AppLog::info(QStringLiteral("Call status is ") + toName(state().callStatus));
        runDetached(endCall(), QStringLiteral("Ending the voice call at sign-out failed"));
        m_platform.closeTopRoute();
    }
    SensitiveCubit<OmbrixVoiceCallState>::onSignOut();
}

} // namespace orvo
