#include "database/sqlite/sqlite_worker.h"

#include "database/sqlite/database_executor.h"

namespace orvo {

std::shared_ptr<DatabaseExecutor> AmbientTransaction::capture() {
    const std::shared_ptr<DatabaseExecutor>& transaction = current();
    return transaction && transaction->isInTransaction() ? transaction : nullptr;
}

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

void SqliteWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return; // stopping, and nothing left to run
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace orvo
