#pragma once

#include "database/entities/call_entity.h"
#include "foundation/async/task.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace orvo {

// The call history of the signed-in user's database and the dial pad's last used
// callback numbers (in the secure key-value store). The history operations throw
// UserDatabaseClosedException while no user database is open.
class CallsRepository {
public:
    static constexpr int kMaxUsedNumbers = 4;

    static Task<std::vector<CallEntity>> findAllCalls();
    static Task<> upsertCalls(std::vector<CallEntity> calls);
    // Puts the number first unless it is already kept; at most four, newest first.
    static Task<> setUsedNumber(QString number);
    // None when nothing is stored.
    static Task<std::optional<QStringList>> getUsedNumbers();
};

} // namespace orvo
