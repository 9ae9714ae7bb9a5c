#include "app/window_input.h"
#include "features/shell/adaptive_layout.h"
#include "features/shell/home.h"
#include "features/shell/lazy_indexed_stack.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/platform_settings.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/navigation/app_menu_provider.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/divider_decorations.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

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
// callback only when the drag changed the width and moved it off the configured one. A
// pane pinned at its minimum by a narrow window changes nothing, so the configured 400
// stays stored for a wider window.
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
        if (maxWidth == 300) {
            EXPECT_TRUE(reported.empty()) << "the pinned pane stored its clamped width";
        } else {
            ASSERT_EQ(reported.size(), 1U);
            EXPECT_EQ(reported.back(), maxWidth);
        }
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

// Without a stored width the list pane takes the breakpoints' main-pane width: 360 in a
// landscape window, 300 in a portrait one whose shorter side is under 800.
TEST(AdaptiveLayoutWidget, WithoutAStoredWidthTheListTakesTheMainPaneWidthOfTheWindow) {
    for (const auto& [size, leading] :
         std::vector<std::pair<QSize, double>>{{{1200, 800}, 360}, {{760, 1000}, 300}, {{900, 900}, 360}}) {
        QWidget window;
        window.resize(size);
        auto* layout = new AdaptiveLayout(new QLabel, new QLabel, std::nullopt, nullptr, &window);
        layout->setGeometry(QRect(QPoint(), size));
        window.show();
        test::drainEvents();
        EXPECT_EQ(layout->leadingWidth(), leading) << size.width() << " x " << size.height();
    }
}

// Resizing the window keeps the list's width; the layout's minimum keeps the detail pane's
// minimum beside it, so the window narrows no further than that. A width configured later
// computes the limits again from the window as it is then.
TEST(AdaptiveLayoutWidget, AResizeKeepsTheListsWidthAndTheWindowKeepsRoomForTheDetailPane) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* detail = new QLabel(QStringLiteral("detail"));
    auto* layout = new AdaptiveLayout(new QLabel(QStringLiteral("list")), detail, 400.0, [](double) {});
    column->addWidget(layout);
    window.resize(1200, 600);
    window.show();
    test::drainEvents();
    ASSERT_EQ(layout->leadingWidth(), 400);
    const struct {
        int asked;
        int window;
    } steps[] = {{900, 900}, {720, 760}, {600, 760}, {1200, 1200}};
    for (const auto& step : steps) {
        window.resize(step.asked, 600);
        ASSERT_TRUE(test::waitUntil([&] { return layout->width() == step.window; })) << step.asked;
        EXPECT_EQ(layout->leadingWidth(), 400) << step.asked;
        EXPECT_EQ(layout->dimensions().maxWidth, 1200 - 432) << step.asked;
        EXPECT_EQ(detail->x(), 400) << step.asked;
        EXPECT_EQ(detail->width(), step.window - 400) << step.asked;
    }
    window.resize(900, 600);
    ASSERT_TRUE(test::waitUntil([&] { return layout->width() == 900; }));
    layout->applyConfiguredWidth(2000);
    EXPECT_EQ(layout->dimensions().maxWidth, 900 - 432);
    EXPECT_EQ(layout->leadingWidth(), 900 - 432);
}

// Pressing the handle and letting go where it was pressed stores nothing: not the width a
// narrow window clamped the list to when it was first shown (which would lose the wider one),
// nor the default.
TEST(AdaptiveLayoutWidget, APressOnTheHandleWithoutAMoveStoresNothing) {
    const struct {
        std::optional<double> stored;
        int window;
        double shown;
    } cases[] = {{400.0, 700, 300}, {400.0, 1200, 400}, {std::nullopt, 1200, 360}};
    for (const auto& c : cases) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        std::vector<double> reported;
        AdaptiveLayout* layout = nullptr;
        // As the owners do: what is reported is stored and given back as the configured width.
        layout = new AdaptiveLayout(new QLabel(QStringLiteral("list")), new QLabel(QStringLiteral("detail")),
                                    c.stored, [&](double width) {
                                        reported.push_back(width);
                                        layout->applyConfiguredWidth(width);
                                    });
        column->addWidget(layout);
        window.resize(c.window, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(layout->leadingWidth(), c.shown);
        auto* handle = layout->findChild<QWidget*>(QStringLiteral("adaptiveLayoutHandle"));
        ASSERT_TRUE(handle && handle->isVisible());
        const QPoint at = test::windowPoint(handle);
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
        test::drainEvents();
        EXPECT_TRUE(reported.empty()) << c.window << " stored " << (reported.empty() ? 0 : reported[0]);
        EXPECT_EQ(layout->leadingWidth(), c.shown);
    }
}

