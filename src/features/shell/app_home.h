#pragma once

#include "features/shell/screen_selection.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace orvo {

class LogoutProcessHandler;

// Shows exactly one top-level screen for the authentication and lock states, and
// performs the reaction to each authorization change.
class AppHome : public QWidget {
    Q_OBJECT
public:
    using ScreenFactory = std::function<QWidget*(TopLevelScreen, const ShellAuthState&)>;
    // Navigation and alerts of a sign-out; performed by the composition root, which
    // owns the route stack.
    using ReactionHandler = std::function<void(const AuthorizationReaction&, const ShellAuthState&)>;

    AppHome(AuthStateSource& auth, LockStateSource& lock, ScreenFactory factory,
            ReactionHandler onReaction = {}, QWidget* parent = nullptr);

    // Stops following the sources and building screens: the composition root that
    // owns the sources and the factory is going away before this widget does.
    void detach();

    TopLevelScreen currentScreen() const { return m_screen; }
    QWidget* currentWidget() const { return m_widget; }
    // The card over the application while a sign-out runs or has failed.
    LogoutProcessHandler* logoutView() const { return m_logout; }
    // The shown screen's: the window keeps room for it (a list pane kept wide beside a detail
    // pane).
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void onAuthState(const ShellAuthState& state);
    void react(const ShellAuthState& state);
    void show(TopLevelScreen screen);
    void showLogout();

    AuthStateSource& m_auth;
    LockStateSource& m_lock;
    ScreenFactory m_factory;
    ReactionHandler m_onReaction;
    ShellAuthState m_authState;
    LockStatus m_lockStatus;
    TopLevelScreen m_screen = TopLevelScreen::loader;
    QPointer<QWidget> m_widget;
    LogoutProcessHandler* m_logout;
    bool m_shown = false;
    bool m_detached = false;
    Subscription m_authSubscription;
    Subscription m_lockSubscription;
};

} // namespace orvo
