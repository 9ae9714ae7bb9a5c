#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The key that sends a message in the desktop composer.
enum class ConversationSubmitAction { enter, shiftEnter };

QString toName(ConversationSubmitAction action);
// The stored form: the JSON text of the index ("0" or "1").
QString toJson(ConversationSubmitAction action);
// Absent, or a number above 1, gives shiftEnter; 0 and 1 give their value.
// Any other text (not a JSON number, negative, fractional) fails with JsonReadError.
ConversationSubmitAction conversationSubmitActionFromJsonOrDefault(const std::optional<QString>& text);

} // namespace orvo
