#pragma once

#include "foundation/async/detached.h"
#include "foundation/state/state_holder.h"

#include <QCoro/QCoroTask>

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
    runDetached(
        [](std::unique_ptr<Holder> owned) -> QCoro::Task<> { co_await owned->close(); }(std::move(holder)),
        failure);
}

} // namespace orvo
