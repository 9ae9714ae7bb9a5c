/*
 * Formats a duration as minutes and seconds and divides one duration by another, keeping no state
 * between calls.
 */
#include "foundation/utils/duration_utils.h"

#include <algorithm>

namespace orvo {
namespace {

QString durationUtilsTwoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString DurationUtils::toMmSsString(std::chrono::milliseconds duration) {
    // Call and playback times; a negative one (a clock stepped back) shows as zero.
    duration = std::max(duration, std::chrono::milliseconds::zero());
    // duration_cast truncates, so parts of a second are dropped: 3,903,999 ms is 65 whole minutes,
    // shown as 5, and 3903 whole seconds, shown as 3, giving "05:03".
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count() % 60;
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count() % 60;
    return durationUtilsTwoDigits(minutes) + QLatin1Char(':') + durationUtilsTwoDigits(seconds);
}

double DurationUtils::divide(std::chrono::milliseconds dividend, std::chrono::milliseconds divisor) {
    return static_cast<double>(dividend.count()) / static_cast<double>(divisor.count());
}

} // namespace orvo
