#pragma once

#include "foundation/errors/exception.h"

#include <QString>

namespace orvo {

// Why a new conversation could not be created (not stored).
enum class ConversationCreationErrorType {
    noGroupName,
    noMemers, // the name the error text carries, spelt as it has always been
};

QString toName(ConversationCreationErrorType type);
QString toString(ConversationCreationErrorType type);

class ConversationCreationException : public Exception {
public:
    ConversationCreationException(ConversationCreationErrorType type, QString message)
        : m_type(type)
        , m_message(std::move(message)) {}

    ConversationCreationErrorType type() const { return m_type; }
    const QString& message() const { return m_message; }
    // "ConversationCreationException (ConversationCreationErrorType.noMemers): No selected members"
    QString toString() const override;

private:
    ConversationCreationErrorType m_type;
    QString m_message;
};

} // namespace orvo
