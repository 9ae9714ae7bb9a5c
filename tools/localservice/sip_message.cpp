/*
 * Turns a buffered byte stream into SIP messages and writes messages back out as bytes. The reader
 * cuts one message at a time from its buffer, counts keep-alive pings along the way and stops for
 * good at the first framing error. Framing is all it judges: a parsed message keeps its headers in
 * arrival order, repeats included, and a separate check on the message then reports repeated or
 * malformed headers. Header names are compared without regard to case throughout.
 */
#include "sip_message.h"

#include <QRegularExpression>

namespace orvo::localservice {
namespace {

const QByteArray kCrLf = "\r\n";
const QByteArray kHeaderEnd = "\r\n\r\n";

// The same pattern as the client's SipAddress::userPart.
const QRegularExpression& addressPattern() {
    // Group 1 holds the user part of the bracketed form, group 2 that of the bare form: `"Ann"
    // <sip:1001@host>;tag=5` fills group 1 with 1001, `sip:1001@host;tag=5` fills group 2. Commas
    // are accepted only inside a quoted display name, so a list of addresses does not match.
    static const QRegularExpression address(
        QStringLiteral("\\A[ \\t]*(?:"
                       "(?:\"[^\"\\\\<>]*\"|[^\"<>@:;,]*)[ \\t]*"
                       "<[sS][iI][pP][sS]?:([A-Za-z0-9\\-_.!~*'()&=+$%]+)@[A-Za-z0-9.\\-:\\[\\]]+"
                       "(?:;[^<>\"@,\\s]*)?>"
                       "(?:[ \\t]*;[^<>\"@,]*)?"
                       "|"
                       "[sS][iI][pP][sS]?:([A-Za-z0-9\\-_.!~*'()&=+$%]+)@[A-Za-z0-9.\\-:\\[\\]]+"
                       "(?:[ \\t]*;[^<>\"@,]*)?"
                       ")[ \\t]*\\z"));
    return address;
}

// Content-Length: digits only, no more than the body limit (checked before
// any arithmetic, so no value can overflow).
std::optional<qint64> lengthOf(const QString& value) {
    // An empty value, a sign or a trailing unit fails here. Eight digits give at most 99999999;
    // the caller compares that with kMaxBody.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,8}\\z"));
    if (!digits.match(value).hasMatch()) {
        return std::nullopt;
    }
    return value.toLongLong();
}

} // namespace

// Returns the first match only; use headerValues() where a repeated header matters.
std::optional<QString> SipMessage::header(const QString& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

QList<QString> SipMessage::headerValues(const QString& name) const {
    QList<QString> values;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            values.append(value);
        }
    }
    return values;
}

