#include "support/test_support.h"
#include "ui/kit_sample_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QListView>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct Shot {
    Brightness brightness;
    const char* file;
};

class KitScreenshot : public testing::TestWithParam<Shot> {};

TEST_P(KitScreenshot, RendersTheSampleScreenWithTheFixedColours) {
    AppTheme::loadFonts();
    AppTheme& theme = AppTheme::instance();
    theme.setPrimaryColorText(QStringLiteral("#00897B"));
    theme.setBrightness(GetParam().brightness);

    KitSampleWindow window(2000);
    auto tester = std::make_unique<QAbstractItemModelTester>(
        window.list()->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    window.resize(1100, 760);
    window.show();
    window.showOverlays();
    test::drainEvents();
    const QImage image = window.grab().toImage();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    ASSERT_TRUE(
        image.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QString::fromLatin1(GetParam().file))));

    // The filled button keeps the fixed blue whatever the configured colour.
    PrimaryButton* filled = window.filledButton();
    const QImage button = filled->grab().toImage();
    EXPECT_EQ(button.pixel(button.width() / 2, 3), 0xFF0069A6u);
    // The three toasts stack at the top: info, success, error.
    EXPECT_EQ(image.pixel(QPoint(window.width() - 4, 4)), 0xFF0069A6u);
    const QImage bar = image.copy(window.width() - 4, 0, 1, window.height());
    QList<QRgb> colours;
    for (int y = 0; y < bar.height(); ++y) {
        const QRgb c = bar.pixel(0, y);
        if (colours.isEmpty() || colours.last() != c) {
            colours << c;
        }
    }
    EXPECT_TRUE(colours.contains(0xFF00CA3Eu));
    EXPECT_TRUE(colours.contains(0xFFED4B44u));
    theme.setPrimaryColorText(std::nullopt);
    theme.setBrightness(Brightness::light);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, KitScreenshot,
                         testing::Values(Shot{Brightness::light, "ui_kit_light.png"},
                                         Shot{Brightness::dark, "ui_kit_dark.png"}),
                         [](const auto& info) {
                             return info.param.brightness == Brightness::dark ? "dark" : "light";
                         });

TEST(Fonts, MetropolisLoadsFromTheFetchedPackage) {
    EXPECT_GT(AppTheme::loadFonts(), 0) << "run scripts/setup";
    EXPECT_TRUE(
        QFontInfo(QFont(QStringLiteral("Metropolis"))).family().contains(QStringLiteral("Metropolis")));
}

} // namespace
} // namespace orvo
