/*
 * Checks three duties of the menu provider: tracking the selected item, opening a drawer through a
 * registered state, and running the tray menu. Each test builds its own provider, so no selection
 * or tray carries over. The tray test ties the provider to a window that may refuse to close, and
 * the callback handed to setUpTray lifts that refusal, which is what sets Quit apart from an
 * ordinary close.
 */
#include "support/test_support.h"
#include "ui/navigation/app_menu_provider.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A main window that intercepts closing with the quit question while told to.
class QuitAskingWindow : public QWidget {
public:
    bool preventClose = true;
    int questions = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        // An ignored close event leaves the window on screen, so a refused close shows up only in
        // the counter.
        if (preventClose) {
            ++questions;
            event->ignore();
            return;
        }
        event->accept();
    }
};

// Matches the whole text exactly and gives null when no entry has it.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

TEST(AppMenuProvider, SelectingTheSelectedTabNotifiesNobody) {
    AppMenuProvider provider;
    EXPECT_EQ(provider.selectedMenuItem(), AppMenuPrimary::chat);
    int notified = 0;
    QObject::connect(&provider, &AppMenuProvider::selectedChanged, [&] { ++notified; });
    provider.setViewItem(AppMenuPrimary::chat);
    EXPECT_EQ(notified, 0);
    provider.setViewItem(AppMenuPrimary::files);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(fullName(provider.selectedMenuItem()), QStringLiteral("AppMenuPrimary.files"));
}

TEST(AppMenuProvider, DrawerOpensOnlyWithARegisteredFrameOnScreen) {
    struct State : AppMenuState {
        QWidget* widget = nullptr;
        int opened = 0;
        QWidget* frame() const override { return widget; }
        void openDrawer() override { ++opened; }
    } state;
    AppMenuProvider provider;
    provider.openDrawer();
    provider.registerMenuState(&state);
    // The first call had no state at all; this one has a state whose frame is still null. Both
    // must leave the count at 0.
    provider.openDrawer();
    EXPECT_EQ(state.opened, 0);
    QWidget frame;
    state.widget = &frame;
    frame.show();
    provider.openDrawer();
    EXPECT_EQ(state.opened, 1);
}

TEST(AppMenuProvider, TrayQuitClosesWithoutAskingAndShowBringsTheWindowBack) {
    QuitAskingWindow window;
    window.show();
    AppMenuProvider provider;
    ASSERT_TRUE(provider.setUpTray(&window, [&] { window.preventClose = false; }));
    EXPECT_FALSE(provider.setUpTray(&window, {})) << "set up once";
    EXPECT_EQ(provider.tray()->toolTip(), QStringLiteral("VivaDODU"));
    ASSERT_EQ(provider.trayMenu()->actions().size(), 2);
    EXPECT_EQ(provider.trayMenu()->actions()[0]->text(), QStringLiteral("Show"));

    window.showMinimized();
    action(provider.trayMenu(), QStringLiteral("Show"))->trigger();
    test::drainEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(window.isMaximized());
    // A window maximised before it was minimised comes back maximised.
    window.showMaximized();
    window.showMinimized();
    action(provider.trayMenu(), QStringLiteral("Show"))->trigger();
    test::drainEvents();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isMaximized());

    // The refusal is still on here, so the window stays open and is left for Quit to close.
    window.close();
    EXPECT_EQ(window.questions, 1) << "closing the window asks";
    action(provider.trayMenu(), QStringLiteral("Quit"))->trigger();
    test::drainEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.questions, 1) << "the tray's Quit does not ask";
}

} // namespace
} // namespace orvo