void SipMessage::removeHeader(const QString& name) {
    headers.removeIf([&name](const QPair<QString, QString>& line) {
        return line.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// Empty both when the header is missing and when it is not a single address, so refusal() counts
// the lines first to tell the two apart.
std::optional<QString> SipMessage::userOf(const QString& headerName) const {
    const auto value = header(headerName);
    if (!value) {
        return std::nullopt;
    }
    const auto match = addressPattern().match(*value);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.hasCaptured(1) ? match.captured(1) : match.captured(2);
}

// An empty result means no objection. Missing headers are not reported, and a repeated From or To
// is listed only as repeated, because the address check runs on single ones. Two equal
// Content-Length lines pass next() but are reported here.
QString SipMessage::refusal() const {
    QStringList problems;
    for (const char* name : {"From", "To", "Call-ID", "CSeq", "Content-Length"}) {
        if (headerValues(QLatin1String(name)).size() > 1) {
            problems << QLatin1String(name) + QStringLiteral(" repeated");
        }
    }
    for (const char* name : {"From", "To"}) {
        if (headerValues(QLatin1String(name)).size() == 1 && !userOf(QLatin1String(name))) {
            problems << QLatin1String(name) + QStringLiteral(" is not one address");
        }
    }
    return problems.join(QStringLiteral(", "));
}

QByteArray SipMessage::toBytes() const {
    QByteArray out;
    if (isResponse) {
        out += "SIP/2.0 " + QByteArray::number(status) + ' ' + reason.toUtf8() + kCrLf;
    } else {
        out += method.toUtf8() + ' ' + requestUri.toUtf8() + " SIP/2.0" + kCrLf;
    }
    // The length written is the body's size in bytes, whatever the stored header says. It takes
    // the place of the first Content-Length line, later ones are dropped, and one is added at the
    // end if there was none.
    bool lengthWritten = false;
    for (const auto& [name, value] : headers) {
        if (name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) != 0) {
            out += name.toUtf8() + ": " + value.toUtf8() + kCrLf;
        } else if (!lengthWritten) {
            out += "Content-Length: " + QByteArray::number(body.size()) + kCrLf;
            lengthWritten = true;
        }
    }
    if (!lengthWritten) {
        out += "Content-Length: " + QByteArray::number(body.size()) + kCrLf;
    }
    out += kCrLf + body;
    return out;
}

// Hands over the pings counted since the previous call and resets the count, so each is reported
// once.
int SipReader::takePings() {
    const int pings = m_pings;
    m_pings = 0;
    return pings;
}

// Failure is final: the buffer is dropped and next() returns nothing from then on. Returning
// nullopt_t lets next() fail and return in one statement.
std::nullopt_t SipReader::fail(QString reason) {
    m_failed = true;
    m_failure = std::move(reason);
    m_buffer.clear();
    return std::nullopt;
}

// An empty result means either that more bytes are needed or that the reader has failed. An
// incomplete message stays in the buffer and is parsed again from its start line on the next call.
std::optional<SipMessage> SipReader::next() {
    if (m_failed) {
        return std::nullopt;
    }
    // Keep-alives between messages: a CR LF CR LF ping or a lone CR LF. Two
    // bytes alone may be the first half of a ping, so they wait for more.
    while (m_buffer.startsWith(kCrLf)) {
        if (m_buffer.startsWith(kHeaderEnd)) {
            m_buffer.remove(0, 4);
            ++m_pings;
        } else if (m_buffer.size() > 2) {
            m_buffer.remove(0, 2);
        } else {
            return std::nullopt;
        }
    }
    const qsizetype end = m_buffer.indexOf(kHeaderEnd);
    if (end < 0) {
        // The extra 3 allows for a header block of exactly the maximum size whose four-byte
        // terminator still lacks its last byte.
        if (m_buffer.size() > kMaxHeaderBlock + 3) {
            return fail(QStringLiteral("no end of the header block within %1 bytes").arg(m_buffer.size()));
        }
        return std::nullopt;
    }
    // Still needed after the check above, since an oversized block can arrive together with its
    // terminator.
    if (end > kMaxHeaderBlock) {
        return fail(QStringLiteral("a header block of %1 bytes").arg(end));
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    // The start line is not counted as a header line.
    if (lines.size() - 1 > kMaxHeaderLines) {
        return fail(QStringLiteral("%1 header lines").arg(lines.size() - 1));
    }
    SipMessage message;
    std::optional<qint64> contentLength;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).remove(QLatin1Char('\r'));
        if (i == 0) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() < 3) {
                return fail(QStringLiteral("an unreadable start line of %1 bytes").arg(lines[i].size()));
            }
            if (parts[0] == QLatin1String("SIP/2.0")) {
                message.isResponse = true;
                bool ok = false;
                message.status = parts[1].toInt(&ok);
                // The split also cut the reason phrase at its spaces, so it is joined again:
                // "SIP/2.0 404 Not Found" gives status 404 and reason "Not Found".
                message.reason = parts.mid(2).join(QLatin1Char(' '));
                if (!ok) {
                    return fail(QStringLiteral("an unreadable status line of %1 bytes").arg(lines[i].size()));
                }
            } else {
                message.method = parts[0];
                message.requestUri = parts[1];
            }
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Covers both a line with no colon (-1) and one with an empty name (0).
        if (colon <= 0) {
            return fail(QStringLiteral("a header line of %1 bytes without a name").arg(lines[i].size()));
        }
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
            const std::optional<qint64> length = lengthOf(value);
            if (!length || *length > kMaxBody) {
                return fail(QStringLiteral("a Content-Length of %1 characters").arg(value.size()));
            }
            // Two different lengths leave the end of the message open.
            if (contentLength && *contentLength != *length) {
                return fail(QStringLiteral("two different Content-Length values"));
            }
            contentLength = length;
        }
        message.headers.append({name, value});
    }
    // Without a Content-Length the body is empty, and whatever follows the blank line is read as
    // the next message.
    const qsizetype bodyLength = static_cast<qsizetype>(contentLength.value_or(0));
    // With end at 200 and a length of 10, 214 bytes must be present: headers, the four-byte
    // terminator and the body.
    if (m_buffer.size() - (end + 4) < bodyLength) {
        return std::nullopt;
    }
    message.body = m_buffer.mid(end + 4, bodyLength);
    // Bytes past the body stay for the next call, as several messages may have arrived together.
    m_buffer.remove(0, end + 4 + bodyLength);
    return message;
}

} // namespace orvo::localservice
