/*
 * Supplies the names of the creation errors from a positional table and builds the exception's
 * text from the qualified name and the message.
 */
#include "domain/chat/conversation_creation_exception.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<2> kConversationCreationExceptionNames{"noGroupName", "noMemers"};

} // namespace

QString toName(ConversationCreationErrorType type) {
    return enum_names::name(kConversationCreationExceptionNames, type);
}

QString toString(ConversationCreationErrorType type) {
    return enum_names::qualified("ConversationCreationErrorType", kConversationCreationExceptionNames, type);
}

QString ConversationCreationException::toString() const {
    // The orvo:: prefix is needed because the member toString hides the free function of that
    // name.
    return QStringLiteral("ConversationCreationException (") + orvo::toString(m_type) +
           QStringLiteral("): ") + m_message;
}

} // namespace orvo
