// A settings row's title and a section caption: one or two lines, a longer text cut with an
// ellipsis at the end of the second line.
#include "features/settings/settings_rows.h"

#include "support/test_support.h"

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

} // namespace
} // namespace orvo
