/*
 * Opens, migrates, re-creates, closes, exports and deletes the app database and the databases of
 * users. The open ones live in one static ServiceState, filled by ensureInitialized for the app
 * and by startOpeningUserDatabase for a user. The latter runs openUserDatabase, which calls
 * initializeUserDatabase, while overlapping opens and closes wait on inFlightOpen. C++ does not
 * allow co_await in a catch block, so where more must be awaited after a failure, it is saved in
 * an exception_ptr and handled after the block.
 */
#include "database/service/database_service.h"

#include "database/service/app_database_key.h"

#include "database/database_exceptions.h"
#include "database/migrations/database_migrations.h"
#include "database/opening/encrypted_database_factory.h"
#include "database/secrets/database_secret.h"
#include "database/sqlite/key_derivation.h"
#include "domain/device/device_info_service.h"
#include "domain/exceptions/typed_exceptions.h"
#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/async/event_loop.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace orvo {
namespace {

// The one shared state of the service. It has no lock, and other calls can change it whenever a
// method is suspended, so a check made before a co_await may no longer hold after it.
struct ServiceState {
    std::shared_ptr<AppDatabase> appDatabase;
    std::shared_ptr<UserDatabase> userDatabase;
    // Set and cleared together with userDatabase.
    std::optional<std::int64_t> userDatabaseOrvoId;
    std::shared_ptr<ExtendedQueryAdapter> userQueryAdapter;
    // Present while an open runs. Copies share one completion, so a waiter can keep its own after
    // this one is reset.
    std::optional<Completion<>> inFlightOpen;
    // Whose database the open in flight opens, and whether a close came during it.
    std::optional<std::int64_t> inFlightUserId;
    // Set by closeUserDatabase and acted on by startOpeningUserDatabase once the file is open.
    bool closeRequestedDuringOpen = false;
    DatabaseStatus userDbStatus = DatabaseStatus::closed;
    std::function<QString()> appBuild;
};

ServiceState& databaseServiceState() {
    static ServiceState instance;
    return instance;
}

// A database file travels with its journal companions.
const char* const kCompanionSuffixes[] = {"-wal", "-shm"};

// A file that does not exist counts as removed; only a failed deletion throws.
void removeFile(const QString& path) {
    QFile file(path);
    if (file.exists() && !file.remove()) {
        throw std::runtime_error(
            QStringLiteral("Unable to delete %1: %2").arg(path, file.errorString()).toStdString());
    }
}

// The companions go too, since SQLite would otherwise find an old -wal beside a new file of the
// same name.
void removeDatabaseFiles(const QString& path) {
    removeFile(path);
    for (const char* suffix : kCompanionSuffixes) {
        removeFile(path + QLatin1String(suffix));
    }
}

void copyFile(const QString& from, const QString& to) {
    // QFile::copy refuses to overwrite, so an earlier target has to go first.
    removeFile(to);
    QFile source(from);
    if (!source.copy(to)) {
        throw std::runtime_error(
            QStringLiteral("Unable to copy %1 to %2: %3").arg(from, to, source.errorString()).toStdString());
    }
}

// Copies the database file and its companions (those that exist) under a new name.
void copyDatabaseFiles(const QString& from, const QString& to) {
    copyFile(from, to);
    // In WAL mode, committed changes may still be only in the -wal file, so a copy of the main
    // file alone could lack them.
    for (const char* suffix : kCompanionSuffixes) {
        const QString companion = from + QLatin1String(suffix);
        // Removed even when the source has no such companion, so the companion of an earlier copy
        // is not paired with this one.
        removeFile(to + QLatin1String(suffix));
        if (QFile::exists(companion)) {
            copyFile(companion, to + QLatin1String(suffix));
        }
    }
}

QString databaseServiceQuoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The build number of the device identity unless a provider was set.
QString appBuild() {
    if (databaseServiceState().appBuild) {
        return databaseServiceState().appBuild();
    }
    if (DeviceInfoService::isInitialised()) {
        return DeviceInfoService::deviceInfo().appBuild;
    }
    throw StateError(QStringLiteral("DatabaseService has no application build number"));
}

// A missing callback and an empty answer both count as no: data is given up only on an explicit
// yes.
Task<bool> confirmed(const DatabaseService::ConfirmAction& confirm) {
    if (!confirm) {
        co_return false;
    }
    std::optional<bool> answer = co_await confirm();
    co_return answer.value_or(false);
}

} // namespace

