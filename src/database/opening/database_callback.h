#pragma once

#include "database/sqlite/database_executor.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace orvo {

// The actions a generated database runs on configure (after its own settings) and
// on open (after create or upgrade work).
struct DatabaseCallback {
    std::function<QCoro::Task<>(DatabaseExecutor& db)> onConfigure;
    std::function<QCoro::Task<>(DatabaseExecutor& db)> onOpen;
};

} // namespace orvo
