#pragma once

#include "foundation/platform/in_memory_secure_storage.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvo::test {

// The output of a helper program run on a database file.
struct ToolResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Our SQLCipher shell over the same library: opens `path` with `key` (none when
// empty) and runs the statements.
ToolResult runCipherShell(const QString& path, const QString& key, const QStringList& statements);
// Debian's sqlite3, which has no SQLCipher.
ToolResult runSqlite3(const QString& path, const QStringList& statements);
bool haveSqlite3();

// Writes a text file, creating its folders.
void writeFile(const QString& path, const QByteArray& content);

// A fresh in-memory secure storage, set as the platform storage of both the database
// keys and the secure key-value store (they share it, as in the product).
std::shared_ptr<InMemorySecureStorage> useInMemorySecrets();
// Forgets it again: both fall back to their defaults, the signed-in user is cleared.
void forgetInMemorySecrets();
// Reads and writes an entry directly, bypassing every queue.
bool hasSecret(InMemorySecureStorage& storage, const QString& name);
std::optional<QString> readSecret(InMemorySecureStorage& storage, const QString& name);
void writeSecret(InMemorySecureStorage& storage, const QString& name, const QString& value);

} // namespace orvo::test
