/*
 * Runs jobs on one thread, fed by a queue and a time-ordered map under one mutex. Posting adds a
 * job and wakes the loop, which picks the next. Destruction sets the stop flag, then joins once
 * the queue is drained.
 */
#include "database/sqlite/sqlite_worker.h"

#include "database/sqlite/database_executor.h"

namespace orvo {

std::shared_ptr<DatabaseExecutor> AmbientTransaction::capture() {
    const std::shared_ptr<DatabaseExecutor>& transaction = current();
    return transaction && transaction->isInTransaction() ? transaction : nullptr;
}

// The thread member is declared last, so the loop starts with the mutex and queues already built.
SqliteWorker::SqliteWorker()
    : m_thread([this] { loop(); }) {}

SqliteWorker::~SqliteWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SqliteWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SqliteWorker::postAfter(std::chrono::milliseconds delay, std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_later.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
    }
    m_wake.notify_one();
}

void SqliteWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            while (!job) {
                // Queued jobs go first: a delayed job that is due still waits until the queue is
                // empty.
                if (!m_jobs.empty()) {
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                } else if (m_stopping) {
                    return; // nothing left to run; what is delayed stays undone
                } else if (m_later.empty()) {
                    m_wake.wait(lock);
                } else if (const auto due = m_later.begin()->first; std::chrono::steady_clock::now() >= due) {
                    job = std::move(m_later.begin()->second);
                    m_later.erase(m_later.begin());
                } else {
                    m_wake.wait_until(lock, due);
                }
            }
        }
        // Runs without the lock, so a job can post further jobs without deadlock.
        job();
    }
}

} // namespace orvo
