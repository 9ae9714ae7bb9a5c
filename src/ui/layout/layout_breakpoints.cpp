/*
 * Small calculations that turn a window size or a system text scale into layout limits, with no
 * state kept between calls.
 */
#include "ui/layout/layout_breakpoints.h"

#include <algorithm>
#include <limits>

namespace orvo {

double adaptiveBoxWidth(AdaptiveBoxForm form, double available) {
    switch (form) {
    case AdaptiveBoxForm::large:
        return std::min(available, LayoutBreakpoints::kPhone);
    case AdaptiveBoxForm::extended:
        return std::min(available, LayoutBreakpoints::kExtendedWidth);
    case AdaptiveBoxForm::infinite:
        break;
    }
    return available;
}

AllowedOrientations OrientationUtils::defaultOrientations(QSizeF logicalSize) {
    // Taking the longer and shorter side makes the 800 test independent of rotation: 600 x 800 and
    // 800 x 600 pass alike.
    const double longest = std::max(logicalSize.width(), logicalSize.height());
    const double shortest = std::min(logicalSize.width(), logicalSize.height());
    if (isTablet(logicalSize) && (shortest >= 800 || longest >= 800)) {
        return AllowedOrientations{true, true, true, true};
    }
    return AllowedOrientations{};
}

// Only the part above 1 is weighted: scale 1.5 with factor 0.5 gives 1.25. Without a factor, or at
// a scale of 1 or less, the result is 1.
double accessibilityTextScale(double systemScale, std::optional<double> factor) {
    if (factor && systemScale > 1) {
        return 1 + (systemScale - 1) * *factor;
    }
    return 1;
}

} // namespace orvo
