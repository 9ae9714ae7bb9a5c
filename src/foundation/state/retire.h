#pragma once

#include "foundation/async/detached.h"
#include "foundation/async/task.h"
#include "foundation/log/app_log.h"
#include "foundation/state/state_holder.h"

#include <array>
#include <memory>
#include <type_traits>

namespace orvo {

// The holders handed to `retire` whose close has not ended yet: whoever must see them gone
// (a test after its screen's route ended, say) waits for none to be left.
int holdersRetiring();

namespace detail {
// Counts one retire from its start to its end.
class RetiringMark {
public:
    RetiringMark();
    ~RetiringMark();
    RetiringMark(const RetiringMark&) = delete;
    RetiringMark& operator=(const RetiringMark&) = delete;
};
} // namespace detail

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
        [](std::unique_ptr<Holder> owned) -> Task<> {
            const detail::RetiringMark mark;
            co_await owned->close();
        }(std::move(holder)),
        failure);
}

// Closes holders that depend on one another (a composer over its room, say) one after the
// other in the order given, so an earlier one's close may still read a later one, then
// frees them in that order; a failing close is logged and the next one still runs. For an
// owner that waits for the closes (tracks the task); `retire` below runs it detached.
template <typename... Holders>
requires(sizeof...(Holders) > 1) Task<> closeInOrder(std::unique_ptr<Holders>... owned) {
    static_assert((std::is_base_of_v<StateHolderBase, Holders> && ...), "closeInOrder takes state holders");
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
}

// Ends holders that depend on one another: closeInOrder, detached. Returns at once.
template <typename... Holders>
requires(sizeof...(Holders) > 1) void retire(std::unique_ptr<Holders>... holders) {
    runDetached(
        [](Task<> closing) -> Task<> {
            const detail::RetiringMark mark;
            co_await std::move(closing);
        }(closeInOrder(std::move(holders)...)),
        QStringLiteral("Closing dependent holders failed"));
}

} // namespace orvo
