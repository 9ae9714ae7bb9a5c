#include "features/shell/app_home.h"

#include "features/shell/logout_process_handler.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/localization_service.h"

#include <QEvent>
#include <QTimer>

namespace orvo {

AppHome::AppHome(AuthStateSource& auth, LockStateSource& lock, ScreenFactory factory,
                 ReactionHandler onReaction, QWidget* parent)
    : QWidget(parent)
    , m_auth(auth)
    , m_lock(lock)
    , m_factory(std::move(factory))
    , m_onReaction(std::move(onReaction))
    , m_authState(auth.current())
    , m_lockStatus(lock.current())
    , m_logout(new LogoutProcessHandler([this] { m_auth.clearLogoutError(); }, this)) {
    setObjectName(QStringLiteral("AppHome"));
    setFocusPolicy(Qt::StrongFocus);
    m_authSubscription = m_auth.listen([this](const ShellAuthState& state) { onAuthState(state); });
    m_lockSubscription = m_lock.listen([this](LockStatus status) {
        m_lockStatus = status;
        show(selectTopLevelScreen(m_authState, m_lockStatus));
    });
    show(selectTopLevelScreen(m_authState, m_lockStatus));
    showLogout();
    // A reason present already at creation is handled once, here.
    react(m_authState);
    // After the first frame: the service's localized lists follow the application's language
    // from then on. Once per process; a second home (after a switch of user) finds it set.
    QTimer::singleShot(0, this, [] {
        if (!LocalizationService::isInitialized() && Translations::hasInstance()) {
            const auto translations = Translations::instance();
            LocalizationService::init(translations->locale(),
                                      translations->tr(QStringLiteral("ombrix.localization_error")));
        }
    });
}

void AppHome::detach() {
    m_detached = true;
    m_authSubscription = Subscription();
    m_lockSubscription = Subscription();
    m_factory = {};
    m_onReaction = {};
}

void AppHome::onAuthState(const ShellAuthState& state) {
    const ShellAuthState previous = m_authState;
    m_authState = state;
    show(selectTopLevelScreen(m_authState, m_lockStatus));
    showLogout();
    if (authorizationConditionChanges(previous, state)) {
        react(state);
    }
}

void AppHome::react(const ShellAuthState& state) {
    if (m_detached) {
        return;
    }
    const AuthorizationReaction reaction = authorizationReaction(state);
    if (reaction.considerLock) {
        m_lock.considerLockState();
    }
    if (m_onReaction && reaction != AuthorizationReaction{}) {
        m_onReaction(reaction, state);
    }
}

void AppHome::show(TopLevelScreen screen) {
    if (m_detached) {
        return;
    }
    if (m_shown && screen == m_screen && m_widget) {
        return;
    }
    m_shown = true;
    m_screen = screen;
    if (m_widget) {
        m_widget->hide();
        m_widget->deleteLater();
        m_widget = nullptr;
    }
    QWidget* next = m_factory(screen, m_authState);
    if (next == nullptr) {
        // The screen could not be built and nothing stands in for it: an empty page, and the
        // client goes on (the next state builds again).
        next = new QWidget;
    }
    if (m_screen != screen) {
        // Building the screen ran the event loop and a newer state already showed its
        // own screen: this one is stale and must not be left beneath it.
        next->deleteLater();
        return;
    }
    if (m_widget) {
        // A newer state asked for the same screen meanwhile; one copy is enough.
        m_widget->hide();
        m_widget->deleteLater();
    }
    m_widget = next;
    m_widget->setParent(this);
    m_widget->setGeometry(rect());
    m_widget->show();
    updateGeometry();
    showLogout();
}

void AppHome::showLogout() {
    if (m_detached) {
        return;
    }
    m_logout->setGeometry(rect());
    m_logout->setState(m_authState.logoutProcessState, m_widget);
    m_logout->raise();
}

QSize AppHome::minimumSizeHint() const {
    return m_widget ? m_widget->minimumSizeHint() : QWidget::minimumSizeHint();
}

bool AppHome::event(QEvent* event) {
    // The screen is placed by hand, not by a layout: a change of its minimum reaches this widget
    // as a layout request, and goes on up from here.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QWidget::event(event);
}

void AppHome::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_widget) {
        m_widget->setGeometry(rect());
    }
    m_logout->setGeometry(rect());
}

} // namespace orvo
