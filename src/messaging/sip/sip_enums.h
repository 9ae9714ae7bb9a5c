#pragma once

#include "database/converters/sip_method.h"

#include <QString>

namespace orvo {

// Whether a packet asks or answers. The names are the packet's map form.
enum class SipPacketType {
    request,
    response,
};

// SipMethod (the methods of the messaging service's dialect, with toName) is the
// stored enumeration of the database layer.

// The answers the client gives to the server's requests, in table order.
enum class SipStatusCode {
    ok,
    unauthorized,
    notAcceptable,
    ambiguous,
    undecipherable,
};

enum class SipTransport {
    tcp,
    tls,
};

QString toName(SipPacketType type);
// Parses "request" or "response"; throws ArgumentError ("Value is not handled "<name>"").
SipPacketType sipPacketTypeFromName(const QString& name);

// "REGISTER", "MESSAGE", "NOTIFY", "LOGOUT".
QString toWire(SipMethod method);
// Exactly the four wire spellings (case-sensitive); throws ArgumentError
// ("Value is not handled "<text>"") for anything else.
SipMethod sipMethodFromWire(const QString& text);

QString toName(SipStatusCode code);

// "tcp" or "tls".
QString toName(SipTransport transport);
// The server's transport text, case-insensitively; throws ArgumentError
// ("Value "<text>" can't be converted to the SipTransport.") for anything else.
SipTransport sipTransportFromServer(const QString& text);

} // namespace orvo
