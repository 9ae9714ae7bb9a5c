/*
 * Renders the kit's sample screen, and a column of search bars with a password field, in light and
 * dark, and saves the pictures under ORVO_SCREENSHOT_DIR. The sample screen is drawn with a
 * configured primary colour, and pixels read from the grabs show which colours must not follow it.
 * Brightness and primary colour live in the shared AppTheme, so they are set before the widgets
 * are built and set back at the end of a test. A last test checks that the Metropolis font is
 * really available.
 */
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/frames/search_bars.h"
#include "ui/input/regular_text_input.h"
#include "ui/kit_sample_screen.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/count_popups.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QListView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// One case of the sample-screen test. The file names must differ, or the second picture would
// overwrite the first.
struct Shot {
    Brightness brightness;
    const char* file;
};

class KitScreenshot : public testing::TestWithParam<Shot> {};

TEST_P(KitScreenshot, RendersTheSampleScreenWithTheConfiguredAndFixedColours) {
    AppTheme::loadFonts();
    AppTheme& theme = AppTheme::instance();
    // Differs from the blue expected below, so a button that wrongly followed the setting would
    // fail the pixel check.
    theme.setPrimaryColorText(QStringLiteral("#00897B"));
    theme.setBrightness(GetParam().brightness);

    KitSampleWindow window(2000);
    // Listens to the list's model from here on and aborts the run at the first breach of the model
    // rules. Declared after the window, it is destroyed before the window and its model.
    auto tester = std::make_unique<QAbstractItemModelTester>(
        window.list()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    window.resize(1500, 820);
    window.show();
    window.showOverlays();
    test::drainEvents();
    QTest::qWait(400); // the popups slide in over 300 ms
    const QImage image = window.grab().toImage();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    ASSERT_TRUE(
        image.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QString::fromLatin1(GetParam().file))));

    // The filled button keeps the fixed blue under a configured colour.
    PrimaryButton* filled = window.filledButton();
    const QImage button = filled->grab().toImage();
    EXPECT_EQ(button.pixel(button.width() / 2, 3), 0xFF0069A6u);
    // The three toasts stack at the top: info, success, error.
    EXPECT_EQ(image.pixel(QPoint(window.width() - 4, 4)), 0xFF0069A6u);
    // A strip one pixel wide near the right edge is reduced to its runs of colour: rows of blue,
    // blue, white, green become blue, white, green. The checks then need no toast heights.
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
    // The cloud-upload pills keep their fixed green and orange in both themes.
    QList<QRgb> pills;
    // The pills are collected in the order findChildren meets the popups, so the comparison needs
    // exactly two, the uploading one first.
    for (CloudFilesPopup* popup : window.findChildren<CloudFilesPopup*>()) {
        const QImage pill = popup->pill()->grab().toImage();
        const QPointF centre = popup->pill()->pillRect().center();
        EXPECT_GT(popup->pill()->pillRect().width(), 150) << "the pill is as wide as its texts";
        // At half height even a fully rounded end is filled this close to the edge.
        pills << pill.pixel(qRound(popup->pill()->pillRect().left() + 6), qRound(centre.y()));
    }
    EXPECT_EQ(pills, (QList<QRgb>{CloudFilesPopup::kUploadingColor, CloudFilesPopup::kWaitingColor}));
    // The theme outlives the test: a colour or brightness left behind would change what later
    // tests in the same process draw.
    theme.setPrimaryColorText(std::nullopt);
    theme.setBrightness(Brightness::light);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, KitScreenshot,
                         testing::Values(Shot{Brightness::light, "ui_kit_light.png"},
                                         Shot{Brightness::dark, "ui_kit_dark.png"}),
                         [](const auto& info) {
                             return info.param.brightness == Brightness::dark ? "dark" : "light";
                         });

// The search bar with a filter set, the search bar with its cancel slot open, and an empty
// password field with its hint, in both themes, for a person to look at.
TEST(KitScreenshot, SearchBarsAndAnEmptyPasswordField) {
    AppTheme::loadFonts();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QWidget window;
        window.setAutoFillBackground(true);
        // Widgets added to this layout become children of the window, which deletes them at the
        // end of each round.
        auto* column = new QVBoxLayout(&window);
        auto* search = new SearchToolbar;
        auto* filter = new QToolButton;
        // The icon colour is read from the theme at this moment, so the brightness has to be set
        // before.
        AppIcons::apply(filter, MaterialIcon::filterList, 25, currentTheme().primaryColor);
        search->setFilterButton(filter, true);
        search->setOuterPadding(QMargins(8, 8, 8, 8));
        column->addWidget(search);
        auto* primary = new PrimarySearchBar;
        primary->toolbar()->setText(QStringLiteral("Ann"));
        column->addWidget(primary);
        auto* password = new RegularPasswordInput;
        password->setLabel(QStringLiteral("Password"));
        column->addWidget(password);
        column->addStretch();
        window.resize(420, 260);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        primary->setShowCancel(true);
        // The slot takes time to open; polling for its full width of 72, for up to two seconds,
        // keeps the grab from catching it half open.
        QTRY_COMPARE_WITH_TIMEOUT(primary->cancelButton()->width(), 72, 2000);
        test::drainEvents();
        EXPECT_TRUE(search->filterDot()->isVisible());
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        const QString file = brightness == Brightness::dark ? QStringLiteral("kit_search_password_dark.png")
                                                            : QStringLiteral("kit_search_password_light.png");
        EXPECT_TRUE(window.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

TEST(Fonts, MetropolisLoadsFromTheFetchedPackage) {
    EXPECT_GT(AppTheme::loadFonts(), 0) << "run scripts/setup";
    // QFontInfo reports the font that was matched, not the one asked for. Qt silently substitutes
    // another family for a missing one, and the name then differs.
    EXPECT_TRUE(
        QFontInfo(QFont(QStringLiteral("Metropolis"))).family().contains(QStringLiteral("Metropolis")));
}

} // namespace
} // namespace orvo
