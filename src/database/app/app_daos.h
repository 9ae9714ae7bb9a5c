#pragma once

#include "database/app/app_config_entity.h"
#include "database/app/app_session_entity.h"
#include "database/app/app_user_entity.h"
#include "database/app/sound_preferences_entity.h"
#include "database/app/used_pin_entity.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access objects of the app database: fixed SQL per method, no change
// listener (nothing the app database writes is announced).

class AppConfigsDao {
public:
    explicit AppConfigsDao(std::shared_ptr<DatabaseExecutor> database);

    Task<std::optional<AppConfigEntity>> findByUserOrvoId(std::int64_t userOrvoId) const;
    // INSERT OR REPLACE; the row id.
    Task<std::int64_t> upsert(AppConfigEntity entity) const;
    Task<> deleteByUserOrvoId(std::int64_t userOrvoId) const;

    static ColumnValues toRow(const AppConfigEntity& entity);
    static AppConfigEntity fromRow(const SqlRow& row);

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<AppConfigEntity> m_insertion;
};

class AppUsedPinsDao {
public:
    explicit AppUsedPinsDao(std::shared_ptr<DatabaseExecutor> database);

    Task<std::vector<UsedPinEntity>> findAll() const;
    Task<> upsert(UsedPinEntity entity) const;
    Task<> deleteItem(QString pincode) const;

    static ColumnValues toRow(const UsedPinEntity& entity);
    static UsedPinEntity fromRow(const SqlRow& row);

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<UsedPinEntity> m_insertion;
};

class AppUsersDao {
public:
    explicit AppUsersDao(std::shared_ptr<DatabaseExecutor> database);

    Task<std::optional<AppUserEntity>> findByOrvoId(std::int64_t orvoId) const;
    // Latest sign-in first.
    Task<std::vector<AppUserEntity>> findAll() const;
    // INSERT OR REPLACE; the row id.
    Task<std::int64_t> upsert(AppUserEntity entity) const;
    // UPDATE OR REPLACE of the row with the entity's orvo_id; the number of changed rows.
    Task<std::int64_t> update(AppUserEntity entity) const;
    Task<> deleteByUserOrvoId(std::int64_t orvoId) const;

    static ColumnValues toRow(const AppUserEntity& entity);
    static AppUserEntity fromRow(const SqlRow& row);

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<AppUserEntity> m_insertion;
    UpdateAdapter<AppUserEntity> m_update;
};

class AppSessionsDao {
public:
    explicit AppSessionsDao(std::shared_ptr<DatabaseExecutor> database);

    Task<std::optional<AppSessionEntity>> findLastSessionByOrvoId(std::int64_t userOrvoId) const;
    Task<std::optional<AppSessionEntity>> findLastAppSession() const;
    // INSERT OR REPLACE (an absent id makes a new row); the row id.
    Task<std::int64_t> upsert(AppSessionEntity entity) const;
    // UPDATE OR ABORT of the row with the entity's id.
    Task<> update(AppSessionEntity entity) const;
    Task<> deleteByOrvoId(std::int64_t userOrvoId) const;
    // Empties the tokens of every session row of the user but the newest: only the
    // current session's tokens are kept.
    Task<> blankTokensOfOlderSessions(std::int64_t userOrvoId) const;

    static ColumnValues toRow(const AppSessionEntity& entity);
    static AppSessionEntity fromRow(const SqlRow& row);

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<AppSessionEntity> m_insertion;
    UpdateAdapter<AppSessionEntity> m_update;
};

class AppSoundPreferencesDao {
public:
    explicit AppSoundPreferencesDao(std::shared_ptr<DatabaseExecutor> database);

    Task<std::optional<SoundPreferencesEntity>> findByOrvoId(std::int64_t orvoId) const;
    // INSERT OR REPLACE; the row id.
    Task<std::int64_t> upsert(SoundPreferencesEntity entity) const;
    Task<> deleteByUserOrvoId(std::int64_t orvoId) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<SoundPreferencesEntity> m_insertion;
};

} // namespace orvo
