#include "support/test_support.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_theme.h"

#include <QLabel>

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
    ASSERT_NE(light.input.color, dark.input.color);
    EXPECT_EQ(input.field()->palette().color(QPalette::Text), light.input.color);

    if (animated) {
        AppTheme::instance().animateBrightness(Brightness::dark);
        ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }));
    } else {
        AppTheme::instance().setBrightness(Brightness::dark);
    }
    test::drainEvents();

    EXPECT_EQ(input.field()->palette().color(QPalette::Text), dark.input.color);
    EXPECT_EQ(labelColour(input.labelView()->label()), dark.inputLabel.color);
    EXPECT_EQ(labelColour(input.errorView()->findChild<QLabel*>()), dark.inputError.color);
    EXPECT_EQ(coloured.field()->palette().color(QPalette::Text), QColor(Qt::red));

    AppTheme::instance().setBrightness(Brightness::light);
    test::drainEvents();
    EXPECT_EQ(input.field()->palette().color(QPalette::Text), light.input.color);
    EXPECT_EQ(labelColour(input.labelView()->label()), light.inputLabel.color);
}

INSTANTIATE_TEST_SUITE_P(Switch, RegularTextInputThemeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "animated" : "atOnce"; });

} // namespace
} // namespace orvo
