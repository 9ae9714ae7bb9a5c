#pragma once

#include "foundation/async/task.h"
#include "foundation/errors/exception.h"

#include <QString>

#include <map>
#include <optional>

namespace orvo {

// The platform's secure storage of text values under text keys, as the
// key-value store needs it. Calls may run on another thread but complete on
// the interface thread. Failures throw SecureStorageError.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    virtual Task<bool> containsKey(QString key) = 0;
    // Absent when the key has no entry.
    virtual Task<std::optional<QString>> read(QString key) = 0;
    // Creates or replaces the entry.
    virtual Task<> write(QString key, QString value) = 0;
    // Removing a missing entry is no error.
    virtual Task<> remove(QString key) = 0;
    // Every entry of this application.
    virtual Task<std::map<QString, QString>> readAll() = 0;
};

// The platform storage failed or is not there. The message names the
// operation and the platform's reason, never a value.
class SecureStorageError : public Exception {
public:
    explicit SecureStorageError(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("SecureStorageError: ") + m_message; }

private:
    QString m_message;
};

// The storage is there but locked, and its unlock was refused (or could not be asked for):
// its entries are unknown, not absent.
class SecureStorageLockedError : public SecureStorageError {
public:
    using SecureStorageError::SecureStorageError;
};

} // namespace orvo
