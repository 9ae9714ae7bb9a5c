#pragma once

#include "foundation/async/detached.h"
#include "foundation/async/task.h"
#include "foundation/log/app_log.h"
#include "foundation/state/state_holder.h"

#include <array>
#include <memory>
#include <type_traits>

namespace orvo {

// Ends a holder that its owner (a screen, say) lets go of: closes it and frees it once
// the close has waited for the holder's running coroutines, so none resumes on freed
// memory. Returns at once; a failing close is logged.
template <typename Holder> void retire(std::unique_ptr<Holder> holder) {
    static_assert(std::is_base_of_v<StateHolderBase, Holder>, "retire takes a state holder");
    if (!holder) {
        return;
    }
    const QString failure = QStringLiteral("Closing ") + holder->typeName() + QStringLiteral(" failed");
    runDetached([](std::unique_ptr<Holder> owned) -> Task<> { co_await owned->close(); }(std::move(holder)),
                failure);
}

// Ends holders that depend on one another (a composer over its room, say): closes them
// one after the other in the order given, so an earlier one's close may still read a
// later one, then frees them in that order. Returns at once; a failing close is logged
// and the next one still runs.
template <typename... Holders>
requires(sizeof...(Holders) > 1) void retire(std::unique_ptr<Holders>... holders) {
    static_assert((std::is_base_of_v<StateHolderBase, Holders> && ...), "retire takes state holders");
    runDetached(
        [](std::unique_ptr<Holders>... owned) -> Task<> {
            const std::array<StateHolderBase*, sizeof...(Holders)> inOrder{owned.get()...};
            for (StateHolderBase* holder : inOrder) {
                if (!holder) {
                    continue;
                }
                try {
                    co_await holder->close();
                } catch (...) {
                    AppLog::error(QStringLiteral("Closing ") + holder->typeName() + QStringLiteral(" failed"),
                                  std::current_exception());
                }
            }
            (owned.reset(), ...);
        }(std::move(holders)...),
        QStringLiteral("Closing dependent holders failed"));
}

} // namespace orvo
