/*
 * Looks up a user's clock-in mark in the user store and answers false whenever there is no usable
 * one.
 */
#include "features/security/visit_clock_in_mark.h"

#include "database/store/user_store_manager.h"
#include "foundation/log/app_log.h"

#include <exception>

namespace orvo {

Task<bool> isClockedInToVisit(qint64 orvoId) {
    // A negative id is answered without reading the store.
    if (orvoId < 0) {
        co_return false;
    }
    try {
        const std::optional<QString> mark = co_await UserStoreManager::getValue(
            UserStoreManagerKey::visitPathClockIn, UserStoreEntry{false, std::nullopt, orvoId});
        // An empty mark counts the same as a missing one.
        co_return mark && !mark->isEmpty();
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("The visit clock-in mark could not be read: ") +
                     QString::fromUtf8(error.what()));
        co_return false;
    }
}

} // namespace orvo
