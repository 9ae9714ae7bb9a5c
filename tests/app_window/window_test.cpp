// The main window on a virtual display with a window manager (see
// with_window_manager.sh): minimising, the window rectangle across runs and the
// two-pane limits need real window geometry.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/shell/adaptive_layout.h"
#include "features/shell/home.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/single_instance_guard.h"
#include "support/database_test_support.h"
#include "support/shell_stand_ins.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/navigation/app_menu_provider.h"
#include "ui/navigation/navigator.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        const QByteArray skip = qgetenv("ORVO_WINDOW_TESTS_SKIP");
        if (!skip.isEmpty()) {
            GTEST_SKIP() << "Window tests need a display and a window manager: " << skip.toStdString();
        }
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_secrets = test::useInMemorySecrets();
    }
    void TearDown() override {
        // As the window's quit does: the holders close, their running work ended, before
        // the window and its scope go.
        if (m_window && scopeOf(*m_window) != nullptr) {
            test::await(scopeOf(*m_window)->close());
        }
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        test::forgetInMemorySecrets();
    }

    static AppScope::Holders standInHolders() {
        AppScope::Holders holders;
        holders.auth = std::make_unique<test::SignedOutAuthSource>();
        holders.lock = std::make_unique<test::UnlockedLockSource>();
        holders.windowState = std::make_unique<SecureWindowStateStore>();
        return holders;
    }
    // One run of the client: its window shown by the window manager, then signed in.
    AppWindow& startSignedIn() {
        m_exitCode.reset();
        AppWindow::Options options;
        options.steps = [](AppInitializationCubit&, AppWindow&) { return std::vector<AppInitStep>{}; };
        options.root = appScopeRoot(&WindowTest::standInHolders);
        options.exit = [this](int code) { m_exitCode = code; };
        m_window = std::make_unique<AppWindow>(std::move(options));
        m_window->setGeometry(40, 60, 900, 640);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 10000));
        m_window->start();
        EXPECT_TRUE(test::waitUntil(
            [&] { return m_window->cubit().state().kind == AppInitializationState::Kind::success; }));
        ShellAuthState signedIn;
        signedIn.status = AuthStateStatus::authorized;
        signedIn.signedInUserCount = 1;
        signedIn.sessionUserId = 1001;
        static_cast<test::SignedOutAuthSource&>(scopeOf(*m_window)->auth()).set(signedIn);
        EXPECT_TRUE(test::waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }));
        test::drainEvents();
        return *m_window;
    }
    AlertDialog* askToClose() {
        m_window->close();
        AlertDialog* dialog = nullptr;
        test::waitUntil([&] {
            const Route* top = m_window->navigator().top();
            dialog = top ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
            return dialog != nullptr;
        });
        return dialog;
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    std::unique_ptr<AppWindow> m_window;
    std::optional<int> m_exitCode;
};

// Closing asks; keep minimises and the client lives on; quit exits 0 after saving the
// rectangle, and the next run's sign-in puts the window back there.
TEST_F(WindowTest, KeepMinimisesQuitSavesTheRectangleAndTheNextSignInRestoresIt) {
    AppWindow& window = startSignedIn();
    const QRect placed(220, 180, 1000, 700);
    window.setGeometry(placed);
    ASSERT_TRUE(test::waitUntil([&] { return window.geometry() == placed; }, 5s))
        << "the window manager placed it at " << window.geometry().x() << "," << window.geometry().y();

    AlertDialog* question = askToClose();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(window.navigator().top()->settings.name, QStringLiteral("QuitAppDialog"));
    test::clickAt(question->buttons().at(0)); // keep
    ASSERT_TRUE(test::waitUntil([&] { return window.isMinimized(); }, 10s));
    EXPECT_FALSE(m_exitCode) << "keep leaves the client running";
    EXPECT_NE(window.windowHandle(), nullptr);

    // A second start of the profile hands over: the guard raises the minimised window
    // (wired as the client's entry point wires it).
    const QString instance = QStringLiteral("orvo-window-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstanceGuard guard(instance);
    ASSERT_TRUE(guard.tryAcquire());
    guard.setRaiseHandler([&window] { window.raiseWindow(); });
    SingleInstanceGuard secondStart(instance);
    EXPECT_FALSE(secondStart.tryAcquire());
    ASSERT_TRUE(test::waitUntil([&] { return !window.isMinimized() && window.isVisible(); }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return window.geometry() == placed; }, 5s));
    question = askToClose();
    ASSERT_NE(question, nullptr);
    test::clickAt(question->buttons().at(1)); // quit
    ASSERT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }, 20s));
    EXPECT_EQ(*m_exitCode, 0);
    SecureWindowStateStore store;
    const auto saved = test::await(store.load());
    ASSERT_TRUE(saved.rectJson);
    EXPECT_EQ(RectExtension::fromJson(*saved.rectJson), std::optional<QRectF>(QRectF(placed)));

    // The next run starts elsewhere; reaching the main window moves it back.
    // As the window's quit does: the holders close, their running work ended, before
    // the window and its scope go.
    if (m_window && scopeOf(*m_window) != nullptr) {
        test::await(scopeOf(*m_window)->close());
    }
    m_window.reset();
    AppWindow& next = startSignedIn();
    EXPECT_TRUE(test::waitUntil([&] { return next.geometry() == placed; }, 10s))
        << next.geometry().x() << "," << next.geometry().y() << " " << next.geometry().width() << "x"
        << next.geometry().height();
}

