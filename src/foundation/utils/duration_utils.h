#pragma once

#include <QString>

#include <chrono>

namespace orvo {

// Operations on a duration.
class DurationUtils {
public:
    // Minutes within the hour and seconds, two digits each: 1 h 5 min 3 s is "05:03".
    // A negative duration gives "00:00".
    static QString toMmSsString(std::chrono::milliseconds duration);
    // The ratio of two durations in whole milliseconds (infinite or NaN over zero).
    static double divide(std::chrono::milliseconds dividend, std::chrono::milliseconds divisor);
    static bool isZero(std::chrono::milliseconds duration) { return duration.count() == 0; }
};

} // namespace orvo
