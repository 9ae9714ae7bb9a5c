#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace orvo::localservice {

// One SIP request or response as the stand-in reads and writes it: the start
// line, the header lines in order (repeats kept, e.g. several Via lines) and
// the body bytes. Deliberately independent of the client's own SIP code, so
// that tests of the client against the stand-in compare two implementations.
struct SipMessage {
    bool isResponse = false;
    QString method;     // requests
    QString requestUri; // requests
    int status = 0;     // responses
    QString reason;     // responses
    QList<QPair<QString, QString>> headers;
    QByteArray body;

    // The first value of a header (names compare case-insensitively).
    std::optional<QString> header(const QString& name) const;
    QList<QString> headerValues(const QString& name) const;
    void removeHeader(const QString& name);
    void appendHeader(const QString& name, const QString& value) { headers.append({name, value}); }
    void prependHeader(const QString& name, const QString& value) { headers.prepend({name, value}); }

    // The user part of a header holding a SIP URI ("1001" in "<sip:1001@host>"):
    // the value must be exactly one name-addr or addr-spec, by the rules the
    // client applies (its SipAddress), else nothing.
    std::optional<QString> userOf(const QString& headerName) const;
    // Why the message must be refused with 400: From, To, Call-ID, CSeq or
    // Content-Length given more than once, a From or To that is not one
    // address. Empty when it is acceptable.
    QString refusal() const;

    // The wire text. Content-Length always tells the body's size: in the
    // place of the first such header line, or last when there is none.
    QByteArray toBytes() const;
};

// Frames a byte stream into SIP messages: a header block up to CR LF CR LF,
// then Content-Length body bytes (none without the header). Bare CR LF pairs
// between messages are keep-alives; each CR LF CR LF ping is counted so the
// connection can answer it.
class SipReader {
public:
    // Beyond these the connection is given up: a header block of 64 KiB, 256
    // header lines, a body of 1 MiB.
    static constexpr qsizetype kMaxHeaderBlock = 64 * 1024;
    static constexpr qsizetype kMaxHeaderLines = 256;
    static constexpr qint64 kMaxBody = 1024 * 1024;

    void feed(const QByteArray& bytes) { m_buffer.append(bytes); }
    // The next complete message, or nothing while more bytes are needed.
    // Sets failed() on a header block that cannot be read or is over a limit.
    std::optional<SipMessage> next();
    bool failed() const { return m_failed; }
    // Why it failed, by sizes only.
    const QString& failure() const { return m_failure; }
    // Keep-alive pings seen since the last call.
    int takePings();

private:
    QByteArray m_buffer;
    bool m_failed = false;
    QString m_failure;
    int m_pings = 0;

    std::nullopt_t fail(QString reason);
};

} // namespace orvo::localservice
