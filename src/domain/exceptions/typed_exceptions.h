/*
 * Defines the exceptions the app tells apart by type. Those that need just a text derive from
 * MessageException, which stores the optional message and leaves each subclass to put its own name
 * around messageText(). Two others wrap a caught error as an exception_ptr, which keeps the
 * original exception alive and lets a handler rethrow it with its real type. The printed names are
 * string literals, so renaming a class does not change its text.
 */
#pragma once

#include "foundation/async/task.h"
#include "foundation/errors/exception.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace orvo {

// A fatal start-up step failed: the step's error, the reset action its step
// offered (if any) and the error's stack trace.
class AppInitException : public Exception {
public:
    using ResetAction = std::function<Task<>()>;

    AppInitException(std::exception_ptr error, ResetAction resetAction = {}, QString stackTrace = {});
    const std::exception_ptr& error() const { return m_error; }
    // Empty when the failed step offered no reset. Calling an empty std::function throws
    // std::bad_function_call, so test it first.
    const ResetAction& resetAction() const { return m_resetAction; }
    const QString& stackTrace() const { return m_stackTrace; }
    QString toString() const override;

private:
    std::exception_ptr m_error;
    ResetAction m_resetAction;
    QString m_stackTrace;
};

// Base of the exceptions that carry one optional message and print as
// "<Name>: <message>" ("null" when absent).
class MessageException : public Exception {
public:
    // Subclasses inherit this constructor, so they too can be built without a message.
    explicit MessageException(std::optional<QString> message = std::nullopt)
        : m_message(std::move(message)) {}
    const std::optional<QString>& message() const { return m_message; }

protected:
    // For printing only: an absent message and the literal text "null" look the same here, while
    // message() keeps them apart.
    QString messageText() const { return m_message.value_or(QStringLiteral("null")); }

private:
    std::optional<QString> m_message;
};

class AppUnsupportedException : public MessageException {
public:
    using MessageException::MessageException;
    QString toString() const override { return QStringLiteral("AppUnsupportedException: ") + messageText(); }
};

// Prints its message in braces, unlike its siblings, which use a colon.
class CancelledRequest : public MessageException {
public:
    using MessageException::MessageException;
    QString toString() const override {
        return QStringLiteral("CancelledRequest { ") + messageText() + QStringLiteral(" }");
    }
};

// The database service failed; prints the cause's type name.
class DatabaseServiceException : public Exception {
public:
    explicit DatabaseServiceException(std::exception_ptr cause);
    // Kept whole although toString() names just its type; rethrow it to reach the details.
    const std::exception_ptr& cause() const { return m_cause; }
    QString toString() const override;

private:
    std::exception_ptr m_cause;
};

class MissingSecretException : public Exception {
public:
    explicit MissingSecretException(QString key)
        : m_key(std::move(key)) {}
    const QString& key() const { return m_key; }
    // Names the key that was looked up, never a secret value.
    QString toString() const override {
        return QStringLiteral("MissingSecretException: Secret is missing for key ") + m_key;
    }

private:
    QString m_key;
};

class NetworkingException : public MessageException {
public:
    using MessageException::MessageException;
    QString toString() const override { return QStringLiteral("NetworkingException: ") + messageText(); }
};

// Takes no message from the caller. message() answers the short fixed text, while toString()
// prints a longer fixed one and does not go through messageText().
class NoLastSessionFoundException : public MessageException {
public:
    NoLastSessionFoundException()
        : MessageException(QStringLiteral("Cannot initialize ChatManager")) {}
    QString toString() const override {
        return QStringLiteral(
            "NoLastSessionFoundException: Last app session is not found. Cannot initialize ChatManager");
    }
};

class PermissionDeniedException : public MessageException {
public:
    using MessageException::MessageException;
    QString toString() const override {
        return QStringLiteral("PermissionDeniedException: ") + messageText();
    }
};

class RemoveDatabaseFileException : public Exception {
public:
    QString toString() const override {
        return QStringLiteral("RemoveDatabaseFileException: Failed to remove the database file");
    }
};

class UserStoreManagerException : public MessageException {
public:
    using MessageException::MessageException;
    QString toString() const override {
        return QStringLiteral("UserStoreManagerException: ") + messageText();
    }
};

} // namespace orvo