// A drag that loses its release (a modal dialog opens while the button is held) ends there:
// the dragged width is stored, and a width configured afterwards is taken.
TEST(AdaptiveLayoutWidget, ADragCutOffByAModalDialogEndsAndStoresItsWidth) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    std::vector<double> reported;
    auto* layout =
        new AdaptiveLayout(new QLabel(QStringLiteral("list")), new QLabel(QStringLiteral("detail")), 400.0,
                           [&](double width) { reported.push_back(width); });
    column->addWidget(layout);
    window.resize(1200, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* handle = layout->findChild<QWidget*>(QStringLiteral("adaptiveLayoutHandle"));
    ASSERT_TRUE(handle != nullptr);
    const QPoint at = test::windowPoint(handle);
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
    QTest::mouseMove(window.windowHandle(), at + QPoint(50, 0));
    QTest::mouseMove(window.windowHandle(), at + QPoint(100, 0));
    ASSERT_EQ(layout->leadingWidth(), 500);
    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The release goes to the dialog's blocked parent: the handle never sees it.
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at + QPoint(100, 0));
    test::drainEvents();
    EXPECT_EQ(reported, std::vector<double>{500});
    dialog.close();
    layout->applyConfiguredWidth(450);
    EXPECT_EQ(layout->leadingWidth(), 450) << "the cut-off drag still held the layout";
}

// The drag handle is drawn in the theme's surface-variant colour, in the light and the dark theme.
TEST(AdaptiveLayoutWidget, TheDragHandleIsDrawnInTheSurfaceVariantColourOfTheTheme) {
    AppTheme::loadFonts();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QWidget window;
        window.resize(1000, 600);
        auto* layout = new AdaptiveLayout(
            new QLabel(QStringLiteral("list")), new QLabel(QStringLiteral("detail")), 400.0, [](double) {},
            &window);
        layout->setGeometry(0, 0, 1000, 600);
        window.show();
        test::drainEvents();
        const QImage shot = window.grab().toImage();
        const QString file = brightness == Brightness::dark
                                 ? QStringLiteral("adaptive_layout_handle_dark.png")
                                 : QStringLiteral("adaptive_layout_handle_light.png");
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        shot.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file));
        const double ratio = shot.devicePixelRatio();
        const auto at = [&](int x, int y) {
            return shot.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio)).rgba();
        };
        // Inside the bar (7 wide from 396, 48 high round the middle), off the divider line at 399.
        EXPECT_EQ(at(397, 300), currentTheme().scheme.surfaceVariant.rgba()) << static_cast<int>(brightness);
        EXPECT_EQ(at(401, 290), currentTheme().scheme.surfaceVariant.rgba()) << static_cast<int>(brightness);
        EXPECT_NE(at(397, 260), currentTheme().scheme.surfaceVariant.rgba()) << "above the 48-high bar";
    }
    AppTheme::instance().setBrightness(Brightness::light);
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

