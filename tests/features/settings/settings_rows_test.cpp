// A settings row's title and a section caption: one or two lines, a longer text cut with an
// ellipsis at the end of the second line.
#include "features/settings/settings_rows.h"

#include "features/settings/settings_support.h"
#include "support/test_support.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_text_theme.h"
#include "ui/ui_test_support.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct TitleCase {
    const char* name;
    QString title;
    int lines;
    bool cut;
};

class SettingsRowTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(SettingsRowTitleTest, ShowsAtMostTwoLinesAndCutsTheRestWithAnEllipsis) {
    const TitleCase& c = GetParam();
    SettingsListItem::Options options;
    options.title = c.title;
    SettingsListItem row(options);
    row.resize(220, 80);
    row.show();
    test::drainEvents();
    auto* title = qobject_cast<SettingsTwoLineLabel*>(row.titleLabel());
    ASSERT_NE(title, nullptr);
    const QStringList lines = title->shownLines();
    ASSERT_EQ(lines.size(), c.lines) << c.name;
    EXPECT_EQ(lines.back().endsWith(QChar(0x2026)), c.cut) << c.name;
    for (const QString& line : lines) {
        EXPECT_LE(title->fontMetrics().horizontalAdvance(line), title->contentsRect().width()) << c.name;
    }
    if (!c.cut) {
        EXPECT_EQ(lines.join(QLatin1Char(' ')), c.title) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Titles, SettingsRowTitleTest,
    ::testing::Values(
        TitleCase{"short", QStringLiteral("Sounds"), 1, false},
        TitleCase{"twoLines", QStringLiteral("Escalated call notification settings"), 2, false},
        TitleCase{"longer",
                  QString(QStringLiteral("Show the message text in desktop notifications ")).repeated(4), 2,
                  true},
        TitleCase{"oneLongWord", QString(60, QLatin1Char('x')), 2, true}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST(SettingsListSection, ALongCaptionIsCutWithAnEllipsisAfterTwoLines) {
    SettingsListSection section(QString(QStringLiteral("Incoming message notification sounds ")).repeated(5),
                                false);
    section.resize(200, 120);
    section.show();
    test::drainEvents();
    auto* caption = section.findChild<SettingsTwoLineLabel*>();
    ASSERT_NE(caption, nullptr);
    ASSERT_EQ(caption->shownLines().size(), 2);
    EXPECT_TRUE(caption->shownLines().back().endsWith(QChar(0x2026)));
    EXPECT_LE(caption->height(), caption->fontMetrics().lineSpacing() * 2 + 8);
}

// Run as TextDamping.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_settings_text_damping_large_text): a settings row and the feedback heading grow by half of
// the desktop's larger text.
TEST(TextDamping, SettingsRowsAndTheFeedbackHeadingGrowByHalfOfTheDesktopsLargerText) {
    const double scale = systemTextScale();
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    // A font sized in pixels is drawn at that size whatever the desktop's text size.
    const auto drawn = [](const QWidget* widget) {
        const QFont font = widget->font();
        return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * widget->logicalDpiY() / 72.0;
    };
    SettingsListItem::Options options;
    options.title = QStringLiteral("Notifications");
    options.trailing = new SettingsListItemValue(QStringLiteral("On"));
    SettingsListItem row(options);
    auto* value = row.findChild<SettingsListItemValue*>();
    ASSERT_NE(value, nullptr);
    test::NavigatorWindow window;
    SettingsSupportSendFeedback feedback(QStringLiteral("Ann Lee"), std::nullopt, {}, *window.navigator);
    const struct {
        const char* view;
        const QWidget* widget;
        double pixels;
        std::optional<double> factor;
    } views[] = {
        {"row title", row.titleLabel(), 14, 0.5},
        {"row value", value->findChild<QLabel*>(), 14, 0.5},
        {"feedback heading", feedback.findChild<QLabel*>(QStringLiteral("feedbackHeading")), 20, 0.5},
    };
    for (const auto& v : views) {
        ASSERT_NE(v.widget, nullptr) << v.view;
        EXPECT_NEAR(drawn(v.widget), v.pixels * accessibilityTextScale(scale, v.factor), 0.01) << v.view;
    }
}

} // namespace
} // namespace orvo
