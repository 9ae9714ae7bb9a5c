#pragma once

#include <functional>

namespace orvo {

// Runs an event handler (a broadcast listener, a timer action, a queued call).
// An error escaping it is logged at error level as "ZONED ERROR" instead of
// unwinding into the event loop, so uncaught errors never end the process.
void runGuarded(const std::function<void()>& handler) noexcept;

} // namespace orvo