QString toString(DatabaseStatus status) {
    switch (status) {
    case DatabaseStatus::closed:
        return QStringLiteral("DatabaseStatus.closed");
    case DatabaseStatus::openedTemporary:
        return QStringLiteral("DatabaseStatus.openedTemporary");
    case DatabaseStatus::openedPermanently:
        return QStringLiteral("DatabaseStatus.openedPermanently");
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn when a
    // new status is not handled above.
    return {};
}

// --- app database -------------------------------------------------------------

Task<> DatabaseService::ensureInitialized(bool isFirstLaunch, ConfirmAction onConfirmDatabaseResetOnError,
                                          bool resetOnError) {
    ServiceState& s = databaseServiceState();
    // A second call after a successful open does nothing.
    if (s.appDatabase) {
        co_return;
    }
    const QString path = EncryptedDatabaseFactory::getDatabasePath(QString::fromLatin1(kAppDatabaseFileName));
    AppLog::info(QStringLiteral("Opening app database at ") + path);

    const QString folder = AppEnv::supportDir();
    if (!QFileInfo(folder).isDir()) {
        AppLog::warn(QStringLiteral("Databases directory is missing, creating it."));
        if (!QDir().mkpath(folder)) {
            auto error =
                std::make_exception_ptr(StateError(QStringLiteral("Unable to create the folder ") + folder));
            AppLog::fatal(QStringLiteral("Databases directory does not exists and can not be created!"),
                          error);
            AppLog::fatal(QStringLiteral("Database directory is missing and can not be created!"));
            // Start-up must fail visibly instead of going on without an app database.
            throw DatabaseServiceException(error);
        }
    }

    // On a later launch a missing secret throws instead of being replaced, because a newly made
    // one could not open the existing file. With resetOnError the file may be re-created anyway,
    // so making a secret is allowed.
    const bool allowCreate = resetOnError ? true : isFirstLaunch;
    std::exception_ptr failure;
    try {
        const QString key = co_await DatabaseSecret::getAppDbSecret(allowCreate);
        s.appDatabase = co_await openAppDatabase(key);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    AppLog::error(QStringLiteral("Failed to open app database at ") + path +
                      QStringLiteral(", the database file might be encrypted with a wrong secret"),
                  failure);
    // The secure storage did not answer (locked, unreachable, refused): nothing is known about
    // the file, and a reset would throw away a database whose key may be there.
    if (exceptionIs<SecureStorageError>(failure)) {
        AppLog::error(QStringLiteral("The app database's secret could not be read, the database is kept"));
        std::rethrow_exception(failure);
    }
    // With resetOnError nobody is asked; otherwise anything but a yes ends here with the first
    // failure wrapped, and the file stays as it is.
    if (!resetOnError) {
        const bool yes = co_await confirmed(onConfirmDatabaseResetOnError);
        if (!yes) {
            throw DatabaseServiceException(failure);
        }
    }

    AppLog::warn(QStringLiteral("Trying to re-create App database, since failed to open it"));
    try {
        if (QFile::exists(path)) {
            AppLog::warn(QStringLiteral("App database file exists, deleting it..."));
            removeDatabaseFiles(path);
            AppLog::warn(QStringLiteral("App database file deleted"));
        } else {
            AppLog::error(QStringLiteral("Unable to remove App database. File does not exist"));
            removeDatabaseFiles(path); // companions a crash may have left
        }
    } catch (...) {
        AppLog::fatal(QStringLiteral("Unable to remove App database file, "), std::current_exception());
        // The caller learns only that the removal failed; the cause goes to the log line above.
        throw DatabaseServiceException(std::make_exception_ptr(RemoveDatabaseFileException()));
    }

    AppLog::info(QStringLiteral("Trying to open a new app database"));
    try {
        // Creation is allowed here whatever the launch, as the old file is gone. A secret that is
        // already stored is used again.
        const QString key = co_await DatabaseSecret::getAppDbSecret(true);
        s.appDatabase = co_await openAppDatabase(key);
    } catch (...) {
        failure = std::current_exception();
        AppLog::fatal(QStringLiteral("Failed to open app a new database at ") + path, failure);
        throw DatabaseServiceException(failure);
    }
}

void startAppDatabaseKeyDerivation() {
    const QString path =
        EncryptedDatabaseFactory::getDatabasePath(QString::fromLatin1(DatabaseService::kAppDatabaseFileName));
    if (!QFileInfo::exists(path)) {
        // The first launch creates the file, with a salt of its own; the page key it derives
        // for it is kept, so the second start derives nothing either.
        keepNewDatabaseKey(path, [store = DatabaseSecret::storage()](const QByteArray& rawKey) {
            postToMainLoop([store, value = QString::fromLatin1(rawKey)] {
                runDetached(store->write(QString::fromLatin1(DatabaseSecret::kAppDbPageKeyKey), value),
                            QStringLiteral("Keeping the app database's page key failed"));
            });
        });
        return;
    }
    // Both reads are asked for here, ahead of any other use of the store, whose own thread
    // runs them while the interface thread's start (fonts, theme, window) goes on before its
    // event loop; the derivation then starts on a thread of its own in the loop's first turns.
    std::shared_ptr<SecureStorage> store = DatabaseSecret::storage();
    Task<std::optional<QString>> secret = store->read(QString::fromLatin1(DatabaseSecret::kAppDbSecretKey));
    Task<std::optional<QString>> kept = store->read(QString::fromLatin1(DatabaseSecret::kAppDbPageKeyKey));
    // The lambda captures nothing and takes everything as parameters. Parameters are copied or
    // moved into the coroutine's frame, while captures would live in the temporary lambda object,
    // which is gone by the time the coroutine resumes.
    runDetached(
        [](std::shared_ptr<SecureStorage> store, QString path, Task<std::optional<QString>> secretRead,
           Task<std::optional<QString>> keptRead) -> Task<> {
            std::optional<QString> secret;
            try {
                secret = co_await std::move(secretRead);
            } catch (...) {
                // The start's own steps report an unavailable store.
            }
            // The page key a start before derived from it, if the store still has it.
            QByteArray keptKey;
            try {
                const std::optional<QString> value = co_await std::move(keptRead);
                // Without a kept value the key stays empty, as it does when the read fails.
                keptKey = value.value_or(QString()).toLatin1();
            } catch (...) {
                // Derived again, then.
            }
            // Without a secret there is nothing to derive from; ensureInitialized deals with its
            // absence.
            if (!secret || secret->isEmpty()) {
                co_return;
            }
            prederiveDatabaseKey(path, *secret, keptKey, [store](const QByteArray& rawKey) {
                // On the deriving thread: the store is written from the interface thread.
                postToMainLoop([store, value = QString::fromLatin1(rawKey)] {
                    // The next start derives it again when this fails.
                    runDetached(store->write(QString::fromLatin1(DatabaseSecret::kAppDbPageKeyKey), value),
                                QStringLiteral("Keeping the app database's page key failed"));
                });
            });
        }(store, path, std::move(secret), std::move(kept)),
        QStringLiteral("Deriving the app database's key failed"));
}

// Builds the connection with the app's migrations and the shared callback. Failures go to
// ensureInitialized, which decides whether to re-create the file, so nothing is caught here.
Task<std::shared_ptr<AppDatabase>> DatabaseService::openAppDatabase(QString key) {
    AppLog::info(QStringLiteral("Opening App Database..."));
    auto database = co_await AppDatabaseBuilder(QString::fromLatin1(kAppDatabaseFileName), key)
                        .addMigrations(DatabaseMigrations::appDatabaseMigrations())
                        .addCallback(databaseCallback())
                        .build();
    AppLog::info(QStringLiteral("App Database opened successfully"));
    co_return database;
}

Task<> DatabaseService::closeAppDatabase() {
    ServiceState& s = databaseServiceState();
    if (!s.appDatabase) {
        AppLog::warn(QStringLiteral("App database instance is already closed."));
        co_return;
    }
    AppLog::info(QStringLiteral("Closing app database"));
    // Taken out of the state before the wait, so appDatabase() throws during the close instead of
    // handing out a database that is going away.
    auto database = std::exchange(s.appDatabase, nullptr);
    co_await database->close();
    AppLog::info(QStringLiteral("Closed app database"));
}

// --- user database ------------------------------------------------------------

Task<> DatabaseService::startOpeningUserDatabase(std::int64_t userId, ConfirmAction confirm) {
    ServiceState& s = databaseServiceState();
    AppLog::info(QStringLiteral("Start opening user database for %1").arg(userId));
    // An open for another user finishes first; this one then closes it and opens its
    // own, so the current database is never another user's.
    while (s.inFlightOpen && s.inFlightUserId != userId) {
        AppLog::info(
            QStringLiteral("Opening another user's database, waiting before opening for %1").arg(userId));
        // A copy, because the running open resets the shared field before it completes.
        Completion<> other = *s.inFlightOpen;
        try {
            co_await other;
        } catch (...) {
            // That open's failure belongs to its own caller.
        }
    }
    // Having the database is not enough: it is set before the open has finished, and the status
    // becomes openedPermanently only after the check for a close request.
    if (s.userDatabase && s.userDatabaseOrvoId == userId &&
        s.userDbStatus == DatabaseStatus::openedPermanently) {
        AppLog::info(
            QStringLiteral("Ignore opening user database for %1 since it is already opened.").arg(userId));
        co_return;
    }
    // Only an open for the same user can be in flight here. This caller shares its result, failure
    // included, and its own confirm callback is not used.
    if (s.inFlightOpen) {
        AppLog::info(QStringLiteral("Opening db future in progress, waiting to complete..."));
        Completion<> pending = *s.inFlightOpen;
        co_await pending;
        co_return;
    }
    // The open is in flight from here on, closing the previous database included.
    Completion<> done;
    // There is no co_await between the checks above and this line, so two callers on the same
    // thread cannot both start an open.
    s.inFlightOpen = done;
    s.inFlightUserId = userId;
    s.closeRequestedDuringOpen = false;
    std::exception_ptr failure;
    try {
        if (s.userDatabase) {
            // Calls closeCurrentUserDatabase directly: closeUserDatabase would see the open in
            // flight, which is this one, and wait for it without end.
            co_await closeCurrentUserDatabase();
        }
        co_await openUserDatabase(userId, std::move(confirm));
        if (s.closeRequestedDuringOpen) {
            // A sign-out came while opening: it wins.
            AppLog::info(QStringLiteral("User database was closed while opening, closing it"));
            co_await closeCurrentUserDatabase();
            // Caught just below like any other failure, so this caller and those waiting for the
            // open all get it.
            throw UserDatabaseClosedException();
        }
        s.userDbStatus = DatabaseStatus::openedPermanently;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the completion is signalled, so that a waiter that resumes finds no open in
    // flight and can start its own. If the field were still set, the loop above would wait again
    // on an open that has already ended.
    s.inFlightOpen.reset();
    s.inFlightUserId.reset();
    s.closeRequestedDuringOpen = false;
    if (failure) {
        // Waiters get the failure through the completion, this caller through the rethrow.
        done.completeError(failure);
        std::rethrow_exception(failure);
    }
    done.complete();
}

// Tries the existing file first. If that fails and the confirm callback says yes, moves the file
// to a backup name and opens a new, empty database. Runs only inside startOpeningUserDatabase,
// which keeps a second open from starting meanwhile.
Task<> DatabaseService::openUserDatabase(std::int64_t userId, ConfirmAction confirm) {
    const QString path = getUserDatabasePath(userId);
    AppLog::info(QStringLiteral("Opening user database for %1 at %2").arg(userId).arg(path));
    std::exception_ptr failure;
    try {
        const QString key = co_await DatabaseSecret::getUserDbSecret(userId);
        co_await initializeUserDatabase(userId, key);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    AppLog::error(QStringLiteral("Failed to open user database at ") + path, failure);
    // Tested before asking, so nobody is offered a reset just because the secret could not be
    // read.
    if (exceptionIs<SecureStorageError>(failure)) {
        AppLog::error(QStringLiteral("The user database's secret could not be read, the database is kept"));
        std::rethrow_exception(failure);
    }
    const bool yes = co_await confirmed(confirm);
    if (!yes) {
        std::rethrow_exception(failure);
    }

    try {
        if (QFile::exists(path)) {
            // appBuild may throw; at this point the original file has not been touched.
            const QString backupName = getDatabaseNameForBackUp(userId, appBuild());
            AppLog::info(QStringLiteral("Backing up user database to ") + backupName);
            // Copied completely before anything is removed: if a copy fails, the exception leaves
            // the original in place.
            copyDatabaseFiles(path, QFileInfo(path).dir().filePath(backupName));
            removeDatabaseFiles(path);
            AppLog::info(QStringLiteral("User database backed up to ") + backupName);
        } else {
            // Not an error for the caller: with no file to keep, the open below simply creates
            // one.
            AppLog::error(QStringLiteral("Unable to back up User database, file doesnt exist"));
        }
    } catch (...) {
        AppLog::fatal(QStringLiteral("Unable to back up User database file, "), std::current_exception());
        throw;
    }

    AppLog::info(QStringLiteral("Trying to open a new User database"));
    try {
        // Reads the stored entry again, so the new file normally gets the same secret as the first
        // attempt.
        const QString key = co_await DatabaseSecret::getUserDbSecret(userId);
        co_await initializeUserDatabase(userId, key);
    } catch (...) {
        AppLog::fatal(QStringLiteral("Failed to open user database at ") + path, std::current_exception());
        throw;
    }
}

// Opens and migrates the file, then publishes it in the service state. Nothing is published before
// the build succeeds, so a failed open leaves no adapter or user id behind. The status is left to
// startOpeningUserDatabase.
Task<> DatabaseService::initializeUserDatabase(std::int64_t userId, QString key) {
    ServiceState& s = databaseServiceState();
    const QString fileName = getUserDatabaseFileName(userId);
    AppLog::info(QStringLiteral("Opening User database for %1 file %2").arg(userId).arg(fileName));
    auto database = co_await UserDatabaseBuilder(fileName, key)
                        .addMigrations(DatabaseMigrations::userDatabaseMigrations())
                        .addCallback(databaseCallback())
                        .build();
    AppLog::info(QStringLiteral("User database for %1 opened successfully").arg(userId));
    // The adapter works on the connection and change listener of this database, so it has to be
    // replaced with each open and dropped with each close.
    s.userQueryAdapter =
        std::make_shared<ExtendedQueryAdapter>(database->database(), database->changeListener());
    AppLog::info(QStringLiteral("User database query adapter initialized."));
    s.userDatabaseOrvoId = userId;
    if (!s.userDatabase) {
        s.userDatabase = database;
    }
    AppLog::info(QStringLiteral("User database for %1 initialized!").arg(userId));
}

Task<> DatabaseService::closeUserDatabase() {
    ServiceState& s = databaseServiceState();
    if (s.inFlightOpen) {
        // Closed once the open completes; its caller gets the closed-database failure.
        AppLog::info(QStringLiteral("Closing user database once its opening completes"));
        // The connection is not open yet, so the close is only noted; startOpeningUserDatabase
        // carries it out and clears the flag.
        s.closeRequestedDuringOpen = true;
        Completion<> pending = *s.inFlightOpen;
        try {
            co_await pending;
        } catch (...) {
            // The open's failure belongs to its caller.
        }
        co_return;
    }
    co_await closeCurrentUserDatabase();
}

Task<> DatabaseService::closeCurrentUserDatabase() {
    ServiceState& s = databaseServiceState();
    if (!s.userDatabase) {
        AppLog::warn(QStringLiteral("User database instance is already closed."));
        co_return;
    }
    AppLog::info(QStringLiteral("Closing user database"));
    // The adapter, the database, the id and the status are all cleared before the close is
    // awaited. Code that runs during that wait then gets the closed-database exceptions, not a
    // connection that is shutting down. Callers that already hold a shared pointer keep the object
    // alive, but its connection is closed.
    s.userQueryAdapter.reset();
    auto database = std::exchange(s.userDatabase, nullptr);
    s.userDatabaseOrvoId.reset();
    s.userDbStatus = DatabaseStatus::closed;
    co_await database->close();
    AppLog::info(QStringLiteral("Closed user database"));
}

// Deletes the user's database, its companions and its backups. Any failure is logged and reported
// as false, and files removed before it stay removed, so the call can be repeated.
Task<bool> DatabaseService::deleteUserDatabase(std::int64_t userId) {
    ServiceState& s = databaseServiceState();
    try {
        // Closed first, because some platforms do not delete a file that is open. Another user's
        // open database is left alone.
        if (s.userDatabase && s.userDatabaseOrvoId == userId) {
            AppLog::info(QStringLiteral("User (%1) database is opened. Closing...").arg(userId));
            co_await closeUserDatabase();
        }
        AppLog::info(QStringLiteral("Removing database for OrvoID: %1").arg(userId));
        const QString path = getUserDatabasePath(userId);
        const bool exists = QFile::exists(path);
        AppLog::info(QStringLiteral("Database file ") + databaseServiceQuoted(path) +
                     QStringLiteral(" exists? ") +
                     (exists ? QStringLiteral("true") : QStringLiteral("false")));
        // Called even when the main file is missing, as companions may have been left behind.
        removeDatabaseFiles(path);
        if (exists) {
            AppLog::info(QStringLiteral("Database file ") + databaseServiceQuoted(path) +
                         QStringLiteral(" deleted."));
        }
        // The hyphen keeps the match to this user: for user 42 the pattern "42-*" finds
        // "42-310.db" and "42-310.db-wal", but not "421.db" or "421-310.db".
        const QString prefix = QString::number(userId) + QLatin1Char('-');
        const QFileInfoList backups =
            QDir(QFileInfo(path).path())
                .entryInfoList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden);
        if (backups.isEmpty()) {
            co_return true;
        }
        AppLog::info(
            QStringLiteral("Found %1 backup files for %2. Deleting...").arg(backups.size()).arg(userId));
        for (const QFileInfo& entry : backups) {
            // Directories that happen to match the pattern are left in place.
            if (entry.isFile()) {
                removeFile(entry.filePath());
            }
        }
        AppLog::info(QStringLiteral("Successfully deleted %1 user data from device").arg(userId));
        co_return true;
    } catch (...) {
        AppLog::fatal(QStringLiteral("Error while deleting user database. %1").arg(userId),
                      std::current_exception());
    }
    co_return false;
}

QString DatabaseService::getUserDatabaseFileName(std::int64_t userId) {
    return QString::number(userId) + QStringLiteral(".db");
}

QString DatabaseService::getUserDatabasePath(std::int64_t userId) {
    return EncryptedDatabaseFactory::getDatabasePath(getUserDatabaseFileName(userId));
}

QString DatabaseService::getDatabaseNameForBackUp(std::int64_t userId, const QString& buildNumber) {
    // User 42 on build 310 gives "42-310.db". A second backup on the same build gets the same name
    // and replaces the first. deleteUserDatabase relies on the id and hyphen at the start, so
    // change both together.
    return QStringLiteral("%1-%2.db").arg(userId).arg(buildNumber);
}

// Runs an operation on a user's database without making that user the current one: the service
// state is read but not changed. Errors are logged and not passed on, so an operation whose result
// matters has to report it itself.
Task<> DatabaseService::temporaryOpenUserDatabase(std::int64_t userId,
                                                  UserDatabaseOperation databaseOperation) {
    ServiceState& s = databaseServiceState();
    if (s.userDatabase && s.userDatabaseOrvoId == userId) {
        // This copy keeps the database object alive if the service drops its own while the
        // operation is suspended.
        auto current = s.userDatabase;
        try {
            co_await databaseOperation(*current);
        } catch (...) {
            AppLog::error(
                QStringLiteral("Error while invoking the \"databaseOperation\" method with opened user "
                               "database."),
                std::current_exception());
        }
        co_return;
    }
    const QString path = getUserDatabasePath(userId);
    AppLog::info(QStringLiteral("Opening temporary user database for %1 at %2").arg(userId).arg(path));
    auto database = std::make_shared<UserDatabase>();
    try {
        // Only a user who signed in here has a database: none, no file and no key is made.
        if (!QFile::exists(path)) {
            // Caught just below, so a user without a file ends in a log entry and the caller sees
            // no exception.
            throw StateError(QStringLiteral("There is no database file for user %1").arg(userId));
        }
        const QString key = co_await DatabaseSecret::getUserDbSecret(userId, false);
        auto connection = co_await UserDatabase::open(path, key, {}, std::nullopt);
        database->setDatabase(std::move(connection));
        co_await databaseOperation(*database);
    } catch (...) {
        AppLog::error(QStringLiteral("Error while invoking the \"databaseOperation\" method."),
                      std::current_exception());
    }
    AppLog::info(QStringLiteral("Closing temporary user database for %1 at %2").arg(userId).arg(path));
    // Outside the try block, so it runs after a success as well as after a failure.
    co_await database->close();
}

Task<> DatabaseService::exportDatabase(std::shared_ptr<DatabaseExecutor> connection, QString path) {
    AppLog::info(QStringLiteral("Exporting database to ") + path);
    // The empty key makes the attached file a plain database; the path is bound.
    co_await connection->execute(QStringLiteral("ATTACH DATABASE ?1 AS openDB KEY ''"), {path});
    AppLog::debug(QStringLiteral("DB ATTACHED"));
    std::exception_ptr failure;
    try {
        // sqlcipher_export does not copy user_version. Without setting it below, the exported file
        // would have version 0 and look like a new database to code that migrates by version.
        const int version = co_await connection->userVersion();
        co_await connection->execute(QStringLiteral("SELECT sqlcipher_export('openDB')"));
        co_await connection->execute(QStringLiteral("PRAGMA openDB.user_version = %1;").arg(version));
        AppLog::debug(QStringLiteral("DB EXPORTED"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Detached after a failed export too: the name openDB would otherwise stay taken on this
    // connection and the next ATTACH would fail.
    co_await connection->execute(QStringLiteral("DETACH DATABASE openDB"));
    AppLog::debug(QStringLiteral("DB DETACHED"));
    if (failure) {
        std::rethrow_exception(failure);
    }
    AppLog::info(QStringLiteral("Database exported"));
}

// For work that may be dropped: it is skipped when no user database is open, and its errors are
// logged, not thrown. The caller cannot tell these cases from a success.
Task<> DatabaseService::userDbSafeOperation(std::function<Task<>()> operation) {
    ServiceState& s = databaseServiceState();
    if (!s.userDatabase) {
        AppLog::info(QStringLiteral(
            "Database is closed and the session user is not available. Skip running operation."));
        co_return;
    }
    // Read before the operation, which may outlast the current user, so that the log names the
    // user it started with.
    const std::int64_t userId = s.userDatabaseOrvoId.value_or(0);
    try {
        co_await operation();
    } catch (...) {
        AppLog::error(QStringLiteral("Error precessing db operation for user %1").arg(userId),
                      std::current_exception());
    }
}

// --- getters ------------------------------------------------------------------

std::shared_ptr<AppDatabase> DatabaseService::appDatabase() {
    // Throws instead of returning null, so callers need no check of their own.
    if (!databaseServiceState().appDatabase) {
        throw AppDatabaseClosedException();
    }
    return databaseServiceState().appDatabase;
}

std::shared_ptr<UserDatabase> DatabaseService::userDatabase() {
    if (!databaseServiceState().userDatabase) {
        throw UserDatabaseClosedException();
    }
    return databaseServiceState().userDatabase;
}

std::shared_ptr<ExtendedQueryAdapter> DatabaseService::userQueryAdapter() {
    // Set and cleared together with the user database, so it has to be fetched again after a
    // change of user.
    if (!databaseServiceState().userQueryAdapter) {
        throw QueryAdapterUnavailableError();
    }
    return databaseServiceState().userQueryAdapter;
}

std::optional<std::int64_t> DatabaseService::userDatabaseOrvoId() {
    return databaseServiceState().userDatabaseOrvoId;
}

DatabaseStatus DatabaseService::userDbStatus() {
    return databaseServiceState().userDbStatus;
}

// The hooks given to both database builders. Foreign keys are switched off in onConfigure and on
// in onOpen, so whatever runs between the two can rebuild or drop tables without setting off
// foreign key actions.
DatabaseCallback DatabaseService::databaseCallback() {
    DatabaseCallback callback;
    callback.onConfigure = [](DatabaseExecutor& db) -> Task<> {
        std::exception_ptr failure;
        try {
            SqlRows rows = co_await db.rawQuery(QStringLiteral("PRAGMA journal_mode=WAL"));
            if (rows.empty() ||
                rows.front().value(QStringLiteral("journal_mode")) != SqlValue(QStringLiteral("wal"))) {
                AppLog::error(QStringLiteral("Could not set journal_mode to WAL for database: ") + db.path());
            }
            co_await db.execute(QStringLiteral("PRAGMA foreign_keys=OFF"));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            AppLog::error(QStringLiteral("Exception thrown while configuring database: ") + db.path(),
                          failure);
            std::rethrow_exception(failure);
        }
    };
    callback.onOpen = [](DatabaseExecutor& db) -> Task<> {
        AppLog::info(QStringLiteral("Database opened: ") + db.path());
        // The setting belongs to the connection and is not stored in the file, so it is needed at
        // every open.
        co_await db.execute(QStringLiteral("PRAGMA foreign_keys=ON"));
    };
    return callback;
}

void DatabaseService::setAppBuildProvider(std::function<QString()> provider) {
    databaseServiceState().appBuild = std::move(provider);
}

void DatabaseService::resetForTesting() {
    ServiceState& s = databaseServiceState();
    auto appBuild = s.appBuild;
    // Drops the databases and any open in flight without awaiting a close; only the build provider
    // is carried over.
    s = ServiceState{};
    s.appBuild = std::move(appBuild);
}

} // namespace orvo
