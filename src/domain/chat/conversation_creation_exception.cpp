#include "domain/chat/conversation_creation_exception.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<2> kNames{"noGroupName", "noMemers"};

} // namespace

QString toName(ConversationCreationErrorType type) {
    return enum_names::name(kNames, type);
}

QString toString(ConversationCreationErrorType type) {
    return enum_names::qualified("ConversationCreationErrorType", kNames, type);
}

QString ConversationCreationException::toString() const {
    return QStringLiteral("ConversationCreationException (") + orvo::toString(m_type) +
           QStringLiteral("): ") + m_message;
}

} // namespace orvo
