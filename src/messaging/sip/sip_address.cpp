#include "messaging/sip/sip_address.h"

#include <QRegularExpression>

namespace orvo {
namespace {

bool isAlphaNumeric(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isUserChar(QChar qc) {
    const char16_t c = qc.unicode();
    if (isAlphaNumeric(c)) {
        return true;
    }
    switch (c) {
    case u'-':
    case u'_':
    case u'.':
    case u'!':
    case u'~':
    case u'*':
    case u'\'':
    case u'(':
    case u')':
    case u'&':
    case u'=':
    case u'+':
    case u'$':
    case u'%':
        return true;
    default:
        return false;
    }
}

bool isHostChar(QChar qc) {
    const char16_t c = qc.unicode();
    return isAlphaNumeric(c) || c == u'.' || c == u'-' || c == u':' || c == u'[' || c == u']';
}

// A character that cannot stand in the parameters after the address.
bool endsParameters(QChar qc) {
    const char16_t c = qc.unicode();
    return c == u'<' || c == u'>' || c == u'"' || c == u'@' || c == u',';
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
            if (endsParameters(value[i])) {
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
