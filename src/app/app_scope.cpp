#include "app/app_scope.h"
#include "ui/widgets/placeholders.h"

#include "database/store/user_store_manager.h"
#include "features/shell/shell_widgets.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/navigation/navigator.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

void SignedOutAuthSource::appStarted() {
    ++m_appStarted;
    if (m_state.status == AuthStateStatus::initial) {
        ShellAuthState unauthorized;
        unauthorized.status = AuthStateStatus::unauthorized;
        set(unauthorized);
    }
}

void SignedOutAuthSource::set(ShellAuthState state) {
    m_state = state;
    m_stream.add(std::move(state));
}

void UnlockedLockSource::considerLockState() {
    m_status = LockStatus::unlocked;
    m_stream.add(m_status);
}

QCoro::Task<> SecureWindowStateStore::save(QString rectJson, bool maximized) {
    UserStoreEntry global;
    global.isGlobal = true;
    co_await UserStoreManager::setValue(UserStoreManagerKey::windowRect, rectJson, global);
    co_await UserStoreManager::setValue(UserStoreManagerKey::windowMaximized,
                                        maximized ? QStringLiteral("true") : QStringLiteral("false"), global);
}

QCoro::Task<WindowStateStore::Saved> SecureWindowStateStore::load() {
    UserStoreEntry global;
    global.isGlobal = true;
    Saved saved;
    saved.rectJson = co_await UserStoreManager::getValue(UserStoreManagerKey::windowRect, global);
    const auto maximized = co_await UserStoreManager::getValue(UserStoreManagerKey::windowMaximized, global);
    saved.maximized = maximized == QStringLiteral("true");
    co_return saved;
}

AppScope::Holders AppScope::defaultHolders() {
    Holders holders;
    holders.auth = std::make_unique<SignedOutAuthSource>();
    holders.lock = std::make_unique<UnlockedLockSource>();
    holders.windowState = std::make_unique<SecureWindowStateStore>();
    return holders;
}

AppScope::AppScope(Holders holders, Navigator& navigator)
    : m_holders(std::move(holders))
    , m_navigator(navigator) {
    auto* appHome = new AppHome(
        *m_holders.auth, *m_holders.lock,
        [this](TopLevelScreen screen, const ShellAuthState& state) { return buildScreen(screen, state); },
        [this](const AuthorizationReaction& reaction, const ShellAuthState&) {
            if (reaction.navigation != AuthorizationReaction::Navigation::none) {
                m_navigator.popUntilIsFirst();
            }
        });
    m_appHome = appHome;
    m_root = appHome;
    // The auth state machine learns of the start exactly once, when the tree exists.
    m_holders.auth->appStarted();
}

AppScope::~AppScope() = default;

QWidget* AppScope::takeRootView() {
    QWidget* root = m_root;
    m_root = nullptr;
    return root;
}

Home* AppScope::home() const {
    return m_appHome && m_appHome->currentScreen() == TopLevelScreen::home
               ? qobject_cast<Home*>(m_appHome->currentWidget())
               : nullptr;
}

QWidget* AppScope::buildScreen(TopLevelScreen screen, const ShellAuthState&) {
    switch (screen) {
    case TopLevelScreen::home: {
        Home::Options options;
        options.userName = QStringLiteral("Signed-in user");
        auto* home = new Home(options);
        runDetached(restoreWindowPosition(m_navigator.window(), *m_holders.windowState),
                    QStringLiteral("Restoring the window rect failed"));
        return home;
    }
    case TopLevelScreen::loader: {
        auto* page = new QWidget;
        page->setObjectName(routeName(screen));
        auto* column = new QVBoxLayout(page);
        auto* bar = new QProgressBar(page);
        bar->setRange(0, 0);
        bar->setMaximumWidth(120);
        column->addStretch();
        column->addWidget(bar, 0, Qt::AlignHCenter);
        column->addStretch();
        return page;
    }
    default: {
        // The sign-in and lock screens come with the auth screens; until then a
        // placeholder carrying the route's name.
        auto* placeholder = new EmptyPlaceholder(EmptyPlaceholder::Options{.title = routeName(screen)});
        placeholder->setObjectName(routeName(screen));
        return placeholder;
    }
    }
}

} // namespace orvo
