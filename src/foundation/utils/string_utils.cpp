/*
 * Reshapes and tests text for display, message parsing and file names, keeping no state between
 * calls beyond patterns that are built once, on first use. Phone helpers count or strip digits
 * through those patterns, while initials, e-mail masking, wrapping and emoji tests cut at grapheme
 * cluster boundaries so that a visible character is not split. Boundary lists hold the start of
 * the text and the end of each cluster, so n clusters give n + 1 entries.
 */
#include "foundation/utils/string_utils.h"

#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "foundation/utils/grapheme_clusters.h"
#include "foundation/utils/phone_number_parsing_constants.h"
#include "foundation/utils/regexp_utils.h"

namespace orvo {
namespace {

constexpr QChar kMaskCharacter(0x25CF);
constexpr QChar kZeroWidthSpace(0x200B);

// The first character, with both halves of a surrogate pair.
// The first user-perceived character: a flag or an emoji sequence stays whole.
QString firstCharacter(const QString& text) {
    const QList<qsizetype> boundaries = graphemeClusterBoundaries(text);
    // boundaries[1] is where the first cluster ends; with fewer than two boundaries there is no
    // cluster and the result is empty.
    return text.left(boundaries.size() > 1 ? boundaries[1] : 0);
}

qsizetype asciiDigitCount(const QString& text) {
    qsizetype count = 0;
    for (const QChar c : text) {
        // An explicit range, because QChar::isDigit() would also count the digits of other
        // scripts.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            ++count;
        }
    }
    return count;
}

QString withoutSpacesAtWordBoundaries(const QString& text) {
    // White space between two emoji touches no word boundary, so it stays in the result.
    return spacesInTextRegExp().replaceAll(text, QString());
}

} // namespace

const EcmaRegExp& StringUtils::spacesRegexp() {
    // The last argument spells out the same class with the members of "\s" listed; change both
    // spellings together.
    static const EcmaRegExp re(QStringLiteral(R"([\s/]+)"), {},
                               QLatin1Char('[') + EcmaRegExp::spaceClassMembers() + QStringLiteral("/]+"));
    return re;
}

const EcmaRegExp& StringUtils::usaCountryCodeRegExp() {
    // Unanchored: a caller that wants it only at the start has to use matchAsPrefix, as
    // extractPhoneNumbers does.
    static const EcmaRegExp re(QStringLiteral("[+]?1"), {}, QStringLiteral("[+]?1"));
    return re;
}

const EcmaRegExp& StringUtils::notNumberRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"(\D)"), {}, QStringLiteral("[^0-9]"));
    return re;
}

const EcmaRegExp& StringUtils::wordOrSpaceRegExp() {
    static const EcmaRegExp re(QStringLiteral(R"([\w\s])"), {},
                               QStringLiteral("[A-Za-z0-9_") + EcmaRegExp::spaceClassMembers() +
                                   QLatin1Char(']'));
    return re;
}

QString StringUtils::convertToDigitsNumber(const QString& text) {
    return nonDigitsRegExp().replaceAll(text, QString());
}

QString StringUtils::convertDigitOnlyNumberToSlashNumber(const QString& text) {
    const QString digits = convertToDigitsNumber(text);
    QString result;
    QString local = digits;
    // "15550102233" has 11 digits: the one ahead of the last ten gives "+1 ", and "5550102233" is
    // left to be grouped.
    if (digits.size() >= 11) {
        result = QLatin1Char('+') + digits.left(digits.size() - 10) + QLatin1Char(' ');
        local = digits.right(10);
    }
    for (qsizetype i = 0; i < local.size(); ++i) {
        // The dash goes in before the fourth and seventh digits, so a short number never ends in
        // one: "555" stays as it is, "5550" becomes "555-0".
        if (i == 3 || i == 6) {
            result += QLatin1Char('-');
        }
        result += local.at(i);
    }
    return result;
}

QString StringUtils::valueOrDefault(const std::optional<QString>& text, const QString& defaultValue) {
    return text && !text->isEmpty() ? *text : defaultValue;
}

