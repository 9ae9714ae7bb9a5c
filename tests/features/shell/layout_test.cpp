#include "features/shell/adaptive_layout.h"
#include "features/shell/home.h"
#include "features/shell/lazy_indexed_stack.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct DimensionCase {
    double window;
    std::optional<double> initial;
    double maxWidth;
    double leading;
};

class Dimensions : public testing::TestWithParam<DimensionCase> {};

TEST_P(Dimensions, ClampsTheLeadingPane) {
    const auto d = adaptiveDimensions(GetParam().window, GetParam().initial, 360);
    EXPECT_EQ(d.minWidth, 300);
    EXPECT_EQ(d.maxWidth, GetParam().maxWidth);
    EXPECT_EQ(d.leadingWidth, GetParam().leading);
}

INSTANTIATE_TEST_SUITE_P(Windows, Dimensions,
                         testing::Values(DimensionCase{1000, 2000.0, 568, 568},
                                         DimensionCase{1000, 250.0, 568, 300},
                                         DimensionCase{700, 500.0, 268, 300},
                                         DimensionCase{700, {}, 268, 300},
                                         DimensionCase{1000, {}, 568, 360}));

// The layout in a real window: maximum from the window's width, drags clamped, the
// callback only when the width moved off the configured one.
TEST(AdaptiveLayoutWidget, TakesItsLimitsFromTheWindowAndReportsDrags) {
    for (const auto& [width, maxWidth] : std::vector<std::pair<int, double>>{{1000, 568}, {700, 300}}) {
        QWidget window;
        window.resize(width, 600);
        std::vector<double> reported;
        auto* layout = new AdaptiveLayout(
            new QLabel(QStringLiteral("list")), new QLabel(QStringLiteral("detail")), 400.0,
            [&](double w) { reported.push_back(w); }, &window);
        layout->setGeometry(0, 0, width, 600);
        window.show();
        test::drainEvents();
        layout->dragStart(100);
        layout->dragUpdate(10000);
        layout->dragEnd();
        EXPECT_EQ(layout->leadingWidth(), maxWidth) << width;
        ASSERT_EQ(reported.size(), 1U);
        EXPECT_EQ(reported.back(), maxWidth);
    }
    QWidget window;
    window.resize(1000, 600);
    int calls = 0;
    auto* layout = new AdaptiveLayout(
        new QLabel, new QLabel, 400.0, [&](double) { ++calls; }, &window);
    window.show();
    test::drainEvents();
    layout->dragStart(50);
    layout->dragUpdate(90);
    layout->dragUpdate(50);
    layout->dragEnd();
    EXPECT_EQ(calls, 0) << "a drag back to the configured width reports nothing";
}

TEST(RectExtension, BothDirectionsAndMissingKeys) {
    const QString json = RectExtension::toJson(QRectF(QPointF(10, 20), QPointF(810, 620)));
    EXPECT_EQ(json, QStringLiteral(R"({"left":10.0,"top":20.0,"width":800.0,"height":600.0})"));
    EXPECT_EQ(RectExtension::fromJson(json), QRectF(10, 20, 800, 600));
    EXPECT_EQ(RectExtension::fromJson(QStringLiteral(R"({"left":5,"width":100,"height":50})")),
              QRectF(5, 0, 100, 50));
    EXPECT_FALSE(RectExtension::fromJson(QStringLiteral("not json")));
    EXPECT_FALSE(RectExtension::fromJson(QStringLiteral("[1,2]")));
}

TEST(LazyIndexedStack, BuildsATabWhenFirstShownAndKeepsIt) {
    std::vector<int> builds(3, 0);
    std::vector<LazyIndexedStack::Builder> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back([&builds, i] {
            ++builds[static_cast<std::size_t>(i)];
            return new QLabel(QString::number(i));
        });
    }
    LazyIndexedStack stack(std::move(children), 1);
    EXPECT_EQ(builds, (std::vector<int>{0, 1, 0}));
    QWidget* first = stack.child(1);
    first->setProperty("kept", 42);
    stack.setIndex(2);
    stack.setIndex(1);
    EXPECT_EQ(builds, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(stack.child(1)->property("kept").toInt(), 42);
    EXPECT_EQ(stack.currentWidget(), stack.child(1));
    EXPECT_FALSE(stack.isActivated(0));
}

TEST(AppRail, DestinationsFollowTheOnCallSwitchAndTheBadgeTheUnreadTotal) {
    AppRail rail(false);
    using M = AppMenuPrimary;
    EXPECT_EQ(rail.destinations(), (std::vector<M>{M::chat, M::contacts, M::files, M::calls, M::more}));
    rail.setOnCallGroups(true);
    EXPECT_EQ(rail.destinations(),
              (std::vector<M>{M::chat, M::contacts, M::files, M::onCall, M::calls, M::more}));
    rail.setChatUnread(12);
    EXPECT_EQ(rail.chatBadge(), QStringLiteral("12"));
    rail.setChatUnread(0);
    EXPECT_EQ(rail.chatBadge(), QString());
    EXPECT_EQ(rail.width(), AppRail::kWidth);
}

TEST(Home, MoreOpensTheDrawerAndTabsShowThePlaceholder) {
    Home::Options options;
    options.userName = QStringLiteral("Ada Example");
    Home home(options);
    home.resize(1000, 700);
    home.show();
    test::drainEvents();
    EXPECT_EQ(home.tabs()->currentWidget()->objectName(), QStringLiteral("chat"));
    EXPECT_FALSE(home.isDrawerOpen());
    QTest::mouseClick(home.rail()->button(AppMenuPrimary::more), Qt::LeftButton);
    EXPECT_TRUE(home.isDrawerOpen());
    EXPECT_EQ(home.drawer()->width(), AppDrawer::kWidth);
    QTest::mouseClick(home.drawer()->findChild<QWidget*>(QStringLiteral("settings")), Qt::LeftButton);
    EXPECT_FALSE(home.isDrawerOpen()) << "an entry closes the drawer first";
    QTest::mouseClick(home.rail()->button(AppMenuPrimary::files), Qt::LeftButton);
    EXPECT_EQ(home.tabs()->currentWidget()->objectName(), QStringLiteral("files"));
}

struct Shot {
    Brightness brightness;
    bool drawer;
    const char* file;
};

class HomeScreenshot : public testing::TestWithParam<Shot> {};

TEST_P(HomeScreenshot, RendersTheMainWindow) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(GetParam().brightness);
    Translations::setInstance(std::make_shared<const Translations>(Translations::bundled()));
    Home::Options options;
    options.userName = QStringLiteral("Ada Example");
    Home home(options);
    home.resize(1100, 720);
    home.show();
    home.rail()->setChatUnread(3);
    if (GetParam().drawer) {
        home.openDrawer();
    }
    test::drainEvents();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    ASSERT_TRUE(home.grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QString::fromLatin1(GetParam().file))));
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, HomeScreenshot,
                         testing::Values(Shot{Brightness::light, false, "home_empty_light.png"},
                                         Shot{Brightness::dark, false, "home_empty_dark.png"},
                                         Shot{Brightness::light, true, "home_drawer_light.png"},
                                         Shot{Brightness::dark, true, "home_drawer_dark.png"}));

} // namespace
} // namespace orvo
