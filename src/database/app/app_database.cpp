/*
 * Opens the app database and hands out its data-access objects. The builder collects migrations
 * and a callback, then build resolves the path, opens the connection and gives it to a new
 * AppDatabase. The accessors pass that connection to each object they make, so it has to be set
 * before the first accessor call.
 */
#include "database/app/app_database.h"

#include "database/opening/encrypted_database_factory.h"
#include "database/schema/app_database_schema.h"

namespace orvo {

Task<std::shared_ptr<SqliteDatabase>> AppDatabase::open(QString path, QString key,
                                                        std::vector<Migration> migrations,
                                                        std::optional<DatabaseCallback> callback) {
    co_return co_await openSchema(std::move(path), std::move(key),
                                  DatabaseSchemaInfo{QStringLiteral("AppDatabase"), kSchemaVersion,
                                                     &AppDatabaseSchema::createStatements()},
                                  std::move(migrations), std::move(callback));
}

// The object keeps the connection it was made with; setting another one later does not reach it.
AppUsersDao& AppDatabase::usersDao() {
    if (!m_usersDao) {
        m_usersDao = std::make_unique<AppUsersDao>(m_database);
    }
    return *m_usersDao;
}

AppSessionsDao& AppDatabase::sessionsDao() {
    if (!m_sessionsDao) {
        m_sessionsDao = std::make_unique<AppSessionsDao>(m_database);
    }
    return *m_sessionsDao;
}

AppSoundPreferencesDao& AppDatabase::soundPreferencesDao() {
    if (!m_soundPreferencesDao) {
        m_soundPreferencesDao = std::make_unique<AppSoundPreferencesDao>(m_database);
    }
    return *m_soundPreferencesDao;
}

AppConfigsDao& AppDatabase::configsDao() {
    if (!m_configsDao) {
        m_configsDao = std::make_unique<AppConfigsDao>(m_database);
    }
    return *m_configsDao;
}

AppUsedPinsDao& AppDatabase::usedPinsDao() {
    if (!m_usedPinsDao) {
        m_usedPinsDao = std::make_unique<AppUsedPinsDao>(m_database);
    }
    return *m_usedPinsDao;
}

// Repeated calls add to the list in call order.
AppDatabaseBuilder& AppDatabaseBuilder::addMigrations(std::vector<Migration> migrations) {
    for (Migration& migration : migrations) {
        m_migrations.push_back(std::move(migration));
    }
    return *this;
}

// A second call replaces the earlier callback.
AppDatabaseBuilder& AppDatabaseBuilder::addCallback(DatabaseCallback callback) {
    m_callback = std::move(callback);
    return *this;
}

Task<std::shared_ptr<AppDatabase>> AppDatabaseBuilder::build() {
    const QString path = EncryptedDatabaseFactory::getDatabasePath(m_fileName);
    auto database = std::make_shared<AppDatabase>();
    // The migrations and callback are copied, not moved, so the builder keeps them. If opening
    // throws, the caller receives no database object.
    auto connection = co_await AppDatabase::open(path, m_key, m_migrations, m_callback);
    database->setDatabase(std::move(connection));
    co_return database;
}

} // namespace orvo
