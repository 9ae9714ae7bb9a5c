#include "app/window_input.h"
#include "fake_catch_up_feed.h"
#include "foundation/lifecycle/user_activity_filter.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/guidance/guidance_layout.h"
#include "ui/input/orvo_text_field.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/kit_buttons.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvo {
namespace {

TEST(ScreenScaffold, LeadingControlNeedsABackStackOrAHandler) {
    test::NavigatorWindow window;
    // Pushed over the single first route, the screen can be closed back to it.
    auto* overFirst = new ScreenScaffold({.title = QStringLiteral("Profile"),
                                          .leading = new QLabel(QStringLiteral("Cancel")),
                                          .navigator = window.navigator});
    window.navigator->push(RouteSettings{QStringLiteral("Profile"), std::nullopt}, overFirst);
    ASSERT_NE(overFirst->leadingControl(), nullptr);
    test::drainEvents();
    QTest::mouseClick(
        window.window.windowHandle(), Qt::LeftButton, {},
        overFirst->leadingControl()->mapTo(&window.window, overFirst->leadingControl()->rect().center()));
    test::drainEvents();
    EXPECT_EQ(window.navigator->depth(), 1) << "its back control closes it";

    // Without a navigator nothing can be closed.
    ScreenScaffold first(
        {.title = QStringLiteral("Profile"), .leading = new QLabel(QStringLiteral("Cancel"))});
    EXPECT_EQ(first.leadingControl(), nullptr);

    int backs = 0;
    ScreenScaffold handled({.title = QStringLiteral("Profile"),
                            .leading = new QLabel(QStringLiteral("Cancel")),
                            .onBack = [&] { ++backs; },
                            .navigator = window.navigator});
    ASSERT_NE(handled.leadingControl(), nullptr);
    handled.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&handled));
    test::clickAt(static_cast<QToolButton*>(handled.leadingControl()));
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(window.navigator->depth(), 1) << "the handler runs instead of closing";

    window.navigator->push(RouteSettings{QStringLiteral("Second"), std::nullopt}, new QWidget());
    auto* automatic = new ScreenScaffold({.title = QStringLiteral("Second"), .navigator = window.navigator});
    ASSERT_NE(automatic->leadingControl(), nullptr) << "automatic back control on a closable screen";
    automatic->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(automatic));
    test::clickAt(static_cast<QToolButton*>(automatic->leadingControl()));
    test::drainEvents();
    EXPECT_EQ(window.navigator->depth(), 1);
    delete automatic;
}

