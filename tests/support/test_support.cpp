/*
 * Waits are built on running the calling thread's event loop, so queued work progresses while a
 * test waits. The two scoped classes install a process-wide override when constructed and clear it
 * when destroyed; they don't restore an earlier override, so objects of the same class should not
 * overlap.
 */
#include "support/test_support.h"

#include "foundation/env/app_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace orvo::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Checked only after done() fails, so a condition that already holds passes even with a
        // zero timeout.
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void drainEvents() {
    // Handlers may post further events, hence several passes; the fixed number ends the loop even
    // if events keep reposting themselves.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

ScratchSupportDir::ScratchSupportDir() {
    AppEnv::setSupportDirForTesting(m_dir.path());
}

ScratchSupportDir::~ScratchSupportDir() {
    AppEnv::setSupportDirForTesting({});
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace orvo::test

#include "foundation/log/app_log.h"

namespace orvo::test {

LogCapture::LogCapture() {
    AppLog::setRecordSinkForTesting([this](AppLogLevel level, const QString& record) {
        if (level >= AppLogLevel::info) {
            // Both lists grow together, because count pairs a record with its level by index.
            m_records << record;
            m_levels << level;
        }
    });
}

LogCapture::~LogCapture() {
    AppLog::setRecordSinkForTesting({});
}

int LogCapture::count(const QString& text, AppLogLevel level) const {
    int n = 0;
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        n += (m_levels[i] == level && m_records[i].contains(text)) ? 1 : 0;
    }
    return n;
}

bool LogCapture::contains(const QString& text) const {
    for (const QString& record : m_records) {
        if (record.contains(text)) {
            return true;
        }
    }
    return false;
}

} // namespace orvo::test
