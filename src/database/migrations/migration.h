#pragma once

#include "database/sqlite/database_executor.h"
#include "foundation/async/task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace orvo {

// One step of a schema upgrade, from `startVersion` to `endVersion`.
struct Migration {
    int startVersion = 0;
    int endVersion = 0;
    std::function<Task<>(DatabaseExecutor& db)> migrate;
};

// A step that runs the named scripts (assets) in order; `databaseName` names the
// database in its log lines.
Migration migrateDatabaseSequence(int startVersion, int endVersion, QString databaseName,
                                  QStringList scriptNames);

// A step written in code; its log lines name "AppDatabase".
Migration
migrateDatabase(int startVersion, int endVersion,
                std::function<Task<>(DatabaseExecutor& db, int startVersion, int endVersion)> action);

// The upgrade action of a generated database: runs the steps whose start version is
// at least `fileVersion`, in ascending start order. Fails when none is left or the
// last does not end at `schemaVersion`. Steps are not checked for contiguity.
Task<> runMigrations(DatabaseExecutor& db, int fileVersion, int schemaVersion,
                     const std::vector<Migration>& migrations);

Task<> applyMigrationSequence(DatabaseExecutor& db, int endVersion, QStringList scriptNames,
                              int startVersion);
// Runs one script's statements in one transaction (which joins an enclosing one).
Task<> applyMigration(DatabaseExecutor& db, int endVersion, QString scriptName, int startVersion);
// The statements of "assets/migrations/migrate<start>to<end>_<name>.sql".
QStringList getMigrationQueries(int endVersion, const QString& scriptName, int startVersion);

// Splits a script into statements: drops line comments ("--" and at least one more
// character, at a line start) and block comments, splits at ";", trims, drops empties.
QStringList splitMigrationScript(const QString& script);

} // namespace orvo
