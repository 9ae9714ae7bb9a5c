#pragma once

#include <QString>

namespace orvo {

// Whether a packet asks or answers. The names are the packet's map form.
enum class SipPacketType {
    request,
    response,
};

// The methods of the messaging service's dialect. Stored by index elsewhere:
// never reorder. `register_` is REGISTER (the name is a C++ keyword).
enum class SipMethod {
    register_,
    message,
    notify,
    logout,
};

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
QString toName(SipMethod method);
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
