#include "foundation/utils/ecma_reg_exp.h"

#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

bool isSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

bool isPairAt(const QString& text, qsizetype position) {
    return position + 1 < text.size() && text.at(position).isHighSurrogate() &&
           text.at(position + 1).isLowSurrogate();
}

} // namespace

std::optional<QString> EcmaRegExpMatch::group(int index) const {
    const qsizetype from = groupStart(index);
    if (from < 0) {
        return std::nullopt;
    }
    return m_subject.mid(from, groupEnd(index) - from);
}

qsizetype EcmaRegExpMatch::groupStart(int index) const {
    return index >= 0 && index < m_spans.size() ? m_spans[index].first : -1;
}

qsizetype EcmaRegExpMatch::groupEnd(int index) const {
    return index >= 0 && index < m_spans.size() ? m_spans[index].second : -1;
}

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
    m_compiled.optimize();
}

QString EcmaRegExp::spaceClassMembers() {
    // WhiteSpace (tab, vertical tab, form feed, the Zs category, the byte-order
    // mark) and LineTerminator (LF, CR, the line and paragraph separators).
    return QStringLiteral(R"(\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F})"
                          R"(\x{3000}\x{FEFF})");
}

QString EcmaRegExp::anyButLineTerminator() {
    return QStringLiteral(R"([^\n\r\x{2028}\x{2029}])");
}

QString EcmaRegExp::codeUnitView(const QString& text) const {
    bool plain = true;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (isSurrogate(unit) || (unit >= kFirstNamedSurrogate && unit <= kNoncharacter)) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return text;
    }
    QString view(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit >= kFirstNamedSurrogate && unit <= kNoncharacter) {
            view[i] = QChar(kNoncharacter);
        } else if (isSurrogate(unit)) {
            if (m_unicode && isPairAt(text, i)) {
                view[i] = text.at(i);
                view[i + 1] = text.at(i + 1);
                ++i;
                continue;
            }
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
    return m_unicode && isPairAt(text, position) ? position + 2 : position + 1;
}

std::optional<EcmaRegExpMatch> EcmaRegExp::matchIn(const QString& text, const QString& view, qsizetype from,
                                                   bool anchored) const {
    if (from < 0 || from > text.size()) {
        return std::nullopt;
    }
    // PCRE2 cannot start inside a pair; in Unicode mode the pair is one code point.
    if (m_unicode && from > 0 && from < text.size() && text.at(from).isLowSurrogate() &&
        text.at(from - 1).isHighSurrogate()) {
        if (anchored) {
            return std::nullopt;
        }
        ++from;
    }
    // The view never holds a lone surrogate, so PCRE2's UTF-16 check over the
    // whole text (on every call, which made a scan quadratic) is skipped.
    QRegularExpression::MatchOptions options = QRegularExpression::DontCheckSubjectStringMatchOption;
    if (anchored) {
        options |= QRegularExpression::AnchorAtOffsetMatchOption;
    }
    const QRegularExpressionMatch match =
        m_compiled.match(view, from, QRegularExpression::NormalMatch, options);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return fromMatch(text, match);
}

EcmaRegExpMatch EcmaRegExp::fromMatch(const QString& text, const QRegularExpressionMatch& match) const {
    EcmaRegExpMatch result;
    result.m_subject = text;
    const int groups = m_compiled.captureCount();
    result.m_spans.reserve(groups + 1);
    for (int i = 0; i <= groups; ++i) {
        const qsizetype start = match.capturedStart(i);
        result.m_spans.append(start < 0 ? std::pair<qsizetype, qsizetype>{-1, -1}
                                        : std::pair<qsizetype, qsizetype>{start, match.capturedEnd(i)});
    }
    return result;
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
    const QString view = codeUnitView(text);
    QList<EcmaRegExpMatch> matches;
    // One pass of PCRE2's own iterator while the matches are not empty: up to the
    // first empty match it finds what ECMAScript's lastIndex loop finds (each search
    // starts where the last match ended). After an empty match the two differ (PCRE2
    // first retries a non-empty match at the same place, ECMAScript moves on one), so
    // the scan goes on with the stepwise loop from there.
    QRegularExpressionMatchIterator iterator = m_compiled.globalMatch(
        view, 0, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    qsizetype position = -1;
    while (iterator.hasNext()) {
        const QRegularExpressionMatch match = iterator.next();
        matches.append(fromMatch(text, match));
        if (match.capturedLength(0) == 0) {
            position = advance(text, match.capturedEnd(0));
            break;
        }
    }
    if (position < 0) {
        return matches;
    }
    while (position <= text.size()) {
        std::optional<EcmaRegExpMatch> match = matchIn(text, view, position, false);
        if (!match) {
            break;
        }
        position = match->length() == 0 ? advance(text, match->end()) : match->end();
        matches.append(std::move(*match));
    }
    return matches;
}

QString EcmaRegExp::replaceAll(const QString& text, const QString& replacement) const {
    QString result;
    qsizetype copied = 0;
    for (const EcmaRegExpMatch& match : allMatches(text)) {
        result += QStringView(text).mid(copied, match.start() - copied);
        result += replacement;
        copied = match.end();
    }
    result += QStringView(text).mid(copied);
    return result;
}

QStringList EcmaRegExp::split(const QString& text) const {
    QStringList pieces;
    qsizetype pieceStart = 0;
    for (const EcmaRegExpMatch& match : allMatches(text)) {
        if (match.length() == 0 &&
            (match.start() == 0 || match.start() == text.size() || match.start() == pieceStart)) {
            continue;
        }
        pieces.append(text.mid(pieceStart, match.start() - pieceStart));
        pieceStart = match.end();
    }
    pieces.append(text.mid(pieceStart));
    return pieces;
}

} // namespace orvo