// A maximised window minimised by keep and shown again still saves the rectangle it had
// before it was maximised: the next run un-maximises to that size, not to the screen's.
TEST_F(WindowTest, AMaximisedWindowBroughtBackFromKeepSavesItsNormalRectangle) {
    AppWindow& window = startSignedIn();
    // Shown again as the tray's Show and a second start show it.
    window.setUpTray();
    const QRect placed(200, 160, 1000, 700);
    window.setGeometry(placed);
    ASSERT_TRUE(test::waitUntil([&] { return window.geometry() == placed; }, 5s));
    window.showMaximized();
    const QRect available = window.screen()->availableGeometry();
    const int screenWidth = available.width();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return window.isMaximized() && window.windowHandle()->isExposed() &&
                   window.frameGeometry().width() >= screenWidth - 2;
        },
        10s));

    AlertDialog* question = askToClose();
    ASSERT_NE(question, nullptr);
    test::clickAt(question->buttons().at(0)); // keep
    ASSERT_TRUE(
        test::waitUntil([&] { return window.isMinimized() && !window.windowHandle()->isExposed(); }, 10s));
    window.raiseWindow();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return !window.isMinimized() && window.isMaximized() && window.windowHandle()->isExposed() &&
                   window.frameGeometry().width() >= screenWidth - 2;
        },
        10s));

    question = askToClose();
    ASSERT_NE(question, nullptr);
    test::clickAt(question->buttons().at(1)); // quit
    ASSERT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }, 20s));
    SecureWindowStateStore store;
    const auto saved = test::await(store.load());
    ASSERT_TRUE(saved.rectJson);
    const std::optional<QRectF> rect = RectExtension::fromJson(*saved.rectJson);
    ASSERT_TRUE(rect.has_value()) << saved.rectJson->toStdString();
    // The size is the person's. On a loaded display the window manager may un-maximise the
    // window for a moment around the iconify and place it anew; that place is the one it would
    // un-maximise to, so either place is right.
    EXPECT_EQ(rect->size(), QSizeF(placed.size())) << saved.rectJson->toStdString();
    EXPECT_TRUE(available.contains(rect->topLeft().toPoint())) << saved.rectJson->toStdString();
    EXPECT_TRUE(saved.maximized);
}

// A maximised last run: the sign-in window opens maximised, and reaching the main window,
// which restores again, keeps the content spread over the whole maximised window.
TEST_F(WindowTest, TheMainWindowOfAMaximisedRunFillsTheMaximisedWindow) {
    const QRect placed(200, 160, 1000, 700);
    SecureWindowStateStore store;
    test::await(store.save(RectExtension::toJson(QRectF(placed)), true));
    AppWindow& window = startSignedIn();
    const int screenWidth = window.screen()->availableGeometry().width();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return window.isMaximized() && window.windowHandle()->isExposed() &&
                   window.geometry().width() >= screenWidth - 2 &&
                   window.centralWidget()->width() == window.width();
        },
        5s))
        << "the content is " << window.centralWidget()->width() << " wide in a window " << window.width()
        << " wide of a screen " << screenWidth << " wide";
}

