/*
 * Copies a packet with some fields changed, describes it in one line for logs, and converts it to
 * and from a JSON map. toMap and fromMap mirror each other: a key renamed or added on one side
 * needs the same change on the other, or the value is lost or the read fails. toJson and fromJson
 * only put the text step around them.
 */
#include "messaging/sip/sip_packet.h"

namespace orvo {

// An argument left out keeps the packet's own value, so nullopt cannot clear the headers, while an
// empty SipHeaders does replace them. Nothing else is adjusted: contentLength and rawReceived
// still describe the packet that was copied.
SipPacket SipPacket::copyWith(std::optional<qint64> newCseq, std::optional<SipHeaders> newHeaders,
                              std::optional<qint64> newSequenceNumber) const {
    SipPacket copy = *this;
    if (newCseq) {
        copy.cseq = *newCseq;
    }
    if (newHeaders) {
        copy.headers = std::move(newHeaders);
    }
    if (newSequenceNumber) {
        copy.sequenceNumber = *newSequenceNumber;
    }
    return copy;
}

bool SipPacket::isEncrypted() const {
    // A prefix test, so parameters after the type are accepted, as in
    // "application/octet-stream;x=1". It is case-sensitive, and a packet without a content type
    // counts as not encrypted.
    return contentType && contentType->startsWith(QStringLiteral("application/octet-stream"));
}

QString SipPacket::summary() const {
    QString out = toName(type) + QLatin1Char(' ') + methodString + QLatin1Char(' ') + callId +
                  QStringLiteral(" cseq ") + QString::number(cseq) + QStringLiteral(" from ") + fromOrvoId +
                  QStringLiteral(" to ") + toOrvoId;
    if (type == SipPacketType::response) {
        out += QStringLiteral(" status ") + QString::number(statusCode);
    }
    return out;
}

Json SipPacket::toMap() const {
    Json map = Json::object();
    map["type"] = json::str(toName(type));
    // The enum and the text from the wire are stored separately because they can differ:
    // SipPartialPacket::toRefusedRequest may fall back to SipMethod::message while keeping the
    // received method text.
    map["method"] = json::str(toWire(method));
    map["methodString"] = json::str(methodString);
    map["cseq"] = cseq;
    map["callId"] = json::str(callId);
    map["contentLength"] = contentLength;
    map["contentType"] = json::str(contentType);
    // An empty header set is written as {} and an unset one as null, so the stored form keeps the
    // two apart.
    if (headers) {
        Json object = Json::object();
        for (const auto& [name, value] : headers->entries()) {
            object[name.toStdString()] = json::str(value);
        }
        map["headers"] = std::move(object);
    } else {
        map["headers"] = nullptr;
    }
    if (vias) {
        Json list = Json::array();
        for (const QString& via : *vias) {
            list.push_back(json::str(via));
        }
        map["vias"] = std::move(list);
    } else {
        map["vias"] = nullptr;
    }
    map["body"] = json::str(body);
    map["statusCode"] = statusCode;
    map["reasonPhrase"] = json::str(reasonPhrase);
    map["fromOrvoId"] = json::str(fromOrvoId);
    map["toOrvoId"] = json::str(toOrvoId);
    map["sequenceNumber"] = sequenceNumber;
    map["rawReceived"] = json::str(rawReceived);
    return map;
}

QString SipPacket::toJson() const {
    return json::dump(toMap());
}

// The first bad value ends the read with an exception, so the caller never gets a half-filled
// packet.
SipPacket SipPacket::fromMap(const Json& map) {
    json::requireObjectValue(map, "SipPacket");
    SipPacket packet;
    packet.type = sipPacketTypeFromName(json::requireString(map, "type"));
    packet.method = sipMethodFromWire(json::requireString(map, "method"));
    packet.methodString = json::requireString(map, "methodString");
    packet.cseq = json::requireInt(map, "cseq");
    packet.callId = json::requireString(map, "callId");
    packet.contentLength = json::requireInt(map, "contentLength");
    packet.contentType = json::optionalString(map, "contentType");
    if (const Json* object = json::optionalObject(map, "headers")) {
        SipHeaders headers;
        for (const auto& [name, value] : object->items()) {
            // Checked before the conversion so that the error can name the line at fault, for
            // example headers.Via.
            if (!value.is_string()) {
                throw JsonReadError(QStringLiteral("headers.") + QString::fromStdString(name),
                                    QStringLiteral("is not a text"));
            }
            headers.set(QString::fromStdString(name), json::toQString(value));
        }
        packet.headers = std::move(headers);
    }
    if (const Json* list = json::optionalArray(map, "vias")) {
        QStringList vias;
        for (const Json& via : *list) {
            // One bad element rejects the whole packet; skipping it would silently shorten the Via
            // list.
            if (!via.is_string()) {
                throw JsonReadError(QStringLiteral("vias"),
                                    QStringLiteral("holds a value that is not a text"));
            }
            vias << json::toQString(via);
        }
        packet.vias = std::move(vias);
    }
    packet.body = json::optionalString(map, "body");
    packet.statusCode = json::requireInt(map, "statusCode");
    packet.reasonPhrase = json::optionalString(map, "reasonPhrase");
    packet.fromOrvoId = json::requireString(map, "fromOrvoId");
    packet.toOrvoId = json::requireString(map, "toOrvoId");
    packet.sequenceNumber = json::requireInt(map, "sequenceNumber");
    packet.rawReceived = json::optionalString(map, "rawReceived");
    return packet;
}

SipPacket SipPacket::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

} // namespace orvo
