/*
 * Wires a schema description, its migrations and optional callbacks into the open options that the
 * factory receives, and shuts a database down again. openSchema returns the connection without
 * storing it; close() works on the one given to setDatabase.
 */
#include "database/opening/generated_database.h"

#include "database/database_exceptions.h"
#include "database/opening/encrypted_database_factory.h"

namespace orvo {

// The local copy keeps the connection alive during the await, even if setDatabase replaces the
// member meanwhile. With no connection or a closed one, only the listener is closed.
Task<> GeneratedDatabase::close() {
    m_changeListener->close();
    if (auto database = m_database; database && database->isOpen()) {
        co_await database->close();
    }
}

Task<std::shared_ptr<SqliteDatabase>>
GeneratedDatabase::openSchema(QString path, QString key, DatabaseSchemaInfo schema,
                              std::vector<Migration> migrations, std::optional<DatabaseCallback> callback) {
    SqliteOpenOptions options;
    options.version = schema.version;
    options.onConfigure = [callback](DatabaseExecutor& db) -> Task<> {
        co_await db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        if (callback && callback->onConfigure) {
            co_await callback->onConfigure(db);
        }
    };
    // The statements are copied here, so createStatements must not be null even when the file
    // already exists.
    options.onCreate = [statements = *schema.createStatements](DatabaseExecutor& db, int) -> Task<> {
        for (const QString& statement : statements) {
            co_await db.execute(statement);
        }
    };
    options.onUpgrade = [migrations = std::move(migrations)](DatabaseExecutor& db, int fileVersion,
                                                             int schemaVersion) -> Task<> {
        co_await runMigrations(db, fileVersion, schemaVersion, migrations);
    };
    options.onDowngrade = [name = schema.databaseName](DatabaseExecutor&, int fileVersion,
                                                       int schemaVersion) -> Task<> {
        throw DatabaseVersionException(name, fileVersion, schemaVersion);
        // Never reached, but it makes the lambda a coroutine, so the exception is delivered
        // through the returned task.
        co_return;
    };
    options.onOpen = [callback](DatabaseExecutor& db) -> Task<> {
        if (callback && callback->onOpen) {
            co_await callback->onOpen(db);
        }
    };
    co_return co_await EncryptedDatabaseFactory::openDatabase(std::move(path), std::move(key),
                                                              std::move(options));
}

} // namespace orvo
