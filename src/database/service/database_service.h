#pragma once

#include "database/app/app_database.h"
#include "database/dao/query_adapter.h"
#include "database/opening/database_callback.h"
#include "database/user/user_database.h"
#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

enum class DatabaseStatus { closed, openedTemporary, openedPermanently };

// "DatabaseStatus.closed" and so on.
QString toString(DatabaseStatus status);

// The process-wide owner of the two encrypted databases: the app database, opened
// once at start-up, and the signed-in user's database. All operations run on the
// interface thread; the SQL runs on each connection's worker.
class DatabaseService {
public:
    // Asks the user whether to reset a database that failed to open: yes, no, or no
    // answer (which counts as no).
    using ConfirmAction = std::function<Task<std::optional<bool>>()>;
    using UserDatabaseOperation = std::function<Task<>(UserDatabase& database)>;

    static constexpr const char* kAppDatabaseFileName = "app_data.db";

    // Opens the app database once. When it fails to open, it is re-created only with
    // consent (`resetOnError`, or a yes from the confirmation); otherwise, and when
    // the databases folder cannot be created, throws DatabaseServiceException.
    static Task<> ensureInitialized(bool isFirstLaunch = false,
                                    ConfirmAction onConfirmDatabaseResetOnError = {},
                                    bool resetOnError = false);
    static Task<> closeAppDatabase();

    // Opens the database of a user who signs in; concurrent calls for the user share
    // the open in flight. A call for another user waits for that open, then closes it
    // and opens its own. A file that fails to open is backed up and re-created only on
    // a yes.
    static Task<> startOpeningUserDatabase(std::int64_t userId, ConfirmAction confirm);
    // During an open, the close wins: the open completes, is closed again, and its
    // callers get UserDatabaseClosedException; this returns once it is closed.
    static Task<> closeUserDatabase();
    // Deletes the user's database and its backups; false when anything failed.
    static Task<bool> deleteUserDatabase(std::int64_t userId);

    static QString getUserDatabaseFileName(std::int64_t userId);
    static QString getUserDatabasePath(std::int64_t userId);
    static QString getDatabaseNameForBackUp(std::int64_t userId, const QString& buildNumber);

    // Runs the operation on that user's database (the current one, or one opened for
    // the call only). Failures are logged, never passed on; a user without a database
    // file gets nothing created (no file, no key).
    static Task<> temporaryOpenUserDatabase(std::int64_t userId, UserDatabaseOperation databaseOperation);
    // Writes a decrypted copy of the connection's database to `path`.
    static Task<> exportDatabase(std::shared_ptr<DatabaseExecutor> connection, QString path);
    // Runs background work only while a user database is open; never fails.
    static Task<> userDbSafeOperation(std::function<Task<>()> operation);

    // Throw AppDatabaseClosedException / UserDatabaseClosedException when closed.
    static std::shared_ptr<AppDatabase> appDatabase();
    static std::shared_ptr<UserDatabase> userDatabase();
    // Throws QueryAdapterUnavailableError when no user database is open.
    static std::shared_ptr<ExtendedQueryAdapter> userQueryAdapter();
    static std::optional<std::int64_t> userDatabaseOrvoId();
    static DatabaseStatus userDbStatus();

    // The open callback both databases share: WAL journal, foreign keys off while
    // configuring, creating or upgrading, on once open.
    static DatabaseCallback databaseCallback();

    // The application's build number, for backup names. Without a provider it is the
    // device identity's (DeviceInfoService, once initialised).
    static void setAppBuildProvider(std::function<QString()> provider);

    // Forgets every database without closing (tests only; close first).
    static void resetForTesting();

private:
    static Task<std::shared_ptr<AppDatabase>> openAppDatabase(QString key);
    static Task<> openUserDatabase(std::int64_t userId, ConfirmAction confirm);
    static Task<> initializeUserDatabase(std::int64_t userId, QString key);
    static Task<> closeCurrentUserDatabase();
};

} // namespace orvo
