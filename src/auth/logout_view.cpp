/*
 * Maps the sign-out process to the card shown for it, and keeps the inactivity lock off while a
 * sign-out runs. The suspension follows the auth states: m_suspended marks that the lock was
 * deactivated here, so repeated states of the same phase change nothing, and m_wasLocked carries
 * the earlier lock over to the end.
 */
#include "auth/logout_view.h"

#include "auth/auth_bloc.h"
#include "auth/in_app_lockout_cubit.h"

namespace orvo {

std::optional<LogoutCard> logoutCardFor(LogoutProcessState state) {
    LogoutCard card;
    switch (state) {
    case LogoutProcessState::initial:
    case LogoutProcessState::success:
        return std::nullopt;
    case LogoutProcessState::inProgress:
        // Returns early with no title or button; the error states share the code after the switch
        // and differ only in text.
        card.text = QStringLiteral("message.logging_out");
        return card;
    case LogoutProcessState::serverError:
        card.text = QStringLiteral("message.logout_error.message_server");
        break;
    case LogoutProcessState::networkError:
        card.text = QStringLiteral("message.logout_error.message_network");
        break;
    case LogoutProcessState::unknownError:
        card.text = QStringLiteral("message.logout_error.message_unknown");
        break;
    }
    card.isError = true;
    card.title = QStringLiteral("message.logout_error.title");
    card.button = QStringLiteral("cta.ok");
    return card;
}

LogoutLockoutSuspension::LogoutLockoutSuspension(AuthBloc& authBloc, InAppLockoutCubit& lockout)
    : m_authBloc(authBloc)
    , m_lockout(lockout) {
    m_subscription = m_authBloc.listen([this](const AuthState& state) { onState(state); });
    // Applies the current state too, so a sign-out already in progress suspends the lock at once.
    onState(m_authBloc.state());
}

LogoutLockoutSuspension::~LogoutLockoutSuspension() {
    m_subscription.cancel();
}

void LogoutLockoutSuspension::onState(const AuthState& state) {
    const bool inProgress = state.logoutProcessState == LogoutProcessState::inProgress;
    if (inProgress && !m_suspended) {
        m_suspended = true;
        // Read before deactivate(), which may change the status.
        m_wasLocked = m_lockout.state().status == InAppLockoutStatus::locked;
        m_lockout.deactivate();
    } else if (!inProgress && m_suspended) {
        m_suspended = false;
        // With another status the lock stays deactivated here.
        if (state.status == AuthStateStatus::authorized) {
            // A sign-out started from the lock that did not end keeps the user locked.
            m_lockout.activate(true);
            if (m_wasLocked) {
                m_lockout.forceLock();
            }
        }
    }
}

} // namespace orvo
