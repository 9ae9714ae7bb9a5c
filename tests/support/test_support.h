#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace orvo::test {

// Runs the event loop until `done` holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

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
