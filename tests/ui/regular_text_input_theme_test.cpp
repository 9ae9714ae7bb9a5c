/*
 * Checks that text inputs follow a live change of brightness, and that a one-line input centres
 * what is typed in it. The theme cases run once for a direct switch and once for the animated
 * blend, comparing palette colours read from the widgets with the light and dark text themes.
 * AppTheme is one shared instance, so the fixture sets it back to light after each of those cases.
 * The centring test types through the window, grabs the box and measures the rows that hold dark
 * pixels.
 */
#include "support/test_support.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_theme.h"

#include <QLabel>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QColor labelColour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// An input built in the light theme takes the dark colours after a live switch, both
// at once and at the end of the animated blend; a colour set by its owner stays.
class RegularTextInputThemeTest : public ::testing::TestWithParam<bool> {
protected:
    // Runs even when an ASSERT ends the body early, so a case that stops while dark does not hand
    // that brightness to the next test.
    void TearDown() override { AppTheme::instance().setBrightness(Brightness::light); }
};

TEST_P(RegularTextInputThemeTest, FollowsALiveSwitchToDark) {
    const bool animated = GetParam();
    AppTheme::instance().setBrightness(Brightness::light);
    RegularTextInput input;
    input.setLabel(QStringLiteral("Title"));
    input.setErrorText(QStringLiteral("Wrong"));
    RegularTextInput coloured;
    coloured.setTextColor(QColor(Qt::red));
    input.show();
    coloured.show();
    const AppTextTheme& light = AppTheme::instance().light().textTheme;
    const AppTextTheme& dark = AppTheme::instance().dark().textTheme;
    // With equal input colours in both themes the checks after the switch would pass without any
    // change, so the test stops here in that case.
    ASSERT_NE(light.input.color, dark.input.color);
    EXPECT_EQ(input.field()->palette().color(QPalette::Text), light.input.color);

    if (animated) {
        AppTheme::instance().animateBrightness(Brightness::dark);
        // Halfway through the blend the palettes may hold colours of neither theme, so the
        // comparison waits for its end.
        ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }));
    } else {
        AppTheme::instance().setBrightness(Brightness::dark);
    }
    test::drainEvents();

    EXPECT_EQ(input.field()->palette().color(QPalette::Text), dark.input.color);
    EXPECT_EQ(labelColour(input.labelView()->label()), dark.inputLabel.color);
    EXPECT_EQ(labelColour(input.errorView()->findChild<QLabel*>()), dark.inputError.color);
    EXPECT_EQ(coloured.field()->palette().color(QPalette::Text), QColor(Qt::red));

    // The way back is direct in both cases and shows that the input did not stay fixed on the dark
    // colours.
    AppTheme::instance().setBrightness(Brightness::light);
    test::drainEvents();
    EXPECT_EQ(input.field()->palette().color(QPalette::Text), light.input.color);
    EXPECT_EQ(labelColour(input.labelView()->label()), light.inputLabel.color);
}

INSTANTIATE_TEST_SUITE_P(Switch, RegularTextInputThemeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "animated" : "atOnce"; });

// A one-line input, left as built or set so, shows the typed line in the middle of its box.
TEST(RegularTextInputLine, TheTypedLineSitsInTheMiddleOfTheBox) {
    for (const bool explicitSingleLine : {false, true}) {
        SCOPED_TRACE(explicitSingleLine ? "set single-line" : "as built");
        RegularTextInput input;
        if (explicitSingleLine) {
            input.setMultiLine(false);
        }
        input.resize(360, input.sizeHint().height());
        input.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&input));
        input.activateWindow();
        input.field()->setFocus();
        test::drainEvents();
        for (const char c : std::string("Subject")) {
            QTest::keyClick(input.windowHandle(), c);
        }
        // A focused field draws a caret, whose dark pixels would count as ink and stretch the
        // measured rows.
        input.field()->clearFocus();
        test::drainEvents();
        ASSERT_EQ(input.text(), QStringLiteral("Subject"));
        // The box's ink inside its border: the typed word only.
        QWidget* box = input.field()->parentWidget();
        const QImage image = input.grab(box->geometry()).toImage();
        int top = -1;
        int bottom = -1;
        // The margins of 3 rows and 16 columns keep the border out. One dark pixel settles a row,
        // hence the break; the first such row sets top and each later one moves bottom down.
        for (int y = 3; y < image.height() - 3; ++y) {
            for (int x = 16; x < 120 && x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128) {
                    top = top < 0 ? y : top;
                    bottom = y;
                    break;
                }
            }
        }
        ASSERT_GE(top, 0) << "the word is drawn in the box";
        // Ink from row 20 to 31 in a box 50 high has its middle at 25.5 against 25, well within
        // the 3 allowed.
        EXPECT_NEAR((top + bottom) / 2.0, image.height() / 2.0, 3.0);
    }
}

} // namespace
} // namespace orvo
