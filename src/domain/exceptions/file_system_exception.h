/*
 * Carries a file failure's message and path separately, so a handler can read either one, and
 * joins them into a single line of text, with the path in single quotes, for printing.
 */
#pragma once

#include "foundation/errors/exception.h"

#include <QString>

namespace orvo {

// A file could not be read or written.
class FileSystemException : public Exception {
public:
    FileSystemException(QString message, QString path)
        : m_message(std::move(message))
        , m_path(std::move(path)) {}
    const QString& message() const { return m_message; }
    const QString& path() const { return m_path; }
    QString toString() const override {
        return QStringLiteral("FileSystemException: ") + m_message + QStringLiteral(", path = '") + m_path +
               QStringLiteral("'");
    }

private:
    QString m_message;
    QString m_path;
};

} // namespace orvo
