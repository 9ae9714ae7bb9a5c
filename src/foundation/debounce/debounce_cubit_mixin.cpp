#include "foundation/debounce/debounce_cubit_mixin.h"

#include <atomic>

namespace orvo {

DebounceKey DebounceKey::unique() {
    static std::atomic<quint64> next{1};
    return DebounceKey("unique:" + std::to_string(next++));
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
