#pragma once

#include <QFileDevice>
#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>

#include <optional>

namespace orvo {

// A file written under another name in its folder and moved over its destination once
// complete, so the destination is never seen torn and a failure leaves it as it was.
// A durable one is flushed to the disk before the move; one that is not may lose its
// content in a power loss (never in a crash of the client), for copies that can be made
// again from where they came from.
class StagedFile {
public:
    StagedFile(const QString& destination, bool durable);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool open();
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    QString errorString() const;
    // The bytes written so far.
    qint64 written() const { return m_written; }
    // Moves the written file over the destination; false when writing or moving failed.
    bool commit();
    // Drops what was written; the destination stays as it was.
    void cancel();

private:
    QFileDevice& device();
    const QFileDevice& device() const;

    std::optional<QSaveFile> m_save;
    std::optional<QTemporaryFile> m_temporary;
    QString m_destination;
    bool m_failed = false;
    qint64 m_written = 0;
    QString m_error;
};

} // namespace orvo
