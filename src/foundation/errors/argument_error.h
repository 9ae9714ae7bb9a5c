#pragma once

#include "foundation/errors/exception.h"

namespace orvo {

// A value that a parser or operation cannot accept (an unknown wire text, say).
class ArgumentError : public Exception {
public:
    explicit ArgumentError(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("Invalid argument(s): ") + m_message; }

private:
    QString m_message;
};

// An operation given up because its owner went away (a destroyed state holder's
// debounced call, say); whoever awaited it resumes with this.
class CancelledError : public Exception {
public:
    explicit CancelledError(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("Cancelled: ") + m_message; }

private:
    QString m_message;
};

// A call made in a state that does not allow it (use before initialize, say).
class StateError : public Exception {
public:
    explicit StateError(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("Bad state: ") + m_message; }

private:
    QString m_message;
};

} // namespace orvo