// The rectangle is kept for the device, not the user: a run that starts signed out opens
// its sign-in window where the last one was left, not at the built-in size.
TEST_F(WindowTest, TheSignInWindowOpensWhereTheLastRunLeftIt) {
    const QRect placed(260, 140, 1040, 720);
    SecureWindowStateStore store;
    test::await(store.save(RectExtension::toJson(QRectF(placed)), false));

    AppWindow::Options options;
    options.steps = [](AppInitializationCubit&, AppWindow&) { return std::vector<AppInitStep>{}; };
    options.root = appScopeRoot(&WindowTest::standInHolders);
    m_window = std::make_unique<AppWindow>(std::move(options));
    m_window->setGeometry(40, 60, 900, 640);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 10000));
    m_window->start();
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_window->cubit().state().kind == AppInitializationState::Kind::success; }));
    EXPECT_TRUE(test::waitUntil([&] { return m_window->geometry() == placed; }, 10s))
        << m_window->geometry().x() << "," << m_window->geometry().y() << " " << m_window->geometry().width()
        << "x" << m_window->geometry().height();
    EXPECT_EQ(scopeOf(*m_window)->home(), nullptr) << "nobody signed in";
}

// A stored rectangle counts only when its top-left corner lies inside a display's visible
// area, whose right and bottom edges lie outside it; the maximised flag is read on its own,
// and only the exact text "true" maximises.
TEST_F(WindowTest, ACornerOnTheRightOrBottomEdgeIsIgnoredAndOnlyTrueMaximises) {
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint onRightEdge(visible.x() + visible.width(), visible.y() + 40);
    struct Case {
        const char* what;
        QPoint corner;
        QString maximized;
        bool restored;
        bool maximises;
    };
    const std::vector<Case> cases{
        {"corner on the right edge", onRightEdge, QStringLiteral("false"), false, false},
        {"corner on the bottom edge",
         {visible.x() + 40, visible.y() + visible.height()},
         QStringLiteral("false"),
         false,
         false},
        {"capitalised True", {visible.x() + 120, visible.y() + 90}, QStringLiteral("True"), true, false},
        {"an ignored corner still maximises", onRightEdge, QStringLiteral("true"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect stored(c.corner, QSize(900, 640));
        UserStoreEntry global;
        global.isGlobal = true;
        test::await(UserStoreManager::setValue(UserStoreManagerKey::windowRect,
                                               RectExtension::toJson(QRectF(stored)), global));
        test::await(UserStoreManager::setValue(UserStoreManagerKey::windowMaximized, c.maximized, global));
        test::LogCapture log;
        AppWindow& window = startSignedIn();
        // Read twice: for the sign-in window, then for the main window.
        const QString restored = QStringLiteral("Window rect restored ");
        const QString ignored = QStringLiteral("Ignoring invalid window rect: ");
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return log.count(restored, AppLogLevel::info) + log.count(ignored, AppLogLevel::warn) >= 2;
            },
            10s));
        EXPECT_EQ(log.count(ignored, AppLogLevel::warn), c.restored ? 0 : 2);
        if (c.restored) {
            EXPECT_TRUE(test::waitUntil([&] { return window.geometry() == stored; }, 5s))
                << window.geometry().x() << "," << window.geometry().y();
        } else {
            EXPECT_NE(window.geometry().topLeft(), c.corner);
        }
        if (c.maximises) {
            EXPECT_TRUE(test::waitUntil([&] { return window.isMaximized(); }, 5s));
        } else {
            test::drainEvents();
            EXPECT_FALSE(window.isMaximized());
        }
        test::await(scopeOf(window)->close());
        m_window.reset();
    }
}

// A rectangle saved on a larger display, or one running over the display's edges, opens
// inside the display's visible area, its frame and title bar included; its size is kept as
// far as the display allows.
TEST_F(WindowTest, ARectangleLargerThanTheDisplayOpensInsideIt) {
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QRect stored;
        // The size it opens at; empty: the display's whole visible area less the frame.
        QSize size;
    };
    const std::vector<Case> cases{
        {"larger than the display",
         QRect(visible.x() + 120, visible.y() + 90, visible.width() + 800, visible.height() + 600), QSize()},
        {"over the right and bottom edges", QRect(visible.right() - 300, visible.bottom() - 200, 1000, 700),
         QSize(1000, 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SecureWindowStateStore store;
        test::await(store.save(RectExtension::toJson(QRectF(c.stored)), false));
        test::LogCapture log;
        AppWindow& window = startSignedIn();
        // Restored for the sign-in window, then for the main window.
        ASSERT_TRUE(test::waitUntil(
            [&] { return log.count(QStringLiteral("Window rect restored "), AppLogLevel::info) >= 2; }, 10s));
        const auto inside = [&] {
            const QRect frame = window.frameGeometry();
            const QRect inner = window.geometry();
            const QSize whole = visible.size() - (frame.size() - inner.size());
            return window.windowHandle()->isExposed() && frame != inner && visible.contains(frame) &&
                   inner.size() == (c.size.isEmpty() ? whole : c.size);
        };
        EXPECT_TRUE(test::waitUntil(inside, 10s))
            << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on a display of "
            << visible.width() << "x" << visible.height();
        EXPECT_FALSE(window.isMaximized());
        test::await(scopeOf(window)->close());
        m_window.reset();
    }
}

// The client's docked icon: Qt's own widget for it, which the host has reparented.
QWidget* trayIconWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) {
            return widget;
        }
    }
    return nullptr;
}

