/*
 * Checks that text is measured as a single line whose size grows with the scale, and that the
 * logo's path follows the brightness.
 */
#include "ui/theme/asset_manager.h"
#include "ui/widgets/widgets_utils.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(WidgetsUtilsTest, TextSizeIsOneLineAndFollowsTheScale) {
    QFont font;
    font.setPixelSize(14);
    const QSize one = WidgetsUtils::getTextSize(QStringLiteral("hello world"), font);
    EXPECT_GT(one.width(), 0);
    EXPECT_EQ(WidgetsUtils::getTextSize(QStringLiteral("hello\nworld"), font).height(), one.height())
        << "a line break does not add a line";
    const QSize twice = WidgetsUtils::getTextSize(QStringLiteral("hello world"), font, 2.0);
    // The bound is one and a half times rather than exactly double, since glyph widths need not
    // grow in strict proportion: a width of 70 must come out above 105.
    EXPECT_GT(twice.width(), one.width() * 3 / 2);
    EXPECT_GT(twice.height(), one.height());
}

TEST(AssetManagerTest, LogoPathNamesTheBrightness) {
    EXPECT_EQ(AssetManager::imagePath(Brightness::light), QStringLiteral("assets/images/logo_light.png"));
    EXPECT_EQ(AssetManager::imagePath(Brightness::dark), QStringLiteral("assets/images/logo_dark.png"));
}

} // namespace
} // namespace orvo
