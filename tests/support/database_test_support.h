#pragma once

#include "foundation/platform/in_memory_secure_storage.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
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

// Closes the user's database, then the app database, each on its own worker. Done before
// the process's teardown starts: from there it would run after the crypto library is gone.
void closeDatabases();

// A scratch support folder with in-memory secrets, the app database open and, when a
// user is given, that user's database open; all closed and forgotten again on
// destruction.
class ScratchDatabases {
public:
    explicit ScratchDatabases(std::optional<std::int64_t> userId = std::nullopt);
    ~ScratchDatabases();
    ScratchDatabases(const ScratchDatabases&) = delete;
    ScratchDatabases& operator=(const ScratchDatabases&) = delete;

    const std::shared_ptr<InMemorySecureStorage>& secrets() const { return m_secrets; }
    const ScratchSupportDir& support() const { return m_support; }

private:
    ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
};

} // namespace orvo::test
