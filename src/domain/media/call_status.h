#pragma once

#include "domain/media/call_type.h"

#include <QString>

#include <optional>

namespace orvo {

// The state of a call. Stored by index: never reorder.
enum class CallStatus {
    incoming,
    outgoing,
    ongoing,
    unanswered, // also read from "created"
    closed,
    created, // never produced by the parser
    declined,
    missed,
};

QString toName(CallStatus status);
QString toString(CallStatus status);

// Throws ArgumentError (`The value "<text>" can not be converted to
// CallStatus.`) for an unknown text.
CallStatus callStatusFrom(const QString& text);

// The code point in the OrvoIcons font of a call history row, from the call's
// type (absent for a call of unknown kind) and status.
int callStatusGetStatusIcon(std::optional<CallType> type, CallStatus status);

// The translation key of a call's status in call lists ("cta.missed", ...).
QString callStatusTextKey(CallStatus status);

} // namespace orvo
