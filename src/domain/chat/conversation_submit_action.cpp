#include "domain/chat/conversation_submit_action.h"

#include "domain/json/json.h"
#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<2> kConversationSubmitActionNames{"enter", "shiftEnter"};

} // namespace

QString toName(ConversationSubmitAction action) {
    return enum_names::name(kConversationSubmitActionNames, action);
}

QString toString(ConversationSubmitAction action) {
    return enum_names::qualified("ConversationSubmitAction", kConversationSubmitActionNames, action);
}

QString toJson(ConversationSubmitAction action) {
    return QString::number(static_cast<int>(action));
}

ConversationSubmitAction conversationSubmitActionFromJsonOrDefault(const std::optional<QString>& text) {
    if (!text) {
        return ConversationSubmitAction::shiftEnter;
    }
    // Only the indices 0 and 1 are ever written; a damaged setting falls back
    // to the default instead of failing the settings read.
    const Json value = json::parseOrDiscarded(*text);
    if (value.is_number_integer() && value.get<qint64>() == 0) {
        return ConversationSubmitAction::enter;
    }
    return ConversationSubmitAction::shiftEnter;
}

} // namespace orvo
