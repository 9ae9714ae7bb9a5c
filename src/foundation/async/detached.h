#pragma once

#include "foundation/async/task.h"

#include <QString>

#include <source_location>
#include <type_traits>
#include <utility>

namespace orvo {

// Starts work whose result nobody awaits. A failure is logged at error level
// with `failureMessage` and the error, never lost and never fatal.
void runDetached(Task<> task, QString failureMessage,
                 std::source_location caller = std::source_location::current());

// The same for a task whose result nobody reads.
template <typename T>
requires(!std::is_void_v<T>) void runDetached(Task<T> task, QString failureMessage,
                                              std::source_location caller = std::source_location::current()) {
    runDetached([](Task<T> running) -> Task<> { co_await std::move(running); }(std::move(task)),
                std::move(failureMessage), caller);
}

} // namespace orvo