// Whether the screen shows the icon's brand blue inside `area`.
bool showsTheIcon(const QRect& area) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(area);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - 0x00) < 24 && std::abs(c.green() - 0x69) < 24 &&
                std::abs(c.blue() - 0xA6) < 24) {
                return true;
            }
        }
    }
    return false;
}

// With a tray host on the display the client's icon docks there; a click on it and
// its menu's Show bring the window back after keep minimised it, and its menu's Quit
// exits 0 without the question.
TEST_F(WindowTest, TheDockedTrayIconShowsTheWindowAndQuitsWithoutAsking) {
    const QByteArray noHost = qgetenv("ORVO_TRAY_HOST_SKIP");
    if (!noHost.isEmpty()) {
        GTEST_SKIP() << noHost.toStdString();
    }
    ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s))
        << "the tray host never took the tray selection";
    AppWindow& window = startSignedIn();
    ASSERT_TRUE(window.setUpTray());
    QSystemTrayIcon* tray = window.menu().tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), QStringLiteral("VivaDODU"));
    // Before docking the icon is a small window of its own at the origin; docked, it
    // sits in the host's panel, which with_window_manager.sh puts at the top right.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const auto inThePanel = [&] {
        const QRect g = tray->geometry();
        return !g.isEmpty() && g.top() < 32 && g.right() > screen.right() - 64;
    };
    ASSERT_TRUE(test::waitUntil(inThePanel, 10s))
        << "the host never docked the icon: " << tray->geometry().x() << "," << tray->geometry().y() << " "
        << tray->geometry().width() << "x" << tray->geometry().height();
    EXPECT_TRUE(test::waitUntil([&] { return showsTheIcon(tray->geometry()); }, 5s))
        << "the docked icon is not drawn";

    // For people to look at: the host's panel at the top right with the icon in it.
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(shots);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(shots).filePath(QStringLiteral("tray_host.png")));

    QMenu* menu = window.menu().trayMenu();
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Show"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Quit"));
    EXPECT_TRUE(items[0]->isEnabled() && items[1]->isEnabled());
    QWidget* icon = trayIconWidget();
    ASSERT_NE(icon, nullptr) << "Qt did not dock the icon through XEmbed";
    EXPECT_EQ(icon->windowTitle(), QStringLiteral("VivaDODU"));

    const auto keepMinimises = [&] {
        AlertDialog* question = askToClose();
        ASSERT_NE(question, nullptr);
        test::clickAt(question->buttons().at(0)); // keep
        // Qt marks the window minimised at once; the window manager unmaps it a
        // little later.
        ASSERT_TRUE(test::waitUntil(
            [&] { return window.isMinimized() && !window.windowHandle()->isExposed(); }, 10s));
    };
    const auto chooseFromTheMenu = [&](QAction* item) {
        QTest::mouseClick(icon, Qt::RightButton, {}, icon->rect().center());
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5s)) << "a right click opens the menu";
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    };
    // Back once the window manager has mapped it again. The restore's activation
    // still reaches the window manager a moment later and undoes a minimise sent
    // before it, so a step that minimises again lets the restore settle first.
    const auto isBack = [&] {
        return !window.isMinimized() && window.isVisible() && window.windowHandle()->isExposed();
    };

    keepMinimises();
    QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
    EXPECT_TRUE(test::waitUntil(isBack, 10s)) << "a click on the icon shows the window";
    EXPECT_FALSE(menu->isVisible()) << "a click opens no menu";
    // The restore settles (see isBack) once the window manager's activation has reached it.
    EXPECT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }, 10s))
        << "the restored window never became the active one";

    keepMinimises();
    chooseFromTheMenu(items[0]); // Show
    ASSERT_TRUE(test::waitUntil(isBack, 10s)) << "Show shows the window";
    EXPECT_FALSE(m_exitCode);
    ASSERT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }, 10s));

    // Maximised before keep: Show brings it back maximised, as the window manager sees it.
    window.showMaximized();
    // Maximised once the window manager has given it the screen's width.
    const int screenWidth = window.screen()->availableGeometry().width();
    const auto spansTheScreen = [&] {
        return window.isMaximized() && window.windowHandle()->isExposed() &&
               window.frameGeometry().width() >= screenWidth - 2;
    };
    ASSERT_TRUE(test::waitUntil(spansTheScreen, 10s))
        << window.frameGeometry().width() << " of " << screenWidth;
    keepMinimises();
    chooseFromTheMenu(items[0]); // Show
    ASSERT_TRUE(test::waitUntil(isBack, 10s)) << "Show shows the maximised window";
    EXPECT_TRUE(test::waitUntil(spansTheScreen, 10s))
        << "back un-maximised: " << window.frameGeometry().width() << " of " << screenWidth;

    // A second start of the profile raises it maximised too.
    keepMinimises();
    const QString instance = QStringLiteral("orvo-tray-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstanceGuard guard(instance);
    ASSERT_TRUE(guard.tryAcquire());
    guard.setRaiseHandler([&window] { window.raiseWindow(); });
    SingleInstanceGuard secondStart(instance);
    EXPECT_FALSE(secondStart.tryAcquire());
    ASSERT_TRUE(test::waitUntil(isBack, 10s)) << "a second start shows the window";
    EXPECT_TRUE(test::waitUntil(spansTheScreen, 10s))
        << "raised un-maximised: " << window.frameGeometry().width() << " of " << screenWidth;

    chooseFromTheMenu(items[1]); // Quit
    ASSERT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }, 20s));
    EXPECT_EQ(*m_exitCode, 0);
    const Route* top = window.navigator().top();
    EXPECT_TRUE(top == nullptr || top->settings.name != QStringLiteral("QuitAppDialog"))
        << "the tray's Quit asked the quit question";
}

