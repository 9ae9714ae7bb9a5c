/*
 * Runs PCRE2 translations of ECMAScript patterns over a rewritten view of the text and reports
 * positions in the original. Each search builds the view with codeUnitView; single matches then go
 * through matchIn and matchAt, while allMatches, replaceAll and split share one scan loop and
 * differ in the callback they pass. The view has the same length as the text, so an offset in one
 * holds in the other. Match objects share the original text and their spans, so captured strings
 * are cut from the text and not from the view.
 */
#include "foundation/utils/ecma_reg_exp.h"

#include "foundation/errors/argument_error.h"

#include <algorithm>

namespace orvo {
namespace {

bool isSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// Real characters in the range that stands for surrogates must be rewritten too, or a translation
// would take them for surrogates. U+FDEF maps to itself but still counts here, which costs a copy
// and changes no result.
bool changedInView(char16_t unit) {
    return isSurrogate(unit) ||
           (unit >= EcmaRegExp::kFirstNamedSurrogate && unit <= EcmaRegExp::kNoncharacter);
}

// Whether the view differs from the text. Every unit it changes is at or above
// U+D800, so blocks are first tested by their largest unit (a loop the compiler
// vectorizes) and only a block that reaches that high is looked at unit by unit.
bool needsView(const QString& text) {
    constexpr qsizetype kBlock = 64;
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size; at += kBlock) {
        const qsizetype end = std::min(size, at + kBlock);
        char16_t highest = 0;
        for (qsizetype i = at; i < end; ++i) {
            highest = std::max(highest, units[i]);
        }
        if (highest < 0xD800) {
            continue;
        }
        // A high block may still need no change: U+FF01 is above U+D800 but in neither range.
        for (qsizetype i = at; i < end; ++i) {
            if (changedInView(units[i])) {
                return true;
            }
        }
    }
    return false;
}

// The bounds test comes first, so a position at the end of the text gives false; advance relies on
// this after an empty match there.
bool isPairAt(const QString& text, qsizetype position) {
    return position + 1 < text.size() && text.at(position).isHighSurrogate() &&
           text.at(position + 1).isLowSurrogate();
}

} // namespace

std::optional<QString> EcmaRegExpMatch::group(int index) const {
    const qsizetype from = groupStart(index);
    // Covers both an index out of range and a group that took no part, since groupStart gives -1
    // for either.
    if (from < 0) {
        return std::nullopt;
    }
    return m_scan->subject.mid(from, groupEnd(index) - from);
}

qsizetype EcmaRegExpMatch::groupStart(int index) const {
    // The spans of one match lie side by side from m_first. A default-made match has m_count 0, so
    // the index test fails before the null m_scan is touched.
    return index >= 0 && index < m_count ? m_scan->spans[m_first + index].first : -1;
}

qsizetype EcmaRegExpMatch::groupEnd(int index) const {
    return index >= 0 && index < m_count ? m_scan->spans[m_first + index].second : -1;
}

// The flags parameter has been moved from by the time m_unicode is set, so the expression reads
// the member m_flags; m_flags must stay declared before m_unicode.
EcmaRegExp::EcmaRegExp(QString source, QString flags, const QString& translation,
                       QList<char16_t> namedSurrogates)
    : m_source(std::move(source))
    , m_flags(std::move(flags))
    , m_translation(translation)
    , m_namedSurrogates(std::move(namedSurrogates))
    , m_unicode(m_flags.contains(QLatin1Char('u')))
    , m_compiled(translation) {
    if (!m_compiled.isValid()) {
        throw ArgumentError(QStringLiteral("The translation of /") + m_source +
                            QStringLiteral("/ does not compile: ") + m_compiled.errorString());
    }
    // Compiles the pattern now, with JIT where it is enabled, instead of leaving that cost to
    // later matches.
    m_compiled.optimize();
}

QString EcmaRegExp::spaceClassMembers() {
    // WhiteSpace (tab, vertical tab, form feed, the Zs category, the byte-order
    // mark) and LineTerminator (LF, CR, the line and paragraph separators).
    return QStringLiteral(R"(\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F})"
                          R"(\x{3000}\x{FEFF})");
}

// Brings its own brackets, unlike spaceClassMembers, so it stands alone in a translation and
// cannot go inside another class.
QString EcmaRegExp::anyButLineTerminator() {
    return QStringLiteral(R"([^\n\r\x{2028}\x{2029}])");
}

