/*
 * Names the composer's send key choice and stores it as its enum index in JSON text. Reordering
 * the enum would change the meaning of stored settings.
 */
#include "domain/conversation/conversation_submit_action.h"

#include "domain/json/json.h"

namespace orvo {

QString toName(ConversationSubmitAction action) {
    return action == ConversationSubmitAction::enter ? QStringLiteral("enter") : QStringLiteral("shiftEnter");
}

QString toJson(ConversationSubmitAction action) {
    return QString::number(static_cast<int>(action));
}

ConversationSubmitAction conversationSubmitActionFromJsonOrDefault(const std::optional<QString>& text) {
    if (!text) {
        return ConversationSubmitAction::shiftEnter;
    }
    const Json decoded = json::parse(*text);
    if (!decoded.is_number()) {
        throw JsonReadError(QStringLiteral("desktopConversationSubmitAction"),
                            QStringLiteral("expected a number"));
    }
    // Must come before the cast: it sends 2, or a number too large for qint64, to the default.
    if (decoded.get<double>() > 1) {
        return ConversationSubmitAction::shiftEnter;
    }
    // Only 0 and 1 can pass here, so the cast always hits a declared value; -1 and 0.5 go on to
    // the throw.
    if (decoded.is_number_integer() && decoded.get<qint64>() >= 0) {
        return static_cast<ConversationSubmitAction>(decoded.get<qint64>());
    }
    throw JsonReadError(QStringLiteral("desktopConversationSubmitAction"),
                        QStringLiteral("index out of range"));
}

} // namespace orvo
