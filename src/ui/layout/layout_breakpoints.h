#pragma once

#include <QSizeF>

#include <optional>

namespace orvo {

// The window-size tests every layout decision goes through (logical pixels).
struct LayoutBreakpoints {
    static constexpr double kPhone = 630;
    static constexpr double kSmallPhone = 700;
    static constexpr double kLargeSide = 800;
    static constexpr double kWideListPane = 360;
    static constexpr double kNarrowListPane = 300;
    static constexpr double kExtendedWidth = 960;

    QSizeF size;

    double shortestSide() const { return qMin(size.width(), size.height()); }
    double longestSide() const { return qMax(size.width(), size.height()); }
    bool isLandscape() const { return size.width() > size.height(); }

    bool isPhone() const { return shortestSide() < kPhone; }
    bool isSmallPhone() const { return longestSide() < kSmallPhone; }
    bool isSmallTablet() const {
        return shortestSide() < kPhone && longestSide() >= kLargeSide && isLandscape();
    }
    bool isTwoColumnPortrait() const { return !isLandscape(); }
    bool isTwoColumnLandscape() const { return isLandscape(); }
    bool isTwoColumnPortraitSupport() const { return isLandscape() || shortestSide() >= kLargeSide; }
    double tcdMainWidth() const { return isTwoColumnPortraitSupport() ? kWideListPane : kNarrowListPane; }
};

// The width forms of a box that limits a view's width.
enum class AdaptiveBoxForm { large, extended, infinite };

// The width a child of the box gets in `available` width.
double adaptiveBoxWidth(AdaptiveBoxForm form, double available);

// The orientations the start-up asks the platform to allow.
struct AllowedOrientations {
    bool portraitUp = true;
    bool portraitDown = false;
    bool landscapeLeft = false;
    bool landscapeRight = false;
    bool operator==(const AllowedOrientations&) const = default;
};

struct OrientationUtils {
    static bool isTablet(QSizeF logicalSize) {
        return qMin(logicalSize.width(), logicalSize.height()) >= 630;
    }
    static AllowedOrientations defaultOrientations(QSizeF logicalSize);
};

// The text scale under an AccessibilityWrapper: 1 + (s − 1) × f when a factor is
// given and the system scale s is above 1, otherwise exactly 1.
double accessibilityTextScale(double systemScale, std::optional<double> factor);

} // namespace orvo
