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

// Splits a multipart/form-data body; nullopt when the content type names no
// boundary or the body is not well formed.
std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body);

} // namespace orvo::localservice
