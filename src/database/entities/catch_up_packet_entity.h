#pragma once

#include "database/converters/sip_method.h"
#include "database/sqlite/sql_value.h"
#include "domain/json/json.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// What a buffered message row stands for as a SIP MESSAGE request: the messaging
// layer builds its packet from these fields (this layer cannot see its types).
struct CatchUpSipMessage {
    qint64 cseq = 0;
    QString callId;
    std::optional<QString> contentType;
    qint64 contentLength = 0; // characters of the body
    // "device-received-at" first, then every stored key but "body", in stored order.
    QList<QPair<QString, QString>> headers;
    QString body;
    QString fromOrvoId;
    QString toOrvoId;
};

// One fetched catch-up message or status, buffered in `catch_up_packets` until
// the catch-up has processed it. `uniqueId` is unique: a packet fetched twice is
// stored once.
struct CatchUpPacketEntity {
    std::optional<std::int64_t> id;
    QString uniqueId;
    std::optional<std::int64_t> orderingField;
    QDateTime receivedAt;
    Json packetData = Json::object();
    SipMethod method = SipMethod::message;

    bool operator==(const CatchUpPacketEntity&) const = default;

    // The identity is "Call-ID", else "callid" (text, required); the ordering field
    // the digits of "X-inctime" as milliseconds, none when unreadable. Throws
    // JsonReadError without an identity.
    static CatchUpPacketEntity fromMessagePacket(const Json& packet, const QDateTime& receivedAt);
    // The status id comes from "meta" ("id: <digits>,"); throws JsonReadError
    // without one.
    static CatchUpPacketEntity fromNotifyPacket(const Json& packet, const QDateTime& receivedAt);
    // Throws JsonReadError when "callid", "body", "from" or "to" is not text or
    // "cseq" is not an integer.
    CatchUpSipMessage toSipMessagePacket() const;

    static CatchUpPacketEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;

    static std::optional<std::int64_t> messageIncTimestamp(const Json& packet);
    static std::int64_t statusId(const Json& packet);
};

} // namespace orvo
