#pragma once

#include "foundation/async/task.h"

#include <QString>

#include <source_location>

namespace orvo {

// Starts work whose result nobody awaits. A failure is logged at error level
// with `failureMessage` and the error, never lost and never fatal.
void runDetached(Task<> task, QString failureMessage,
                 std::source_location caller = std::source_location::current());

} // namespace orvo
