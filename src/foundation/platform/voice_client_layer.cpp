/*
 * Maps each telephone-call event to a fixed text spelled like its enumerator.
 */
#include "foundation/platform/voice_client_layer.h"

namespace orvo {

QString toString(VoiceCallEvent event) {
    // There is no default label, so a compiler that checks switches over enums can warn when a new
    // enumerator has no text here.
    switch (event) {
    case VoiceCallEvent::ringing:
        return QStringLiteral("ringing");
    case VoiceCallEvent::connected:
        return QStringLiteral("connected");
    case VoiceCallEvent::callEnded:
        return QStringLiteral("callEnded");
    case VoiceCallEvent::declined:
        return QStringLiteral("declined");
    case VoiceCallEvent::answer:
        return QStringLiteral("answer");
    case VoiceCallEvent::hold:
        return QStringLiteral("hold");
    case VoiceCallEvent::unhold:
        return QStringLiteral("unhold");
    case VoiceCallEvent::mute:
        return QStringLiteral("mute");
    case VoiceCallEvent::unmute:
        return QStringLiteral("unmute");
    case VoiceCallEvent::speakerOn:
        return QStringLiteral("speakerOn");
    case VoiceCallEvent::speakerOff:
        return QStringLiteral("speakerOff");
    case VoiceCallEvent::missedCall:
        return QStringLiteral("missedCall");
    case VoiceCallEvent::returningCall:
        return QStringLiteral("returningCall");
    case VoiceCallEvent::log:
        return QStringLiteral("log");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer, so the
    // function still returns a usable text.
    return QStringLiteral("unknown");
}

} // namespace orvo
