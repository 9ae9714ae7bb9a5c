/*
 * Turns schema upgrade steps into logged coroutines and runs them against a database whose version
 * is behind the program's. runMigrations picks and sorts the steps, then awaits their migrate
 * functions one after another. A step made from script names goes through applyMigrationSequence,
 * applyMigration and getMigrationQueries to MigrationAssets, which cuts the file up with
 * splitMigrationScript; a step written in code calls its own action. A failure is logged and
 * passed on, so it stops the steps that follow.
 */
#include "database/migrations/migration.h"

#include "database/migrations/migration_assets.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvo {
namespace {

QString migrationQuoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Runs one step with its three log lines.
Task<> runLogged(QString databaseName, int startVersion, int endVersion, std::function<Task<>()> action) {
    AppLog::info(
        QStringLiteral("%1 migration v.%2 -> v.%3").arg(databaseName).arg(startVersion).arg(endVersion));
    // The exception is kept and rethrown after logging, so the caller still sees the failure and
    // the success line below is skipped.
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::fatal(QStringLiteral("%1 v.%2 -> v.%3 migration failed.")
                          .arg(databaseName)
                          .arg(startVersion)
                          .arg(endVersion),
                      failure);
        std::rethrow_exception(failure);
    }
    AppLog::info(QStringLiteral("%1 migrated to v.%2").arg(databaseName).arg(endVersion));
}

} // namespace

Migration migrateDatabaseSequence(int startVersion, int endVersion, QString databaseName,
                                  QStringList scriptNames) {
    // The versions and names are copied into the step, which outlives this call. The inner action
    // borrows them by reference, which holds because runLogged is awaited before this coroutine
    // ends.
    return Migration{startVersion, endVersion, [=](DatabaseExecutor& db) -> Task<> {
                         co_await runLogged(databaseName, startVersion, endVersion, [&]() -> Task<> {
                             co_await applyMigrationSequence(db, endVersion, scriptNames, startVersion);
                         });
                     }};
}

Migration
migrateDatabase(int startVersion, int endVersion,
                std::function<Task<>(DatabaseExecutor& db, int startVersion, int endVersion)> action) {
    return Migration{startVersion, endVersion, [=](DatabaseExecutor& db) -> Task<> {
                         co_await runLogged(
                             QStringLiteral("AppDatabase"), startVersion, endVersion,
                             [&]() -> Task<> { co_await action(db, startVersion, endVersion); });
                     }};
}

Task<> runMigrations(DatabaseExecutor& db, int fileVersion, int schemaVersion,
                     const std::vector<Migration>& migrations) {
    // With a file at version 5 and steps 4 -> 5, 5 -> 6 and 6 -> 7, the last two are kept. The
    // pointers refer into the caller's vector, which must stay alive and unchanged until the run
    // ends.
    std::vector<const Migration*> steps;
    for (const Migration& migration : migrations) {
        if (migration.startVersion >= fileVersion) {
            steps.push_back(&migration);
        }
    }
    std::stable_sort(steps.begin(), steps.end(), [](const Migration* a, const Migration* b) {
        return a->startVersion < b->startVersion;
    });
    // Checked before the first step runs, so a list that stops short of the schema version changes
    // nothing in the database.
    if (steps.empty() || steps.back()->endVersion != schemaVersion) {
        throw StateError(QStringLiteral("There is no migration supplied to update the database to the "
                                        "current version. Aborting the migration."));
    }
    for (const Migration* step : steps) {
        co_await step->migrate(db);
    }
}

Task<> applyMigrationSequence(DatabaseExecutor& db, int endVersion, QStringList scriptNames,
                              int startVersion) {
    for (const QString& name : scriptNames) {
        co_await applyMigration(db, endVersion, name, startVersion);
    }
}

Task<> applyMigration(DatabaseExecutor& db, int endVersion, QString scriptName, int startVersion) {
    AppLog::info(QStringLiteral("Applying migration ") + migrationQuoted(scriptName) +
                 QStringLiteral(" ..."));
    // Loaded before the transaction begins, so a missing asset throws before any statement of this
    // script has run.
    const QStringList queries = getMigrationQueries(endVersion, scriptName, startVersion);
    AppLog::info(QStringLiteral("Loaded migration contains [%1 queries]").arg(queries.size()));
    AppLog::info(QStringLiteral("Execute queries using transaction:"));
    co_await db.transaction([&queries](DatabaseExecutor& txn) -> Task<> {
        for (const QString& query : queries) {
            AppLog::info(QStringLiteral("Execute query ") + migrationQuoted(query));
            co_await txn.execute(query);
        }
    });
    AppLog::info(QStringLiteral("Transaction complete"));
    AppLog::info(QStringLiteral("Migration ") + migrationQuoted(scriptName) +
                 QStringLiteral(" applied successfully!"));
}

// Start 3, end 4 and the name "x" give "assets/migrations/migrate3to4_x.sql". The end version is
// the first argument and the start version the last; both are int, so swapping them still
// compiles.
QStringList getMigrationQueries(int endVersion, const QString& scriptName, int startVersion) {
    const QString asset = QStringLiteral("assets/migrations/migrate%1to%2_%3.sql")
                              .arg(startVersion)
                              .arg(endVersion)
                              .arg(scriptName);
    AppLog::info(QStringLiteral("Load migration file ") + migrationQuoted(asset));
    return MigrationAssets::statements(asset);
}

QStringList splitMigrationScript(const QString& script) {
    static const QRegularExpression lineComment(QStringLiteral("^--.+$"),
                                                QRegularExpression::MultilineOption);
    static const QRegularExpression blockComment(QStringLiteral("/\\*(.*?)\\*/"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    QString text = script;
    text.remove(lineComment);
    text.remove(blockComment);
    QStringList statements;
    // The split ignores quoting, so a script may use ";" only to end a statement. "A; B;" gives
    // "A" and "B"; the empty piece after the last ";" is dropped.
    for (const QString& piece : text.split(QLatin1Char(';'))) {
        QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            statements << trimmed;
        }
    }
    return statements;
}

} // namespace orvo
