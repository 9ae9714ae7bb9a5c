/*
 * Rebuilds whole packets from the received byte stream, since a chunk may end in the middle of
 * one, and hands them to SipLog. onDataReceived collects bytes in m_pending, cuts off what
 * packetEnd measures and logs it through describePlainBody. Once a packet cannot be framed,
 * m_unframed limits the log to byte counts until onEvent resets both fields.
 */
#include "messaging/log/sip_logging_interceptor.h"

#include "domain/json/json.h"
#include "messaging/log/sip_log.h"

#include <QRegularExpression>

#include <optional>

namespace orvo {
namespace {

// The value of a header line of `head` (case-insensitive name, or its compact form). Read
// in place: every packet is framed here a second time, for the log.
std::optional<QByteArray> headerValue(QByteArrayView head, QByteArrayView name, QByteArrayView compact) {
    qsizetype start = 0;
    while (start <= head.size()) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0) {
            end = head.size();
        }
        const QByteArrayView line = head.sliced(start, end - start);
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped. A request line such as
        // "MESSAGE sip:..." does have one, but its key "MESSAGE sip" equals no header name.
        if (colon <= 0) {
            continue;
        }
        const QByteArrayView key = line.first(colon).trimmed();
        if (key.compare(name, Qt::CaseInsensitive) == 0 || key.compare(compact, Qt::CaseInsensitive) == 0) {
            return line.sliced(colon + 1).trimmed().toByteArray();
        }
    }
    return std::nullopt;
}

constexpr qsizetype kIncomplete = -1;
constexpr qsizetype kUnframable = -2;

// Where the packet at the start of `bytes` ends, kIncomplete while it is not all
// there, or kUnframable when its end cannot be known within the limits.
qsizetype packetEnd(const QByteArray& bytes) {
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return bytes.size() > SipLoggingInterceptor::kMaxHeaderBlock ? kUnframable : kIncomplete;
    }
    if (headEnd > SipLoggingInterceptor::kMaxHeaderBlock) {
        return kUnframable;
    }
    const std::optional<QByteArray> length =
        headerValue(QByteArrayView(bytes).first(headEnd), "content-length", "l");
    bool ok = true;
    // A missing length header means an empty body, while a value that is not a number clears ok
    // and makes the packet unframable.
    const qsizetype body = length ? length->toLongLong(&ok) : 0;
    if (!ok || body < 0 || body > SipLoggingInterceptor::kMaxBody) {
        return kUnframable;
    }
    // With the blank line at 200 and a length of 50 the packet ends at 254; with 240 bytes
    // buffered it is still incomplete.
    const qsizetype end = headEnd + 4 + body;
    return end <= bytes.size() ? end : kIncomplete;
}

QByteArray countOnly(qsizetype size) {
    return QByteArrayLiteral("[") + QByteArray::number(size) +
           QByteArrayLiteral(" bytes that do not frame as a packet]");
}

} // namespace

Task<> SipLoggingInterceptor::onDataSent(QString text) {
    SipLog::logRequest(text);
    co_return;
}

Task<> SipLoggingInterceptor::onDataReceived(QByteArray bytes) {
    if (m_unframed) {
        SipLog::logResponse(countOnly(bytes.size()));
        co_return;
    }
    m_pending += bytes;
    while (!m_pending.isEmpty()) {
        // Keep-alive line breaks between packets are logged as they came.
        qsizetype breaks = 0;
        // This has to run before packetEnd, which would take a leading CRLF CRLF for a packet with
        // an empty header block. A lone '\r' at the end stays pending, as its '\n' may come with
        // the next chunk.
        while (breaks + 1 < m_pending.size() && m_pending[breaks] == '\r' && m_pending[breaks + 1] == '\n') {
            breaks += 2;
        }
        if (breaks > 0) {
            SipLog::logResponse(m_pending.left(breaks));
            m_pending.remove(0, breaks);
            continue;
        }
        const qsizetype end = packetEnd(m_pending);
        if (end == kUnframable) {
            SipLog::logResponse(countOnly(m_pending.size()));
            m_pending.clear();
            // Without this packet's end, the start of the next one is unknown too, so later chunks
            // cannot be framed either.
            m_unframed = true;
            break;
        }
        if (end == kIncomplete) {
            break;
        }
        SipLog::logResponse(describePlainBody(m_pending.left(end)));
        m_pending.remove(0, end);
    }
    co_return;
}

Task<> SipLoggingInterceptor::onEvent(QString text) {
    // A connection event starts a new byte stream.
    m_pending.clear();
    m_unframed = false;
    SipLog::logEvent(text);
    co_return;
}

QByteArray SipLoggingInterceptor::describePlainBody(const QByteArray& packet) {
    const qsizetype headEnd = packet.indexOf("\r\n\r\n");
    // Without a body there is nothing to hide, and the packet is logged whole.
    if (headEnd < 0 || headEnd + 4 >= packet.size()) {
        return packet;
    }
    const QByteArray head = packet.left(headEnd + 4);
    const std::optional<QByteArray> type =
        headerValue(QByteArrayView(packet).first(headEnd), "content-type", "c");
    if (type && type->toLower().startsWith("application/octet-stream")) {
        return packet; // encrypted for its recipient
    }
    const QByteArray body = packet.mid(headEnd + 4);
    QByteArray subject = QByteArrayLiteral("unknown");
    // A body that does not parse, or has no usable subject, is still logged by its size, with the
    // subject "unknown".
    const Json envelope = json::parseOrDiscarded(QString::fromUtf8(body));
    if (envelope.is_object() && envelope.contains("Message") && envelope["Message"].is_object() &&
        envelope["Message"].contains("Subject") && envelope["Message"]["Subject"].is_string()) {
        // Subjects are short names; anything else could be a value.
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
        const QString given = QString::fromStdString(envelope["Message"]["Subject"].get<std::string>());
        if (name.match(given).hasMatch()) {
            subject = given.toLatin1();
        }
    }
    return head + QByteArrayLiteral("[plain body: subject ") + subject + QByteArrayLiteral(", ") +
           QByteArray::number(body.size()) + QByteArrayLiteral(" bytes]");
}

} // namespace orvo
