#pragma once

#include "database/sqlite/database_executor.h"
#include "foundation/async/task.h"

#include <functional>

namespace orvo {

// The actions a generated database runs on configure (after its own settings) and
// on open (after create or upgrade work).
struct DatabaseCallback {
    std::function<Task<>(DatabaseExecutor& db)> onConfigure;
    std::function<Task<>(DatabaseExecutor& db)> onOpen;
};

} // namespace orvo
