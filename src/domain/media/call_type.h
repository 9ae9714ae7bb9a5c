#pragma once

#include <QString>

namespace orvo {

// The kind of a call. Stored by index: never reorder.
enum class CallType {
    video,        // "video"
    call,         // "call" or "voice"
    orvoAssisted, // "orvo_assisted": the server calls the user's callback number, then the callee
};

QString toName(CallType type);
QString toString(CallType type);

// Throws ArgumentError (`The value "<text>" can not be converted to CallType.`)
// for any text but the wire strings above.
CallType callTypeFrom(const QString& text);

} // namespace orvo
