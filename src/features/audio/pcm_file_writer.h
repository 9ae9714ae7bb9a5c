#pragma once

#include "foundation/async/task.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QFile;

namespace orvo {

// Appends a recording's PCM to its file on a thread of its own: a disk that is slow to take
// the writes (the kernel throttles a writer with many dirty pages) never holds up the
// interface thread. A failed write is reported once, on the creating thread.
class PcmFileWriter {
public:
    // Opens `path` (truncated); null when it cannot be opened. `failed` runs on `context`'s
    // thread (and not after `context` is gone), so it may destroy the writer.
    static std::shared_ptr<PcmFileWriter> open(const QString& path, QObject* context,
                                               std::function<void()> failed);
    ~PcmFileWriter();
    PcmFileWriter(const PcmFileWriter&) = delete;
    PcmFileWriter& operator=(const PcmFileWriter&) = delete;

    // Queued behind the chunks before it; nothing after a failure.
    void write(const QByteArray& chunk);
    // Every chunk written and the file closed: true unless a write failed.
    Task<bool> finish();

private:
    PcmFileWriter(std::unique_ptr<QFile> file, QObject* context, std::function<void()> failed);

    std::unique_ptr<QFile> m_file; // used on the writing thread only, once open
    QPointer<QObject> m_context;
    std::function<void()> m_failed;
    std::atomic<bool> m_broken{false};
    std::unique_ptr<QObject> m_owner;  // the creating thread's end
    std::unique_ptr<QObject> m_worker; // lives on m_thread
    QThread m_thread;
};

} // namespace orvo
