/*
 * Holds a form's fields and already read files, and turns them into a Qt multipart body on demand.
 * Building only reads the stored values, so the same form can be built again for another send.
 * Field parts come first, then file parts, each in the order added.
 */
#include "api/http/form_data.h"

#include "foundation/errors/argument_error.h"

#include <QFile>
#include <QHttpMultiPart>

namespace orvo {
namespace {

// Quotes a form name or file name for Content-Disposition.
QByteArray quoted(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    // Backslashes go first, or those added before quotes would be doubled: a"b becomes a\"b. A raw
    // line break would end the header line early.
    utf8.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + utf8 + '"';
}

} // namespace

FormFile FormFile::fromPath(const QString& field, const QString& path, const QString& contentType) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ArgumentError(QStringLiteral("Cannot read the file ") + path + QStringLiteral(": ") +
                            file.errorString());
    }
    const QString fileName = path.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    return FormFile{field, fileName, contentType, file.readAll()};
}

QHttpMultiPart* FormData::build(QObject* parent) const {
    // With a null parent the caller must keep the body alive until the request is done with it.
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType, parent);
    for (const auto& [name, value] : m_fields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=" + quoted(name));
        part.setBody(value.toUtf8());
        multiPart->append(part);
    }
    for (const auto& file : m_files) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition",
                          "form-data; name=" + quoted(file.field) + "; filename=" + quoted(file.fileName));
        part.setRawHeader("Content-Type", file.contentType.toUtf8());
        part.setBody(file.content);
        multiPart->append(part);
    }
    return multiPart;
}

} // namespace orvo
