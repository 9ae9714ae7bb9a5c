#pragma once

#include "features/ombrix/room/ombrix_chat_room_state.h"
#include "foundation/async/subscription.h"
#include "foundation/async/broadcast.h"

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
    // Runs `changed` whenever a call starts or ends, so the room can enable its buttons again.
    virtual Subscription listenCallChanges(std::function<void()> changed) = 0;
    virtual void startVideoCall(const VcRoomConversation& conversation,
                                const ::orvo_protobuf::chat::Participant& patient) = 0;
    virtual void startVoiceCall(const VcRoomConversation& conversation,
                                const ::orvo_protobuf::chat::Participant& patient) = 0;
};

} // namespace orvo
