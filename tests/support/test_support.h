#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace orvo::test {

// Runs the event loop until `done` holds or `timeout` passes; true when it held. The
// default is generous because a loaded machine (a 2-core CI, parallel ctest) can stall a
// process for seconds; a wait that is expected to fail always names its own short time-out.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Runs queued event-loop work (deferred deliveries) until nothing is left.
void drainEvents();

// A scratch support folder for one test, set as the application support folder
// for its lifetime.
class ScratchSupportDir {
public:
    ScratchSupportDir();
    ~ScratchSupportDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

// Reads a whole file as UTF-8 (empty when missing).
QString readText(const QString& path);

} // namespace orvo::test

#include "foundation/log/app_log_level.h"

#include <QStringList>

namespace orvo::test {

// Collects the log records written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const QStringList& records() const { return m_records; }
    // Records at `level` whose text contains `text`.
    int count(const QString& text, AppLogLevel level) const;
    bool contains(const QString& text) const;
    void clear() {
        m_records.clear();
        m_levels.clear();
    }

private:
    QStringList m_records;
    QList<AppLogLevel> m_levels;
};

} // namespace orvo::test

#include <exception>
#include <optional>
#include <type_traits>

namespace orvo::test {

namespace detail {
// A task's failure, carried as a value (a task cannot return an exception_ptr).
struct Failure {
    std::exception_ptr error;
};
template <typename T> QCoro::Task<Failure> captureInto(QCoro::Task<T> task, std::optional<T>& out) {
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}
inline QCoro::Task<Failure> captureVoid(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}
} // namespace detail

// Like QCoro::waitFor, but a task that fails rethrows here instead of leaving
// the nested event loop running forever.
template <typename T> T await(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        if (auto error = QCoro::waitFor(detail::captureVoid(std::move(task))).error) {
            std::rethrow_exception(error);
        }
    } else {
        std::optional<T> out;
        if (auto error = QCoro::waitFor(detail::captureInto<T>(std::move(task), out)).error) {
            std::rethrow_exception(error);
        }
        return std::move(*out);
    }
}

} // namespace orvo::test