// The chat destination's count is the kit's badge: a 20-high circle for one digit, a wider
// pill for more, the full count in it, and no badge at zero.
TEST(AppRail, TheChatCountIsTheKitsBadgeAndGoesAtZero) {
    AppRail rail(false);
    rail.resize(AppRail::kWidth, 600);
    rail.show();
    QPushButton* chat = rail.button(AppMenuPrimary::chat);
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->findChild<BadgeIcon*>(), nullptr);
    rail.setChatUnread(7);
    auto* badge = chat->findChild<BadgeIcon*>(QStringLiteral("chatBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->size(), QSize(20, 20)) << "one digit is a circle";
    EXPECT_TRUE(badge->testAttribute(Qt::WA_TransparentForMouseEvents)) << "a press on it presses chat";
    rail.setChatUnread(1234);
    badge = chat->findChild<BadgeIcon*>(QStringLiteral("chatBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->height(), 20);
    EXPECT_GT(badge->width(), 20) << "more digits make a pill";
    EXPECT_LE(badge->geometry().right(), chat->width() - 1) << "inside the destination";
    EXPECT_EQ(rail.chatBadge(), QStringLiteral("1234"));
    // A rebuild (another tab selected) keeps the count on the new chat destination.
    rail.setSelected(AppMenuPrimary::files);
    test::drainEvents();
    EXPECT_EQ(rail.button(AppMenuPrimary::chat)->findChildren<BadgeIcon*>().size(), 1);
    rail.setChatUnread(0);
    test::drainEvents();
    EXPECT_EQ(rail.button(AppMenuPrimary::chat)->findChild<BadgeIcon*>(), nullptr);
    EXPECT_EQ(rail.chatBadge(), QString());
}

// A signed-in user's home, shown at a desktop size.
Home::Options adaOptions() {
    Home::Options options;
    options.userName = QStringLiteral("Ada Example");
    return options;
}

void show(Home& home) {
    home.resize(1000, 700);
    home.show();
    test::drainEvents();
}

TEST(Home, MoreOpensTheDrawerAndTabsShowThePlaceholder) {
    Home home(adaOptions());
    show(home);
    EXPECT_EQ(home.tabs()->currentWidget()->objectName(), QStringLiteral("chat"));
    EXPECT_FALSE(home.isDrawerOpen());
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    EXPECT_TRUE(home.isDrawerOpen());
    EXPECT_EQ(home.drawer()->width(), AppDrawer::kWidth);
    // Without the visit path there is no entry for it; the feature turned on adds it.
    QWidget* visitPath = home.drawer()->findChild<QWidget*>(QStringLiteral("visitPath"));
    ASSERT_NE(visitPath, nullptr);
    EXPECT_FALSE(visitPath->isVisible());
    EXPECT_FALSE(home.drawer()->entryKeys().contains(QStringLiteral("label.title.visit_path")));
    home.drawer()->setVisitPath(true);
    EXPECT_TRUE(visitPath->isVisible());
    EXPECT_TRUE(home.drawer()->entryKeys().contains(QStringLiteral("label.title.visit_path")));
    test::clickAt(home.drawer()->findChild<QWidget*>(QStringLiteral("settings")));
    EXPECT_FALSE(home.isDrawerOpen()) << "an entry closes the drawer first";
    test::clickAt(home.rail()->button(AppMenuPrimary::files));
    EXPECT_EQ(home.tabs()->currentWidget()->objectName(), QStringLiteral("files"));
}

// With the window's selected-tab provider, a press on a destination asks the provider, which
// logs it and brings the tab; a feature's selection goes the same way, more opens the drawer
// through it, and a new home starts on chat whatever the provider held.
TEST(Home, TheRailSelectsThroughTheWindowsMenuProvider) {
    AppMenuProvider menu;
    menu.setViewItem(AppMenuPrimary::calls);
    QStringList log;
    AppLog::setRecordSinkForTesting([&log](AppLogLevel, const QString& record) { log << record; });
    Home::Options options = adaOptions();
    options.menu = &menu;
    auto home = std::make_unique<Home>(options);
    show(*home);
    EXPECT_EQ(menu.selectedMenuItem(), AppMenuPrimary::chat);
    EXPECT_EQ(menu.menuState()->frame(), home.get());
    std::vector<AppMenuPrimary> changes;
    QObject::connect(home.get(), &Home::selectionChanged,
                     [&changes](AppMenuPrimary item) { changes.push_back(item); });
    log.clear();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    test::drainEvents();
    EXPECT_EQ(menu.selectedMenuItem(), AppMenuPrimary::files);
    EXPECT_TRUE(log.filter(QStringLiteral("Set viewable tab item: AppMenuPrimary.files")).size() == 1)
        << log.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(home->tabs()->currentWidget()->objectName(), QStringLiteral("files"));
    EXPECT_TRUE(static_cast<AppRailDestination*>(home->rail()->button(AppMenuPrimary::files))
                    ->isSelectedDestination());
    // Another screen bringing a tab to the front goes through the same provider.
    menu.setViewItem(AppMenuPrimary::contacts);
    test::drainEvents();
    EXPECT_EQ(home->tabs()->currentWidget()->objectName(), QStringLiteral("contacts"));
    EXPECT_TRUE(static_cast<AppRailDestination*>(home->rail()->button(AppMenuPrimary::contacts))
                    ->isSelectedDestination());
    home->select(AppMenuPrimary::chat);
    EXPECT_EQ(menu.selectedMenuItem(), AppMenuPrimary::chat);
    EXPECT_EQ(changes, (std::vector<AppMenuPrimary>{AppMenuPrimary::files, AppMenuPrimary::contacts,
                                                    AppMenuPrimary::chat}));
    test::drainEvents();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    EXPECT_TRUE(home->isDrawerOpen());
    EXPECT_EQ(menu.selectedMenuItem(), AppMenuPrimary::chat) << "more is no tab";
    AppLog::setRecordSinkForTesting({});
    home.reset();
    EXPECT_EQ(menu.menuState(), nullptr) << "a home that goes leaves no drawer behind";
    menu.openDrawer();
}

// The rail with an unread count, light and dark, for a person to look at.
TEST(Home, RailWithABadgeScreenshots) {
    AppTheme::loadFonts();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        Home home(adaOptions());
        home.setPalette(AppTheme::instance().current().palette());
        home.rail()->setOnCallGroups(true);
        home.rail()->setChatUnread(7);
        home.select(AppMenuPrimary::contacts);
        show(home);
        const QImage shot = home.rail()->grab().toImage();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(shot.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                  .filePath(brightness == Brightness::dark
                                                ? QStringLiteral("rail_badge_dark.png")
                                                : QStringLiteral("rail_badge_light.png"))));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The presence controls show the presence in force: only its control in its colour, the online
// button disabled while online; the switch and the online button ask for a change, away does not.
TEST(Home, TheDrawersPresenceControlsShowThePresenceInForceAndAskForAChange) {
    Home home(adaOptions());
    show(home);
    std::vector<PresenceStatus> asked;
    QObject::connect(home.drawer(), &AppDrawer::presenceRequested,
                     [&asked](PresenceStatus status) { asked.push_back(status); });
    AppDrawer& drawer = *home.drawer();
    drawer.setSessionUser(1001, QStringLiteral("Nurse \u2022 Ward 4"), PresenceStatus::online, QString());
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home.isDrawerOpen());
    const auto colour = [](const QWidget* control) {
        return control->styleSheet().contains(QStringLiteral("#29b100"))   ? "green"
               : control->styleSheet().contains(QStringLiteral("#ee7623")) ? "orange"
               : control->styleSheet().contains(QStringLiteral("#ed4b44")) ? "red"
                                                                           : "grey";
    };
    EXPECT_STREQ(colour(drawer.onlineButton()), "green");
    EXPECT_STREQ(colour(drawer.awayButton()), "grey") << "a signed-in user who is online is not shown away";
    EXPECT_STREQ(colour(drawer.dndSwitch()), "grey");
    EXPECT_FALSE(drawer.onlineButton()->isEnabled());
    EXPECT_TRUE(drawer.findChild<QLabel*>(QStringLiteral("drawerUserTitle"))->isVisible());

    test::clickAt(drawer.dndSwitch());
    EXPECT_EQ(asked, (std::vector<PresenceStatus>{PresenceStatus::dnd}));
    // While the change runs the controls wait; then the presence in force is shown.
    drawer.setPresenceBusy(true);
    EXPECT_FALSE(drawer.dndSwitch()->isEnabled());
    drawer.setSessionUser(1001, QString(), PresenceStatus::dnd, QString());
    drawer.setPresenceBusy(false);
    EXPECT_TRUE(drawer.dndSwitch()->isChecked());
    EXPECT_STREQ(colour(drawer.dndSwitch()), "red");
    EXPECT_STREQ(colour(drawer.onlineButton()), "grey");
    test::clickAt(drawer.onlineButton());
    EXPECT_EQ(asked, (std::vector<PresenceStatus>{PresenceStatus::dnd, PresenceStatus::online}));

    // Away with a message shows the message; the away button opens the away screen only.
    drawer.setSessionUser(1001, QString(), PresenceStatus::away, QStringLiteral("In surgery"));
    EXPECT_STREQ(colour(drawer.awayButton()), "orange");
    EXPECT_FALSE(drawer.dndSwitch()->isChecked());
    const QLabel* message = drawer.findChild<QLabel*>(QStringLiteral("drawerPresenceMessage"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains(QStringLiteral("In surgery")));
    test::clickAt(drawer.awayButton());
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(home.isDrawerOpen());
}

// The translations of the bundled English file for the length of a test.
struct EnglishTexts {
    EnglishTexts() {}
    ~EnglishTexts() { Translations::setInstance(nullptr); }
};

QStringList labelTexts(const QWidget* widget) {
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

TEST(Home, TabsAndRailShowTranslatedTitlesThatFitTheirPlaces) {
    EnglishTexts english;
    Home home(Home::Options{});
    show(home);
    EXPECT_TRUE(labelTexts(home.tabs()->currentWidget()).contains(QStringLiteral("Chats")))
        << labelTexts(home.tabs()->currentWidget()).join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(labelTexts(home.tabs()->currentWidget()).contains(QStringLiteral("chat")));
    home.rail()->setOnCallGroups(true);
    test::drainEvents();
    for (AppMenuPrimary item : home.rail()->destinations()) {
        QPushButton* button = home.rail()->button(item);
        ASSERT_NE(button, nullptr);
        button->ensurePolished();
        EXPECT_EQ(button->text(), menuTitle(item));
        EXPECT_FALSE(button->text().startsWith(QStringLiteral("cta."))) << button->text().toStdString();
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->contentsRect().width())
            << button->text().toStdString() << " is cut";
    }
}

// Run as TextFits.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_shell_text_fits_large_text): every rail label shows whole inside the rail, and the
// drawer's presence controls and title line show whole inside the drawer.
// The away message takes one line: a message longer than the drawer ends with an ellipsis
// inside it instead of being cut at the drawer's edge; a short one shows whole.
TEST(Home, ALongAwayMessageStaysOnOneLineEndingWithAnEllipsis) {
    Home home(adaOptions());
    show(home);
    AppDrawer& drawer = *home.drawer();
    const QString longMessage =
        QStringLiteral("In surgery until late afternoon, please contact the ward clerk for anything urgent");
    drawer.setSessionUser(1001, QString(), PresenceStatus::away, longMessage);
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home.isDrawerOpen());
    const QLabel* message = drawer.findChild<QLabel*>(QStringLiteral("drawerPresenceMessage"));
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().endsWith(QChar(0x2026))) << message->text().toStdString();
    EXPECT_LE(message->fontMetrics().horizontalAdvance(message->text()), message->contentsRect().width());
    EXPECT_LE(message->geometry().right(), drawer.width());
    EXPECT_FALSE(message->wordWrap());

    drawer.setSessionUser(1001, QString(), PresenceStatus::away, QStringLiteral("In surgery"));
    test::drainEvents();
    EXPECT_EQ(message->text(), QStringLiteral("In surgery"));
}

TEST(TextFits, TheRailsLabelsAndTheDrawersPresenceControlsShowTheirWholeText) {
    AppTheme::loadFonts();
    EnglishTexts english;
    Home home(adaOptions());
    show(home);
    home.rail()->setOnCallGroups(true);
    test::drainEvents();
    const QRect rail = home.rail()->rect();
    for (AppMenuPrimary item : home.rail()->destinations()) {
        auto* destination = qobject_cast<AppRailDestination*>(home.rail()->button(item));
        ASSERT_NE(destination, nullptr);
        const std::string name = destination->text().toStdString();
        const QStringList lines = destination->labelLines();
        EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')).toStdString(),
                  destination->text().remove(QLatin1Char(' ')).toStdString());
        for (const QString& line : lines) {
            EXPECT_LE(destination->fontMetrics().horizontalAdvance(line), destination->contentsRect().width())
                << name << " is cut";
        }
        // Under the 24-pixel icon and its 6 above.
        EXPECT_GE(destination->height(),
                  6 + 24 + static_cast<int>(lines.size()) * destination->fontMetrics().height())
            << name << " is cut below";
        EXPECT_TRUE(rail.contains(QRect(destination->mapTo(home.rail(), QPoint(0, 0)), destination->size())))
            << name << " is outside the rail";
    }

    AppDrawer& drawer = *home.drawer();
    drawer.setSessionUser(1001, QStringLiteral("Charge Nurse \u2022 Orvo General Hospital"),
                          PresenceStatus::online, QString());
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home.isDrawerOpen());
    test::drainEvents();
    const QRect panel(QPoint(0, 0), drawer.size());
    QAbstractButton* dnd = drawer.dndSwitch();
    for (const QAbstractButton* control :
         {static_cast<QAbstractButton*>(drawer.onlineButton()),
          static_cast<QAbstractButton*>(drawer.awayButton()), static_cast<QAbstractButton*>(dnd)}) {
        const QRect shown(control->mapTo(&drawer, QPoint(0, 0)), control->size());
        EXPECT_TRUE(panel.contains(shown)) << control->text().toStdString() << " is outside the drawer";
        EXPECT_LE(control->fontMetrics().horizontalAdvance(control->text()), control->width())
            << control->text().toStdString() << " is cut";
    }
    EXPECT_FALSE(QRect(drawer.awayButton()->mapTo(&drawer, QPoint(0, 0)), drawer.awayButton()->size())
                     .intersects(QRect(dnd->mapTo(&drawer, QPoint(0, 0)), dnd->size())));
    const QLabel* title = drawer.findChild<QLabel*>(QStringLiteral("drawerUserTitle"));
    ASSERT_TRUE(title);
    if (title->wordWrap()) {
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "the title line is cut below";
    } else {
        EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width())
            << "the title line is cut";
    }
}

