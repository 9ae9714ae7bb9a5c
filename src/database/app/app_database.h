#pragma once

#include "database/app/app_daos.h"
#include "database/migrations/migration.h"
#include "database/opening/database_callback.h"
#include "database/opening/generated_database.h"
#include "foundation/async/task.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The device-wide database (schema version 11). Its change listener exists like
// every generated database's, but no data-access object announces on it, and it
// offers no live queries.
class AppDatabase : public GeneratedDatabase {
public:
    static constexpr int kSchemaVersion = 11;

    static Task<std::shared_ptr<SqliteDatabase>> open(QString path, QString key,
                                                      std::vector<Migration> migrations,
                                                      std::optional<DatabaseCallback> callback);

    // Each made over the connection on first use and kept for the object's life.
    AppUsersDao& usersDao();
    AppSessionsDao& sessionsDao();
    AppConfigsDao& configsDao();
    AppSoundPreferencesDao& soundPreferencesDao();
    AppUsedPinsDao& usedPinsDao();

private:
    std::unique_ptr<AppUsersDao> m_usersDao;
    std::unique_ptr<AppSessionsDao> m_sessionsDao;
    std::unique_ptr<AppSoundPreferencesDao> m_soundPreferencesDao;
    std::unique_ptr<AppConfigsDao> m_configsDao;
    std::unique_ptr<AppUsedPinsDao> m_usedPinsDao;
};

class AppDatabaseBuilder {
public:
    AppDatabaseBuilder(QString fileName, QString key)
        : m_fileName(std::move(fileName))
        , m_key(std::move(key)) {}

    AppDatabaseBuilder& addMigrations(std::vector<Migration> migrations);
    AppDatabaseBuilder& addCallback(DatabaseCallback callback);
    Task<std::shared_ptr<AppDatabase>> build();

private:
    QString m_fileName;
    QString m_key;
    std::vector<Migration> m_migrations;
    std::optional<DatabaseCallback> m_callback;
};

} // namespace orvo
