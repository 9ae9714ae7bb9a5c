/*
 * Builds the bytes of the stream and, beside them, the fields a parser should find in each packet,
 * so the two can be compared one by one. A small generator with a fixed seed makes the choices,
 * and each draw depends on those before it: adding, removing or moving a next() call changes the
 * rest of the stream. Every turn of the loop draws the kind and the addresses, sets method, status
 * and body to match, and then writes the same values out as text.
 */
#pragma once

// A recorded SIP stream: what a server sends a client, back to back, with the
// packet kinds the transport meets (requests with encrypted and JSON bodies,
// responses with and without reason phrases of their own, challenges, two Via
// lines, multi-byte UTF-8 bodies, packets without Content-Length, keep-alive
// answers between packets). Deterministic, so a test and a benchmark read the
// same bytes.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace orvo::test {

// The expected result for one packet. Requests leave statusCode at 0 and reasonPhrase empty;
// `from` and `to` hold just the user part of the address on the wire.
struct RecordedPacket {
    bool response = false;
    QString method;
    QString callId;
    qint64 cseq = 0;
    qint64 statusCode = 0;
    QString reasonPhrase;
    QString body;
    QString from;
    QString to;
    QStringList vias;
};

struct RecordedStream {
    QByteArray bytes;
    std::vector<RecordedPacket> packets;
};

inline RecordedStream recordedSipStream(int count = 1000) {
    RecordedStream stream;
    std::uint32_t state = 12345;
    // Takes 15 bits from the upper half of the state, as the low bits of such a generator repeat
    // quickly. The first draw is 21468, and 21468 % 6 = 0 makes the first packet kind 0.
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    const QStringList bodies{
        QString(),
        QStringLiteral("{\"Message\":{\"Type\":\"chat\",\"Command\":\"new\",\"Subject\":\"\",\"Data\":{}}}"),
        QStringLiteral("Grüße aus der Station — 病棟からこんにちは 🩺🏥"),
        QString(QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=")).repeated(24),
        QStringLiteral("event=registration-info;count=3"),
    };
    for (int i = 0; i < count; ++i) {
        RecordedPacket p;
        const int kind = static_cast<int>(next() % 6);
        // The product is at most 32767 * 7919, which fits in 32 bits without wrapping; the result
        // is padded to 8 hexadecimal digits.
        p.callId =
            QStringLiteral("%1").arg(next() * 7919u + static_cast<unsigned>(i), 8, 16, QLatin1Char('0')) +
            QStringLiteral("a1b2c3d4e5f6a7b8c9d0e1f2");
        p.cseq = 1 + (next() % 5000);
        // Kind 3 has a fixed sender and makes no draw here, so the draws after it move up by one.
        p.from = (kind == 3) ? QStringLiteral("notifier") : QString::number(1000 + next() % 9000);
        p.to = QString::number(1000 + next() % 9000);
        p.vias << QStringLiteral("SIP/2.0/TCP 10.0.%1.%2:5060;branch=z9hG4bK%3")
                      .arg(next() % 255)
                      .arg(next() % 255)
                      .arg(next());
        if (kind == 4) {
            p.vias << QStringLiteral("SIP/2.0/TCP 127.0.0.1:40123;rport;alias");
        }
        QByteArray text;
        bool withLength = true;
        switch (kind) {
        case 0: // a 200 to a MESSAGE, carrying the receive time
        // Kind 4 shares these fields, but has a second Via line and no receive-time header.
        case 4:
            p.response = true;
            p.method = QStringLiteral("MESSAGE");
            p.statusCode = 200;
            p.reasonPhrase = QStringLiteral("OK");
            break;
        case 1: // a challenge
            p.response = true;
            p.method = QStringLiteral("REGISTER");
            p.statusCode = 401;
            p.reasonPhrase = QStringLiteral("Unauthorized for now");
            break;
        case 2: // an encrypted MESSAGE
            p.method = QStringLiteral("MESSAGE");
            p.body = bodies[1 + static_cast<int>(next() % 3)];
            break;
        case 3: // a NOTIFY
            p.method = QStringLiteral("NOTIFY");
            p.body = bodies[4];
            break;
        case 5: // a LOGOUT without Content-Length
            p.method = QStringLiteral("LOGOUT");
            withLength = false;
            break;
        }
        // Comes before about one packet in four and has no entry in `packets`, so a parser has to
        // skip it.
        if (next() % 4 == 0) {
            text += "\r\n"; // a keep-alive answer
        }
        if (p.response) {
            text += "SIP/2.0 " + QByteArray::number(p.statusCode) + ' ' + p.reasonPhrase.toUtf8() + "\r\n";
        } else {
            text += p.method.toUtf8() + " sip:" + p.to.toUtf8() + "@sip.example.test SIP/2.0\r\n";
        }
        for (const QString& via : p.vias) {
            text += "Via: " + via.toUtf8() + "\r\n";
        }
        text +=
            "From: <sip:" + p.from.toUtf8() + "@sip.example.test>;tag=" + QByteArray::number(next()) + "\r\n";
        text += "To: <sip:" + p.to.toUtf8() + "@sip.example.test>\r\n";
        text += "Call-ID: " + p.callId.toUtf8() + "\r\n";
        text += "CSeq: " + QByteArray::number(p.cseq) + ' ' + p.method.toUtf8() + "\r\n";
        if (kind == 1) {
            text += "WWW-Authenticate: Digest realm=\"sip.example.test\", nonce=\"" +
                    QByteArray::number(next() * 31337u, 16) + "\"\r\n";
        }
        if (kind == 0) {
            text += "X-server-received-at: 2024-03-05T10:00:00.000Z\r\n";
        }
        if (!p.body.isEmpty()) {
            text += "Content-Type: application/octet-stream\r\n";
        }
        if (withLength) {
            // The length counts UTF-8 bytes, not characters: "Grüße" has 5 characters but 7 bytes.
            text += "Content-Length: " + QByteArray::number(p.body.toUtf8().size()) + "\r\n";
        }
        text += "\r\n" + p.body.toUtf8();
        stream.bytes += text;
        // Moved only now, because the text above is built from p.
        stream.packets.push_back(std::move(p));
    }
    return stream;
}

} // namespace orvo::test
