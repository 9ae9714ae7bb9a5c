#include "database/store/storage_queue.h"

namespace orvo {

StorageQueue::StorageQueue(std::chrono::milliseconds timeout)
    : m_timeout(timeout) {}

Task<> StorageQueue::acquire() {
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    Completion<> turn;
    m_waiters.push_back(turn);
    if (!m_timer.isActive()) {
        m_timer.startSingleShot(m_timeout, [this] { timedOut(); });
    }
    co_await turn; // the slot is handed over, or the wait timed out
}

void StorageQueue::release() {
    if (m_waiters.empty()) {
        m_busy = false;
        m_timer.cancel();
        return;
    }
    // The slot passes straight to the next request; a release restarts the clock.
    Completion<> next = m_waiters.front();
    m_waiters.pop_front();
    next.complete();
    if (m_waiters.empty()) {
        m_timer.cancel();
    } else {
        m_timer.startSingleShot(m_timeout, [this] { timedOut(); });
    }
}

void StorageQueue::timedOut() {
    auto waiters = std::exchange(m_waiters, {});
    for (auto& waiter : waiters) {
        waiter.completeError(std::make_exception_ptr(SecureStorageTimeout()));
    }
}

} // namespace orvo
