#pragma once

#include <QString>

namespace orvo {

// Stored by index: never reorder.
enum class ConversationType {
    chat,
    receivedBroadcast,
    sentBroadcast,
};

QString toName(ConversationType type);
QString toString(ConversationType type);

bool isBroadcast(ConversationType type);

} // namespace orvo
