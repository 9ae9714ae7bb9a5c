#pragma once

#include "foundation/async/event_loop.h"

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvo {

class DatabaseExecutor;

// The transaction whose body the interface thread is running now, if any. Set while
// a body starts and restored whenever a coroutine resumes from a database await, so
// that a statement a body issues on its connection (through a repository, say) joins
// the transaction instead of waiting behind it.
class AmbientTransaction {
public:
    static const std::shared_ptr<DatabaseExecutor>& current() { return slot(); }
    // The current one while it is still running (an ended one is not carried on).
    static std::shared_ptr<DatabaseExecutor> capture();

    class Scope {
    public:
        explicit Scope(std::shared_ptr<DatabaseExecutor> transaction)
            : m_previous(std::exchange(slot(), std::move(transaction))) {}
        ~Scope() { slot() = std::move(m_previous); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<DatabaseExecutor> m_previous;
    };

private:
    static std::shared_ptr<DatabaseExecutor>& slot() {
        thread_local std::shared_ptr<DatabaseExecutor> transaction;
        return transaction;
    }
};

// The one thread that owns a connection: runs jobs one after another, in the order
// they were posted. A job posted with a delay runs among the others once it is due.
// The destructor runs what is still queued, drops the delayed jobs not yet due (the
// close queued before it has done what they would), then joins: no job of this
// worker runs after it.
class SqliteWorker {
public:
    SqliteWorker();
    ~SqliteWorker();
    SqliteWorker(const SqliteWorker&) = delete;
    SqliteWorker& operator=(const SqliteWorker&) = delete;

    void post(std::function<void()> job);
    void postAfter(std::chrono::milliseconds delay, std::function<void()> job);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_later;
    bool m_stopping = false;
    std::thread m_thread;
};

// Awaitable that runs `work` on the worker and resumes the awaiting coroutine on the
// interface thread (a later turn of its event loop) with the result or the error,
// in the ambient transaction that was current when the call was made.
template <typename Work> class WorkerCall {
    using Result = std::invoke_result_t<Work&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

public:
    WorkerCall(SqliteWorker& worker, Work work)
        : m_worker(worker)
        , m_work(std::move(work))
        , m_context(AmbientTransaction::capture()) {}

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
            postToMainLoop([waiter, context = m_context] {
                AmbientTransaction::Scope scope(context);
                waiter.resume();
            });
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
    std::shared_ptr<DatabaseExecutor> m_context;
};

template <typename Work> WorkerCall<Work> onWorker(SqliteWorker& worker, Work work) {
    return WorkerCall<Work>(worker, std::move(work));
}

} // namespace orvo
