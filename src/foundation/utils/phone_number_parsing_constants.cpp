#include "foundation/utils/phone_number_parsing_constants.h"

// Neither pattern holds a letter, "^" or "$", so the case-insensitive and
// multi-line flags change nothing and the translations leave them out. Classes
// are as written, with `\s` spelled out and the class `\b` as backspace.

namespace orvo {
namespace {

// ASCII, full-width, Arabic-Indic and Extended Arabic-Indic digits.
QString digits() {
    return QStringLiteral(R"(0-9\x{FF10}-\x{FF19}\x{0660}-\x{0669}\x{06F0}-\x{06F9})");
}

} // namespace

const EcmaRegExp& PhoneNumberParsingConstants::textLikeNumber() {
    static const EcmaRegExp re(
        QStringLiteral(
            R"((?:[\b+＋]{0,2}1)?([\(\-\.]?[0-9０-９٠-٩۰-۹]{3}[\)\-\.]?\s?[0-9０-９٠-٩۰-۹\-\.]{6,8}|[0-9０-９٠-٩۰-۹\-\.]{9,12})\b)"),
        QStringLiteral("mi"),
        QStringLiteral(R"((?:[\x{08}+\x{FF0B}]{0,2}1)?([(\-.]?[)") + digits() +
            QStringLiteral(R"(]{3}[)\-.]?[)") + EcmaRegExp::spaceClassMembers() + QStringLiteral("]?[") +
            digits() + QStringLiteral(R"(\-.]{6,8}|[)") + digits() + QStringLiteral(R"(\-.]{9,12})\b)"));
    return re;
}

const EcmaRegExp& PhoneNumberParsingConstants::possiblePhoneNumber() {
    static const QString digit = QLatin1Char('[') + digits() + QLatin1Char(']');
    static const QString separator = QStringLiteral(R"([()\[\]\-.]?)");
    static const EcmaRegExp re(
        QStringLiteral(
            R"((?:[+＋]?[0-9０-９٠-٩۰-۹]{1,3}[\(\)\[\]\-\.]?)?\(?[0-9０-９٠-٩۰-۹]{3}(\)\s?)?[\(\)\[\]\-\.]?[0-9０-９٠-٩۰-۹]{3}[\(\)\[\]\-\.]?[0-9０-９٠-٩۰-۹]{4})"),
        QStringLiteral("mi"),
        QStringLiteral(R"((?:[+\x{FF0B}]?)") + digit + QStringLiteral("{1,3}") + separator +
            QStringLiteral(R"()?\(?)") + digit + QStringLiteral(R"({3}(\)[)") +
            EcmaRegExp::spaceClassMembers() + QStringLiteral("]?)?") + separator + digit +
            QStringLiteral("{3}") + separator + digit + QStringLiteral("{4}"));
    return re;
}

} // namespace orvo