// The do-not-disturb control is a switch: a track taller than its label's letters, red with
// its white thumb while on, and no red while off; the label stays in both positions.
TEST(Home, TheDoNotDisturbControlIsASwitchInThePresenceColour) {
    Home home(adaOptions());
    show(home);
    AppDrawer& drawer = *home.drawer();
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home.isDrawerOpen());
    const auto redBox = [&drawer] {
        const QImage shot = drawer.dndSwitch()->grab().toImage();
        QRect box;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - 0xED) < 12 && std::abs(c.green() - 0x4B) < 12 &&
                    std::abs(c.blue() - 0x44) < 12) {
                    box |= QRect(x, y, 1, 1);
                }
            }
        }
        return std::pair{box, shot};
    };
    drawer.setSessionUser(1001, QString(), PresenceStatus::dnd, QString());
    test::drainEvents();
    const QString label = drawer.dndSwitch()->text();
    EXPECT_FALSE(label.isEmpty());
    const auto [on, onShot] = redBox();
    EXPECT_GE(on.height(), 18) << "no red track while on";
    EXPECT_GE(on.width(), 30);
    const QColor thumb = onShot.pixelColor(on.right() - on.height() / 2, on.center().y());
    EXPECT_EQ(thumb, QColor(Qt::white)) << "the thumb sits at the end while on";
    drawer.setSessionUser(1001, QString(), PresenceStatus::online, QString());
    test::drainEvents();
    EXPECT_TRUE(redBox().first.isEmpty()) << "red while off";
    EXPECT_EQ(drawer.dndSwitch()->text(), label);
}

