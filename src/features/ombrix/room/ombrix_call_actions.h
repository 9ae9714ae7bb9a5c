#pragma once

#include "features/ombrix/room/ombrix_chat_room_state.h"
#include "foundation/async/subscription.h"

#include <functional>

namespace orvo {

// The room's call actions: a video call or the voice-call sheet for the conversation's
// patient. The calls holders give the implementation; while none is given the room
// shows no call buttons.
class OmbrixCallActions {
public:
    virtual ~OmbrixCallActions() = default;
    // No call of the agent is in progress (in any conversation).
    virtual bool isVideoCallIdle() const = 0;
    // Told whenever `isVideoCallIdle` may have changed, so the room enables its video action
    // again when a call ends; the default tells nothing.
    virtual Subscription listenVideoCallIdle(std::function<void()> changed) {
        (void)changed;
        return {};
    }
    virtual void startVideoCall(const VcRoomConversation& conversation,
                                const ::orvo_protobuf::chat::Participant& patient) = 0;
    virtual void startVoiceCall(const VcRoomConversation& conversation,
                                const ::orvo_protobuf::chat::Participant& patient) = 0;
};

} // namespace orvo
