#include "foundation/debounce/debounce_cubit_mixin.h"

#include "foundation/errors/argument_error.h"

#include <atomic>

namespace orvo {

DebounceKey DebounceKey::unique() {
    static std::atomic<quint64> next{1};
    return DebounceKey("unique:" + std::to_string(next++));
}

DebounceCubitMixin::~DebounceCubitMixin() {
    m_timers.clear();
    // Taken out first: a waiter resumes in a later turn, but nothing here may
    // be touched once the host is gone.
    std::map<DebounceKey, Window> windows;
    windows.swap(m_windows);
    const auto cancelled =
        std::make_exception_ptr(CancelledError(QStringLiteral("the debounced operation's owner was closed")));
    for (auto& [key, window] : windows) {
        for (Slot* slot : {&window.pending, &window.running}) {
            if (*slot) {
                slot->fail(cancelled);
            }
        }
    }
}

void DebounceCubitMixin::debounce(const DebounceKey& key, std::function<void()> call,
                                  std::chrono::milliseconds timeout) {
    m_timers[key] = std::make_unique<DebounceTimer>(timeout, [this, key, call = std::move(call)] {
        // The entry goes first, so the call may debounce again.
        auto self = std::move(m_timers[key]);
        m_timers.erase(key);
        call();
        (void)self;
    });
}

void DebounceCubitMixin::emitDebounce(std::function<void()> emitBuiltState,
                                      std::chrono::milliseconds timeout) {
    debounce(DebounceKey::unique(), std::move(emitBuiltState), timeout);
}

} // namespace orvo
