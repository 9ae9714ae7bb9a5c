#pragma once

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace orvo {

// One match of an EcmaRegExp. Offsets are UTF-16 positions in the searched text.
class EcmaRegExpMatch {
public:
    qsizetype start() const { return m_scan->spans[m_first].first; }
    qsizetype end() const { return m_scan->spans[m_first].second; }
    qsizetype length() const { return end() - start(); }
    QString text() const { return m_scan->subject.mid(start(), length()); }

    // Capture groups are numbered from 1; group 0 is the whole match.
    int groupCount() const { return m_count - 1; }
    // Absent when the group took no part in the match.
    std::optional<QString> group(int index) const;
    // -1 when the group took no part in the match.
    qsizetype groupStart(int index) const;
    qsizetype groupEnd(int index) const;

private:
    friend class EcmaRegExp;
    // The text and the spans of every match of one scan, shared by its matches: a
    // match is m_count spans from m_first, so a scan allocates once, not per match.
    struct Scan : QSharedData {
        QString subject;
        QList<std::pair<qsizetype, qsizetype>> spans;
    };
    QExplicitlySharedDataPointer<const Scan> m_scan;
    qsizetype m_first = 0;
    int m_count = 0;
};

// A regular expression with ECMAScript semantics, run by PCRE2 through a
// pattern translated by hand.
//
// PCRE2 differs from ECMAScript: `$` also matches before a final newline, `\s`
// misses spaces that ECMAScript counts, `.` matches CR and the line separators,
// case-insensitive matching folds letters ECMAScript leaves alone (the long s,
// the Kelvin sign), and in its UTF-16 mode a surrogate can only be matched as
// half of a valid pair. So each pattern keeps its ECMAScript source and flags
// (tests run them through an ECMAScript engine and compare) beside a PCRE2
// translation that spells every such construct out: classes written with their
// exact members, `\z` for the end, no case-insensitive or multi-line option.
//
// The translation runs over a view of the text with one code point per UTF-16
// code unit, so that offsets are the same and non-Unicode patterns see code
// units, as ECMAScript does:
// - a surrogate code unit (in non-Unicode mode every one, in Unicode mode only
//   a lone one) becomes U+FDEE, or U+FDD0 + i when it is the i-th of the
//   pattern's `namedSurrogates`;
// - a character from U+FDD0 to U+FDEF in the text becomes U+FDEF, so that it is
//   never taken for a surrogate.
// Translations write `\x{FDD0}` for the first named surrogate and
// `[\x{FDD0}-\x{FDEE}]` for any surrogate.
class EcmaRegExp {
public:
    // Throws ArgumentError when the translation does not compile.
    EcmaRegExp(QString source, QString flags, const QString& translation,
               QList<char16_t> namedSurrogates = {});

    const QString& source() const { return m_source; }
    const QString& flags() const { return m_flags; }
    const QString& translation() const { return m_translation; }
    bool isUnicode() const { return m_unicode; }

    bool hasMatch(const QString& text) const;
    // The first match at or after `from`.
    std::optional<EcmaRegExpMatch> firstMatch(const QString& text, qsizetype from = 0) const;
    // A match that starts exactly at `at`.
    std::optional<EcmaRegExpMatch> matchAsPrefix(const QString& text, qsizetype at = 0) const;
    // Every match from the start, as a global ECMAScript search finds them: after
    // an empty match the search moves on by one code unit (one code point in
    // Unicode mode).
    QList<EcmaRegExpMatch> allMatches(const QString& text) const;
    // Every match replaced by `replacement`, taken literally.
    QString replaceAll(const QString& text, const QString& replacement) const;
    // The pieces between matches; an empty match at the start, at the end or
    // right after another match does not split.
    QStringList split(const QString& text) const;

    // The members of ECMAScript's `\s`, written for use inside a PCRE2 class.
    static QString spaceClassMembers();
    // ECMAScript's `.` outside the dotAll mode.
    static QString anyButLineTerminator();

    static constexpr char16_t kFirstNamedSurrogate = 0xFDD0;
    static constexpr char16_t kOtherSurrogate = 0xFDEE;
    static constexpr char16_t kNoncharacter = 0xFDEF;

private:
    QString codeUnitView(const QString& text) const;
    std::optional<EcmaRegExpMatch> matchIn(const QString& text, const QString& view, qsizetype from,
                                           bool anchored) const;
    bool matchAt(const QString& text, const QString& view, qsizetype from, bool anchored,
                 QRegularExpressionMatch& match) const;
    qsizetype advance(const QString& text, qsizetype position) const;
    void appendSpans(QList<std::pair<qsizetype, qsizetype>>& spans,
                     const QRegularExpressionMatch& match) const;
    // Calls `found(start, end)` for every match of a global search, in order, and
    // appends each match's spans to `spans` when given.
    template <typename Found>
    void scan(const QString& text, QList<std::pair<qsizetype, qsizetype>>* spans, Found&& found) const;

    QString m_source;
    QString m_flags;
    QString m_translation;
    QList<char16_t> m_namedSurrogates;
    bool m_unicode = false;
    QRegularExpression m_compiled;
};

} // namespace orvo

// Moved by copying its bytes when a list of matches grows (a QString and a QList).
Q_DECLARE_TYPEINFO(orvo::EcmaRegExpMatch, Q_RELOCATABLE_TYPE);
