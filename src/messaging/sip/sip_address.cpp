#include "messaging/sip/sip_address.h"

#include <QRegularExpression>

namespace orvo {

std::optional<QString> SipAddress::userPart(const QString& value) {
    // One address per value, so that a second one cannot name another sender:
    // either a display name (quoted, or a run without address characters) and
    // one <addr-spec> followed only by parameters, or a bare addr-spec with
    // parameters. Capture 1 or 2 is the user.
    static const QRegularExpression address(
        QStringLiteral("\\A[ \\t]*(?:"
                       "(?:\"[^\"\\\\<>]*\"|[^\"<>@:;,]*)[ \\t]*"
                       "<[sS][iI][pP][sS]?:([A-Za-z0-9\\-_.!~*'()&=+$%]+)@[A-Za-z0-9.\\-:\\[\\]]+"
                       "(?:;[^<>\"@,\\s]*)?>"
                       "(?:[ \\t]*;[^<>\"@,]*)?"
                       "|"
                       "[sS][iI][pP][sS]?:([A-Za-z0-9\\-_.!~*'()&=+$%]+)@[A-Za-z0-9.\\-:\\[\\]]+"
                       "(?:[ \\t]*;[^<>\"@,]*)?"
                       ")[ \\t]*\\z"));
    const QRegularExpressionMatch match = address.match(value);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.hasCaptured(1) ? match.captured(1) : match.captured(2);
}

} // namespace orvo