TEST(ScreenScaffold, TitleLinesAndHiddenAppBar) {
    ScreenScaffold single({.title = QStringLiteral("Title"), .subtitle = QString()});
    EXPECT_EQ(single.appBar()->subtitleLabel(), nullptr);
    ScreenScaffold two({.title = QStringLiteral("Title"), .subtitle = QStringLiteral("sub")});
    ASSERT_NE(two.appBar()->subtitleLabel(), nullptr);
    two.show();
    test::drainEvents();
    EXPECT_EQ(two.appBar()->subtitleLabel()->height(), 15) << "the subtitle's line is 1.25 times 12";
    EXPECT_EQ(two.appBar()->subtitleLabel()->y(), two.appBar()->titleLabel()->geometry().bottom() + 1 + 4)
        << "4 under the title";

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

// The bar follows a switch between the themes: made in dark, it kept the dark theme's opaque
// bar over the light window.
TEST(PrimaryScaffold, TheBarFollowsASwitchFromDarkToLight) {
    test::FakeCatchUpFeed feed;
    AppTheme::instance().setBrightness(Brightness::dark);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scaffold = new PrimaryScaffold({.titleView = new QLabel, .body = new QWidget, .feed = &feed});
    column->addWidget(scaffold);
    window.resize(600, 400);
    window.show();
    test::drainEvents();
    for (const Brightness brightness : {Brightness::light, Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        QPalette palette;
        palette.setColor(QPalette::Window, currentTheme().scaffoldBackground);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        test::drainEvents();
        const QImage shot = window.grab().toImage();
        const QPoint inBar = scaffold->appBar()->mapTo(&window, QPoint(scaffold->appBar()->width() - 4, 4));
        const QColor expected = currentTheme().appBarBackground.alpha() == 0
                                    ? currentTheme().scaffoldBackground
                                    : currentTheme().appBarBackground;
        EXPECT_EQ(shot.pixelColor(inBar * shot.devicePixelRatio()).rgb(), expected.rgb())
            << (brightness == Brightness::dark ? "dark" : "light");
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// A main tab's bar ends in the two-pane divider side (black at 38 % in the light theme, drawn
// half a pixel thick), not in the fainter divider colour of a secondary screen's hairline.
TEST(PrimaryScaffold, TheBarEndsInTheDividerSide) {
    test::FakeCatchUpFeed feed;
    AppTheme::instance().setBrightness(Brightness::light);
    QWidget window;
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scaffold = new PrimaryScaffold(
        {.titleView = new QLabel, .body = new QWidget, .showAppStatus = true, .feed = &feed});
    column->addWidget(scaffold);
    window.resize(600, 400);
    window.show();
    test::drainEvents();
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const FrameAppBar* bar = scaffold->appBar();
    for (const int x : {4, bar->width() / 2, bar->width() - 4}) {
        const QPoint edge = bar->mapTo(&window, QPoint(x, bar->height() - 1));
        const QPoint above = bar->mapTo(&window, QPoint(x, bar->height() - 3));
        const int grey = qGray(shot.pixel(edge * shot.devicePixelRatio()));
        // Half a pixel of 0x61000000 over white gives about 206; the divider colour about 240.
        EXPECT_LT(grey, 220) << x;
        EXPECT_GT(grey, 180) << x;
        EXPECT_EQ(qGray(shot.pixel(above * shot.devicePixelRatio())), 255) << x;
    }
}

// The line under a sub-header is drawn in the divider colour of the theme in force.
TEST(PrimaryScaffold, TheSubHeadersLineFollowsALiveSwitch) {
    AppTheme::instance().setBrightness(Brightness::light);
    QWidget window;
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* subHeader = new QWidget;
    subHeader->setFixedHeight(20);
    auto* scaffold = new PrimaryScaffold(
        {.titleView = new QLabel, .body = new QWidget, .hideLeading = true, .subHeader = subHeader});
    column->addWidget(scaffold);
    window.resize(600, 400);
    window.show();
    test::drainEvents();
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        QPalette palette;
        palette.setColor(QPalette::Window, currentTheme().scaffoldBackground);
        window.setPalette(palette);
        test::drainEvents();
        const QImage shot = window.grab().toImage();
        const QPoint line = subHeader->mapTo(&window, QPoint(300, subHeader->height()));
        QImage expected(1, 1, QImage::Format_ARGB32_Premultiplied);
        expected.fill(currentTheme().scaffoldBackground);
        {
            QPainter painter(&expected);
            painter.fillRect(QRect(0, 0, 1, 1), currentTheme().divider);
        }
        EXPECT_EQ(shot.pixelColor(line * shot.devicePixelRatio()).name().toStdString(),
                  expected.pixelColor(0, 0).name().toStdString())
            << (brightness == Brightness::dark ? "dark" : "light");
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// A body that is only as tall as its content (as the tabs' placeholders are).
QLabel* shortBody() {
    auto* body = new QLabel(QStringLiteral("short body"));
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return body;
}

// The bar stays at the top and the body's area takes the rest, whatever the body's
// own height limit, in both frames.
TEST(PrimaryScaffold, TheBarStaysAtTheTopOverAShortBody) {
    test::FakeCatchUpFeed feed;
    PrimaryScaffold primary({.titleView = new QLabel(QStringLiteral("Chats")),
                             .body = shortBody(),
                             .showAppStatus = true,
                             .feed = &feed,
                             .mainPaneWidth = 300});
    QLabel* secondaryBody = shortBody();
    ScreenScaffold secondary({.body = secondaryBody, .title = QStringLiteral("Profile")});
    const struct {
        QWidget* frame;
        FrameAppBar* bar;
        QWidget* body;
        const char* what;
    } cases[] = {{&primary, primary.appBar(), primary.body(), "primary"},
                 {&secondary, secondary.appBar(), secondaryBody, "secondary"}};
    for (const auto& c : cases) {
        c.frame->resize(900, 700);
        c.frame->show();
        test::drainEvents();
        EXPECT_EQ(c.bar->geometry().top(), 0) << c.what;
        EXPECT_EQ(c.bar->height(), 56) << c.what;
        ASSERT_NE(c.body, nullptr) << c.what;
        const QRect area = c.body->parentWidget()->geometry();
        EXPECT_EQ(area.top(), 56) << c.what << ": the body's area starts under the bar";
        EXPECT_EQ(area.bottom(), 699) << c.what << ": and ends at the frame's bottom";
        EXPECT_LT(c.body->height(), 100) << c.what << ": the body keeps its own limit";
    }
}

// A long title is cut before the status row behind it; a short one shows whole.
TEST(PrimaryScaffold, ALongTitleIsCutBeforeTheStatusRow) {
    test::FakeCatchUpFeed feed;
    for (const QString& text : {QString(120, QLatin1Char('w')), QStringLiteral("Chats")}) {
        auto* title = new QLabel(text);
        PrimaryScaffold frame({.titleView = title,
                               .body = shortBody(),
                               .showAppStatus = true,
                               .feed = &feed,
                               .mainPaneWidth = 300});
        frame.resize(900, 300);
        frame.show();
        test::drainEvents();
        FrameAppBar* bar = frame.appBar();
        ASSERT_NE(bar->behind(), nullptr);
        const QRect status = bar->behind()->geometry();
        EXPECT_EQ(status.left(), 308);
        const QRect titleRect(title->mapTo(bar, QPoint(0, 0)), title->size());
        EXPECT_FALSE(titleRect.intersects(status)) << text.size();
        const QRect textRect(titleRect.center().x() - title->sizeHint().width() / 2, titleRect.top(),
                             title->fontMetrics().horizontalAdvance(title->text()), titleRect.height());
        EXPECT_LE(textRect.right(), status.left()) << "the drawn text ends before the status row";
        if (text.size() > 10) {
            EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
            title->setText(QStringLiteral("Calls"));
            frame.resize(901, 300);
            test::drainEvents();
            EXPECT_EQ(title->text(), QStringLiteral("Calls")) << "a later text is the title from then on";
        } else {
            EXPECT_EQ(title->text(), text);
        }
    }
}

// Without a given pane width the status row starts after the list pane width of the window's
// breakpoints, and moves when a resize crosses them.
TEST(PrimaryScaffold, TheStatusRowFollowsTheWindowsBreakpoints) {
    test::FakeCatchUpFeed feed;
    // The frame fills a window beside a 72-wide rail, as a main tab does.
    QWidget window;
    auto* frame = new PrimaryScaffold({.titleView = new QLabel(QStringLiteral("Chats")),
                                       .body = shortBody(),
                                       .showAppStatus = true,
                                       .feed = &feed},
                                      &window);
    FrameAppBar* bar = frame->appBar();
    ASSERT_NE(bar->behind(), nullptr);
    const struct {
        QSize window;
        int start;
    } cases[] = {
        {{1200, 800}, 368}, {{629, 850}, 308}, {{800, 800}, 368}, {{700, 780}, 308}, {{1000, 600}, 368}};
    window.show();
    for (const auto& c : cases) {
        window.resize(c.window);
        frame->setGeometry(72, 0, c.window.width() - 72, c.window.height());
        test::drainEvents();
        EXPECT_EQ(bar->behind()->geometry().left(), c.start) << c.window.width() << "x" << c.window.height();
    }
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

TEST(SearchableScaffold, ActionsInTheBarAndAFloatingButtonOverEitherBody) {
    test::FakeCatchUpFeed feed;
    auto* normal = new QLabel(QStringLiteral("normal"));
    auto* search = new QLabel(QStringLiteral("results"));
    auto* action = new QToolButton();
    int floated = 0;
    auto* floating = new QPushButton(QStringLiteral("+"));
    floating->setFixedSize(40, 40);
    QObject::connect(floating, &QPushButton::clicked, [&floated] { ++floated; });
    SearchableScaffold frame(feed, normal, search, new QLabel(QStringLiteral("Chats")), {action}, floating);
    frame.resize(600, 400);
    frame.show();
    test::drainEvents();
    ASSERT_TRUE(action->isVisible());
    EXPECT_LT(action->mapTo(&frame, QPoint()).y(), 56) << "the action stands in the app bar";
    for (const QString& text : {QString(), QStringLiteral("a")}) {
        frame.searchBar()->toolbar()->setText(text);
        test::drainEvents();
        ASSERT_TRUE(floating->isVisible());
        const QPoint centre = floating->mapTo(&frame, floating->rect().center());
        EXPECT_NEAR(centre.x(), 300, 1) << "centred";
        EXPECT_EQ(frame.height() - (floating->mapTo(&frame, QPoint()).y() + floating->height()), 16);
        EXPECT_EQ(frame.childAt(centre), floating)
            << "over the body shown for \"" << text.toStdString() << "\"";
        test::clickAt(floating);
    }
    EXPECT_EQ(floated, 2);
}

// The avatar key names the default avatar, so the guidance finds where the bar draws it.
TEST(SearchableScaffold, TheAvatarKeyFindsTheAvatarWhereTheBarDrawsIt) {
    test::FakeCatchUpFeed feed;
    SearchableScaffold frame(feed, new QLabel(QStringLiteral("normal")),
                             new QLabel(QStringLiteral("results")), new QLabel(QStringLiteral("Chats")), {},
                             nullptr, QStringLiteral("mainAvatar"));
    frame.resize(600, 400);
    frame.show();
    test::drainEvents();
    const auto* avatar = frame.findChild<QWidget*>(QStringLiteral("mainAvatar"));
    ASSERT_NE(avatar, nullptr);
    EXPECT_NE(qobject_cast<const AppUserAvatarWithCatchUpState*>(avatar), nullptr);
    ASSERT_TRUE(isAttached(avatar));
    const QRectF drawn = globalPaintBounds(avatar, &frame);
    EXPECT_FALSE(drawn.isEmpty());
    const FrameAppBar* bar = frame.findChild<FrameAppBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_LE(drawn.right(), bar->titleArea()->mapTo(&frame, QPoint()).x()) << "in the bar's leading slot";
    EXPECT_LT(drawn.bottom(), 56 + 1);
    const QWidget* hit = frame.childAt(drawn.center().toPoint());
    EXPECT_TRUE(hit == avatar || avatar->isAncestorOf(hit)) << "nothing covers it";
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
    test::clickAt(bar.clearControl());
    test::drainEvents();
    EXPECT_EQ(reported, (QStringList{QStringLiteral("x"), QString()}));
    EXPECT_FALSE(bar.clearControl()->isVisible());
}

// Every change of the search text counts as activity for the inactivity lock, through the
// application's activity filter: keys typed through the window, the clear control, and text an
// input method composes and commits (delivered, as the platform's input context does, to the
// focused field, with no key press of its own). The toolkit's empty input-method events do not.
TEST(SearchToolbar, EveryEditCountsAsActivityForTheLock) {
    int activity = 0;
    UserActivityFilter filter([&activity] { ++activity; });
    SearchToolbar bar;
    QStringList reported;
    bar.onChanged = [&](const QString& t) { reported << t; };
    bar.resize(300, 38);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    test::clickAt(bar.field());
    ASSERT_TRUE(test::waitUntil([&] { return bar.field()->hasFocus(); }));
    ASSERT_EQ(QGuiApplication::focusObject(), bar.field());

    const auto counted = [&](const std::function<void()>& edit) {
        const int before = activity;
        edit();
        test::drainEvents();
        return activity - before;
    };
    EXPECT_GT(counted([&] { QTest::keyClick(bar.windowHandle(), Qt::Key_A); }), 0) << "a typed key";
    EXPECT_GT(counted([&] {
                  QInputMethodEvent composing(QStringLiteral("e"), {});
                  QCoreApplication::sendEvent(QGuiApplication::focusObject(), &composing);
                  QInputMethodEvent committed;
                  committed.setCommitString(QStringLiteral("\u00e9"));
                  QCoreApplication::sendEvent(QGuiApplication::focusObject(), &committed);
              }),
              0)
        << "text an input method committed";
    EXPECT_EQ(bar.text(), QStringLiteral("a\u00e9"));
    EXPECT_EQ(counted([&] {
                  QInputMethodEvent empty;
                  QCoreApplication::sendEvent(QGuiApplication::focusObject(), &empty);
              }),
              0);
    EXPECT_GT(counted([&] { test::clickAt(bar.clearControl()); }), 0) << "the clear control";
    EXPECT_EQ(reported, (QStringList{QStringLiteral("a"), QStringLiteral("a\u00e9"), QString()}));
}

// The contacts search hands its filter button over again on every change of its search,
// the typed text included: the field keeps its width and the dot shows the filter of now.
TEST(SearchToolbar, FilterButtonGivenAgainKeepsTheRowAndFollowsTheFilter) {
    SearchToolbar bar;
    bar.resize(400, 38);
    auto* button = new QToolButton;
    button->setText(QStringLiteral("F"));
    bar.setFilterButton(button, true);
    bar.onChanged = [&](const QString&) { bar.setFilterButton(button, true); };
    bar.show();
    bar.field()->setFocus();
    QTest::keyClicks(bar.field(), QStringLiteral("a")); // the clear control shows from here on
    test::drainEvents();
    const int fieldWidth = bar.field()->width();
    const auto dots = [&] {
        int shown = 0;
        for (const QLabel* dot : button->findChildren<QLabel*>()) {
            shown += dot->isVisible() ? 1 : 0;
        }
        return shown;
    };
    EXPECT_EQ(dots(), 1);
    QTest::keyClicks(bar.field(), QStringLiteral("bcde"));
    test::drainEvents();
    EXPECT_EQ(bar.field()->width(), fieldWidth) << "typing must not push the field narrower";
    bar.setFilterButton(button, false); // back to all contacts
    test::drainEvents();
    EXPECT_EQ(dots(), 0) << "no dot once the filter is all contacts";
    bar.setFilterButton(button, true);
    test::drainEvents();
    EXPECT_EQ(dots(), 1);
}

// The contacts search clears its filter from the tag's tap, which replaces (deletes) the bar
// under the press: the handler runs once and the client goes on.
TEST(SearchContactsFilterBar, ATagTapThatReplacesTheBarRunsOnce) {
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    QPointer<SearchContactsFilterBar> bar = new SearchContactsFilterBar(QStringLiteral("oncall_groups"));
    column->addWidget(bar);
    int taps = 0;
    bar->onTagTap = [&] {
        ++taps;
        delete bar.data();
        column->addWidget(new SearchContactsFilterBar(QStringLiteral("all_contacts")));
    };
    host.resize(400, 60);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_NE(bar->tag(), nullptr);
    test::clickAt(bar->tag());
    test::drainEvents();
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(bar.isNull());
}

// A press on the tag that leaves it before the release, or a press of another button, is no tap:
// the filter stays. A plain click still is one.
TEST(SearchContactsFilterBar, OnlyAPressReleasedOverTheTagTapsIt) {
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* bar = new SearchContactsFilterBar(QStringLiteral("individuals"));
    column->addWidget(bar);
    column->addStretch();
    int taps = 0;
    bar->onTagTap = [&] { ++taps; };
    host.resize(400, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_NE(bar->tag(), nullptr);
    QWindow* window = host.windowHandle();
    const QPoint onTag = test::windowPoint(bar->tag());
    const QPoint away(onTag.x(), host.height() - 10);
    ASSERT_FALSE(bar->tag()->geometry().contains(bar->mapFrom(&host, away)));

    QTest::mousePress(window, Qt::LeftButton, {}, onTag);
    QTest::mouseMove(window, away);
    QTest::mouseRelease(window, Qt::LeftButton, {}, away);
    QTest::mouseClick(window, Qt::RightButton, {}, onTag);
    test::drainEvents();
    EXPECT_EQ(taps, 0);

    test::clickAt(bar->tag());
    test::drainEvents();
    EXPECT_EQ(taps, 1);
}

// "All contacts" is drawn in the small-headline colour and "Filtered by" in the small-title one
// (black in the light theme, white in the dark one), across a live switch; they took the window's
// text colour, a dark grey in the light theme.
TEST(SearchContactsFilterBar, TheTextsTakeTheirRolesColoursInBothThemes) {
    AppTheme::instance().setBrightness(Brightness::light);
    for (const char* filter : {"all_contacts", "oncall_groups"}) {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* bar = new SearchContactsFilterBar(QString::fromLatin1(filter));
        column->addWidget(bar);
        host.resize(400, 60);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QList<QLabel*> texts = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(texts.size(), 1) << filter;
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            QPalette palette;
            palette.setColor(QPalette::Window, currentTheme().scaffoldBackground);
            host.setPalette(palette);
            host.setAutoFillBackground(true);
            test::drainEvents();
            const QImage shot = texts[0]->grab().toImage();
            const bool dark = brightness == Brightness::dark;
            // The text's most covered pixel: the darkest on white, the lightest on the dark background.
            QRgb extreme = dark ? 0xFF000000 : 0xFFFFFFFF;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    const QRgb p = shot.pixel(x, y);
                    if (dark ? qGray(p) > qGray(extreme) : qGray(p) < qGray(extreme)) {
                        extreme = p;
                    }
                }
            }
            EXPECT_EQ(QColor(extreme).rgb(), dark ? QColor(Qt::white).rgb() : QColor(Qt::black).rgb())
                << filter << (dark ? " dark" : " light");
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }
}

// Counts the field's pixels (as painted inside the shown bar) near `color`.
static int pixelsNear(SearchToolbar& bar, const QColor& color) {
    const QImage image =
        bar.grab(QRect(bar.field()->mapTo(&bar, QPoint(0, 0)), bar.field()->size())).toImage();
    int near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - color.red()) + std::abs(p.green() - color.green()) +
                    std::abs(p.blue() - color.blue()) <
                40) {
                ++near;
            }
        }
    }
    return near;
}

// Typed text is drawn in the theme's body-large colour and the hint in its small-headline colour
// (black in the light theme, white in the dark one), and both follow a switch made while the bar
// is shown (as the desktop's scheme does).
TEST(SearchToolbar, TypedTextAndHintUseTheThemesRolesAcrossALiveSwitch) {
    const QColor lightText(0x1C, 0x1C, 0x1E);
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor black(0x00, 0x00, 0x00);
    AppTheme::instance().setBrightness(Brightness::light);
    SearchToolbar bar;
    bar.resize(320, 60);
    bar.show();
    bar.field()->setFocus();
    QTest::keyClicks(bar.field(), QStringLiteral("WWWW"));
    bar.field()->clearFocus(); // no caret in the picture
    test::drainEvents();
    EXPECT_GT(pixelsNear(bar, lightText), 20);

    AppTheme::instance().setBrightness(Brightness::dark);
    test::drainEvents();
    EXPECT_EQ(bar.field()->palette().color(QPalette::Text), white);
    EXPECT_GT(pixelsNear(bar, white), 20) << "typed text in the dark theme";

    bar.setText(QString());
    test::drainEvents();
    EXPECT_EQ(bar.field()->palette().color(QPalette::PlaceholderText), white);
    EXPECT_GT(pixelsNear(bar, white), 20) << "the hint is white in the dark theme";

    AppTheme::instance().setBrightness(Brightness::light);
    test::drainEvents();
    EXPECT_EQ(bar.field()->palette().color(QPalette::PlaceholderText), black);
    EXPECT_GT(pixelsNear(bar, black), 20) << "and black in the light one";
    EXPECT_EQ(pixelsNear(bar, white), 0);
    bar.setText(QStringLiteral("WWWW"));
    test::drainEvents();
    EXPECT_GT(pixelsNear(bar, lightText), 20) << "typed text back in the light theme";
}

// The magnifier is 18 px; the clear mark is the theme's small-display colour (grey in the light
// theme, white in the dark one) and follows a switch; the filter bar's all-contacts text is 16 px
// bold.
TEST(SearchToolbar, GlyphSizesAndTheClearMarksColourPerTheme) {
    AppTheme::instance().setBrightness(Brightness::light);
    SearchToolbar bar;
    auto* mark = bar.findChild<QLabel*>(QStringLiteral("searchMark"));
    ASSERT_TRUE(mark);
    EXPECT_EQ(QFontInfo(mark->font()).pixelSize(), 18);
    // The field's text stays 17 px at any desktop text size: set in pixels, not points.
    EXPECT_NEAR(bar.field()->font().pointSizeF() * 96.0 / 72.0 * systemTextScale(), 17, 1e-6)
        << "17 px whatever the desktop's text size";
    EXPECT_EQ(bar.field()->font().family(), QStringLiteral("Metropolis"));
    const auto strongest = [&] {
        const QImage image = bar.clearControl()->icon().pixmap(QSize(18, 18)).toImage();
        QColor most(0, 0, 0, 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).alpha() > most.alpha()) {
                    most = image.pixelColor(x, y);
                }
            }
        }
        return most;
    };
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QColor most = strongest();
        EXPECT_EQ(most.alpha(), 255);
        EXPECT_EQ(most.rgb(), QRgb(brightness == Brightness::dark ? 0xFFFFFFFF : 0xFF999999));
    }
    AppTheme::instance().setBrightness(Brightness::light);

    SearchContactsFilterBar all(QStringLiteral("all_contacts"));
    const auto* allText = all.findChild<QLabel*>();
    ASSERT_TRUE(allText);
    EXPECT_EQ(QFontInfo(allText->font()).pixelSize(), 16);
    EXPECT_EQ(allText->height(), 19) << "line height 1.1875";
}

