#include "foundation/utils/regexp_utils.h"

// Translation notes, shared by every pattern below:
// - `\d` is [0-9], `\w` is [A-Za-z0-9_] (ASCII in ECMAScript without the
//   Unicode flag); `\b` keeps its PCRE2 form, whose word characters are ASCII
//   without the UCP option, as in ECMAScript.
// - `\s` is written out from EcmaRegExp::spaceClassMembers().
// - `$` without the multi-line flag is `\z`: PCRE2's `$` also matches before a
//   final newline.
// - `.` is EcmaRegExp::anyButLineTerminator(): PCRE2's `.` matches CR and the
//   line separators.
// - The case-insensitive flag becomes explicit letter ranges.

namespace orvo {
namespace {

QString space() {
    return QLatin1Char('[') + EcmaRegExp::spaceClassMembers() + QLatin1Char(']');
}

} // namespace

QString developmentDomain() {
    // The build setting that also selects the development server.
    return QStringLiteral(ORVO_DEV_DOMAIN);
}

const EcmaRegExp& nonDigitsRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(\D+)"), {}, QStringLiteral("[^0-9]+"));
    return re;
}

const EcmaRegExp& whiteSpacesRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(\s+)"), {}, space() + QLatin1Char('+'));
    return re;
}

const EcmaRegExp& phoneRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"((^\+?(?:[+0]9)?\d{10,12}$))"), {},
                               QStringLiteral(R"((^\+?(?:[+0]9)?[0-9]{10,12}\z))"));
    return re;
}

const EcmaRegExp& phoneStrictRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"((^\+(?:[+0]9)?\d{10,12}$))"), {},
                               QStringLiteral(R"((^\+(?:[+0]9)?[0-9]{10,12}\z))"));
    return re;
}

const EcmaRegExp& atLeastTwoWordsRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"((\w)+(\s)+(\w))"), {},
                               QStringLiteral("([A-Za-z0-9_])+(") + space() +
                                   QStringLiteral(")+([A-Za-z0-9_])"));
    return re;
}

const EcmaRegExp& startWithEmptyStringRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(^\s+)"), QStringLiteral("i"),
                               QLatin1Char('^') + space() + QLatin1Char('+'));
    return re;
}