// Destinations are 56 high, 48 in the small-tablet layout (shortest side under 630,
// longest at least 800, landscape); the rail follows a resize.
TEST(AppRail, DestinationsAreLowerInTheSmallTabletLayout) {
    Home::Options options;
    Home home(options);
    struct Case {
        QSize window;
        int height;
    };
    for (const Case& c : {Case{QSize(1440, 900), 56}, Case{QSize(800, 600), 48}, Case{QSize(799, 600), 56},
                          Case{QSize(1000, 700), 56}}) {
        home.resize(c.window);
        home.show();
        test::drainEvents();
        for (AppMenuPrimary item : home.rail()->destinations()) {
            ASSERT_NE(home.rail()->button(item), nullptr);
            EXPECT_EQ(home.rail()->button(item)->height(), c.height)
                << c.window.width() << "x" << c.window.height() << " " << toName(item).toStdString();
        }
    }
}

// Selected or not, a destination's label is in the rail label style; only its colour differs.
TEST(AppRail, EveryLabelIsInTheRailLabelStyle) {
    AppRail rail(true);
    const TextStyle& style = currentTheme().textTheme.railLabel;
    for (AppMenuPrimary item : rail.destinations()) {
        const QFont font = rail.button(item)->font();
        EXPECT_EQ(font.weight(), style.weight) << toName(item).toStdString();
        EXPECT_EQ(font.family(), style.family) << toName(item).toStdString();
    }
}

