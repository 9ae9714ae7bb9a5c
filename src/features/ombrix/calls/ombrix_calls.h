#pragma once

#include "features/ombrix/calls/ombrix_video_call_screen.h"
#include "features/ombrix/calls/ombrix_voice_call_screens.h"
#include "features/ombrix/room/ombrix_call_actions.h"

namespace orvo {

// The room's call actions over the application's two call holders: a video call opens the
// call screen while the call is set up; a voice call opens the caller-ID sheet while the
// chat widget's numbers load.
class OmbrixCalls : public OmbrixCallActions {
public:
    OmbrixCalls(OmbrixVideoCallContext video, OmbrixVoiceCallContext voice);

    bool isVideoCallIdle() const override;
    Subscription listenCallChanges(std::function<void()> changed) override;
    void startVideoCall(const VcRoomConversation& conversation,
                        const ::orvo_protobuf::chat::Participant& patient) override;
    void startVoiceCall(const VcRoomConversation& conversation,
                        const ::orvo_protobuf::chat::Participant& patient) override;

private:
    OmbrixVideoCallContext m_video;
    OmbrixVoiceCallContext m_voice;
};

} // namespace orvo
