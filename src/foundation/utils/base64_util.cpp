/*
 * Converts between bytes and base64 text. decode first takes out the line breaks that encode puts
 * in, then reports malformed input as a FormatException. decodeThumbnail runs on top of it and
 * turns that exception into a log entry and an absent value, so a broken picture does not stop its
 * caller.
 */
#include "foundation/utils/base64_util.h"

#include "foundation/log/app_log.h"
#include "foundation/utils/format_exception.h"
#include "foundation/utils/regexp_utils.h"

namespace orvo {
namespace {

constexpr qsizetype kLineLength = 64;

} // namespace

QString Base64Util::encode(const QByteArray& bytes) {
    const QString text = QString::fromLatin1(bytes.toBase64(QByteArray::Base64Encoding));
    if (text.size() <= kLineLength) {
        return text;
    }
    QString lines;
    // Room for a line break after each started line: 88 characters need 88 + 1 + 1 = 90, as lines
    // of 64 and 24.
    lines.reserve(text.size() + text.size() / kLineLength + 1);
    for (qsizetype at = 0; at < text.size(); at += kLineLength) {
        lines += QStringView(text).mid(at, kLineLength);
        lines += QLatin1Char('\n');
    }
    return lines;
}

QByteArray Base64Util::decode(const QString& text) {
    QString joined = text;
    joined.remove(QLatin1Char('\n'));
    // Qt's strict mode still accepts a text without its padding.
    if (joined.size() % 4 != 0) {
        throw FormatException(QStringLiteral("Invalid base64 length: ") + QString::number(joined.size()));
    }
    // Checked before toLatin1, whose result is undefined for characters outside Latin-1.
    for (const QChar c : joined) {
        if (c.unicode() > 0x7F) {
            throw FormatException(QStringLiteral("Invalid base64 character"));
        }
    }
    // Without the abort flag Qt skips characters outside the alphabet and still returns bytes.
    auto result = QByteArray::fromBase64Encoding(
        joined.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        throw FormatException(QStringLiteral("Invalid base64 data"));
    }
    return std::move(result.decoded);
}

std::optional<QByteArray> Base64Util::decodeThumbnail(const std::optional<QString>& text) {
    const QString compact = whiteSpacesRegExp().replaceAll(text.value_or(QString()), QString());
    try {
        QByteArray bytes = decode(compact);
        // Absent text ends here too: it is read as empty, which passes the checks in decode.
        if (bytes.isEmpty()) {
            return std::nullopt;
        }
        return bytes;
    } catch (const FormatException& error) {
        // Image data stays out of the log; its length tells enough.
        AppLog::warn(QStringLiteral("Picture encoding error for image data: ") +
                         QString::number(compact.size()) + QStringLiteral(" characters"),
                     error);
        return std::nullopt;
    }
}

} // namespace orvo