// The magnifier is drawn in the theme's small-headline colour and follows a switch made while the
// bar is shown: it kept the light theme's black on the dark theme's box.
TEST(SearchToolbar, TheMagnifierFollowsALiveSwitch) {
    AppTheme::instance().setBrightness(Brightness::light);
    SearchToolbar bar;
    bar.resize(320, 60);
    bar.show();
    test::drainEvents();
    auto* mark = bar.findChild<QLabel*>(QStringLiteral("searchMark"));
    ASSERT_TRUE(mark);
    const auto markPixelsNear = [&](const QColor& color) {
        const QImage image = bar.grab(QRect(mark->mapTo(&bar, QPoint(0, 0)), mark->size())).toImage();
        int near = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                near += std::abs(p.red() - color.red()) + std::abs(p.green() - color.green()) +
                            std::abs(p.blue() - color.blue()) <
                        40;
            }
        }
        return near;
    };
    for (const Brightness brightness : {Brightness::dark, Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QColor glyph = brightness == Brightness::dark ? QColor(Qt::white) : QColor(Qt::black);
        EXPECT_GT(markPixelsNear(glyph), 10) << (brightness == Brightness::dark ? "dark" : "light");
    }
    AppTheme::instance().setBrightness(Brightness::light);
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
    page.resize(300, 20);
    test::drainEvents();
    EXPECT_GT(page.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(bottom->height(), bottom->sizeHint().height()) << "a child is squeezed instead of scrolled";
    EXPECT_GE(bottom->y(), top->y() + top->height()) << "the children are drawn over each other";
}

// Callers fill a child after building the page: a window shown at its own size still shows
// all of it without scrolling.
TEST(PageLayout, AWindowShownAtItsHintHoldsChildrenFilledAfterThePageWasBuilt) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    PageLayout page({body});
    for (int i = 0; i < 12; ++i) {
        column->addWidget(new QLabel(QStringLiteral("line %1").arg(i)));
    }
    page.show();
    test::drainEvents();
    EXPECT_GE(page.height(), body->sizeHint().height());
    EXPECT_EQ(page.verticalScrollBar()->maximum(), 0);
}