const EcmaRegExp& wordsDigitsSymbolsWhiteSpaceRegExp() {
    // The class with "a-z" under the case-insensitive flag is [A-Za-z]: no other
    // character canonicalises to an ASCII letter in non-Unicode mode.
    static const QString symbols = QStringLiteral(R"re([-!$%^&*()_+|~=`{}#@\[\]:;'’<>?,./"”a-zA-Z0-9])re");
    static const EcmaRegExp re(
        QStringLiteral(
            R"re(([-!$%^&*()_+|~=`{}#@\[\]:;'’<>?,.\/"”a-z0-9]+\s)*[-!$%^&*()_+|~=`{}#@\[\]:;'’<>?,.\/"”a-z0-9]*)re"),
        QStringLiteral("i"),
        QLatin1Char('(') + symbols + QLatin1Char('+') + space() + QStringLiteral(")*") + symbols +
            QLatin1Char('*'));
    return re;
}

const EcmaRegExp& wordCharRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(\w)"), {}, QStringLiteral("[A-Za-z0-9_]"));
    return re;
}

const EcmaRegExp& singleWordRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(\b\w+\b)"), {}, QStringLiteral(R"(\b[A-Za-z0-9_]+\b)"));
    return re;
}

const EcmaRegExp& emailAddressRegex() {
    // "[\w-.]": a class escape before "-" makes the hyphen literal (ECMAScript's
    // web-compatibility grammar); PCRE2 rejects that form, so it moves to the end.
    static const EcmaRegExp re(
        QStringLiteral(R"(^[\w-.]+@([\w-]+\.)+[\w-]{2,5}$)"), {},
        QStringLiteral(R"(^[A-Za-z0-9_.\-]+@([A-Za-z0-9_\-]+\.)+[A-Za-z0-9_\-]{2,5}\z)"));
    return re;
}

const EcmaRegExp& zipCodeRegex() {
    static const EcmaRegExp re(QStringLiteral(R"(^\d{5}(?:-\d{4})?$)"), {},
                               QStringLiteral(R"(^[0-9]{5}(?:-[0-9]{4})?\z)"));
    return re;
}

const EcmaRegExp& spacesInTextRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(\s+\b|\b\s)"), {},
                               space() + QStringLiteral(R"(+\b|\b)") + space());
    return re;
}

const EcmaRegExp& multiSpacesInTextRegExp() {
    // Inside a class `\b` is the backspace character.
    static const EcmaRegExp re(QStringLiteral(R"([\s+\b|\b\s]+)"), {},
                               QLatin1Char('[') + EcmaRegExp::spaceClassMembers() +
                                   QStringLiteral(R"(+|\x{08}]+)"));
    return re;
}

const EcmaRegExp& emojiRegExp() {
    // Non-Unicode mode: the pattern pairs a high surrogate with any unit from
    // U+D000 to U+DFFF, so it also matches broken pairs. In the code-unit view
    // D83C, D83D and D83E are the named surrogates FDD0 to FDD2, and the units
    // D800-DFFF of the second position are FDD0-FDEE.
    static const QString second = QStringLiteral(R"([\x{D000}-\x{D7FF}\x{FDD0}-\x{FDEE}])");
    static const EcmaRegExp re(
        QStringLiteral(
            R"((\u00a9|\u00ae|[\u2000-\u3300]|\ud83c[\ud000-\udfff]|\ud83d[\ud000-\udfff]|\ud83e[\ud000-\udfff]))"),
        {},
        QStringLiteral(R"((\x{A9}|\x{AE}|[\x{2000}-\x{3300}]|\x{FDD0})") + second +
            QStringLiteral(R"(|\x{FDD1})") + second + QStringLiteral(R"(|\x{FDD2})") + second +
            QLatin1Char(')'),
        {0xD83C, 0xD83D, 0xD83E});
    return re;
}

const EcmaRegExp& emojiGroupsRegExp() {
    static const EcmaRegExp re(
        QStringLiteral(
            R"([\u{1F600}-\u{1F64F}\u{1F300}-\u{1F5FF}\u{1F680}-\u{1F6FF}\u{1F700}-\u{1F77F}\u{2600}-\u{26FF}\u{2700}-\u{27BF}\u{1F900}-\u{1F9FF}\u{1F1E6}-\u{1F1FF}])"),
        QStringLiteral("u"),
        QStringLiteral(R"([\x{1F600}-\x{1F64F}\x{1F300}-\x{1F5FF}\x{1F680}-\x{1F6FF}\x{1F700}-\x{1F77F})"
                       R"(\x{2600}-\x{26FF}\x{2700}-\x{27BF}\x{1F900}-\x{1F9FF}\x{1F1E6}-\x{1F1FF}])"));
    return re;
}

const EcmaRegExp& linkNumber() {
    static const EcmaRegExp re(
        QStringLiteral(R"(\+?\(?(\d{2,4})\)?[- .]?(\d{3,4})[- .]?(\d{3,7}))"), {},
        QStringLiteral(R"(\+?\(?([0-9]{2,4})\)?[- .]?([0-9]{3,4})[- .]?([0-9]{3,7}))"));
    return re;
}

const EcmaRegExp& logsName() {
    static const EcmaRegExp re(QStringLiteral(R"(^(sip_raw|app_log)_\d{2}.txt$)"), {},
                               QStringLiteral("^(sip_raw|app_log)_[0-9]{2}") +
                                   EcmaRegExp::anyButLineTerminator() + QStringLiteral(R"(txt\z)"));
    return re;
}

const EcmaRegExp& fileNameRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"re(^[^\\/:\*\?'"‘’“”<>|]+$)re"), {},
                               QStringLiteral(R"re(^[^\\/:*?'"‘’“”<>|]+\z)re"));
    return re;
}

const EcmaRegExp& stgEnvRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(\.(test$))"), {}, QStringLiteral(R"(\.(test\z))"));
    return re;
}

const EcmaRegExp& tstEnvRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(\.(([a-zA-Z\d]{1,3})test$))"), {},
                               QStringLiteral(R"(\.(([a-zA-Z0-9]{1,3})test\z))"));
    return re;
}

const EcmaRegExp& devEnvRegExp() {
    // The domain goes in as written, so its points match any character but a
    // line terminator, as the server selection has always matched it.
    static const EcmaRegExp re = [] {
        const QString domain = developmentDomain();
        QString translation = QStringLiteral("@");
        for (const QChar c : domain) {
            translation += c == QLatin1Char('.') ? EcmaRegExp::anyButLineTerminator()
                                                 : QRegularExpression::escape(QString(c));
        }
        return EcmaRegExp(QLatin1Char('@') + domain + QLatin1Char('$'), {},
                          translation + QStringLiteral(R"(\z)"));
    }();
    return re;
}

} // namespace orvo