// Another window taking the focus and giving it back leaves the keyboard where the person
// left it: the open drawer still takes the keys, and its Escape closes it.
TEST_F(WindowTest, TheFocusComesBackToWhereItWasWhenTheWindowIsActiveAgain) {
    AppWindow& window = startSignedIn();
    ASSERT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }, 10s));
    Home* home = scopeOf(window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    QWidget* drawer = home->drawer();
    ASSERT_TRUE(test::waitUntil([&] { return drawer->isVisible() && drawer->hasFocus(); }, 5s));

    QWidget other;
    other.setWindowTitle(QStringLiteral("Another application"));
    other.setGeometry(1100, 100, 240, 120);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 10000));
    other.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return other.isActiveWindow() && !window.isActiveWindow(); }, 10s));
    EXPECT_FALSE(drawer->hasFocus()) << "the keys go to the other window meanwhile";
    EXPECT_TRUE(drawer->isVisible());

    window.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }, 10s));
    EXPECT_TRUE(test::waitUntil([&] { return drawer->hasFocus(); }, 5s))
        << "the focus went to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return !drawer->isVisible(); }, 5s)) << "the Escape reached the drawer";
}

// The list pane's limits follow the window's real width: a 1000-px window allows 568
// (1000 less the detail pane's 360 and the rail's 72), a 700-px one stays at 300.
TEST_F(WindowTest, TheTwoPaneMaximumFollowsTheWindowWidth) {
    const struct {
        int windowWidth;
        double maximum;
    } cases[] = {{1000, 568}, {700, 300}};
    for (const auto& c : cases) {
        QWidget top;
        auto* layout = new AdaptiveLayout(new QLabel(QStringLiteral("list")),
                                          new QLabel(QStringLiteral("detail")), std::nullopt, {}, &top);
        top.setGeometry(100, 100, c.windowWidth, 600);
        top.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top, 10000));
        layout->setGeometry(0, 0, top.width(), top.height());
        test::drainEvents();
        ASSERT_EQ(top.width(), c.windowWidth) << "the window manager changed the width";
        // Below the minimum the minimum is the most the pane gets.
        const AdaptiveDimensions& limits = layout->dimensions();
        EXPECT_EQ(std::max(limits.maxWidth, limits.minWidth), c.maximum) << c.windowWidth;
        layout->dragStart(layout->leadingWidth());
        layout->dragUpdate(layout->leadingWidth() + 2000);
        layout->dragEnd();
        EXPECT_EQ(layout->leadingWidth(), c.maximum) << "a drag stops at the maximum";
    }
}

} // namespace
} // namespace orvo
