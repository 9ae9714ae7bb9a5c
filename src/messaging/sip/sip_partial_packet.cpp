/*
 * Cuts a SIP byte stream into packets and parses each one as its bytes arrive. processFragment
 * appends a chunk and advance moves the state from headers through body to complete, as far as the
 * bytes reach; following then hands the unread bytes to the next packet. Trouble comes in two
 * grades. If the packet's end is unknown or a limit is passed, fail sets the error state for good.
 * If only the content is bad, the packet still completes, so the stream stays in step, and
 * toPacket throws.
 */
#include "messaging/sip/sip_partial_packet.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/sip/sip_address.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace orvo {
namespace {

// Both the search in advance and the steps of 3 and 4 bytes there depend on this being four bytes
// long.
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The headers that name the packet's identity and extent: given twice, the
// two sides of the connection could read different packets.
const std::array<QLatin1String, 5> kSingleHeaders{QLatin1String("From"), QLatin1String("To"),
                                                  QLatin1String("Call-ID"), QLatin1String("CSeq"),
                                                  QLatin1String("Content-Length")};

// Names every packet of the service carries, as shared constants: a line
// under one of them costs no allocation for its name.
const std::array<QString, 9> kCommonNames{QStringLiteral("From"),
                                          QStringLiteral("To"),
                                          QStringLiteral("Call-ID"),
                                          QStringLiteral("CSeq"),
                                          QStringLiteral("Content-Length"),
                                          QStringLiteral("Via"),
                                          QStringLiteral("Content-Type"),
                                          QStringLiteral("User-Agent"),
                                          QStringLiteral("WWW-Authenticate")};
// These refer to kCommonNames by position, so reordering that array would make them name other
// headers.
const QString& kFrom = kCommonNames[0];
const QString& kTo = kCommonNames[1];
const QString& kCallId = kCommonNames[2];

// The range from tab to CR covers tab, LF, vertical tab, form feed and CR, independent of the
// locale.
bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// `bytes` without the ASCII white space at both ends.
QByteArrayView trimmedAscii(QByteArrayView bytes) {
    // The two ends never cross: input of nothing but white space gives an empty view.
    qsizetype from = 0;
    qsizetype to = bytes.size();
    while (from < to && isAsciiSpace(bytes[from])) {
        ++from;
    }
    while (to > from && isAsciiSpace(bytes[to - 1])) {
        --to;
    }
    return bytes.sliced(from, to - from);
}

// Without the cast, a platform with signed char would see a byte such as 0xC3 as negative and take
// it for ASCII.
bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// The text of `bytes` as QString::trimmed gives it. With ASCII at both ends
// once ASCII white space is cut, no other white space can be left there.
QString trimmedText(QByteArrayView bytes) {
    const QByteArrayView cut = trimmedAscii(bytes);
    // A value ending in a no-break space ends in the bytes C2 A0, so it fails this test and is
    // trimmed after decoding instead.
    if (cut.isEmpty() || (isAscii(cut.front()) && isAscii(cut.back()))) {
        return QString::fromUtf8(cut);
    }
    return QString::fromUtf8(cut).trimmed();
}

// The match is case-sensitive, so "from" becomes a string of its own and a separate entry in
// SipHeaders.
QString nameText(QByteArrayView bytes) {
    for (const QString& common : kCommonNames) {
        if (bytes.size() == common.size() && QLatin1String(bytes.data(), bytes.size()) == common) {
            return common;
        }
    }
    return QString::fromUtf8(bytes);
}

// Which of kSingleHeaders `name` is once trimmed, compared case-insensitively;
// -1 for none.
int singleHeaderOf(QByteArrayView name) {
    const QByteArrayView cut = trimmedAscii(name);
    if (!cut.isEmpty() && (!isAscii(cut.front()) || !isAscii(cut.back()))) {
        // White space beyond ASCII may stand around the name.
        const QString text = QString::fromUtf8(name);
        const QStringView trimmed = QStringView(text).trimmed();
        for (std::size_t i = 0; i < kSingleHeaders.size(); ++i) {
            if (trimmed.compare(kSingleHeaders[i], Qt::CaseInsensitive) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    for (std::size_t i = 0; i < kSingleHeaders.size(); ++i) {
        if (cut.size() == kSingleHeaders[i].size() &&
            QLatin1String(cut.data(), cut.size()).compare(kSingleHeaders[i], Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A Content-Length value: decimal digits only. Beyond nine digits the value
// is over any limit, so it is not computed (no overflow).
std::optional<qint64> lengthOf(QStringView value) {
    if (value.isEmpty()) {
        return std::nullopt;
    }
    qint64 length = 0;
    for (const QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        // Once the value is over the limit it stops growing, but the remaining characters are
        // still checked. "99999999999" stops at 9999999, which the caller rejects as too large,
        // while "9999999x" is unreadable.
        if (length <= SipPartialPacket::kMaxBody) {
            length = length * 10 + (c.unicode() - '0');
        }
    }
    return length;
}

} // namespace

// Moves only the buffer and its position; the parsed fields stay, so toPacket still works on
// completed afterwards. If a 500-byte buffer held a 300-byte packet, the successor starts at 300
// without copying the other 200. It may be complete on return, when one chunk carried several
// packets.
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
        // Consumed bytes are dropped only when new ones arrive, so taking several packets out of
        // one chunk shifts nothing. m_scan is relative to m_pos and stays valid.
        if (m_pos > 0) {
            m_buffer.remove(0, m_pos);
            m_pos = 0;
        }
        m_buffer += bytes;
    }
    advance();
}

// One call can pass through several states, since each stage falls through to the next when its
// bytes are present. In the complete and error states it changes nothing.
void SipPartialPacket::advance() {
    qsizetype packetStart = -1; // where this packet starts in m_buffer, when found in this call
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
            // A header block of exactly the limit may still lack the last byte of its end mark:
            // 65536 + 3 = 65539 bytes are allowed without a match. With one byte more, the mark
            // would have been found or the block is too long.
            if (available > kMaxHeaderBlock + 3) {
                fail(QStringLiteral("No end of the header block within %1 bytes").arg(available), true);
                return;
            }
            // The last three bytes may be the start of an end mark split between chunks, so they
            // are searched again: after 100 bytes without a match the search resumes at 97.
            // Earlier bytes are not scanned twice.
            m_scan = std::max<qsizetype>(0, available - 3);
            return;
        }
        const auto end = static_cast<qsizetype>(found);
        if (end > kMaxHeaderBlock) {
            fail(QStringLiteral("A header block of %1 bytes").arg(end), true);
            return;
        }
        // The view points into m_buffer, which an oversized failure clears. After a failure only
        // the view's size may be used, not its bytes.
        parseHeaderBlock(QByteArrayView(m_buffer.constData() + m_pos, end));
        if (m_state == ReceivingState::error) {
            if (!m_oversized) {
                m_raw = m_buffer.mid(m_pos, end + 4);
            }
            return;
        }
        packetStart = m_pos;
        m_pos += end + 4;
        m_scan = 0;
        m_state = ReceivingState::body;
    }
    // Without a Content-Length line the length is 0, so the packet completes right after its
    // headers. With 404 bytes of headers and a length of 100, a buffer of 450 bytes has to wait
    // until it holds 504.
    const bool bodyPresent = m_buffer.size() - m_pos >= m_contentLength;
    if (packetStart >= 0) {
        // The raw bytes are copied once: the whole packet when its body is
        // already here, else the header block now and the body when it comes.
        m_raw = m_buffer.mid(packetStart, m_pos - packetStart + (bodyPresent ? m_contentLength : 0));
    }
    if (m_state == ReceivingState::body && bodyPresent) {
        const QByteArrayView bodyBytes(m_buffer.constData() + m_pos, m_contentLength);
        // The byte count still marks the packet's end, so this does not fail the stream; the
        // packet completes and toPacket throws the reason.
        if (!bodyBytes.isValidUtf8()) {
            m_unusable = QStringLiteral("The body is not valid UTF-8");
        }
        m_body = QString::fromUtf8(bodyBytes);
        // The headers were read in an earlier call, so m_raw holds only them so far. Otherwise the
        // copy above already took the body, and appending would double it.
        if (packetStart < 0) {
            m_raw += bodyBytes;
        }
        m_pos += m_contentLength;
        m_state = ReceivingState::complete;
    }
}

// No code here leaves the error state again. The oversized case also releases the bytes held so
// far, so a sender over the limit does not keep that memory occupied.
void SipPartialPacket::fail(QString reason, bool oversized) {
    m_state = ReceivingState::error;
    m_errorReason = std::move(reason);
    m_oversized = oversized;
    if (oversized) {
        m_raw.clear();
        m_buffer.clear();
        m_pos = 0;
    }
}

void SipPartialPacket::parseHeaderBlock(QByteArrayView block) {
    if (!block.isValidUtf8()) {
        m_unusable = QStringLiteral("The header block is not valid UTF-8");
    }
    // Lines end at LF; a CR right before it belongs to the line end.
    const qsizetype lineCount = std::count(block.begin(), block.end(), '\n') + 1;
    // The start line is not counted, so 256 header lines pass and 257 fail. The check comes before
    // any line is parsed or space reserved, which bounds the work one block can cause.
    if (lineCount - 1 > kMaxHeaderLines) {
        fail(QStringLiteral("%1 header lines in a header block of %2 bytes")
                 .arg(lineCount - 1)
                 .arg(block.size()),
             true);
        return;
    }
    m_headers.reserve(lineCount - 1);
    qsizetype badLines = 0;
    qsizetype lineStart = 0;
    for (qsizetype index = 0; index < lineCount && m_state != ReceivingState::error; ++index) {
        qsizetype lineEnd = block.size();
        qsizetype next = block.size();
        if (index + 1 < lineCount) {
            // The result needs no null check: only the last line has no LF, and the condition
            // above keeps it out of this search.
            const auto* newline = static_cast<const char*>(std::memchr(
                block.data() + lineStart, '\n', static_cast<std::size_t>(block.size() - lineStart)));
            lineEnd = newline - block.data();
            next = lineEnd + 1;
            // The first half of the test keeps an empty line from looking at the byte before its
            // own start.
            if (lineEnd > lineStart && block[lineEnd - 1] == '\r') {
                --lineEnd;
            }
        }
        const QByteArrayView line = block.sliced(lineStart, lineEnd - lineStart);
        if (index == 0) {
            parseStartLine(QString::fromUtf8(line));
        } else if (!parseHeaderLine(line)) {
            ++badLines;
        }
        lineStart = next;
    }
    if (badLines > 0) {
        // One line per packet, by sizes: the lines themselves may be many, and
        // may carry what the sender put there.
        AppLog::error(QStringLiteral("Skipped %1 unreadable SIP header lines of a header block of %2 bytes")
                          .arg(badLines)
                          .arg(block.size()));
    }
    if (m_state == ReceivingState::error) {
        return;
    }
    // Counts ignore case and white space around the name, while storage does not: "From" and
    // "from" are two entries in m_headers but a count of 2 here, so the packet is refused.
    for (std::size_t i = 0; i < kSingleHeaders.size(); ++i) {
        if (m_singleCounts[i] > 1) {
            m_refused << kSingleHeaders[i];
        }
    }
    // A missing header is not refused here; its user stays unset and toPacket throws for that. A
    // header that is present but gives no user part is refused, and named once even if it was also
    // repeated.
    const auto readUser = [this](const QString& name, std::optional<QString>& user) {
        const QString* value = m_headers.find(name);
        if (!value) {
            return;
        }
        user = SipAddress::userPart(*value);
        if (!user && !m_refused.contains(name)) {
            m_refused << name;
        }
    };
    readUser(kFrom, m_fromUser);
    readUser(kTo, m_toUser);
}

// For a request nothing is taken from this line, as the method comes from CSeq. For "SIP/2.0 404
// Not Found" the blanks are at 7 and 11, giving status 404 and the reason "Not Found". Without a
// second blank the reason stays unset. The view is of a temporary string, so whatever is kept must
// be copied.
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

// Splits at the first colon, so a value may hold more of them, such as a host with a port. A line
// without a colon, an empty one included, is unreadable.
bool SipPartialPacket::parseHeaderLine(QByteArrayView line) {
    const auto* colonAt =
        static_cast<const char*>(std::memchr(line.data(), ':', static_cast<std::size_t>(line.size())));
    if (!colonAt) {
        return false;
    }
    const QByteArrayView nameBytes = line.first(colonAt - line.data());
    const QString name = nameText(nameBytes);
    QString value = trimmedText(line.sliced(nameBytes.size() + 1));
    // Counted from the raw name, because nameText does not trim: "From : x" is stored under "From
    // " but still counts as a From line.
    const int single = singleHeaderOf(nameBytes);
    if (single >= 0) {
        ++m_singleCounts[static_cast<std::size_t>(single)];
    }

    if (name == QLatin1String("Content-Length")) {
        const std::optional<qint64> length = lengthOf(value);
        // Measured before the value is moved into m_headers; the error texts give this count and
        // not the value itself.
        const qsizetype characters = value.size();
        m_headers.set(name, std::move(value));
        if (!length) {
            // Without a length the packet's end, and so the stream, is lost.
            fail(QStringLiteral("Unreadable Content-Length of %1 characters").arg(characters), false);
            return false;
        }
        if (*length > kMaxBody) {
            fail(QStringLiteral("Content-Length of %1 digits over the limit of %2 bytes")
                     .arg(characters)
                     .arg(kMaxBody),
                 true);
            return true;
        }
        // Index 4 is Content-Length in the order of kSingleHeaders. Lengths of 10 and 20 end the
        // stream here; 10 given twice leaves the packet's end clear, so the packet completes and
        // is then refused for the repeated header.
        if (m_singleCounts[4] > 1 && *length != m_contentLength) {
            // Two lengths: either could end the packet, so the stream is lost.
            fail(QStringLiteral("Content-Length given twice with different values"), false);
            return true;
        }
        m_contentLength = *length;
    } else if (name == QLatin1String("Content-Type")) {
        m_contentType = value;
        m_headers.set(name, std::move(value));
    } else if (name == QLatin1String("CSeq")) {
        // Copied and not moved, since the value is read again below. "314 MESSAGE" gives the
        // number 314 and the method "MESSAGE". An unreadable value stays in m_headers but leaves
        // m_cseq and m_method unchanged.
        m_headers.set(name, value);
        const qsizetype blank = value.indexOf(QLatin1Char(' '));
        if (blank < 0) {
            return false;
        }
        bool ok = false;
        const qint64 number = QStringView(value).left(blank).toLongLong(&ok);
        if (!ok) {
            return false;
        }
        m_cseq = number;
        m_method = value.mid(blank + 1);
    } else if (name == QLatin1String("Via")) {
        // The list keeps every Via line in order, whereas m_headers replaces the value each time
        // and ends up with the last one.
        m_vias << value;
        m_headers.set(name, std::move(value));
    } else {
        m_headers.set(name, std::move(value));
    }
    return true;
}

// Builds the packet from copies, so the partial packet is unchanged and can be asked again.
// Refused headers are reported ahead of other faults.
SipPacket SipPartialPacket::toPacket(qint64 sequenceNumber) const {
    if (m_state != ReceivingState::complete) {
        throw StateError(QStringLiteral("The SIP packet is not complete"));
    }
    if (!m_refused.isEmpty()) {
        throw ArgumentError(QStringLiteral("The packet is refused for its headers ") +
                            m_refused.join(QStringLiteral(", ")));
    }
    if (!m_unusable.isEmpty()) {
        throw ArgumentError(m_unusable);
    }
    SipPacket packet;
    packet.type = m_type;
    packet.method = sipMethodFromWire(m_method);
    packet.methodString = m_method;
    packet.cseq = m_cseq;
    const QString* callId = m_headers.find(kCallId);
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
    // Only a missing header gets this far: one that is present without a readable user part was
    // already refused above.
    if (!m_fromUser || !m_toUser) {
        throw ArgumentError(QStringLiteral("The packet has no From or To user"));
    }
    packet.fromOrvoId = *m_fromUser;
    packet.toOrvoId = *m_toUser;
    packet.sequenceNumber = sequenceNumber;
    // Header block and body were both found to be valid UTF-8 by now, so decoding replaces no
    // bytes.
    packet.rawReceived = QString::fromUtf8(m_raw);
    return packet;
}

// Checks neither the state nor the refusal reasons, and fills gaps with defaults where toPacket
// would throw. Headers, body and content length are left at their defaults.
SipPacket SipPartialPacket::toRefusedRequest(qint64 sequenceNumber) const {
    SipPacket packet;
    packet.type = m_type;
    try {
        packet.method = sipMethodFromWire(m_method);
    } catch (const ArgumentError&) {
        packet.method = SipMethod::message;
    }
    packet.methodString = m_method;
    packet.cseq = m_cseq;
    packet.callId = m_headers.value(QStringLiteral("Call-ID")).value_or(QString());
    packet.vias = m_vias;
    // The answer's From and To are rebuilt from user parts; one that cannot be
    // read is written as the anonymous user rather than as an empty address.
    const QString anonymous = QStringLiteral("anonymous");
    packet.fromOrvoId = m_fromUser.value_or(anonymous);
    packet.toOrvoId = m_toUser.value_or(anonymous);
    packet.sequenceNumber = sequenceNumber;
    return packet;
}

} // namespace orvo
