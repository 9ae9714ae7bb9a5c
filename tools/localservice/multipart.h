#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace orvo::localservice {

struct FormPart {
    QString name;
    std::optional<QString> fileName;
    QString contentType;
    QByteArray body;
};

// A sent file name reduced to its base name (no folders, no control characters, not
// "." or ".."); nullopt when nothing usable is left.
std::optional<QString> checkedFileName(const QString& fileName);

// Splits a multipart/form-data body (file names checked as above); nullopt when the content type names no
// boundary, the body is not well formed or a file name is unusable.
std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body);

} // namespace orvo::localservice
