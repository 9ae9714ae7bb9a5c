#pragma once

#include "messaging/sip/sip_headers.h"
#include "messaging/sip/sip_packet.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace orvo {

enum class ReceivingState {
    headers,  // waiting for the end of the header block
    body,     // waiting for the body bytes
    complete, // a whole packet is present
    error,    // the packet's end cannot be known (an unreadable Content-Length) or it is over a limit
};

// Accumulates the bytes of one packet off the SIP byte stream: finds the end
// of the header block, takes exactly Content-Length bytes of body, and leaves
// what follows for the next packet (`following`).
class SipPartialPacket {
public:
    // Limits of one packet; beyond them the stream is given up (`error`). The
    // largest packet the service sends is a chat MESSAGE with an encrypted
    // envelope, far below the body limit.
    static constexpr qsizetype kMaxHeaderBlock = 64 * 1024; // bytes before the closing CR LF CR LF
    static constexpr qsizetype kMaxHeaderLines = 256;       // header lines after the start line
    static constexpr qint64 kMaxBody = 1024 * 1024;         // bytes

    SipPartialPacket() = default;

    // A fresh partial packet holding the bytes that `completed` did not
    // consume, advanced as far as they allow. `completed` is left empty.
    static SipPartialPacket following(SipPartialPacket&& completed);

    // One chunk off the socket.
    void onDataReceived(const QByteArray& chunk) { processFragment(chunk); }
    // Appends `bytes` and advances the state as far as the bytes allow. A
    // complete (or failed) packet only keeps the bytes for its successor.
    void processFragment(const QByteArray& bytes);

    // The packet of a complete partial packet. Throws ArgumentError for a
    // packet that cannot be one: a refused packet (below), a CSeq method
    // outside SipMethod, no Call-ID, no From or To user part, an unreadable
    // status line, bytes that are not UTF-8; StateError when not complete.
    SipPacket toPacket(qint64 sequenceNumber) const;

    // The names of the headers for which a complete packet must be refused:
    // From, To, Call-ID, CSeq or Content-Length given more than once, a From or
    // To that is not exactly one address. Empty for an acceptable packet.
    const QStringList& refusedHeaders() const { return m_refused; }
    // What an answer to a refused request needs (Via lines, Call-ID, CSeq, the
    // user parts where they can be read, else "anonymous"); nothing here is
    // trusted.
    SipPacket toRefusedRequest(qint64 sequenceNumber) const;

    ReceivingState state() const { return m_state; }
    bool isComplete() const { return m_state == ReceivingState::complete; }
    SipPacketType type() const { return m_type; }
    qint64 cseq() const { return m_cseq; }
    const QString& method() const { return m_method; }
    qint64 contentLength() const { return m_contentLength; }
    const std::optional<QString>& contentType() const { return m_contentType; }
    const SipHeaders& headers() const { return m_headers; }
    const QStringList& vias() const { return m_vias; }
    const std::optional<QString>& body() const { return m_body; }
    qint64 statusCode() const { return m_statusCode; }
    const std::optional<QString>& reasonPhrase() const { return m_reasonPhrase; }
    // Received bytes not yet consumed by this packet.
    QByteArray buffer() const { return m_buffer.mid(m_pos); }
    // The header block with its closing CR LF CR LF, then the body once complete.
    const QByteArray& raw() const { return m_raw; }
    // Why the state is `error`.
    const QString& errorReason() const { return m_errorReason; }
    // The error is a size limit: its reason names sizes only, and the bytes
    // are not kept.
    bool isOversized() const { return m_oversized; }

private:
    void advance();
    void parseHeaderBlock(QByteArrayView block);
    void parseStartLine(QStringView line);
    // False when the line cannot be read.
    bool parseHeaderLine(QByteArrayView line);
    void fail(QString reason, bool oversized);

    ReceivingState m_state = ReceivingState::headers;
    SipPacketType m_type = SipPacketType::request;
    qint64 m_cseq = 0;
    QString m_method;
    qint64 m_contentLength = 0;
    std::optional<QString> m_contentType;
    SipHeaders m_headers;
    QStringList m_vias;
    std::optional<QString> m_body;
    qint64 m_statusCode = 0;
    std::optional<QString> m_reasonPhrase;
    QByteArray m_buffer;
    qsizetype m_pos = 0;  // consumed bytes at the front of m_buffer
    qsizetype m_scan = 0; // where the header-end search resumes, relative to m_pos
    QByteArray m_raw;
    QString m_errorReason;
    bool m_oversized = false;
    QStringList m_refused;
    std::array<int, 5> m_singleCounts{}; // lines of From, To, Call-ID, CSeq, Content-Length
    // The From and To user parts, read once when the header block is checked.
    std::optional<QString> m_fromUser;
    std::optional<QString> m_toUser;
    QString m_unusable; // why toPacket must refuse the packet, when it must
};

} // namespace orvo
