#pragma once

#include "auth/auth_state.h"
#include "auth/lock_view.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/state/bloc.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvo {

class AuthBloc;
class LocalSecurityBloc;
class SecuritySettingsCubit;

namespace lock {

struct LockState {
    LockStatus status = LockStatus::initial;
    bool operator==(const LockState&) const = default;
};

struct CreatePinEvent {
    bool operator==(const CreatePinEvent&) const = default;
};
struct UpdatePinEvent {
    bool operator==(const UpdatePinEvent&) const = default;
};
struct LockWithPinEvent {
    bool operator==(const LockWithPinEvent&) const = default;
};
struct UnlockEvent {
    bool operator==(const UnlockEvent&) const = default;
};
struct FailureLockEvent {
    bool operator==(const FailureLockEvent&) const = default;
};
struct LogOutLockEvent {
    bool operator==(const LogOutLockEvent&) const = default;
};
struct LockWithPassword {
    bool operator==(const LockWithPassword&) const = default;
};
struct FirstRunEvent {
    bool operator==(const FirstRunEvent&) const = default;
};
struct LockEventReset {
    bool operator==(const LockEventReset&) const = default;
};
struct ConsiderLockStateEvent {
    bool operator==(const ConsiderLockStateEvent&) const = default;
};

using LockEvent =
    std::variant<CreatePinEvent, UpdatePinEvent, LockWithPinEvent, UnlockEvent, FailureLockEvent,
                 LogOutLockEvent, LockWithPassword, FirstRunEvent, LockEventReset, ConsiderLockStateEvent>;

} // namespace lock

// What the lock decision reads of the authentication state machine.
struct LockAuthView {
    std::function<AuthStateStatus()> status;
    std::function<std::optional<qint64>()> sessionUserOrvoId;
    static LockAuthView of(const AuthBloc& bloc);
};

// Decides after a sign-in (and whenever asked) between the home screen, the
// first-run set-up and the password lock; the lock screens move the status on.
// Interface thread only.
class LockBloc : public Bloc<lock::LockEvent, lock::LockState>, public AuthorizationEventsBlocMixin {
public:
    LockBloc(LocalSecurityBloc& localSecurity, SecuritySettingsCubit& securitySettings, LockAuthView auth,
             std::chrono::milliseconds waitLimit = std::chrono::seconds(10));
    ~LockBloc() override;

    // Ends a running decision's waits for the policy and the record, so the close does
    // not wait for their time limit.
    UnscopedTask<> close() override;

    // Runs after every unlock (the fill-and-sign restore); set by the composition root.
    std::function<void()> onUnlocked;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;

private:
    template <typename E, typename F> void handle(F handler) {
        on<E>(std::function<void(const E&)>(std::move(handler)));
    }
    Task<> decide();

    LocalSecurityBloc& m_localSecurity;
    SecuritySettingsCubit& m_securitySettings;
    LockAuthView m_auth;
    std::chrono::milliseconds m_waitLimit;
    std::vector<Completion<>> m_waits;
};

} // namespace orvo
