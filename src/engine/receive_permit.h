#pragma once

#include "foundation/async/completion.h"

#include <deque>

namespace orvo {

// One permit, handed out first come, first served. `acquire` completes when the
// caller holds it; `release` passes it to the next waiter.
class ReceivePermit {
public:
    Completion<> acquire() {
        Completion<> granted;
        if (!m_held) {
            m_held = true;
            granted.complete();
        } else {
            m_waiters.push_back(granted);
        }
        return granted;
    }
    void release() {
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        Completion<> next = m_waiters.front();
        m_waiters.pop_front();
        next.complete();
    }
    bool isHeld() const { return m_held; }

private:
    bool m_held = false;
    std::deque<Completion<>> m_waiters;
};

// Holds the permit for a scope: released on every exit path.
class PermitHold {
public:
    explicit PermitHold(ReceivePermit* permit)
        : m_permit(permit) {}
    ~PermitHold() {
        if (m_permit) {
            m_permit->release();
        }
    }
    PermitHold(const PermitHold&) = delete;
    PermitHold& operator=(const PermitHold&) = delete;

private:
    ReceivePermit* m_permit;
};

} // namespace orvo