QString EcmaRegExp::codeUnitView(const QString& text) const {
    if (!needsView(text)) {
        return text;
    }
    // The characters start uninitialized, so every branch of the loop must write its position, and
    // the pair branch both of its positions.
    QString view(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit >= kFirstNamedSurrogate && unit <= kNoncharacter) {
            view[i] = QChar(kNoncharacter);
        } else if (isSurrogate(unit)) {
            // A valid pair stays as it is so that PCRE2 reads it as one code point. The extra step
            // here, with the loop's own, passes over both halves.
            if (m_unicode && isPairAt(text, i)) {
                view[i] = text.at(i);
                view[i + 1] = text.at(i + 1);
                ++i;
                continue;
            }
            // With namedSurrogates {0xD83C, 0xD83D}, a lone 0xD83D has index 1 and becomes U+FDD1,
            // while an unlisted 0xD800 becomes U+FDEE. Thirty names fit below U+FDEE, the last as
            // U+FDED.
            const qsizetype named = m_namedSurrogates.indexOf(unit);
            view[i] =
                QChar(named >= 0 ? static_cast<char16_t>(kFirstNamedSurrogate + named) : kOtherSurrogate);
        } else {
            view[i] = QChar(unit);
        }
    }
    return view;
}

qsizetype EcmaRegExp::advance(const QString& text, qsizetype position) const {
    // At the end of the text this gives size + 1, which ends the loop in scan.
    return m_unicode && isPairAt(text, position) ? position + 2 : position + 1;
}

bool EcmaRegExp::matchAt(const QString& text, const QString& view, qsizetype from, bool anchored,
                         QRegularExpressionMatch& match) const {
    // A start equal to the size is allowed, because an empty match can be found at the end of the
    // text.
    if (from < 0 || from > text.size()) {
        return false;
    }
    // PCRE2 cannot start inside a pair; in Unicode mode the pair is one code point.
    if (m_unicode && from > 0 && from < text.size() && text.at(from).isLowSurrogate() &&
        text.at(from - 1).isHighSurrogate()) {
        if (anchored) {
            return false;
        }
        ++from;
    }
    // The view never holds a lone surrogate, so PCRE2's UTF-16 check over the
    // whole text (on every call, which made a scan quadratic) is skipped.
    QRegularExpression::MatchOptions options = QRegularExpression::DontCheckSubjectStringMatchOption;
    if (anchored) {
        options |= QRegularExpression::AnchorAtOffsetMatchOption;
    }
    // The whole view is passed with an offset, not cut at the start, so lookbehinds still see the
    // characters before it.
    match = m_compiled.match(view, from, QRegularExpression::NormalMatch, options);
    return match.hasMatch();
}

std::optional<EcmaRegExpMatch> EcmaRegExp::matchIn(const QString& text, const QString& view, qsizetype from,
                                                   bool anchored) const {
    QRegularExpressionMatch match;
    if (!matchAt(text, view, from, anchored, match)) {
        return std::nullopt;
    }
    // Filled through this plain pointer before the match takes ownership, because m_scan points to
    // a const Scan.
    auto scan = new EcmaRegExpMatch::Scan;
    scan->subject = text;
    appendSpans(scan->spans, match);
    EcmaRegExpMatch result;
    result.m_count = static_cast<int>(scan->spans.size());
    result.m_scan.reset(scan);
    return result;
}

void EcmaRegExp::appendSpans(QList<std::pair<qsizetype, qsizetype>>& spans,
                             const QRegularExpressionMatch& match) const {
    // The count comes from the pattern, not the match, so every match adds the same number of
    // spans, with {-1, -1} for groups that took no part. allMatches finds its matches by that
    // fixed step.
    const int groups = m_compiled.captureCount();
    for (int i = 0; i <= groups; ++i) {
        const qsizetype start = match.capturedStart(i);
        spans.append(start < 0 ? std::pair<qsizetype, qsizetype>{-1, -1}
                               : std::pair<qsizetype, qsizetype>{start, match.capturedEnd(i)});
    }
}

