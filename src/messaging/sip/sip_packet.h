#pragma once

#include "domain/json/json.h"
#include "messaging/sip/sip_enums.h"
#include "messaging/sip/sip_headers.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// One SIP request or response as the transport exchanges it. Received packets
// are also stored in their map form (catch-up buffer, unprocessed messages).
struct SipPacket {
    SipPacketType type = SipPacketType::request;
    SipMethod method = SipMethod::message; // from CSeq for received packets
    QString methodString;                  // the method as written on the wire
    qint64 cseq = 0;
    QString callId;
    qint64 contentLength = 0; // body length in UTF-8 bytes
    std::optional<QString> contentType;
    std::optional<SipHeaders> headers;
    std::optional<QStringList> vias; // of a received packet, in received order
    std::optional<QString> body;
    qint64 statusCode = 0; // 0 for a request
    std::optional<QString> reasonPhrase;
    QString fromOrvoId;
    QString toOrvoId;
    qint64 sequenceNumber = 0; // running number on its client; 0 when not sent or rebuilt
    std::optional<QString> rawReceived;

    bool operator==(const SipPacket&) const = default;

    SipPacket copyWith(std::optional<qint64> cseq = std::nullopt,
                       std::optional<SipHeaders> headers = std::nullopt,
                       std::optional<qint64> sequenceNumber = std::nullopt) const;

    bool isRequest() const { return type == SipPacketType::request; }
    bool isResponse() const { return type == SipPacketType::response; }
    // The body is RSA-encrypted ("application/octet-stream...").
    bool isEncrypted() const;

    // One line for logs: type, method, Call-ID, cseq, from, to (and status).
    QString summary() const;

    // Keys in a fixed order; absent optional values are written as null.
    Json toMap() const;
    QString toJson() const;
    // Throws ArgumentError for an unknown type or method name, JsonReadError
    // for a missing or wrongly typed value.
    static SipPacket fromMap(const Json& map);
    static SipPacket fromJson(const QString& text);
};

} // namespace orvo
