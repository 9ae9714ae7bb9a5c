#include "messaging/sip/sip_address.h"

#include <QRegularExpression>

namespace orvo {
namespace {

bool isUserChar(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringView(u"-_.!~*'()&=+$%").contains(c);
}

bool isHostChar(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringView(u".-:[]").contains(c);
}

// The form every packet of the service has, "<sip:user@host>" with optional
// ";params" after it, read without the pattern; a subset of what it accepts.
std::optional<QString> commonForm(const QString& value) {
    if (!value.startsWith(QLatin1String("<sip:"))) {
        return std::nullopt;
    }
    qsizetype i = 5;
    while (i < value.size() && isUserChar(value[i])) {
        ++i;
    }
    const qsizetype at = i;
    if (at == 5 || at >= value.size() || value[at] != QLatin1Char('@')) {
        return std::nullopt;
    }
    ++i;
    while (i < value.size() && isHostChar(value[i])) {
        ++i;
    }
    if (i == at + 1 || i >= value.size() || value[i] != QLatin1Char('>')) {
        return std::nullopt;
    }
    ++i;
    if (i < value.size()) {
        if (value[i] != QLatin1Char(';')) {
            return std::nullopt;
        }
        for (; i < value.size(); ++i) {
            if (QStringView(u"<>\"@,").contains(value[i])) {
                return std::nullopt;
            }
        }
    }
    return value.mid(5, at - 5);
}

} // namespace

std::optional<QString> SipAddress::userPart(const QString& value) {
    if (std::optional<QString> user = commonForm(value)) {
        return user;
    }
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
