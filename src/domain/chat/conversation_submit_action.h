#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The key that sends a message in the composer. Kept in the interface settings
// as the JSON text of its index.
enum class ConversationSubmitAction {
    enter,
    shiftEnter,
};

QString toName(ConversationSubmitAction action);
QString toString(ConversationSubmitAction action);
// The stored form: the JSON text of the index ("0" or "1").
QString toJson(ConversationSubmitAction action);

// Reads the stored JSON text: only the number 0 gives enter; an absent value,
// 1, a larger number and anything unreadable give the default shiftEnter.
ConversationSubmitAction conversationSubmitActionFromJsonOrDefault(const std::optional<QString>& text);

} // namespace orvo
