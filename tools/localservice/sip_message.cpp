#include "sip_message.h"

#include <QRegularExpression>

namespace orvo::localservice {
namespace {

const QByteArray kCrLf = "\r\n";
const QByteArray kHeaderEnd = "\r\n\r\n";

} // namespace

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

std::optional<QString> SipMessage::userOf(const QString& headerName) const {
    static const QRegularExpression uri(QStringLiteral("sips?:([^@;>]+)@"));
    const auto value = header(headerName);
    if (!value) {
        return std::nullopt;
    }
    const auto match = uri.match(*value);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1);
}

QByteArray SipMessage::toBytes() const {
    QByteArray out;
    if (isResponse) {
        out += "SIP/2.0 " + QByteArray::number(status) + ' ' + reason.toUtf8() + kCrLf;
    } else {
        out += method.toUtf8() + ' ' + requestUri.toUtf8() + " SIP/2.0" + kCrLf;
    }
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

int SipReader::takePings() {
    const int pings = m_pings;
    m_pings = 0;
    return pings;
}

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
        return std::nullopt;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    SipMessage message;
    qsizetype contentLength = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).remove(QLatin1Char('\r'));
        if (i == 0) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() < 3) {
                m_failed = true;
                return std::nullopt;
            }
            if (parts[0] == QLatin1String("SIP/2.0")) {
                message.isResponse = true;
                bool ok = false;
                message.status = parts[1].toInt(&ok);
                message.reason = parts.mid(2).join(QLatin1Char(' '));
                if (!ok) {
                    m_failed = true;
                    return std::nullopt;
                }
            } else {
                message.method = parts[0];
                message.requestUri = parts[1];
            }
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            m_failed = true;
            return std::nullopt;
        }
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            contentLength = value.toLongLong(&ok);
            if (!ok || contentLength < 0) {
                m_failed = true;
                return std::nullopt;
            }
        }
        message.headers.append({name, value});
    }
    if (m_buffer.size() < end + 4 + contentLength) {
        return std::nullopt;
    }
    message.body = m_buffer.mid(end + 4, contentLength);
    m_buffer.remove(0, end + 4 + contentLength);
    return message;
}

} // namespace orvo::localservice
