/*
 * Turns the time between two moments into English words. The elapsed time is expressed in several
 * units, the first matching threshold picks the phrase, and the non-empty parts are then joined.
 * Thresholds test the unrounded values; only the number shown is rounded.
 */
#include "domain/ui/en_messages.h"

#include <QStringList>

#include <cmath>

namespace orvo {
namespace {

// Halves round away from zero, so 2.5 becomes 3.
qint64 rounded(double value) {
    return static_cast<qint64>(std::round(value));
}

} // namespace

QString formatRelativeTime(const QDateTime& date, const QDateTime& clock, const EnMessages& messages) {
    // Negative for a future date, which therefore falls into the first branch below.
    const double elapsed = static_cast<double>(clock.toMSecsSinceEpoch() - date.toMSecsSinceEpoch());
    const double seconds = elapsed / 1000;
    const double minutes = seconds / 60;
    const double hours = minutes / 60;
    const double days = hours / 24;
    const double months = days / 30;
    // Years are counted from days, not from the 30-day months: 364 days give "12 months", and 365
    // days "about a year".
    const double years = days / 365;

    QString result;
    if (seconds < 45) {
        result = messages.lessThanOneMinute(rounded(seconds));
    } else if (seconds < 90) {
        result = messages.aboutAMinute(rounded(minutes));
    } else if (minutes < 45) {
        result = messages.minutes(rounded(minutes));
    } else if (minutes < 90) {
        result = messages.aboutAnHour(rounded(minutes));
    } else if (hours < 24) {
        // For example, 100 minutes are 1.67 hours and read "2 hours", while 23.6 hours read "24
        // hours".
        result = messages.hours(rounded(hours));
    } else if (hours < 48) {
        result = messages.aDay(rounded(hours));
    } else if (days < 30) {
        result = messages.days(rounded(days));
    } else if (days < 60) {
        result = messages.aboutAMonth(rounded(days));
    } else if (days < 365) {
        result = messages.months(rounded(months));
    } else if (years < 2) {
        result = messages.aboutAYear(rounded(months));
    } else {
        result = messages.years(rounded(years));
    }

    // The words are joined by the separator, except before a part that starts
    // on a new line: the line break already separates them.
    QString text;
    // With the default words the prefix is empty and skipped, so the text begins with the result:
    // "2 hours", then "ago" on the next line.
    for (const QString& part : {messages.prefixAgo(), result, messages.suffixAgo()}) {
        if (part.isEmpty()) {
            continue;
        }
        if (!text.isEmpty() && !part.startsWith(QLatin1Char('\n'))) {
            text += messages.wordSeparator();
        }
        text += part;
    }
    return text;
}

} // namespace orvo
