#pragma once

#include "database/secrets/secret_storage.h"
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

// A fresh in-memory secure storage set as the database key store.
std::shared_ptr<InMemorySecretStorage> useInMemorySecrets();

} // namespace orvo::test
