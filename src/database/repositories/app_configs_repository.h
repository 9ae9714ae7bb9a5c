#pragma once

#include "database/app/app_config_entity.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <optional>

namespace orvo {

// The stored app configuration of each user who signed in on this device. Every
// operation throws AppDatabaseClosedException while the app database is closed.
class AppConfigsRepository {
public:
    static Task<std::optional<AppConfigEntity>> getAppConfig(std::int64_t userOrvoId);
    // Inserts or replaces; the user's one row (unique by user) then has the returned id.
    static Task<AppConfigEntity> upsertAppConfig(AppConfigEntity entity);
    static Task<> deleteAppConfig(std::int64_t userOrvoId);
};

} // namespace orvo
