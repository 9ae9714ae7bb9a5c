#pragma once

#include "features/shell/auth_state_source.h"
#include "foundation/async/broadcast.h"

#include <functional>
#include <utility>

namespace orvo::test {

// An auth source with no session until a test sets one, so the sign-in route shows.
// Counts the app-started event so the root's "exactly once" is checked.
class SignedOutAuthSource : public AuthStateSource {
public:
    ShellAuthState current() const override { return m_state; }
    Subscription listen(std::function<void(const ShellAuthState&)> listener) override {
        return m_stream.listen(std::move(listener));
    }
    void appStarted() override {
        ++m_appStarted;
        if (m_state.status == AuthStateStatus::initial) {
            ShellAuthState unauthorized;
            unauthorized.status = AuthStateStatus::unauthorized;
            set(unauthorized);
        }
    }
    // A sign-out ends at the sign-in route at once.
    void signOut() override {
        ShellAuthState signedOut;
        signedOut.status = AuthStateStatus::unauthorized;
        signedOut.logoutReason = LogoutReason::userAction;
        signedOut.endedSessionUserId = m_state.sessionUserId;
        signedOut.logoutProcessState = LogoutProcessState::success;
        set(signedOut);
    }
    void clearLogoutError() override {
        ShellAuthState cleared = m_state;
        cleared.logoutProcessState = LogoutProcessState::initial;
        set(cleared);
    }
    int appStartedCount() const { return m_appStarted; }
    void set(ShellAuthState state) {
        m_state = state;
        m_stream.add(std::move(state));
    }

private:
    ShellAuthState m_state;
    Broadcast<ShellAuthState> m_stream;
    int m_appStarted = 0;
};

// A lock source whose session is always unlocked.
class UnlockedLockSource : public LockStateSource {
public:
    LockStatus current() const override { return m_status; }
    Subscription listen(std::function<void(LockStatus)> listener) override {
        return m_stream.listen(std::move(listener));
    }
    void considerLockState() override {
        m_status = LockStatus::unlocked;
        m_stream.add(m_status);
    }

private:
    LockStatus m_status = LockStatus::initial;
    Broadcast<LockStatus> m_stream;
};

} // namespace orvo::test
