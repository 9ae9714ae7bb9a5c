#pragma once

#include "foundation/time/clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orvo {

// A pending debounced call: a one-shot timer that runs `onFire` when it fires.
// Cancelling (or destroying) it means the call never runs.
class DebounceTimer {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{300};

    DebounceTimer(std::chrono::milliseconds timeout, std::function<void()> onFire) {
        m_timer.startSingleShot(timeout, std::move(onFire));
    }
    void cancel() { m_timer.cancel(); }
    bool isActive() const { return m_timer.isActive(); }

private:
    Timer m_timer;
};

} // namespace orvo
