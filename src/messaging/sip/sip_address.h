#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The From and To values of the messaging service's dialect.
class SipAddress {
public:
    // The user part of a value that is exactly one name-addr
    // (`["display"] <sip:user@host;params>;params`) or one addr-spec
    // (`sip:user@host;params`), with the scheme "sip" or "sips". Absent for
    // anything else: two addresses, text after the closing ">", a second "@",
    // an empty user or host. A user part holds only URI-safe characters.
    // The stand-in service applies the same pattern to what clients send.
    static std::optional<QString> userPart(const QString& value);
};

} // namespace orvo
