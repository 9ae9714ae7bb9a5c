#pragma once

#include "foundation/utils/ecma_reg_exp.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// Stateless text helpers: digits and phone formatting, phone numbers in
// message text, masks, names and initials, emoji tests and file names.
// Lengths and positions are UTF-16 code units unless "grapheme clusters"
// (user-perceived characters) are named. Nothing here logs text, digits or
// names: only lengths.
class StringUtils {
public:
    // The text with every non-digit removed.
    static QString convertToDigitsNumber(const QString& text);
    // "XXX-XXX-XXXX" over the last ten digits (or all, when fewer), with "+",
    // the leading digits and a blank ahead when there are 11 or more.
    static QString convertDigitOnlyNumberToSlashNumber(const QString& text);
    // The text when present and not empty, else `defaultValue`.
    static QString valueOrDefault(const std::optional<QString>& text, const QString& defaultValue);
    // The present, non-empty texts joined by `separator`.
    static QString joinNames(const QList<std::optional<QString>>& names, const QString& separator);
    // "First Last", " Last" with only a last name, `defaultValue` when empty.
    static QString combineFirstAndLastName(const std::optional<QString>& firstName,
                                           const std::optional<QString>& lastName,
                                           const QString& defaultValue);
    // True when a phone-like number (`linkNumber`) stands anywhere in the text.
    static bool containsNumber(const QString& text);
    // Every blank turned into a no-break space, so the text does not wrap at blanks.
    static QString overflow(const QString& text);
    // A zero-width space before, between and after the characters, so the text
    // may wrap anywhere; grapheme clusters stay whole.
    static QString overflowCyrillic(const QString& text);
    // Initials: the first character of the only part, or of the first and the
    // last part, upper-cased; parts are separated by white space or "/".
    static QString toAbbreviation(const QString& text);
    // The first four characters replaced by "●" (all of a shorter text).
    static QString maskPhoneNumber(const QString& text);
    // Every character before the last two ahead of "@" replaced by "●", when
    // "@" stands at position 2 or later.
    static QString maskEmail(const QString& text);
    // True when an emoji of `emojiGroupsRegExp` stands anywhere in the text.
    static bool containsEmoji(const QString& text);
    // Without the blanks at word boundaries: one grapheme cluster, an emoji.
    static bool isSingleEmoji(const QString& text);
    // Without the blanks at word boundaries: several grapheme clusters, no word
    // character or white space, and an emoji.
    static bool isMultipleEmojis(const QString& text);
    // The text with a blank appended when it is made only of emoji (twice as
    // many code units as grapheme clusters), else unchanged.
    static QString isOnlyEmoji(const QString& text);
    // True when `pattern` has no match in the text.
    static bool isValid(const QString& text, const EcmaRegExp& pattern);
    // The first position at which the texts differ, or the shorter length.
    static qsizetype firstDifferentCharacterIndex(const QString& a, const QString& b);
    // A name for a new file of the extension: kind, "-", the local time stamp,
    // the extension ("photo-03-07-24_142501.jpg").
    static QString fileNameFromExt(const QString& extension);
    // The name up to its first "." followed by ".pdf".
    static QString getFileNameForSaveAsPDF(const QString& fileName);
    // The name without its last "." and what follows.
    static QString fileNameWithoutType(const QString& fileName);
    // The path with every backslash turned into a slash, as a pasted or picked file is attached.
    static QString withForwardSlashes(QString path);
    // The phone numbers in a message text, in order, duplicates included.
    static QStringList extractPhoneNumbers(const QString& text);

    // The patterns of the operations above.
    static const EcmaRegExp& spacesRegexp();         // "[\s/]+": separators of name parts
    static const EcmaRegExp& usaCountryCodeRegExp(); // "[+]?1": a leading US country code
    static const EcmaRegExp& notNumberRegExp();      // "\D": one non-digit
    static const EcmaRegExp& wordOrSpaceRegExp();    // "[\w\s]"
};

} // namespace orvo
