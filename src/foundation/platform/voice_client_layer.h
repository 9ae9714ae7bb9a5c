#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/async/task.h"

#include <QString>

#include <map>

namespace orvo {

// Events of the current telephone call. The callers tell apart connected,
// callEnded, declined and answer; the others are only logged.
enum class VoiceCallEvent {
    ringing,
    connected,
    callEnded,
    declined,
    answer,
    hold,
    unhold,
    mute,
    unmute,
    speakerOn,
    speakerOff,
    missedCall,
    returningCall,
    log,
};

// The event's name as it appears in log lines ("callEnded", "declined", ...).
QString toString(VoiceCallEvent event);

// The telephone-call service: one client identity, one call at a time. Used
// from the interface thread; events arrive there in a later turn.
class VoiceClientLayer {
public:
    virtual ~VoiceClientLayer() = default;

    virtual void registerClient(QString identity, QString displayName) = 0;
    // No device token: this client receives no pushed calls.
    virtual void setAccessToken(QString token) = 0;
    virtual Task<bool> hasMicrophonePermission() = 0;
    virtual void requestMicrophonePermission() = 0;
    // Places a call; a failure to start it throws at once, later failures
    // arrive as callEnded.
    virtual void place(QString from, QString to, std::map<QString, QString> customParameters) = 0;
    virtual void hangUp() = 0;
    virtual void setMuted(bool muted) = 0;

    Broadcast<VoiceCallEvent>& events() { return m_events; }

protected:
    Broadcast<VoiceCallEvent> m_events;
};

} // namespace orvo
