#pragma once

#include "foundation/errors/exception.h"

namespace orvo {

// Text that does not have the expected form (a date that does not match its
// pattern, malformed base64).
class FormatException : public Exception {
public:
    explicit FormatException(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("FormatException: ") + m_message; }

private:
    QString m_message;
};

} // namespace orvo
