#pragma once

#include <QString>

namespace orvo {

// The translated pieces a group-membership event sentence is built from.
enum class EventMessagePart {
    youHave,
    yourself,
    oneself,
    you,
    has,
    toConversation,
    toGroup,
    added,
    removed,
    and_, // "and" is a C++ keyword
    fromGroup,
    unknown,
    generationFailed,
};

inline constexpr int kEventMessagePartCount = 13;

// "message.event_message.you_have" and so on; `unknown` is "label.unknown".
QString translationKey(EventMessagePart part);

} // namespace orvo