template <typename Found>
void EcmaRegExp::scan(const QString& text, QList<std::pair<qsizetype, qsizetype>>* spans,
                      Found&& found) const {
    const QString view = codeUnitView(text);
    // One pass of PCRE2's own iterator while the matches are not empty: up to the
    // first empty match it finds what ECMAScript's lastIndex loop finds (each search
    // starts where the last match ended). After an empty match the two differ (PCRE2
    // first retries a non-empty match at the same place, ECMAScript moves on one), so
    // the scan goes on with the stepwise loop from there.
    QRegularExpressionMatchIterator iterator = m_compiled.globalMatch(
        view, 0, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    // Stays -1 when the iterator runs out without an empty match; the scan is then complete.
    qsizetype position = -1;
    while (iterator.hasNext()) {
        const QRegularExpressionMatch match = iterator.next();
        const qsizetype start = match.capturedStart(0);
        const qsizetype end = match.capturedEnd(0);
        if (spans) {
            appendSpans(*spans, match);
        }
        found(start, end);
        // With a*? on "a", ECMAScript finds empty matches at 0 and 1, while PCRE2's iterator would
        // also report the "a" between them. Leaving here at the first empty match avoids that.
        if (start == end) {
            position = advance(text, end);
            break;
        }
    }
    if (position < 0) {
        return;
    }
    // The size itself is included so that an empty match at the end is reported.
    while (position <= text.size()) {
        QRegularExpressionMatch match;
        if (!matchAt(text, view, position, false, match)) {
            break;
        }
        const qsizetype start = match.capturedStart(0);
        const qsizetype end = match.capturedEnd(0);
        if (spans) {
            appendSpans(*spans, match);
        }
        found(start, end);
        position = start == end ? advance(text, end) : end;
    }
}

bool EcmaRegExp::hasMatch(const QString& text) const {
    return matchIn(text, codeUnitView(text), 0, false).has_value();
}

std::optional<EcmaRegExpMatch> EcmaRegExp::firstMatch(const QString& text, qsizetype from) const {
    return matchIn(text, codeUnitView(text), from, false);
}

std::optional<EcmaRegExpMatch> EcmaRegExp::matchAsPrefix(const QString& text, qsizetype at) const {
    return matchIn(text, codeUnitView(text), at, true);
}

QList<EcmaRegExpMatch> EcmaRegExp::allMatches(const QString& text) const {
    auto found = new EcmaRegExpMatch::Scan;
    // Owns the Scan from here on, while the plain pointer is still used to fill it. The spans must
    // be complete before the matches are handed out.
    const QExplicitlySharedDataPointer<const EcmaRegExpMatch::Scan> shared(found);
    found->subject = text;
    qsizetype count = 0;
    scan(text, &found->spans, [&count](qsizetype, qsizetype) { ++count; });
    QList<EcmaRegExpMatch> matches(count);
    const int perMatch = m_compiled.captureCount() + 1;
    for (qsizetype i = 0; i < count; ++i) {
        EcmaRegExpMatch& match = matches[i];
        match.m_scan = shared;
        // With two capture groups perMatch is 3, so the third match begins at span 6.
        match.m_first = i * perMatch;
        match.m_count = perMatch;
    }
    return matches;
}

QString EcmaRegExp::replaceAll(const QString& text, const QString& replacement) const {
    QString result;
    qsizetype copied = 0;
    bool any = false;
    scan(text, nullptr, [&](qsizetype start, qsizetype end) {
        if (!any) {
            any = true;
            result.reserve(text.size());
        }
        // Copies the untouched text since the last match: for "a,b" with "," replaced by "-",
        // first "a" and "-" are added, and the tail "b" after the scan.
        result += QStringView(text).mid(copied, start - copied);
        result += replacement;
        copied = end;
    });
    if (!any) {
        return text;
    }
    result += QStringView(text).mid(copied);
    return result;
}

QStringList EcmaRegExp::split(const QString& text) const {
    QStringList pieces;
    qsizetype pieceStart = 0;
    scan(text, nullptr, [&](qsizetype start, qsizetype end) {
        // An empty pattern on "abc" matches at 0, 1, 2 and 3; the first and last are passed over,
        // giving "a", "b", "c". Matches that are not empty always split, so "a,b," on "," ends
        // with an empty piece.
        if (start == end && (start == 0 || start == text.size() || start == pieceStart)) {
            return;
        }
        pieces.append(text.mid(pieceStart, start - pieceStart));
        pieceStart = end;
    });
    // The tail is added even when nothing matched, so the result has at least one piece; an empty
    // text gives one empty piece.
    pieces.append(text.mid(pieceStart));
    return pieces;
}

} // namespace orvo
