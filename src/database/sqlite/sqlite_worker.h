#pragma once

#include "foundation/async/event_loop.h"

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

namespace orvo {

// The one thread that owns a connection: runs jobs one after another, in the order
// they were posted. The destructor runs what is still queued, then joins.
class SqliteWorker {
public:
    SqliteWorker();
    ~SqliteWorker();
    SqliteWorker(const SqliteWorker&) = delete;
    SqliteWorker& operator=(const SqliteWorker&) = delete;

    void post(std::function<void()> job);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

// Awaitable that runs `work` on the worker and resumes the awaiting coroutine on the
// interface thread (a later turn of its event loop) with the result or the error.
template <typename Work> class WorkerCall {
    using Result = std::invoke_result_t<Work&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

public:
    WorkerCall(SqliteWorker& worker, Work work)
        : m_worker(worker)
        , m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_worker.post([this, waiter] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    m_work();
                    m_value.emplace();
                } else {
                    m_value.emplace(m_work());
                }
            } catch (...) {
                m_error = std::current_exception();
            }
            postToMainLoop([waiter] { waiter.resume(); });
        });
    }
    Result await_resume() {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*m_value);
        }
    }

private:
    SqliteWorker& m_worker;
    Work m_work;
    std::optional<Stored> m_value;
    std::exception_ptr m_error;
};

template <typename Work> WorkerCall<Work> onWorker(SqliteWorker& worker, Work work) {
    return WorkerCall<Work>(worker, std::move(work));
}

} // namespace orvo
