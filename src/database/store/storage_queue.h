#pragma once

#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/platform/secure_storage.h"
#include "foundation/time/clock.h"

#include <chrono>
#include <deque>
#include <functional>

namespace orvo {

// The queue's time-out: requests waited while the slot was not released.
class SecureStorageTimeout : public SecureStorageError {
public:
    SecureStorageTimeout()
        : SecureStorageError(QStringLiteral("Secure storage queue timed out")) {}
};

// One slot for calls into the secure storage: a call waits until no other is
// running, in the order of arrival. When requests have been waiting and the
// slot has not been released for `timeout`, every waiting request fails with
// SecureStorageTimeout (the running call goes on). Interface thread only.
class StorageQueue {
public:
    explicit StorageQueue(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    template <typename T> Task<T> run(std::function<Task<T>()> call) {
        co_await acquire();
        Releaser releaser{this};
        co_return co_await call();
    }

    bool isBusy() const { return m_busy; }
    int waiting() const { return static_cast<int>(m_waiters.size()); }

private:
    struct Releaser {
        explicit Releaser(StorageQueue* owner)
            : queue(owner) {}
        StorageQueue* queue;
        Releaser(const Releaser&) = delete;
        Releaser& operator=(const Releaser&) = delete;
        ~Releaser() { queue->release(); }
    };

    Task<> acquire();
    void release();
    void timedOut();

    std::chrono::milliseconds m_timeout;
    bool m_busy = false;
    std::deque<Completion<>> m_waiters;
    Timer m_timer;
};

} // namespace orvo
