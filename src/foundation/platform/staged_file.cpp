#include "foundation/platform/staged_file.h"

#include <QFile>

#include <cstdio>

namespace orvo {

StagedFile::StagedFile(const QString& destination, bool durable)
    : m_destination(destination) {
    if (durable) {
        m_save.emplace(destination);
    } else {
        m_temporary.emplace(destination + QStringLiteral(".XXXXXX"));
    }
}

QFileDevice& StagedFile::device() {
    return m_save ? static_cast<QFileDevice&>(*m_save) : *m_temporary;
}

const QFileDevice& StagedFile::device() const {
    return m_save ? static_cast<const QFileDevice&>(*m_save) : *m_temporary;
}

bool StagedFile::open() {
    return m_save ? m_save->open(QIODevice::WriteOnly) : m_temporary->open();
}

bool StagedFile::write(const char* data, qint64 size) {
    if (device().write(data, size) == size) {
        m_written += size;
        return true;
    }
    // Kept: closing the file would forget the failure, and the move must not follow it.
    if (!m_failed) {
        m_failed = true;
        m_error = device().errorString();
    }
    return false;
}

QString StagedFile::errorString() const {
    return m_failed ? m_error : device().errorString();
}

bool StagedFile::commit() {
    if (m_save) {
        return m_save->commit();
    }
    if (m_failed) {
        return false;
    }
    // Closing writes out what is buffered; a failure there shows in the error.
    m_temporary->close();
    if (m_temporary->error() != QFileDevice::NoError) {
        m_failed = true;
        m_error = m_temporary->errorString();
        return false;
    }
    // rename(2) replaces the destination in one step; QFile::rename would not overwrite.
    if (std::rename(QFile::encodeName(m_temporary->fileName()).constData(),
                    QFile::encodeName(m_destination).constData()) != 0) {
        m_failed = true;
        m_error = QStringLiteral("Cannot move the file into place");
        return false;
    }
    m_temporary->setAutoRemove(false);
    return true;
}

void StagedFile::cancel() {
    if (m_save) {
        m_save->cancelWriting();
    } else {
        // An uncommitted temporary is removed with it; closed now so nothing more lands.
        m_temporary->close();
        m_temporary->remove();
    }
}

} // namespace orvo
