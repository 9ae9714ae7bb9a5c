#pragma once

#include "foundation/errors/exception.h"

#include <QString>

namespace orvo {

// A cryptographic operation failed: unreadable key or ciphertext, a padding
// check, a file that cannot be read or written. The message never holds key
// material.
class CryptoError : public Exception {
public:
    explicit CryptoError(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("CryptoError: ") + m_message; }

private:
    QString m_message;
};

} // namespace orvo
