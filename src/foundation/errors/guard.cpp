/*
 * Stops a handler's exceptions at this boundary, since one leaving a noexcept function would
 * terminate the process.
 */
#include "foundation/errors/guard.h"

#include "foundation/log/app_log.h"

namespace orvo {

void runGuarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        AppLog::error(QStringLiteral("ZONED ERROR"), std::current_exception());
    }
}

} // namespace orvo
