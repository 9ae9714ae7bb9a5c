#include "messaging/sip/sip_partial_packet.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <string_view>

namespace orvo {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The user part of a SIP URI header: from the first "sip:" up to the last "@"
// (greedy), at least one character.
std::optional<QString> userPart(const QString& value) {
    const qsizetype start = value.indexOf(QLatin1String("sip:"));
    if (start < 0) {
        return std::nullopt;
    }
    const qsizetype at = value.lastIndexOf(QLatin1Char('@'));
    if (at < start + 5) {
        return std::nullopt;
    }
    return value.mid(start + 4, at - start - 4);
}

} // namespace

SipPartialPacket SipPartialPacket::following(SipPartialPacket&& completed) {
    SipPartialPacket next;
    next.m_buffer = std::move(completed.m_buffer);
    next.m_pos = completed.m_pos;
    completed.m_buffer = QByteArray();
    completed.m_pos = 0;
    next.advance();
    return next;
}

void SipPartialPacket::processFragment(const QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        if (m_pos > 0) {
            m_buffer.remove(0, m_pos);
            m_pos = 0;
        }
        m_buffer += bytes;
    }
    advance();
}

void SipPartialPacket::advance() {
    if (m_state == ReceivingState::headers) {
        // Keep-alive answers (CR LF) may stand before a packet; no packet starts
        // with one, so every leading pair is dropped.
        while (m_buffer.size() - m_pos >= 2 && m_buffer[m_pos] == '\r' && m_buffer[m_pos + 1] == '\n') {
            m_pos += 2;
            m_scan = 0;
        }
        const qsizetype available = m_buffer.size() - m_pos;
        const std::string_view view(m_buffer.constData() + m_pos, static_cast<std::size_t>(available));
        const std::size_t found = view.find(kHeaderEnd, static_cast<std::size_t>(m_scan));
        if (found == std::string_view::npos || found == 0) {
            m_scan = std::max<qsizetype>(0, available - 3);
            return;
        }
        const auto end = static_cast<qsizetype>(found);
        m_raw = m_buffer.mid(m_pos, end + 4);
        parseHeaderBlock(m_buffer.mid(m_pos, end));
        m_pos += end + 4;
        m_scan = 0;
        if (m_state == ReceivingState::error) {
            return;
        }
        m_state = ReceivingState::body;
    }
    if (m_state == ReceivingState::body && m_buffer.size() - m_pos >= m_contentLength) {
        const QByteArray bodyBytes = m_buffer.mid(m_pos, m_contentLength);
        if (!bodyBytes.isValidUtf8()) {
            m_unusable = QStringLiteral("The body is not valid UTF-8");
        }
        m_body = QString::fromUtf8(bodyBytes);
        m_raw += bodyBytes;
        m_pos += m_contentLength;
        m_state = ReceivingState::complete;
    }
}

void SipPartialPacket::parseHeaderBlock(const QByteArray& block) {
    if (!block.isValidUtf8()) {
        m_unusable = QStringLiteral("The header block is not valid UTF-8");
    }
    QString text = QString::fromUtf8(block);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    parseStartLine(lines.front());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        parseHeaderLine(lines[i], text);
    }
}

void SipPartialPacket::parseStartLine(QStringView line) {
    if (!line.startsWith(QLatin1String("SIP/"))) {
        m_type = SipPacketType::request;
        m_statusCode = 0;
        m_reasonPhrase.reset();
        return;
    }
    m_type = SipPacketType::response;
    const qsizetype first = line.indexOf(QLatin1Char(' '));
    const qsizetype second = first < 0 ? -1 : line.indexOf(QLatin1Char(' '), first + 1);
    bool ok = false;
    if (first >= 0) {
        const QStringView number = second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1);
        m_statusCode = number.toLongLong(&ok);
    }
    if (!ok) {
        m_statusCode = 0;
        m_unusable = QStringLiteral("The status line has no status number");
        return;
    }
    if (second >= 0) {
        m_reasonPhrase = line.mid(second + 1).toString();
    }
}

void SipPartialPacket::parseHeaderLine(const QString& line, const QString& block) {
    auto logLineError = [&](const QString& problem) {
        AppLog::error(QStringLiteral("Error while parsing a SIP header line \"") + line +
                          QStringLiteral("\" of buffer: \"") + block + QLatin1Char('"'),
                      ArgumentError(problem));
    };
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        logLineError(QStringLiteral("The line has no colon"));
        return;
    }
    const QString name = line.left(colon);
    const QString value = line.mid(colon + 1).trimmed();
    m_headers.set(name, value);

    if (name == QLatin1String("Content-Length")) {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        if (!ok || length < 0) {
            logLineError(QStringLiteral("Content-Length is not a length"));
            // Without a length the packet's end, and so the stream, is lost.
            m_state = ReceivingState::error;
            m_errorReason = QStringLiteral("Unreadable Content-Length \"") + value + QLatin1Char('"');
            return;
        }
        m_contentLength = length;
    } else if (name == QLatin1String("Content-Type")) {
        m_contentType = value;
    } else if (name == QLatin1String("CSeq")) {
        const qsizetype blank = value.indexOf(QLatin1Char(' '));
        if (blank < 0) {
            logLineError(QStringLiteral("CSeq has no method"));
            return;
        }
        bool ok = false;
        const qint64 number = QStringView(value).left(blank).toLongLong(&ok);
        if (!ok) {
            logLineError(QStringLiteral("CSeq has no number"));
            return;
        }
        m_cseq = number;
        m_method = value.mid(blank + 1);
    } else if (name == QLatin1String("Via")) {
        m_vias << value;
    }
}

SipPacket SipPartialPacket::toPacket(qint64 sequenceNumber) const {
    if (m_state != ReceivingState::complete) {
        throw StateError(QStringLiteral("The SIP packet is not complete"));
    }
    if (!m_unusable.isEmpty()) {
        throw ArgumentError(m_unusable);
    }
    SipPacket packet;
    packet.type = m_type;
    packet.method = sipMethodFromWire(m_method);
    packet.methodString = m_method;
    packet.cseq = m_cseq;
    const QString* callId = m_headers.find(QStringLiteral("Call-ID"));
    if (!callId) {
        throw ArgumentError(QStringLiteral("The packet has no Call-ID"));
    }
    packet.callId = *callId;
    packet.contentLength = m_contentLength;
    packet.contentType = m_contentType;
    packet.headers = m_headers;
    packet.vias = m_vias;
    packet.body = m_body;
    packet.statusCode = m_statusCode;
    packet.reasonPhrase = m_reasonPhrase;
    const QString* from = m_headers.find(QStringLiteral("From"));
    const QString* to = m_headers.find(QStringLiteral("To"));
    const auto fromId = from ? userPart(*from) : std::nullopt;
    const auto toId = to ? userPart(*to) : std::nullopt;
    if (!fromId || !toId) {
        throw ArgumentError(QStringLiteral("The packet has no From or To user"));
    }
    packet.fromOrvoId = *fromId;
    packet.toOrvoId = *toId;
    packet.sequenceNumber = sequenceNumber;
    packet.rawReceived = QString::fromUtf8(m_raw);
    return packet;
}

} // namespace orvo