// Each destination draws the application glyph of its tab, the selected one while selected, in
// the primary colour; unselected ones are grey. More is the menu icon either way.
TEST(AppRail, EachDestinationDrawsItsTabsGlyphSelectedOrNot) {
    using M = AppMenuPrimary;
    struct Case {
        M item;
        char16_t unselected;
        char16_t selected;
    };
    const Case cases[] = {{M::calls, 59481, 59480},
                          {M::chat, 59483, 59482},
                          {M::contacts, 59485, 59484},
                          {M::files, 59487, 59486},
                          {M::onCall, 59403, 59403}};
    const QColor primary = currentTheme().primaryColor;
    for (const Case& c : cases) {
        const AppRailDestination off(c.item, false);
        const AppRailDestination on(c.item, true);
        EXPECT_EQ(std::optional<char16_t>(off.icon()), AppIcons::materialFor(c.unselected))
            << toName(c.item).toStdString();
        EXPECT_EQ(std::optional<char16_t>(on.icon()), AppIcons::materialFor(c.selected))
            << toName(c.item).toStdString();
        EXPECT_EQ(on.foreground(), primary) << toName(c.item).toStdString();
        EXPECT_NE(off.foreground(), primary) << toName(c.item).toStdString();
    }
    EXPECT_EQ(AppRailDestination(M::more, false).icon(), MaterialIcon::menu);
    EXPECT_EQ(AppRailDestination(M::more, true).icon(), MaterialIcon::menu);
}
// The rail's right edge is the two-pane divider side, in the theme in force: after a switch of
// brightness it is the new theme's side, not the one it was first drawn in.
TEST(AppRail, ItsRightEdgeIsTheDividerSideOfTheThemeInForce) {
    const Brightness before = AppTheme::instance().brightness();
    Home home(adaOptions());
    show(home);
    const QRect rail = home.rail()->geometry();
    const int y = rail.bottom() - 10;
    for (const Brightness brightness : {Brightness::light, Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QImage shown = home.grab().toImage();
        // The side painted on the rail's own background, as the two-pane layout paints it.
        QImage expected(rail.width(), 1, QImage::Format_ARGB32_Premultiplied);
        expected.fill(shown.pixelColor(rail.right() - 4, y));
        {
            QPainter painter(&expected);
            tcdDividerRightDecoration(painter, QRectF(0, 0, rail.width(), 1), currentTheme());
        }
        EXPECT_EQ(shown.pixelColor(rail.right(), y).name().toStdString(),
                  expected.pixelColor(rail.width() - 1, 0).name().toStdString())
            << (brightness == Brightness::dark ? "dark" : "light");
    }
    AppTheme::instance().setBrightness(before);
}

// Escape, or a press beside the open drawer, closes it; a press inside it does not.
TEST(Home, TheDrawerClosesOnEscapeAndOnAPressBesideIt) {
    Home home(adaOptions());
    show(home);
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home.isDrawerOpen());
    test::clickAt(home.drawer()->findChild<QWidget*>(QStringLiteral("drawerUserName")));
    EXPECT_TRUE(home.isDrawerOpen()) << "a press on the drawer's own header keeps it";
    test::keyInWindow(&home, Qt::Key_Escape);
    EXPECT_FALSE(home.isDrawerOpen()) << "Escape closes it";

    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home.isDrawerOpen());
    test::clickAt(&home, QPoint(AppDrawer::kWidth + 200, 350));
    EXPECT_FALSE(home.isDrawerOpen()) << "a press beside it closes it";
    EXPECT_EQ(home.tabs()->currentWidget()->objectName(), QStringLiteral("chat"))
        << "the press that closed the drawer reached nothing under it";
}

// The header shows who is signed in: the avatar with the user's name, picture and presence, the
// guidance button beside it; pressing the avatar asks for the drawer and keeps it open.
TEST(Home, TheDrawersHeaderShowsTheUsersAvatarWhosePressAsksForTheDrawer) {
    Home home(adaOptions());
    show(home);
    home.setSessionUser(QStringLiteral("Ada Example"), PresenceStatus::away,
                        QStringLiteral("https://pictures.test/ada.png"));
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home.isDrawerOpen());
    AppDrawer& drawer = *home.drawer();
    AppLabeledAvatar* avatar = drawer.avatar();
    ASSERT_NE(avatar, nullptr);
    ASSERT_TRUE(avatar->isVisible());
    EXPECT_EQ(avatar->initials(), QStringLiteral("AE"));
    EXPECT_TRUE(avatar->showsPresence());
    EXPECT_EQ(avatar->presence(), PresenceStatus::away);
    EXPECT_EQ(avatar->imageAddress(), QStringLiteral("https://pictures.test/ada.png"));
    const QWidget* name = drawer.findChild<QWidget*>(QStringLiteral("drawerUserName"));
    const QWidget* guidance = drawer.findChild<QWidget*>(QStringLiteral("guidance"));
    const auto inDrawer = [&](const QWidget* w) { return w->mapTo(&drawer, QPoint(0, 0)); };
    EXPECT_LT(inDrawer(avatar).x(), inDrawer(name).x()) << "the avatar leads the header";
    EXPECT_LT(inDrawer(guidance).y(), inDrawer(drawer.onlineButton()).y())
        << "the guidance button sits in the header row, above the presence controls";
    // A later session user is followed.
    home.setSessionUser(QStringLiteral("Ada Lovelace"), PresenceStatus::dnd, std::nullopt);
    EXPECT_EQ(avatar->initials(), QStringLiteral("AL"));
    EXPECT_EQ(avatar->presence(), PresenceStatus::dnd);
    EXPECT_TRUE(static_cast<const QLabel*>(name)->text().contains(QStringLiteral("Lovelace")));
    int asked = 0;
    QObject::connect(&drawer, &AppDrawer::avatarPressed, [&asked] { ++asked; });
    test::clickAt(avatar);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(home.isDrawerOpen());
}