QString StringUtils::joinNames(const QList<std::optional<QString>>& names, const QString& separator) {
    QStringList present;
    for (const std::optional<QString>& name : names) {
        // Skipping empty names here keeps the separator from being doubled or left at an end.
        if (name && !name->isEmpty()) {
            present << *name;
        }
    }
    return present.join(separator);
}

QString StringUtils::combineFirstAndLastName(const std::optional<QString>& firstName,
                                             const std::optional<QString>& lastName,
                                             const QString& defaultValue) {
    QString result = firstName.value_or(QString());
    if (lastName) {
        result += QLatin1Char(' ') + *lastName;
    }
    return result.isEmpty() ? defaultValue : result;
}

bool StringUtils::containsNumber(const QString& text) {
    return linkNumber().hasMatch(text);
}

QString StringUtils::overflow(const QString& text) {
    // replace() works in place, so it needs a copy of the const text.
    QString result = text;
    return result.replace(QLatin1Char(' '), QChar(0x00A0));
}

QString StringUtils::overflowCyrillic(const QString& text) {
    QString result;
    // The worst case is one cluster per code unit: n units, n spaces after them and the leading
    // one.
    result.reserve(text.size() * 2 + 1);
    result += kZeroWidthSpace;
    // Only between user-perceived characters: a break inside an emoji sequence,
    // a flag or a letter with its marks would show it in pieces.
    const QList<qsizetype> boundaries = graphemeClusterBoundaries(text);
    for (qsizetype i = 1; i < boundaries.size(); ++i) {
        result += QStringView(text).mid(boundaries[i - 1], boundaries[i] - boundaries[i - 1]);
        result += kZeroWidthSpace;
    }
    return result;
}

QString StringUtils::toAbbreviation(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    // Upper-casing comes before the cut because it can lengthen text: "ß" becomes "SS", and the
    // initial is then a single "S".
    QStringList parts = spacesRegexp().split(trimmed.toUpper());
    // A leading or trailing "/" leaves an empty part; it has no initial.
    parts.removeAll(QString());
    // Text made only of "/" has no part left, and first() below needs one.
    if (parts.isEmpty()) {
        return {};
    }
    // Without this case a single name would give its initial twice, being both first and last
    // part.
    if (parts.size() == 1) {
        return firstCharacter(parts.first());
    }
    // Middle parts are left out: "Anna Maria Lee" gives "AL".
    return firstCharacter(parts.first()) + firstCharacter(parts.last());
}

QString StringUtils::maskPhoneNumber(const QString& text) {
    // Masks one for one, so the length of the text is kept; mid(4) below would drop nothing but
    // could not shorten the mask.
    if (text.size() < 4) {
        return QString(text.size(), kMaskCharacter);
    }
    return QString(4, kMaskCharacter) + text.mid(4);
}

QString StringUtils::maskEmail(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // Also covers text without "@", where indexOf gives -1.
    if (at < 2) {
        return text;
    }
    // Counted in user-perceived characters, so no half of an emoji stays.
    const QList<qsizetype> boundaries = graphemeClusterBoundaries(text.left(at));
    const qsizetype characters = boundaries.size() - 1;
    // A lone emoji ahead of "@" fills two code units and passes the test above, yet is one
    // character; the mask length below would be negative.
    if (characters < 2) {
        return text;
    }
    // For "anna" ahead of "@" there are 4 characters: two are masked and the text goes on from
    // boundaries[2], giving "●●na" and the rest unchanged.
    return QString(characters - 2, kMaskCharacter) + text.mid(boundaries[characters - 2]);
}

bool StringUtils::containsEmoji(const QString& text) {
    return emojiGroupsRegExp().hasMatch(text);
}

bool StringUtils::isSingleEmoji(const QString& text) {
    const QString stripped = withoutSpacesAtWordBoundaries(text);
    // Both tests are needed: the count alone would accept "a", the emoji test alone would accept
    // an emoji inside a sentence.
    return graphemeClusterCount(stripped) == 1 && containsEmoji(stripped);
}

