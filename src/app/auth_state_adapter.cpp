/*
 * Narrows the auth bloc to what the shell may see and do. Reading and listening both go through
 * toShellAuthState, so the two give the same picture, and the shell's requests become events added
 * to the bloc. The bloc can be shut down by an awaited close() or by the destructor, and m_closed
 * keeps the second from repeating the first.
 */
#include "app/auth_state_adapter.h"

#include "auth/auth_bloc.h"
#include "foundation/async/detached.h"

namespace orvo {

ShellAuthState toShellAuthState(const AuthState& state) {
    ShellAuthState shell;
    shell.status = state.status;
    shell.signedInUserCount = static_cast<int>(state.signedInUsers.size());
    // With no session user the id keeps its default; the ended session's id below works the same
    // way.
    if (state.sessionUser) {
        shell.sessionUserId = state.sessionUser->orvoId;
    }
    shell.logoutReason = state.logoutReason;
    shell.logoutProcessState = state.logoutProcessState;
    if (state.signedOutUser) {
        shell.endedSessionUserId = state.signedOutUser->orvoId;
    }
    return shell;
}

AuthBlocStateSource::AuthBlocStateSource(std::unique_ptr<AuthBloc> bloc)
    : m_bloc(std::move(bloc)) {}

AuthBlocStateSource::~AuthBlocStateSource() {
    if (m_closed || !m_bloc) {
        return;
    }
    // A bloc may be destroyed only once its close has finished: hand it to a task
    // that keeps it alive until then.
    auto closeAndDrop = [](std::unique_ptr<AuthBloc> bloc) -> Task<> { co_await bloc->close(); };
    runDetached(closeAndDrop(std::move(m_bloc)), QStringLiteral("Closing the auth state failed"));
}

ShellAuthState AuthBlocStateSource::current() const {
    return toShellAuthState(m_bloc->state());
}

Subscription AuthBlocStateSource::listen(std::function<void(const ShellAuthState&)> listener) {
    return m_bloc->listen(
        [listener = std::move(listener)](const AuthState& state) { listener(toShellAuthState(state)); });
}

void AuthBlocStateSource::appStarted() {
    m_bloc->add(AuthEventAppStarted{});
}

void AuthBlocStateSource::signOut() {
    m_bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
}

void AuthBlocStateSource::clearLogoutError() {
    m_bloc->add(AuthEventClearLogoutError{});
}

Task<> AuthBlocStateSource::close() {
    if (m_closed) {
        co_return;
    }
    // Set before the await, so a second call made while the first is suspended returns at once,
    // without waiting for that close to finish.
    m_closed = true;
    co_await m_bloc->close();
}

} // namespace orvo