// A label longer than the drawer is one line ending with an ellipsis; a label that fits is whole.
TEST(Home, ADrawerEntryTooLongForTheDrawerEndsWithAnEllipsis) {
    const QString longLabel = QStringLiteral("Settings and every preference this device keeps for you");
    Translations::setInstance(std::make_shared<Translations>(Translations::fromJson(
        QStringLiteral(R"({"cta": {"side_menu": {"settings": "%1", "archived": "Archived"}}})")
            .arg(longLabel)
            .toUtf8(),
        QStringLiteral("en"))));
    Home home(adaOptions());
    show(home);
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    auto* settings = home.drawer()->findChild<QPushButton*>(QStringLiteral("settings"));
    auto* archived = home.drawer()->findChild<QPushButton*>(QStringLiteral("archived"));
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(archived, nullptr);
    Translations::setInstance(nullptr);
    EXPECT_EQ(archived->text(), QStringLiteral("Archived"));
    EXPECT_TRUE(settings->text().endsWith(QChar(0x2026))) << settings->text().toStdString();
    EXPECT_TRUE(longLabel.startsWith(settings->text().chopped(1)));
    EXPECT_LE(settings->width(), AppDrawer::kWidth);
    EXPECT_LE(settings->fontMetrics().horizontalAdvance(settings->text()), settings->width() - 16);
    EXPECT_EQ(settings->toolTip(), longLabel) << "the whole label stays readable";
}

// In a window too short for the whole drawer the menu scrolls: the header and the version keep
// their height, and the last entry is reached by turning the wheel over the menu.
TEST(Home, TheDrawersMenuScrollsInAShortWindowAndTheHeaderKeepsItsHeight) {
    Home::Options options = adaOptions();
    options.onCallGroups = true;
    options.personalContacts = true;
    options.visitPath = true;
    Home home(options);
    home.resize(1000, 300);
    home.show();
    test::drainEvents();
    home.drawer()->setSessionUser(1001, QStringLiteral("Nurse \u2022 General"), PresenceStatus::away,
                                  QStringLiteral("Back at three"));
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home.isDrawerOpen());
    AppDrawer& drawer = *home.drawer();
    test::drainEvents();
    for (const char* name :
         {"drawerUserName", "drawerUserId", "drawerUserTitle", "drawerPresenceMessage", "AppVersion"}) {
        const auto* label = drawer.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_GE(label->height(), label->sizeHint().height()) << name << " is squeezed";
    }
    EXPECT_GE(drawer.onlineButton()->height(), drawer.onlineButton()->sizeHint().height());
    auto* logOut = drawer.findChild<QPushButton*>(QStringLiteral("logout"));
    ASSERT_NE(logOut, nullptr);
    EXPECT_GE(logOut->height(), logOut->sizeHint().height());
    const auto shownWhole = [&] {
        const QRect inDrawer(logOut->mapTo(&drawer, QPoint(0, 0)), logOut->size());
        const QWidget* version = drawer.findChild<QWidget*>(QStringLiteral("AppVersion"));
        return inDrawer.bottom() < version->mapTo(&drawer, QPoint(0, 0)).y();
    };
    EXPECT_FALSE(shownWhole()) << "the window is too short for the whole menu";
    auto* area = drawer.findChild<QScrollArea*>(QStringLiteral("drawerMenu"));
    ASSERT_NE(area, nullptr);
    QWidget* menu = area->viewport();
    for (int turn = 0; turn < 20 && !shownWhole(); ++turn) {
        const QPointF at = menu->rect().center();
        QWheelEvent wheel(at, menu->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(menu, &wheel);
        test::drainEvents();
    }
    ASSERT_TRUE(shownWhole());
    int signOuts = 0;
    QObject::connect(&home, &Home::signOutRequested, [&signOuts] { ++signOuts; });
    test::clickAt(logOut);
    EXPECT_EQ(signOuts, 1);
}