bool StringUtils::isMultipleEmojis(const QString& text) {
    const QString stripped = withoutSpacesAtWordBoundaries(text);
    return graphemeClusterCount(stripped) > 1 && !wordOrSpaceRegExp().hasMatch(stripped) &&
           containsEmoji(stripped);
}

QString StringUtils::isOnlyEmoji(const QString& text) {
    // An emoji stored as one surrogate pair is two code units and one cluster, so two of them give
    // 4 == 2 * 2; adding a plain letter gives 5 against 6 and fails.
    if (emojiRegExp().hasMatch(text) && text.size() == 2 * graphemeClusterCount(text)) {
        return text + QLatin1Char(' ');
    }
    return text;
}

bool StringUtils::isValid(const QString& text, const EcmaRegExp& pattern) {
    // The pattern describes what is forbidden, not the allowed form: one match anywhere rejects
    // the text.
    return !pattern.hasMatch(text);
}

qsizetype StringUtils::firstDifferentCharacterIndex(const QString& a, const QString& b) {
    const qsizetype shorter = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < shorter; ++i) {
        if (a.at(i) != b.at(i)) {
            return i;
        }
    }
    // One text is a prefix of the other, or they are equal: "ab" and "abc" give 2. The result can
    // therefore be one past the end of a text.
    return shorter;
}

QString StringUtils::fileNameFromExt(const QString& extension) {
    // The dot is added first because the comparisons below include it; "jpg" and ".jpg" give the
    // same name.
    const QString ext = extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension;
    QString kind = QStringLiteral("file");
    if (ext == QLatin1String(".aac") || ext == QLatin1String(".m4a") || ext == QLatin1String(".mp4")) {
        kind = QStringLiteral("audio");
    } else if (ext == QLatin1String(".txt") || ext == QLatin1String(".pdf")) {
        kind = QStringLiteral("document");
    } else if (ext == QLatin1String(".jpeg") || ext == QLatin1String(".png") ||
               ext == QLatin1String(".jpg")) {
        kind = QStringLiteral("photo");
    } else if (ext == QLatin1String(".yml") || ext == QLatin1String(".yaml")) {
        kind = QStringLiteral("barcode");
    }
    return kind + QLatin1Char('-') + DateTimeUtil::formatTextTimeStamp(Clock::now()) + ext;
}

QString StringUtils::getFileNameForSaveAsPDF(const QString& fileName) {
    return fileName.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".pdf");
}

QString StringUtils::fileNameWithoutType(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Cuts at the last dot, so "a.b.txt" gives "a.b", whereas getFileNameForSaveAsPDF cuts at the
    // first.
    return dot < 0 ? fileName : fileName.left(dot);
}

QString StringUtils::withForwardSlashes(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QStringList StringUtils::extractPhoneNumbers(const QString& text) {
    QStringList numbers;
    // Two passes: the first finds number-like runs in the text, the second picks the possible
    // numbers out of each run.
    for (const EcmaRegExpMatch& candidate : PhoneNumberParsingConstants::textLikeNumber().allMatches(text)) {
        const QString run = candidate.text();
        const qsizetype digits = asciiDigitCount(run);
        // The whole run is dropped, including any shorter number the second pass would have found
        // in it.
        if (digits >= 12) {
            // The digits themselves stay out of the log.
            AppLog::info(QStringLiteral("Phone number is too long: ") + QString::number(digits) +
                         QStringLiteral(" digits"));
            continue;
        }
        for (const EcmaRegExpMatch& match :
             PhoneNumberParsingConstants::possiblePhoneNumber().allMatches(run)) {
            const QString number = match.text().trimmed();
            // The run has at most 11 digits here, so this concerns exactly 11: "15550102233" is
            // kept, "25550102233" is skipped. The trim above matters, as the prefix is tested at
            // position 0.
            if (asciiDigitCount(number) > 10 && !usaCountryCodeRegExp().matchAsPrefix(number, 0)) {
                continue;
            }
            numbers << number;
        }
    }
    return numbers;
}

} // namespace orvo
