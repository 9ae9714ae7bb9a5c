#pragma once

#include "database/app/app_user_entity.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// The users who have signed in on this device. Every operation throws
// AppDatabaseClosedException while the app database is closed.
class AppUsersRepository {
public:
    static Task<std::optional<AppUserEntity>> getAppUser(std::int64_t orvoId);
    // Latest sign-in first.
    static Task<std::vector<AppUserEntity>> getAppUsers();
    static Task<AppUserEntity> upsertAppUser(AppUserEntity entity);
    // Updates the row of the entity's user; nothing happens when there is none.
    static Task<AppUserEntity> updateAppUser(AppUserEntity entity);
    static Task<> deleteAppUser(std::int64_t orvoId);
};

} // namespace orvo
