#pragma once

#include <QDateTime>
#include <QString>

namespace orvo {

// The English words of the relative-time formatter: its defaults, with the
// application's own "a min", "1 hour" and a suffix on a line of its own.
struct EnMessages {
    QString prefixAgo() const { return {}; }
    QString prefixFromNow() const { return {}; }
    QString suffixAgo() const { return QStringLiteral("\nago"); }
    QString suffixFromNow() const { return QStringLiteral("from now"); }
    QString lessThanOneMinute(qint64) const { return QStringLiteral("a moment"); }
    QString aboutAMinute(qint64) const { return QStringLiteral("a min"); }
    QString minutes(qint64 n) const { return QString::number(n) + QStringLiteral(" minutes"); }
    QString aboutAnHour(qint64) const { return QStringLiteral("1 hour"); }
    QString hours(qint64 n) const { return QString::number(n) + QStringLiteral(" hours"); }
    QString aDay(qint64) const { return QStringLiteral("a day"); }
    QString days(qint64 n) const { return QString::number(n) + QStringLiteral(" days"); }
    QString aboutAMonth(qint64) const { return QStringLiteral("about a month"); }
    QString months(qint64 n) const { return QString::number(n) + QStringLiteral(" months"); }
    QString aboutAYear(qint64) const { return QStringLiteral("about a year"); }
    QString years(qint64 n) const { return QString::number(n) + QStringLiteral(" years"); }
    QString wordSeparator() const { return QStringLiteral(" "); }
};

// How long ago `date` was, seen at `clock`, in words: under 45 s "a moment",
// under 90 s "a min", under 45 min the minutes, under 90 min "1 hour", under
// 24 h the hours, under 48 h "a day", under 30 days the days, under 60 days
// "about a month", under 365 days the months (of 30 days), under 2 years
// "about a year", else the years; each followed by the suffix. A future date
// reads as "a moment" ago.
QString formatRelativeTime(const QDateTime& date, const QDateTime& clock, const EnMessages& messages = {});

} // namespace orvo