class RecordingPlatform : public PlatformSettings {
public:
    bool canOpen(const QUrl&) override { return true; }
    bool open(const QUrl& url) override {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

struct EntryCase {
    const char* entry;
    bool ombrixChat;
    std::optional<DrawerScreen> screen;
};

class DrawerEntry : public testing::TestWithParam<EntryCase> {};

// Each entry closes the drawer and opens its screen; the privacy policy goes to the
// browser instead.
TEST_P(DrawerEntry, OpensItsScreen) {
    EnglishTexts english;
    RecordingPlatform platform;
    PlatformSettings::setInstance(&platform);
    std::vector<DrawerScreen> opened;
    Home::Options options;
    options.onCallGroups = true;
    options.personalContacts = true;
    options.ombrixChat = GetParam().ombrixChat;
    options.visitPath = true;
    options.openScreen = [&](DrawerScreen screen) { opened.push_back(screen); };
    Home home(options);
    home.resize(1000, 700);
    home.show();
    test::drainEvents();
    test::clickAt(home.rail()->button(AppMenuPrimary::more));
    auto* entry = home.drawer()->findChild<QPushButton*>(QString::fromLatin1(GetParam().entry));
    ASSERT_NE(entry, nullptr);
    if (GetParam().entry == std::string_view("starred")) {
        // Its label names what it opens.
        EXPECT_EQ(entry->text(),
                  GetParam().ombrixChat ? QStringLiteral("Starred") : QStringLiteral("Starred messages"));
    }
    test::clickAt(entry);
    test::drainEvents();
    EXPECT_FALSE(home.isDrawerOpen());
    if (!GetParam().screen) {
        EXPECT_TRUE(opened.empty());
        EXPECT_EQ(platform.opened, QList<QUrl>{PrivacyPolicyModal::address()});
    } else {
        EXPECT_EQ(opened, std::vector<DrawerScreen>{*GetParam().screen});
        EXPECT_TRUE(platform.opened.isEmpty());
    }
    PlatformSettings::setInstance(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Entries, DrawerEntry,
                         testing::Values(EntryCase{"starred", false, DrawerScreen::starredMessages},
                                         EntryCase{"starred", true, DrawerScreen::starredOptions},
                                         EntryCase{"myOnCallSchedules", false,
                                                   DrawerScreen::onCallMySchedules},
                                         EntryCase{"textNonOrvoUsers", false, DrawerScreen::textNonOrvoUsers},
                                         EntryCase{"archived", false, DrawerScreen::archivedChats},
                                         EntryCase{"editProfile", false, DrawerScreen::profileEdit},
                                         EntryCase{"feedback", false, DrawerScreen::sendFeedback},
                                         EntryCase{"privacyPolicy", false, std::nullopt},
                                         EntryCase{"settings", false, DrawerScreen::settings},
                                         EntryCase{"visitPath", false, DrawerScreen::visitPathMap}));

// Log out asks first and keeps the drawer open behind the question; No sends nothing,
// Yes goes back to the first route and then sends the sign-out.
TEST(Home, LogOutAsksThenGoesBackToTheFirstRouteAndSignsOut) {
    EnglishTexts english;
    test::NavigatorWindow window{QSize(1000, 700)};
    int signOuts = 0;
    std::optional<int> depthAtSignOut;
    Home::Options options;
    options.navigator = window.navigator;
    options.onSignOut = [&] {
        ++signOuts;
        depthAtSignOut = window.navigator->depth();
    };
    auto* home = new Home(options);
    // The home is the first page, as the root view is in the running client.
    window.navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, home);
    window.navigator->removeRoute(window.navigator->routes().front());
    test::drainEvents();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    const auto logOut = [&] {
        test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("logout")));
        AlertDialog* dialog = nullptr;
        EXPECT_TRUE(test::waitUntil([&] { return (dialog = test::topAlert(*window.navigator)) != nullptr; }));
        return dialog;
    };
    AlertDialog* question = logOut();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(home->isDrawerOpen()) << "the sign-out does not close the drawer first";
    const auto button = [](AlertDialog* dialog, const QString& label) -> QWidget* {
        for (QPushButton* b : dialog->buttons()) {
            if (b->text() == label) {
                return b;
            }
        }
        return nullptr;
    };
    ASSERT_NE(button(question, QStringLiteral("No")), nullptr);
    test::clickAt(button(question, QStringLiteral("No")));
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) == nullptr; }));
    test::drainEvents();
    EXPECT_EQ(signOuts, 0);
    // The drawer is still open behind the answered question, and Escape closes it again.
    ASSERT_TRUE(home->isDrawerOpen());
    test::keyInWindow(home, Qt::Key_Escape);
    EXPECT_FALSE(home->isDrawerOpen()) << "Escape closes the drawer after the question is answered No";
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home->isDrawerOpen());

    question = logOut();
    ASSERT_NE(question, nullptr);
    test::clickAt(button(question, QStringLiteral("Yes")));
    ASSERT_TRUE(test::waitUntil([&] { return signOuts == 1; }));
    EXPECT_EQ(depthAtSignOut, 1) << "the question is gone and the stack is back at its first page";
}

// The clock-out before the question: one that fails leaves the user signed in and the entry
// working for another try; one that ends with the drawer closed asks nothing.
TEST(Home, LogOutAfterAFailedClockOutCanBeTriedAgainAndAClosedDrawerEndsIt) {
    EnglishTexts english;
    test::NavigatorWindow window{QSize(1000, 700)};
    int signOuts = 0;
    int clockOuts = 0;
    std::function<void()> duringClockOut;
    Home::Options options;
    options.navigator = window.navigator;
    options.onSignOut = [&] { ++signOuts; };
    options.beforeSignOut = [&](std::function<bool()>) -> Task<bool> {
        if (++clockOuts == 1) {
            throw StateError(QStringLiteral("clock-out refused"));
        }
        if (duringClockOut) {
            duringClockOut();
        }
        co_return true;
    };
    auto* home = new Home(options);
    window.navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, home);
    window.navigator->removeRoute(window.navigator->routes().front());
    test::drainEvents();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    QWidget* logOut = home->drawer()->findChild<QWidget*>(QStringLiteral("logout"));
    ASSERT_NE(logOut, nullptr);

    test::clickAt(logOut);
    test::drainEvents();
    EXPECT_EQ(clockOuts, 1);
    EXPECT_EQ(test::topAlert(*window.navigator), nullptr) << "a failed clock-out does not go on";
    ASSERT_TRUE(home->isDrawerOpen());

    duringClockOut = [&] { home->closeDrawer(); };
    test::clickAt(logOut);
    test::drainEvents();
    EXPECT_EQ(clockOuts, 2) << "the entry still answers after the failure";
    EXPECT_EQ(test::topAlert(*window.navigator), nullptr) << "the drawer was closed meanwhile";

    duringClockOut = {};
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    test::clickAt(logOut);
    AlertDialog* question = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (question = test::topAlert(*window.navigator)) != nullptr; }));
    EXPECT_EQ(clockOuts, 3);
    EXPECT_EQ(signOuts, 0);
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
