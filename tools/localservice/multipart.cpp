/*
 * Turns a form upload held in memory into a list of parts, each with its own copy of its bytes.
 * parseMultipart reads the boundary with parameter, walks from delimiter to delimiter and passes
 * file names through checkedFileName. One malformed part or unusable file name discards the whole
 * result.
 */
#include "multipart.h"

#include <QRegularExpression>

namespace orvo::localservice {
namespace {

std::optional<QByteArray> parameter(const QByteArray& header, const char* name) {
    // The name must follow the start or a semicolon, so a search for name does not match inside
    // filename=. Group 1 holds a quoted value and group 2 a bare one; a null group 1 means the
    // value was bare.
    const QRegularExpression pattern(
        QStringLiteral("(?:^|;)\\s*%1=(?:\"((?:[^\"\\\\]|\\\\.)*)\"|([^;\\s]*))").arg(QLatin1String(name)),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(QString::fromUtf8(header));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString value = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
    value.replace(QStringLiteral("\\\""), QStringLiteral("\""))
        .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return value.toUtf8();
}

} // namespace

std::optional<QString> checkedFileName(const QString& fileName) {
    // The last segment under either separator, so no name reaches a folder above.
    const qsizetype slash =
        qMax(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    // Without a separator slash is -1 and the whole name is kept; "a/b\c.txt" gives "c.txt".
    const QString base = fileName.mid(slash + 1).trimmed();
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..") || base.size() > 255) {
        return std::nullopt;
    }
    for (const QChar c : base) {
        // The replacement character stands for bytes that QString::fromUtf8 could not decode.
        if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter) {
            return std::nullopt;
        }
    }
    return base;
}

std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body) {
    if (!contentType.toLower().startsWith("multipart/form-data")) {
        return std::nullopt;
    }
    const auto boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty()) {
        return std::nullopt;
    }
    const QByteArray delimiter = "--" + *boundary;
    QList<FormPart> parts;
    qsizetype at = body.indexOf(delimiter);
    if (at < 0) {
        return std::nullopt;
    }
    while (true) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--") {
            return parts; // closing delimiter
        }
        if (body.mid(at, 2) != "\r\n") {
            return std::nullopt;
        }
        at += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", at);
        const qsizetype next = body.indexOf("\r\n" + delimiter, at);
        // A header end beyond the next delimiter belongs to a later part, so this one has no blank
        // line after its headers.
        if (headersEnd < 0 || next < 0 || headersEnd > next) {
            return std::nullopt;
        }
        FormPart part;
        for (const QByteArray& line : body.mid(at, headersEnd - at).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon < 0) {
                continue;
            }
            const QByteArray name = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.name = QString::fromUtf8(parameter(value, "name").value_or(QByteArray()));
                if (const auto fileName = parameter(value, "filename")) {
                    part.fileName = checkedFileName(QString::fromUtf8(*fileName));
                    if (!part.fileName) {
                        return std::nullopt; // a file part without a usable name
                    }
                }
            } else if (name == "content-type") {
                part.contentType = QString::fromUtf8(value);
            }
        }
        // With boundary X and "--X\r\nA: b\r\n\r\nhi\r\n--X--", the headers run from 5 to 9 and
        // next is 15, so the body is 15 - 9 - 4 = 2 bytes from 13.
        part.body = body.mid(headersEnd + 4, next - headersEnd - 4);
        parts.append(part);
        at = next + 2;
    }
}

} // namespace orvo::localservice