TEST(ScreenCardContainer, BackgroundFollowsBrightness) {
    EXPECT_EQ(ScreenCardContainer::backgroundFor(true), QColor(0x1C, 0x1C, 0x1E));
    EXPECT_EQ(ScreenCardContainer::backgroundFor(false), QColor(0xF5, 0xF5, 0xF5));
}

// The container's card casts its faint shadow above its top edge, fading out within a few pixels;
// the app bar takes the given height, subtitle and actions, and the floating button sits at the
// bottom centre.
TEST(ScreenCardContainer, TheCardCastsItsShadowAboveItsEdgeAndTheFrameTakesItsParameters) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        auto* action = new QToolButton;
        action->setText(QStringLiteral("Edit"));
        auto* floating = new QPushButton(QStringLiteral("Call"));
        auto* avatar = new QLabel(QStringLiteral("AV"));
        avatar->setFixedSize(80, 80);
        ScreenCardContainer container({.title = QStringLiteral("Ann Lee"),
                                       .subtitle = QStringLiteral("Cardiology"),
                                       .actions = {action},
                                       .floatingButton = floating,
                                       .toolbarHeight = 50,
                                       .topView = avatar,
                                       .body = new QWidget});
        container.resize(600, 700);
        container.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
        test::drainEvents();
        const QImage shot = container.grab().toImage();
        const char* tag = brightness == Brightness::dark ? "dark" : "light";
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        shot.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                      .filePath(QStringLiteral("screen_card_%1.png").arg(tag)));

        FrameAppBar* bar = container.scaffold()->appBar();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->height(), 50);
        ASSERT_TRUE(bar->subtitleLabel());
        EXPECT_EQ(bar->subtitleLabel()->text(), QStringLiteral("Cardiology"));
        EXPECT_TRUE(action->isVisible() && bar->isAncestorOf(action));
        const QRect button(floating->mapTo(&container, QPoint(0, 0)), floating->size());
        EXPECT_NEAR(button.center().x(), container.width() / 2, 2);
        EXPECT_EQ(container.height() - 1 - button.bottom(), 16);

        // Down a column clear of the top view: the background, then the shadow darkening
        // towards the card's edge 8 + 40 under the app bar, then the card.
        const qreal ratio = shot.devicePixelRatio();
        const int edge = bar->height() + 48;
        const auto at = [&](int y) { return shot.pixelColor(int(60 * ratio), int(y * ratio)); };
        const QColor background = ScreenCardContainer::backgroundFor(brightness == Brightness::dark);
        EXPECT_EQ(at(edge - 12), background) << tag;
        EXPECT_EQ(at(edge + 4), currentTheme().card) << tag;
        EXPECT_LE(at(edge - 1).lightness(), at(edge - 4).lightness()) << tag;
        EXPECT_LE(at(edge - 4).lightness(), at(edge - 8).lightness()) << tag;
        if (brightness == Brightness::light) {
            EXPECT_LT(at(edge - 1).lightness(), background.lightness() - 2)
                << "a shadow shows above the edge";
            EXPECT_GT(at(edge - 1).lightness(), background.lightness() - 16) << "black at 5 %, no more";
        }
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The top view starts 8 under the title area whatever its height: an avatar with its label
// under it (108 high) reaches into the card's padding instead of being cut at the bar.
TEST(ScreenCardContainer, ATallTopViewStartsUnderTheTitleAreaAndCrossesTheCardsEdge) {
    for (const int height : {80, 108}) {
        auto* avatar = new QLabel(QStringLiteral("AV"));
        avatar->setFixedSize(88, height);
        ScreenCardContainer container(QStringLiteral("Cardiology"), avatar, new QWidget);
        container.resize(500, 600);
        container.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
        test::drainEvents();
        const int bar = container.scaffold()->appBar()->height();
        const QRect box(avatar->mapTo(&container, QPoint(0, 0)), avatar->size());
        EXPECT_EQ(box.top(), bar + 8) << height;
        EXPECT_LT(box.top(), bar + 48);
        EXPECT_GT(box.bottom(), bar + 48) << "over the card's edge";
        EXPECT_NEAR(box.center().x(), container.width() / 2, 1);
    }
}

