#include "features/audio/pcm_file_writer.h"

#include "foundation/async/completion.h"

#include <QFile>

namespace orvo {

std::shared_ptr<PcmFileWriter> PcmFileWriter::open(const QString& path, QObject* context,
                                                   std::function<void()> failed) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return nullptr;
    }
    return std::shared_ptr<PcmFileWriter>(new PcmFileWriter(std::move(file), context, std::move(failed)));
}

PcmFileWriter::PcmFileWriter(std::unique_ptr<QFile> file, QObject* context, std::function<void()> failed)
    : m_file(std::move(file))
    , m_context(context)
    , m_failed(std::move(failed))
    , m_owner(std::make_unique<QObject>())
    , m_worker(std::make_unique<QObject>()) {
    m_thread.setObjectName(QStringLiteral("PcmFileWriter"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

PcmFileWriter::~PcmFileWriter() {
    // What is still queued is dropped with the worker: whoever destroys a writer without
    // finishing it discards the recording.
    m_thread.quit();
    m_thread.wait();
    m_worker.reset();
}

void PcmFileWriter::write(const QByteArray& chunk) {
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this, chunk] {
            if (m_broken || m_file->write(chunk) == chunk.size()) {
                return;
            }
            m_broken = true;
            // Back on the creating thread, then handed to the context's own turn: the
            // callback may destroy this writer, never from inside its own objects' events.
            QMetaObject::invokeMethod(
                m_owner.get(),
                [this] {
                    if (m_context && m_failed) {
                        QMetaObject::invokeMethod(m_context.data(), m_failed, Qt::QueuedConnection);
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

Task<bool> PcmFileWriter::finish() {
    Completion<bool> done;
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this, done]() mutable {
            const bool written = !m_broken && m_file->flush();
            m_file->close();
            QMetaObject::invokeMethod(
                m_owner.get(), [done, written]() mutable { done.complete(written); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    co_return co_await done;
}

} // namespace orvo
