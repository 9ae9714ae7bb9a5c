#pragma once

#include "app/app_initialization_cubit.h"
#include "app/app_root.h"
#include "foundation/async/subscription.h"
#include "ui/navigation/navigator.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace orvo {

class TitleDivider;

class AppMenuProvider;
class DesktopNotifier;
class Navigator;

// The start-up view and, after a successful start, the main window: it shows the
// progress page, the start-up failure screen or the composition root's view, and
// owns the window's closing (the quit question while a user is in the main window).
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    // The first route while the start-up loads (the route is named by its page's object name).
    static constexpr RouteName kLoadingRoute{"app_initialization_loading"};
    struct Options {
        QStringList launchArguments;
        // The start-up steps; the real ones by default (see app_steps.h).
        std::function<std::vector<AppInitStep>(AppInitializationCubit&, AppWindow&)> steps;
        // Builds the composition root once the start-up succeeds (see app_scope.h).
        AppRootFactory root;
        // Where the start-up failure's error report signs in (the typed account's own
        // host when unset).
        std::optional<QString> reportAppHost;
        // Ends the process (tests replace it).
        std::function<void(int)> exit;
        // Runs once the progress page is on screen, while the first step waits for its
        // answer: start-up work that the page itself does not need (the screens' fonts).
        std::function<void()> beforeSteps;
        // The bundled translations, when the process read them ahead (see
        // AppInitializationCubit::Options).
        std::function<Translations()> bundledTranslations;
    };
    explicit AppWindow(Options options);
    ~AppWindow() override;

    AppInitializationCubit& cubit() { return *m_cubit; }
    Navigator& navigator() { return *m_navigator; }
    // The composition root, once the start-up has built it.
    AppRoot* root() const { return m_root.get(); }
    // Shows the window at its first size (1200 x 800), or the screen's room where that is less.
    void showAtFirstSize();
    // Runs the start-up; while the window is shown, its steps begin once the progress page
    // has been painted (or after kFirstPaintWait without a paint, as for a window the
    // desktop never exposes).
    void start();
    static constexpr std::chrono::milliseconds kFirstPaintWait{500};

    // The app database's reset question; yes resets.
    Task<std::optional<bool>> confirmDatabaseReset();
    // The close request of the window, as the window manager sends it.
    Task<> handleClose();
    // Saves the window rectangle, tears the session down and ends the process with 0.
    Task<> quitApplication();
    // Turns off the close prevention and closes: the client ends without the quit question
    // (an update's installer runs after it).
    void closeWithoutQuestion();

    // Brings the window to the front (a second start asks for this).
    void raiseWindow();
    // The tray icon with Show and Quit; false when a tray was already set up.
    bool setUpTray();
    // The same, once the first page after the progress page (the sign-in screen, the main
    // window or the start-up's failure screen) has been painted, or kFirstPaintWait after
    // it was shown without a paint: the icon is not worth a later first page.
    void setUpTrayAfterFirstPage();
    AppMenuProvider& menu() const { return *m_menu; }
    // The unread total: the rail's chat badge, the tray icon's badge and the dock's count.
    void setUnreadCount(int count);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The narrowest the two panes fit and a height that holds a conversation, each at most the
    // screen's room for the window, so the window system can always fit it on its screen.
    void applyMinimumSize();
    // The screen's room for the window's content: its visible area less the window's frame.
    QSize screenRoom() const;
    void runStart();
    void render(const AppInitializationState& state);
    // The taskbar badge: the icon file to show, or none for the plain icon.
    void showBadge(const std::optional<QString>& iconFile);
    void showPage(QWidget* page);
    // The first page after the progress page is on screen: what waited for it runs.
    void firstPageShown();

    Options m_options;
    QStackedWidget* m_pages;
    // Shown over the application view once the start-up has built it.
    TitleDivider* m_divider = nullptr;
    std::unique_ptr<Navigator> m_navigator;
    std::unique_ptr<AppInitializationCubit> m_cubit;
    std::unique_ptr<AppRoot> m_root;
    std::unique_ptr<AppMenuProvider> m_menu;
    std::unique_ptr<DesktopNotifier> m_notifier;
    Subscription m_subscription;
    bool m_closingQuestion = false;
    bool m_followsScreenRoom = false;
    bool m_quitRequested = false;
    bool m_quitting = false;
    bool m_rectRestored = false;
    bool m_started = false;
    bool m_firstPageShown = false;
    bool m_trayAfterFirstPage = false;
    int m_unread = 0;
    QIcon m_trayIcon;
};

} // namespace orvo
