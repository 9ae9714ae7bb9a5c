/*
 * Starts a call in two steps: the holder's coroutine is launched detached, then the matching
 * screen or sheet is opened without waiting for it. A failure of the coroutine therefore doesn't
 * reach the caller of the start methods.
 */
#include "features/ombrix/calls/ombrix_calls.h"

#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "features/ombrix/calls/ombrix_voice_call_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "ui/widgets/interaction.h"

namespace orvo {

OmbrixCalls::OmbrixCalls(OmbrixVideoCallContext video, OmbrixVoiceCallContext voice)
    : m_video(std::move(video))
    , m_voice(voice) {
    // Tests the members because `video` has been moved from by now. The other methods use these
    // pointers without a check.
    if (!m_video.navigator || !m_video.cubit || !m_voice.navigator || !m_voice.cubit) {
        throw StateError(QStringLiteral("The room's calls need both call holders and the navigator"));
    }
}

bool OmbrixCalls::isVideoCallIdle() const {
    return m_video.cubit->state().callStatus == OmbrixCallStatus::initial;
}

Subscription OmbrixCalls::listenCallChanges(std::function<void()> changed) {
    // Seeded with the present phase and shared with the listener, so that only a change of phase
    // is reported: initial to outgoingCall calls `changed` once, and a later state that differs
    // only in its audio flag doesn't.
    auto last = std::make_shared<OmbrixCallStatus>(m_video.cubit->state().callStatus);
    return m_video.cubit->stream().listen(
        [last, changed = std::move(changed)](const OmbrixVideoCallState& state) {
            if (state.callStatus != *last) {
                *last = state.callStatus;
                changed();
            }
        });
}

void OmbrixCalls::startVideoCall(const VcRoomConversation& conversation,
                                 const ::orvo_protobuf::chat::Participant& patient) {
    runDetached(m_video.cubit->callOmbrixParticipant(
                    conversation.chat_widget_id(), conversation.id(),
                    uiText(QStringLiteral("ombrix.start_patient_video_chat")), patient),
                QStringLiteral("Starting the video call failed"));
    OmbrixVideoCallScreen::route(m_video);
}

void OmbrixCalls::startVoiceCall(const VcRoomConversation& conversation,
                                 const ::orvo_protobuf::chat::Participant& patient) {
    runDetached(m_voice.cubit->getChatWidgetById(conversation.chat_widget_id(), conversation.id(), patient),
                QStringLiteral("Uncaught error: loading the caller IDs failed"));
    VirtualVoiceCallBottomSheet::show(m_voice, patient);
}

} // namespace orvo
