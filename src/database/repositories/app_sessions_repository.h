#pragma once

#include "database/app/app_session_entity.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <optional>

namespace orvo {

// One row per online sign-in and token renewal; a user's newest row is the user's
// current session. Only the newest row of a user keeps its tokens: storing a session
// empties the tokens of the user's older rows. Every operation throws
// AppDatabaseClosedException while the app database is closed.
class AppSessionsRepository {
public:
    static Task<std::optional<AppSessionEntity>> findLastSessionByOrvoId(std::int64_t userOrvoId);
    // The newest session of any user: that of the last user who signed in.
    static Task<std::optional<AppSessionEntity>> getLastAppSession();
    // Inserts or replaces; an entity without id makes a new row. Returns it with its row id.
    static Task<AppSessionEntity> upsertAppSession(AppSessionEntity entity);
    static Task<> updateAppSession(AppSessionEntity entity);
    static Task<> deleteAppSessionsByOrvoId(std::int64_t userOrvoId);
};

} // namespace orvo
