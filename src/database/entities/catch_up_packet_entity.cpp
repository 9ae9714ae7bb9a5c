/*
 * Builds buffered catch-up rows from fetched JSON packets and turns stored message rows back into
 * SIP message fields. Messages and notifies enter through separate factories, which choose the
 * unique id and the ordering field differently: a message orders by a time in milliseconds, a
 * notify by its status id. Ordering values are therefore comparable only within one method. Both
 * factories keep the inner "packet" object, and toSipMessagePacket later reads from that object
 * alone.
 */
#include "database/entities/catch_up_packet_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"

#include <QRegularExpression>

namespace orvo {
namespace {

// The range of representable date-times, as milliseconds since the epoch.
constexpr std::int64_t kMaxDateTimeMs = 8'640'000'000'000'000LL;

// Header values are plain text: a string goes in without JSON quotes, null as the word null, and
// numbers, booleans, arrays and objects as their JSON text.
QString valueText(const Json& value) {
    if (value.is_string()) {
        return json::toQString(value);
    }
    if (value.is_null()) {
        return QStringLiteral("null");
    }
    return json::dump(value);
}

} // namespace

std::optional<std::int64_t> CatchUpPacketEntity::messageIncTimestamp(const Json& packet) {
    const auto it = packet.find("X-inctime");
    if (it == packet.end() || !it->is_string()) {
        return std::nullopt;
    }
    QString digits = json::toQString(*it);
    // Every non-digit is dropped, not just those around the number: "1700000000.123" becomes
    // 1700000000123.
    digits.remove(QRegularExpression(QStringLiteral("\\D+")));
    // 18 digits always fit into a signed 64-bit integer, so the conversion below can't overflow.
    if (digits.isEmpty() || digits.size() > 18) {
        return std::nullopt;
    }
    bool ok = false;
    const std::int64_t value = digits.toLongLong(&ok);
    // The largest accepted value has 16 digits, so many 17 and 18 digit numbers pass the length
    // check and end here.
    if (!ok || value > kMaxDateTimeMs) {
        return std::nullopt;
    }
    return value;
}

std::int64_t CatchUpPacketEntity::statusId(const Json& packet) {
    const QString meta = json::requireString(packet, "meta");
    // Compiled once and shared by later calls. The comma is part of the match: "id: 42," gives 42,
    // but "id: 42" at the end of the text gives nothing.
    static const QRegularExpression pattern(QStringLiteral("id: (\\d+),"));
    const QRegularExpressionMatch match = pattern.match(meta);
    // Stays false when nothing matched, and toLongLong sets it to false when the digits overflow,
    // so both cases reach the throw below.
    bool ok = false;
    const std::int64_t id = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
    if (!ok) {
        throw JsonReadError(QStringLiteral("meta"), QStringLiteral("holds no status id"));
    }
    return id;
}

CatchUpPacketEntity CatchUpPacketEntity::fromMessagePacket(const Json& packet, const QDateTime& receivedAt) {
    CatchUpPacketEntity entity;
    // "Call-ID" wins when present and must then be text; there is no second try with "callid" if
    // it is not.
    entity.uniqueId = json::has(packet, "Call-ID") ? json::requireString(packet, "Call-ID")
                                                   : json::requireString(packet, "callid");
    entity.orderingField = messageIncTimestamp(packet);
    entity.receivedAt = receivedAt;
    entity.packetData = json::requireObjectValue(packet, "packet");
    entity.method = SipMethod::message;
    return entity;
}

CatchUpPacketEntity CatchUpPacketEntity::fromNotifyPacket(const Json& packet, const QDateTime& receivedAt) {
    CatchUpPacketEntity entity;
    // One number serves twice: "id: 42," gives the ordering field 42 and the unique id "42", so
    // fetching a status again yields the same unique id.
    const std::int64_t id = statusId(packet);
    entity.orderingField = id;
    entity.uniqueId = QString::number(id);
    entity.receivedAt = receivedAt;
    entity.packetData = json::requireObjectValue(packet, "packet");
    entity.method = SipMethod::notify;
    return entity;
}

CatchUpSipMessage CatchUpPacketEntity::toSipMessagePacket() const {
    CatchUpSipMessage message;
    // Converted to UTC, so the text does not depend on the device's time zone.
    message.headers.append(
        {QStringLiteral("device-received-at"), receivedAt.toUTC().toString(Qt::ISODateWithMs)});
    for (auto it = packetData.begin(); it != packetData.end(); ++it) {
        // The body travels in its own field and would otherwise appear twice.
        if (it.key() == "body") {
            continue;
        }
        message.headers.append({QString::fromStdString(it.key()), valueText(it.value())});
    }
    // The named fields are read from the same stored object, so "callid", "from" and "to" also
    // remain among the headers. A missing "cseq" counts as 0.
    message.cseq = json::has(packetData, "cseq") ? json::requireInt(packetData, "cseq") : 0;
    message.callId = json::requireString(packetData, "callid");
    message.contentType = json::optionalString(packetData, "Content-Type");
    message.body = json::requireString(packetData, "body");
    message.fromOrvoId = json::requireString(packetData, "from");
    message.toOrvoId = json::requireString(packetData, "to");
    message.contentLength = message.body.size();
    return message;
}

CatchUpPacketEntity CatchUpPacketEntity::fromDbMap(const SqlRow& row) {
    CatchUpPacketEntity entity;
    entity.id = row.optionalInteger("id");
    entity.uniqueId = row.text("unique_id");
    entity.orderingField = row.optionalInteger("ordering_field");
    entity.receivedAt = DateTimeConverter::decode(row.integer("received_at"));
    entity.packetData = MapStringDynamicConverter::decode(row.text("packet_data"));
    entity.method = SipMethodConverter::decode(row.integer("method"));
    return entity;
}

ColumnValues CatchUpPacketEntity::toDbMap() const {
    return {
        {"id", id},
        {"unique_id", uniqueId},
        {"ordering_field", orderingField},
        {"received_at", static_cast<long long>(DateTimeConverter::encode(receivedAt))},
        {"packet_data", MapStringDynamicConverter::encode(packetData)},
        {"method", static_cast<long long>(SipMethodConverter::encode(method))},
    };
}

} // namespace orvo
