#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QHttpMultiPart;
class QObject;

namespace orvo {

// One file part of a multipart form, with its content already read.
struct FormFile {
    QString field;
    QString fileName;
    QString contentType;
    QByteArray content;

    // Reads the file at `path` now; throws ArgumentError when it cannot be read,
    // so nothing is sent for a missing file.
    static FormFile fromPath(const QString& field, const QString& path, const QString& contentType);

    bool operator==(const FormFile&) const = default;
};

// A multipart/form-data body. It is a description, not a stream, so a request
// can be sent again with the same body.
class FormData {
public:
    void addField(const QString& name, const QString& value) { m_fields.append({name, value}); }
    void addFile(FormFile file) { m_files.append(std::move(file)); }

    const QList<QPair<QString, QString>>& fields() const { return m_fields; }
    const QList<FormFile>& files() const { return m_files; }

    // A fresh multipart body for one send, owned by `parent`.
    QHttpMultiPart* build(QObject* parent) const;

    bool operator==(const FormData&) const = default;

private:
    QList<QPair<QString, QString>> m_fields;
    QList<FormFile> m_files;
};

} // namespace orvo