// A body that fills its own background (the profile editor's scrolling form) lies on the card:
// in the dark theme it filled the window's colour, so the card showed only as a band above it.
TEST(ScreenCardContainer, AScrollingBodyShowsTheCardsColourInBothThemes) {
    AppTheme::instance().setBrightness(Brightness::dark);
    auto* form = new QScrollArea;
    form->setFrameShape(QFrame::NoFrame);
    form->setWidgetResizable(true);
    form->setWidget(new QWidget);
    ScreenCardContainer container(QStringLiteral("Profile"), nullptr, form);
    container.resize(500, 600);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    for (const Brightness brightness : {Brightness::dark, Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QImage shot = container.grab().toImage();
        const QPoint inside = form->mapTo(&container, QPoint(form->width() / 2, form->height() / 2));
        const qreal ratio = shot.devicePixelRatio();
        EXPECT_EQ(shot.pixelColor(int(inside.x() * ratio), int(inside.y() * ratio)).name(),
                  currentTheme().card.name())
            << (brightness == Brightness::dark ? "dark" : "light");
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// Switched while shown, as the desktop's scheme does: each kind of background is
// painted from the theme in force, not the one the frame was built under.
TEST(ScreenScaffold, TheBackgroundFollowsALiveThemeSwitch) {
    AppTheme::instance().setBrightness(Brightness::light);
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* byDefault = new ScreenScaffold({.title = QStringLiteral("Default")});
    auto* card = new ScreenScaffold({.background = &AppThemeData::card, .title = QStringLiteral("Card")});
    auto* container = new ScreenCardContainer(QStringLiteral("Container"), nullptr, new QWidget());
    column->addWidget(byDefault);
    column->addWidget(card);
    column->addWidget(container);
    host.resize(400, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto painted = [](QWidget* frame) {
        return frame->grab().toImage().pixelColor(frame->width() / 2, frame->height() - 4);
    };
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const AppThemeData& theme = AppTheme::instance().current();
        const QColor primary =
            theme.scheme.primaryContainer.isValid() ? theme.scheme.primaryContainer : theme.primaryColor;
        EXPECT_EQ(byDefault->background(), primary);
        EXPECT_EQ(painted(byDefault), primary);
        EXPECT_EQ(card->background(), theme.card);
        EXPECT_EQ(painted(card), theme.card);
        EXPECT_EQ(container->findChild<ScreenScaffold*>()->background(),
                  ScreenCardContainer::backgroundFor(brightness == Brightness::dark));
    }
}

// Pixels of `image` within 40 (summed channels) of `color`, optionally outside `skip`.
static int colorPixels(const QImage& image, const QColor& color, QRect skip = QRect()) {
    int near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (!skip.contains(x, y) && std::abs(p.red() - color.red()) +
                                                std::abs(p.green() - color.green()) +
                                                std::abs(p.blue() - color.blue()) <
                                            40) {
                ++near;
            }
        }
    }
    return near;
}

// The red dot of an active filter marks the filter button's top-right corner (8 px from its top,
// 10 px from its right) and leaves the glyph readable; it sat on the glyph's middle and hid it.
TEST(SearchToolbar, TheFilterDotMarksTheButtonsCornerAndLeavesTheGlyphVisible) {
    AppTheme::instance().setBrightness(Brightness::light);
    SearchToolbar bar;
    bar.resize(400, 38);
    auto* button = new QToolButton;
    const QColor glyph = currentTheme().primaryColor;
    AppIcons::apply(button, MaterialIcon::filterList, 25, glyph);
    bar.setFilterButton(button, false);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    test::drainEvents();
    const int bare = colorPixels(button->grab().toImage(), glyph);
    ASSERT_GT(bare, 30) << "the glyph is drawn";
    bar.setFilterButton(button, true);
    test::drainEvents();
    ASSERT_TRUE(bar.filterDot()->isVisible());
    EXPECT_EQ(bar.filterDot()->geometry(), QRect(button->width() - 22, 8, 12, 12));
    EXPECT_GE(button->height(), 38 - 1);
    const int marked = colorPixels(button->grab().toImage(), glyph);
    EXPECT_GT(marked, bare * 7 / 10) << "the dot hides most of the glyph";
    const QImage dot = button->grab(bar.filterDot()->geometry()).toImage();
    EXPECT_GT(colorPixels(dot, QColor(0xC4, 0x05, 0x03)), 40);
}

// The cancel slot opens to 72 px over its animation, its text in Metropolis 17 px with 16 px
// clear on its right; the field box lays black at 12 % over the card colour.
TEST(PrimarySearchBar, TheCancelSlotsTextAndTheBoxColours) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        PrimarySearchBar bar;
        bar.resize(400, 60);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        QToolButton* cancel = bar.cancelButton();
        EXPECT_EQ(cancel->width(), 0);
        bar.setShowCancel(true);
        QTRY_COMPARE_WITH_TIMEOUT(cancel->width(), 72, 2000);
        test::drainEvents();
        EXPECT_EQ(QFontInfo(cancel->font()).family(), QStringLiteral("Metropolis"));
        EXPECT_EQ(QFontInfo(cancel->font()).pixelSize(), 17);
        const QColor primary = currentTheme().primaryColor;
        const QImage slot = cancel->grab().toImage();
        EXPECT_GT(colorPixels(slot, primary), 20) << "the cancel text is drawn";
        EXPECT_EQ(colorPixels(slot, primary, QRect(0, 0, slot.width() - 16, slot.height())), 0)
            << "16 px on the text's right stay clear";

        auto* box = bar.toolbar()->findChild<QWidget*>(QStringLiteral("searchBox"));
        ASSERT_TRUE(box);
        const QColor card = currentTheme().card;
        const QColor expected(qRound(card.red() * 0.878), qRound(card.green() * 0.878),
                              qRound(card.blue() * 0.878));
        const QColor seen = box->grab().toImage().pixelColor(3, box->height() / 2);
        EXPECT_NEAR(seen.red(), expected.red(), 3);
        EXPECT_NEAR(seen.green(), expected.green(), 3);
        EXPECT_NEAR(seen.blue(), expected.blue(), 3);
        bar.setShowCancel(false);
        QTRY_COMPARE_WITH_TIMEOUT(cancel->width(), 0, 2000);
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// A searchable list's bar that names no colours lays black at 12 % over the theme's card colour,
// through a live switch: it drew the translucent black over whatever lay behind, darker than the
// dark theme's background where the other bars are lighter.
TEST(SearchToolbar, WithoutGivenColoursTheBoxIsBlackOverTheCard) {
    AppTheme::instance().setBrightness(Brightness::dark);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* bar = new SearchToolbar;
    column->addWidget(bar);
    window.resize(400, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* box = bar->findChild<QWidget*>(QStringLiteral("searchBox"));
    ASSERT_TRUE(box);
    for (const Brightness brightness : {Brightness::dark, Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QPalette palette;
        palette.setColor(QPalette::Window, currentTheme().scaffoldBackground);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        test::drainEvents();
        const QImage shot = window.grab().toImage();
        const QColor seen = shot.pixelColor(box->mapTo(&window, QPoint(box->width() / 2, 3)));
        const QColor card = currentTheme().card;
        const char* name = brightness == Brightness::dark ? "dark" : "light";
        EXPECT_NEAR(seen.red(), qRound(card.red() * 0.878), 3) << name;
        EXPECT_NEAR(seen.green(), qRound(card.green() * 0.878), 3) << name;
        EXPECT_NEAR(seen.blue(), qRound(card.blue() * 0.878), 3) << name;
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The cancel slot opens anchored at its left edge: half open, it shows the left half of what the
// open slot shows; its text was centred in the moving slot and showed the word's middle.
TEST(PrimarySearchBar, TheCancelSlotOpensAnchoredAtItsLeftEdge) {
    AppTheme::instance().setBrightness(Brightness::light);
    PrimarySearchBar bar;
    bar.resize(400, 60);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QToolButton* cancel = bar.cancelButton();
    bar.setShowCancel(true);
    QTRY_COMPARE_WITH_TIMEOUT(cancel->width(), 72, 2000);
    test::drainEvents();
    const QImage open = cancel->grab().toImage();
    bar.setShowCancel(false);
    QTRY_COMPARE_WITH_TIMEOUT(cancel->width(), 0, 2000);
    // Halfway through the opening slide, held there.
    bar.setShowCancel(true);
    auto* slide = bar.findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly).last();
    slide->pause();
    slide->setCurrentTime(50);
    test::drainEvents();
    ASSERT_GT(cancel->width(), 20);
    ASSERT_LT(cancel->width(), 60);
    const QImage half = cancel->grab().toImage();
    const QImage left = open.copy(0, 0, half.width(), half.height());
    EXPECT_GT(colorPixels(half, currentTheme().primaryColor), 5) << "the text's start shows";
    int differing = 0;
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            differing += half.pixelColor(x, y) != left.pixelColor(x, y);
        }
    }
    EXPECT_EQ(differing, 0) << "the half-open slot shows the open slot's left part";
    slide->stop();
}

// A bar built with the cancel action shown appears with the slot open: nothing slides in as the
// screen opens. Closed again while not on screen it is closed when shown, with no slide left
// running from before.
TEST(PrimarySearchBar, ABarBuiltOpenAppearsOpen) {
    AppTheme::instance().setBrightness(Brightness::light);
    PrimarySearchBar bar;
    QToolButton* cancel = bar.cancelButton();
    bar.setShowCancel(true);
    EXPECT_EQ(cancel->minimumWidth(), 72);
    EXPECT_EQ(cancel->maximumWidth(), 72);
    bar.resize(400, 60);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_EQ(cancel->width(), 72);
    EXPECT_GT(colorPixels(cancel->grab().toImage(), currentTheme().primaryColor), 5) << "its text shows";

    bar.hide();
    bar.setShowCancel(false);
    bar.setShowCancel(true);
    bar.setShowCancel(false);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    test::drainEvents();
    EXPECT_EQ(cancel->width(), 0);
    EXPECT_FALSE(cancel->isEnabled());
}

// A press in the field runs the focus handler once (leaving runs nothing); cancel runs its
// handler while the field still holds the focus and the text, then takes the focus away and
// reports the empty text. An empty field cancels too, and a closed slot takes no press.
TEST(PrimarySearchBar, FocusAndCancelInTheirOrder) {
    AppTheme::instance().setBrightness(Brightness::light);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* other = new QPushButton(QStringLiteral("other"));
    auto* bar = new PrimarySearchBar;
    column->addWidget(bar);
    column->addWidget(other);
    QStringList events;
    bar->onFocus = [&] { events << QStringLiteral("focus"); };
    bar->onCancel = [&] {
        events << QStringLiteral("cancel:%1:%2")
                      .arg(bar->toolbar()->field()->hasFocus() ? "focused" : "unfocused",
                           bar->toolbar()->text());
    };
    bar->toolbar()->onChanged = [&](const QString& text) { events << QStringLiteral("text:") + text; };
    window.resize(400, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bar->setShowCancel(true);
    QTRY_COMPARE_WITH_TIMEOUT(bar->cancelButton()->width(), 72, 2000);
    OrvoTextField* field = bar->toolbar()->field();

    test::clickAt(field);
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("ab"));
    test::drainEvents();
    test::clickAt(bar->cancelButton());
    test::drainEvents();
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("focus"), QStringLiteral("text:a"), QStringLiteral("text:ab"),
                           QStringLiteral("cancel:focused:ab"), QStringLiteral("text:")}));
    EXPECT_FALSE(field->hasFocus());
    EXPECT_TRUE(bar->toolbar()->text().isEmpty());

    // Empty: the handler still runs and the focus goes.
    events.clear();
    test::clickAt(field);
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    test::clickAt(bar->cancelButton());
    test::drainEvents();
    EXPECT_EQ(events, (QStringList{QStringLiteral("focus"), QStringLiteral("cancel:focused:")}));
    EXPECT_FALSE(field->hasFocus());

    // Leaving the field runs nothing; a closed slot cannot be pressed (the field has its room).
    events.clear();
    test::clickAt(field);
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    const QPoint slotCentre = test::windowPoint(bar->cancelButton());
    bar->setShowCancel(false);
    QTRY_COMPARE_WITH_TIMEOUT(bar->cancelButton()->width(), 0, 2000);
    other->setFocus();
    test::drainEvents();
    EXPECT_EQ(events, QStringList{QStringLiteral("focus")});
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, slotCentre);
    test::drainEvents();
    EXPECT_FALSE(events.join(u' ').contains(QStringLiteral("cancel"))) << events.join(u' ').toStdString();
}

