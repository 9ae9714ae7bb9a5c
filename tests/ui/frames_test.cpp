#include "fake_catch_up_feed.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/status/app_bar_status.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ScreenScaffold, LeadingControlNeedsABackStackOrAHandler) {
    test::NavigatorWindow window; // one route: cannot go back
    ScreenScaffold first({.title = QStringLiteral("Profile"),
                          .leading = new QLabel(QStringLiteral("Cancel")),
                          .navigator = window.navigator});
    EXPECT_EQ(first.leadingControl(), nullptr);

    int backs = 0;
    ScreenScaffold handled({.title = QStringLiteral("Profile"),
                            .leading = new QLabel(QStringLiteral("Cancel")),
                            .onBack = [&] { ++backs; },
                            .navigator = window.navigator});
    ASSERT_NE(handled.leadingControl(), nullptr);
    static_cast<QToolButton*>(handled.leadingControl())->click();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(window.navigator->depth(), 1) << "the handler runs instead of closing";

    window.navigator->push(RouteSettings{QStringLiteral("Second"), std::nullopt}, new QWidget());
    auto* automatic = new ScreenScaffold({.title = QStringLiteral("Second"), .navigator = window.navigator});
    ASSERT_NE(automatic->leadingControl(), nullptr) << "automatic back control on a closable screen";
    static_cast<QToolButton*>(automatic->leadingControl())->click();
    test::drainEvents();
    EXPECT_EQ(window.navigator->depth(), 1);
    delete automatic;
}

TEST(ScreenScaffold, TitleLinesAndHiddenAppBar) {
    ScreenScaffold single({.title = QStringLiteral("Title"), .subtitle = QString()});
    EXPECT_EQ(single.appBar()->subtitleLabel(), nullptr);
    ScreenScaffold two({.title = QStringLiteral("Title"), .subtitle = QStringLiteral("sub")});
    ASSERT_NE(two.appBar()->subtitleLabel(), nullptr);

    ScreenScaffold none({.showAppBar = false, .title = QStringLiteral("Ignored")});
    EXPECT_EQ(none.appBar(), nullptr);
    EXPECT_TRUE(none.findChildren<QLabel*>().isEmpty());

    ScreenScaffold longTitle({.title = QString(200, QLatin1Char('w'))});
    longTitle.resize(300, 200);
    longTitle.show();
    test::drainEvents();
    EXPECT_TRUE(longTitle.appBar()->titleLabel()->text().endsWith(QChar(0x2026)));
}

TEST(PrimaryScaffold, HideLeadingWinsAndAGivenLeadingReplacesTheAvatar) {
    test::FakeCatchUpFeed feed;
    PrimaryScaffold hidden({.leading = new QLabel(QStringLiteral("L")), .hideLeading = true, .feed = &feed});
    EXPECT_EQ(hidden.leading(), nullptr);
    EXPECT_TRUE(hidden.findChildren<AppUserAvatarWithCatchUpState*>().isEmpty());
    auto* given = new QLabel(QStringLiteral("L"));
    PrimaryScaffold replaced({.leading = given, .feed = &feed});
    EXPECT_EQ(replaced.leading(), given);
    PrimaryScaffold avatar({.feed = &feed});
    EXPECT_NE(qobject_cast<AppUserAvatarWithCatchUpState*>(avatar.leading()), nullptr);
}

TEST(SearchableScaffold, BodyFollowsTheTextNotTheMode) {
    test::FakeCatchUpFeed feed;
    auto* normal = new QLabel(QStringLiteral("normal"));
    auto* search = new QLabel(QStringLiteral("results"));
    SearchableScaffold frame(feed, normal, search, new QLabel(QStringLiteral("Chats")));
    frame.resize(600, 400);
    frame.show();
    test::drainEvents();
    EXPECT_FALSE(frame.showsSearchBody());
    frame.searchBar()->toolbar()->setText(QStringLiteral("a"));
    test::drainEvents();
    EXPECT_TRUE(frame.showsSearchBody()) << "without the field ever having focus";
    EXPECT_EQ(frame.mode(), SearchableMode::normal);

    frame.searchBar()->toolbar()->field()->setFocus();
    frame.activateWindow();
    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(frame.searchBar()->toolbar()->field(), &focusIn);
    EXPECT_EQ(frame.mode(), SearchableMode::search);
    frame.searchBar()->toolbar()->setText(QString());
    test::drainEvents();
    EXPECT_FALSE(frame.showsSearchBody());
    EXPECT_EQ(frame.mode(), SearchableMode::search) << "the mode may still read search";
    frame.searchBar()->cancel();
    EXPECT_EQ(frame.mode(), SearchableMode::normal);
}

TEST(SearchToolbar, ReportsEachChangeOnceAndClears) {
    SearchToolbar bar;
    QStringList reported;
    bar.onChanged = [&](const QString& t) { reported << t; };
    bar.show();
    bar.field()->setFocus();
    QTest::keyClicks(bar.field(), QStringLiteral("x"));
    test::drainEvents();
    EXPECT_TRUE(bar.clearControl()->isVisible());
    QTest::keyClick(bar.field(), Qt::Key_Left);
    test::drainEvents();
    bar.clearControl()->click();
    test::drainEvents();
    EXPECT_EQ(reported, (QStringList{QStringLiteral("x"), QString()}));
    EXPECT_FALSE(bar.clearControl()->isVisible());
}

TEST(PageLayout, SpreadsTwoShortChildrenToTopAndBottom) {
    auto* top = new QLabel(QStringLiteral("top"));
    auto* bottom = new QLabel(QStringLiteral("bottom"));
    PageLayout page({top, bottom});
    page.resize(300, 600);
    page.show();
    test::drainEvents();
    EXPECT_LT(top->y(), 30);
    EXPECT_GT(bottom->y() + bottom->height(), 560);
    page.resize(300, 30);
    test::drainEvents();
    EXPECT_GT(page.verticalScrollBar()->maximum(), 0);
}

TEST(ScreenCardContainer, BackgroundFollowsBrightness) {
    EXPECT_EQ(ScreenCardContainer::backgroundFor(true), QColor(0x1C, 0x1C, 0x1E));
    EXPECT_EQ(ScreenCardContainer::backgroundFor(false), QColor(0xF5, 0xF5, 0xF5));
}

} // namespace
} // namespace orvo
