/*
 * Converts the SIP enumerations to text and back. Each has one table, which serves both directions
 * where parsing exists, so the spellings cannot drift apart. A parser looks the text up and throws
 * ArgumentError when the table lacks it.
 */
#include "messaging/sip/sip_enums.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

// Names are matched to enumerators by position, so a new enumerator needs its name at the same
// place.
constexpr enum_names::Table<2> kPacketTypeNames{"request", "response"};
constexpr enum_names::Table<4> kMethodWire{"REGISTER", "MESSAGE", "NOTIFY", "LOGOUT"};
constexpr enum_names::Table<5> kStatusCodeNames{"ok", "unauthorized", "notAcceptable", "ambiguous",
                                                "undecipherable"};
constexpr enum_names::Table<2> kTransportNames{"tcp", "tls"};

// Returns the error rather than throwing it, so the `throw` stands in the parser and visibly ends
// it.
ArgumentError notHandled(const QString& text) {
    return ArgumentError(QStringLiteral("Value is not handled \"") + text + QLatin1Char('"'));
}

} // namespace

QString toName(SipPacketType type) {
    return enum_names::name(kPacketTypeNames, type);
}

SipPacketType sipPacketTypeFromName(const QString& name) {
    if (const auto type = enum_names::find<SipPacketType>(kPacketTypeNames, name)) {
        return *type;
    }
    throw notHandled(name);
}

QString toWire(SipMethod method) {
    return enum_names::name(kMethodWire, method);
}

SipMethod sipMethodFromWire(const QString& text) {
    if (const auto method = enum_names::find<SipMethod>(kMethodWire, text)) {
        return *method;
    }
    throw notHandled(text);
}

QString toName(SipStatusCode code) {
    return enum_names::name(kStatusCodeNames, code);
}

QString toName(SipTransport transport) {
    return enum_names::name(kTransportNames, transport);
}

SipTransport sipTransportFromServer(const QString& text) {
    // Only the lookup uses lower case: "TLS" finds "tls", while the error quotes the text as
    // received.
    if (const auto transport = enum_names::find<SipTransport>(kTransportNames, text.toLower())) {
        return *transport;
    }
    throw ArgumentError(QStringLiteral("Value \"") + text +
                        QStringLiteral("\" can't be converted to the SipTransport."));
}

} // namespace orvo