// The bar's padding is its toolbar's (8 all round unless set): the field box is drawn inside
// it, and the cancel slot stands outside it, at the bar's right end.
TEST(PrimarySearchBar, ThePaddingIsTheToolbarsAndTheCancelSlotStandsOutsideIt) {
    AppTheme::instance().setBrightness(Brightness::light);
    struct Case {
        std::optional<QMargins> padding;
        QMargins expected;
    };
    for (const Case& c :
         {Case{std::nullopt, QMargins(8, 8, 8, 8)}, Case{QMargins(16, 0, 16, 0), QMargins(16, 0, 16, 0)},
          Case{QMargins(4, 12, 20, 6), QMargins(4, 12, 20, 6)}}) {
        PrimarySearchBar bar;
        if (c.padding) {
            bar.setPadding(*c.padding);
        }
        EXPECT_EQ(bar.padding(), c.expected);
        bar.resize(400, bar.sizeHint().height());
        bar.setShowCancel(true);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        QTRY_COMPARE_WITH_TIMEOUT(bar.cancelButton()->width(), 72, 2000);
        test::drainEvents();
        EXPECT_EQ(bar.height(), 38 + c.expected.top() + c.expected.bottom());
        auto* box = bar.toolbar()->findChild<QWidget*>(QStringLiteral("searchBox"));
        ASSERT_TRUE(box);
        const QImage drawn = bar.grab().toImage();
        const QColor boxColor = drawn.pixelColor(box->mapTo(&bar, QPoint(box->width() / 2, 2)));
        const auto isBox = [&](int x, int y) { return drawn.pixelColor(x, y) == boxColor; };
        const int middle = c.expected.top() + 19;
        EXPECT_TRUE(isBox(c.expected.left() + 4, middle));
        EXPECT_FALSE(isBox(c.expected.left() - 1, middle)) << "the left padding stays clear";
        EXPECT_TRUE(isBox(200, c.expected.top() + 1));
        if (c.expected.top() > 0) {
            EXPECT_FALSE(isBox(200, c.expected.top() - 1)) << "the top padding stays clear";
        }
        const int boxEnd = 400 - 72 - c.expected.right();
        EXPECT_TRUE(isBox(boxEnd - 4, middle));
        EXPECT_FALSE(isBox(boxEnd, middle)) << "the right padding lies between the box and the slot";
        EXPECT_EQ(bar.cancelButton()->geometry().right(), 399) << "the slot ends at the bar's edge";
    }
}

} // namespace
} // namespace orvo
