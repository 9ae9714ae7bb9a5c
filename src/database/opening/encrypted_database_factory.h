#pragma once

#include "database/sqlite/sqlite_database.h"
#include "foundation/async/task.h"

#include <QString>

#include <memory>

namespace orvo {

// The only way the program opens its database files. The path and the key travel
// apart, so no path, log line or error text ever carries a key. An empty key or the
// word "plain" opens an unencrypted file; ":memory:" opens an in-memory database.
class EncryptedDatabaseFactory {
public:
    static constexpr const char* kPlainKey = "plain";

    // Converts a plain SQLite file at `path` into an encrypted one first (keeping its
    // version and rows), then opens it with the key and the caller's actions.
    static Task<std::shared_ptr<SqliteDatabase>> openDatabase(QString path, QString key,
                                                              SqliteOpenOptions options);

    // The application support folder joined with `fileName`.
    static QString getDatabasePath(const QString& fileName);

    // True for an existing file of at least 16 bytes that begins "SQLite format 3".
    static bool isPlainDatabase(const QString& path);

    // Encrypts the plain file at `path` in place with `key` through sqlcipher_export.
    // A stale "<path>.enc" is deleted before and after a failure; on failure the
    // plain file stays as it was.
    static Task<> migrateToSqlCipher(QString path, QString key);
};

} // namespace orvo
