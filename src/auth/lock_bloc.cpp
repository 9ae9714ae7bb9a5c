/*
 * Reduces lock events to one LockStatus and decides, after a sign-in or on request, which status
 * applies. Most events set their status directly; ConsiderLockStateEvent instead starts decide()
 * as a detached coroutine, which waits for the security settings and then the local security
 * record to load. Its verdict goes back in as another event, so the status changes only in the
 * handlers. Running decisions share m_waits with close(), which uses it to cut their waits short.
 */
#include "auth/lock_bloc.h"

#include "auth/auth_bloc.h"
#include "auth/local_security_bloc.h"
#include "auth/security_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace orvo {

namespace lock {
QString toName(LockStatus status) {
    switch (status) {
    case LockStatus::initial:
        return QStringLiteral("initial");
    case LockStatus::createPin:
        return QStringLiteral("createPin");
    case LockStatus::updatePin:
        return QStringLiteral("updatePin");
    case LockStatus::lockedWithPin:
        return QStringLiteral("lockedWithPin");
    case LockStatus::lockedWithPassword:
        return QStringLiteral("lockedWithPassword");
    case LockStatus::unlocked:
        return QStringLiteral("unlocked");
    case LockStatus::failure:
        return QStringLiteral("failure");
    case LockStatus::firstRun:
        return QStringLiteral("firstRun");
    }
    // Reached only by a value outside the enumeration; with no default label, a compiler can warn
    // about a status without a case.
    return {};
}
} // namespace lock

using namespace lock;

namespace {

// Waits for a state published after the call with status success, at most `limit`; `done`
// ends the wait early when its owner completes it.
template <typename Holder>
Task<> waitForSuccess(Holder& holder, std::chrono::milliseconds limit, std::string timeoutText,
                      Completion<> done) {
    Subscription subscription = holder.listen([done](const auto& state) mutable {
        // Other statuses, a renewed failure included, do not end the wait, so a reload that fails
        // again runs to the limit.
        if (state.status == StateStatus::success) {
            done.complete();
        }
    });
    Timer timer;
    timer.startSingleShot(limit, [done, timeoutText = std::move(timeoutText)]() mutable {
        done.completeError(std::make_exception_ptr(std::runtime_error(timeoutText)));
    });
    co_await done;
}

// Waits for the holder to load, asking it once to reload when it stands failed;
// false when it did not load within `limit`. `name` starts the log lines. The wait is
// kept in `waits` while it runs, so that closing `owner` ends it; nothing is logged then.
template <typename Holder>
Task<bool> awaitLoaded(Holder& holder, std::chrono::milliseconds limit, QString name,
                       std::function<void()> reload, const StateHolderBase& owner,
                       std::vector<Completion<>>& waits) {
    Completion<> done;
    waits.push_back(done);
    bool loaded = false;
    try {
        // Set up before the reload is asked for, because the wait sees only states published after
        // it began; a quick reload could otherwise finish unnoticed and end as a timeout.
        auto wait =
            waitForSuccess(holder, limit, (name + QStringLiteral(" load timeout")).toStdString(), done);
        if (holder.state().status == StateStatus::failure && reload) {
            AppLog::info(name + QStringLiteral(" state is failure. Trying to reload"));
            reload();
        }
        co_await wait;
        loaded = true;
    } catch (const std::exception& e) {
        if (!owner.isClosed()) {
            AppLog::warn(name + QStringLiteral(" load failure. Adding failure lock event"), e);
        }
    }
    // Overlapping decisions share this list, so finished entries are found by completion rather
    // than by position, and waits still running keep theirs.
    std::erase_if(waits, [](const Completion<>& wait) { return wait.isCompleted(); });
    co_return loaded;
}

} // namespace

// The functions hold a reference to the bloc, so neither the view nor a copy may be used after the
// bloc is gone.
LockView lockViewOf(LockBloc& bloc) {
    return {[&bloc] { return bloc.state().status; },
            [&bloc](std::function<void(LockStatus)> listener) {
                return bloc.listen(
                    [listener = std::move(listener)](const LockState& s) { listener(s.status); });
            },
            [&bloc] { bloc.add(ConsiderLockStateEvent{}); }};
}

// Reads through to the bloc on each call, so decide() can see a status that changed while it
// waited; the bloc must outlive the view.
LockAuthView LockAuthView::of(const AuthBloc& bloc) {
    return {[&bloc] { return bloc.state().status; }, [&bloc] { return bloc.sessionUserOrvoId(); }};
}

LockBloc::LockBloc(LocalSecurityBloc& localSecurity, SecuritySettingsCubit& securitySettings,
                   LockAuthView auth, std::chrono::milliseconds waitLimit)
    : Bloc<LockEvent, LockState>(LockState{})
    , AuthorizationEventsBlocMixin(static_cast<StateHolderBase&>(*this))
    , m_localSecurity(localSecurity)
    , m_securitySettings(securitySettings)
    , m_auth(std::move(auth))
    , m_waitLimit(waitLimit) {
    const auto set = [this](LockStatus status) { emit(LockState{status}); };
    handle<CreatePinEvent>([set](const CreatePinEvent&) { set(LockStatus::createPin); });
    handle<UpdatePinEvent>([set](const UpdatePinEvent&) { set(LockStatus::updatePin); });
    handle<LockWithPinEvent>([set](const LockWithPinEvent&) { set(LockStatus::lockedWithPin); });
    // The status is set before the hook runs, and the hook is looked up at each unlock, so it can
    // be assigned after construction.
    handle<UnlockEvent>([this, set](const UnlockEvent&) {
        set(LockStatus::unlocked);
        if (onUnlocked) {
            onUnlocked();
        }
    });
    handle<FailureLockEvent>([set](const FailureLockEvent&) { set(LockStatus::failure); });
    handle<LogOutLockEvent>([set](const LogOutLockEvent&) { set(LockStatus::initial); });
    handle<LockWithPassword>([set](const LockWithPassword&) { set(LockStatus::lockedWithPassword); });
    handle<FirstRunEvent>([set](const FirstRunEvent&) { set(LockStatus::firstRun); });
    handle<LockEventReset>([set](const LockEventReset&) { set(LockStatus::initial); });
    // A decision may wait up to twice the limit; it runs beside the other events so an
    // unlock or a sign-out is never queued behind it.
    handle<ConsiderLockStateEvent>([this](const ConsiderLockStateEvent&) {
        if (isClosed()) {
            return;
        }
        // The bloc and the guard are parameters, not captures: parameters are kept in the
        // coroutine's frame, while captures would die with the temporary lambda. The guard is held
        // until the decision ends, which makes closing wait for it.
        runDetached(
            [](LockBloc* self, [[maybe_unused]] TaskScope::Guard guard) -> Task<> {
                try {
                    co_await self->decide();
                } catch (const std::exception& e) {
                    if (!self->isClosed()) {
                        AppLog::error(QStringLiteral("Lock decision failed"), e);
                    }
                }
            }(this, enterScope()),
            QStringLiteral("Deciding the lock state failed"));
    });
    // Last, so a sign-in or sign-out can only add events whose handlers are registered.
    subscribeAuthorization();
}

LockBloc::~LockBloc() = default;

UnscopedTask<> LockBloc::close() {
    const auto closed = std::make_exception_ptr(StateError(QStringLiteral("The lock is closed")));
    // The list is emptied before anything is completed, since a resumed decision erases from
    // m_waits and could upset the loop. This precedes the base close, which would otherwise wait
    // for running decisions until their limits pass.
    for (Completion<>& wait : std::exchange(m_waits, {})) {
        wait.completeError(closed);
    }
    co_await Bloc<LockEvent, LockState>::close();
}

void LockBloc::onSignIn(const AuthorizationSignInEvent& event) {
    (void)event;
    add(ConsiderLockStateEvent{});
}

void LockBloc::onSignOut() {
    AppLog::info(QStringLiteral("Setting initial state on sign-out."));
    add(LogOutLockEvent{});
}

// Passes three gates in order: the auth status, the security settings, the local security record.
// Each load has its own limit, so with the default 10 seconds a decision can take about 20 before
// it fails.
Task<> LockBloc::decide() {
    AppLog::info(QStringLiteral("Considering lock state"));
    const AuthStateStatus authStatus = m_auth.status();
    if (!isAuthorizedOrPrepared(authStatus)) {
        AppLog::info(QStringLiteral("Auth state is not authorized or prepared. Lock state reset"));
        add(LockEventReset{});
        co_return;
    }
    const std::optional<qint64> orvoId = m_auth.sessionUserOrvoId();

    // Skipped when already loaded: the wait notices only later states, so it could time out on a
    // holder that already stands at success. Without a user id `reload` stays empty and only a
    // load begun elsewhere can end the wait.
    if (m_securitySettings.state().status != StateStatus::success) {
        std::function<void()> reload;
        if (orvoId) {
            reload = [this, id = *orvoId] {
                runDetached(m_securitySettings.load(id),
                            QStringLiteral("Reloading the security settings failed"));
            };
        }
        const bool loaded =
            co_await awaitLoaded(m_securitySettings, m_waitLimit, QStringLiteral("Security settings"),
                                 std::move(reload), *this, m_waits);
        if (isClosed()) {
            co_return;
        }
        if (!loaded) {
            add(FailureLockEvent{});
            co_return;
        }
    }

    if (m_localSecurity.state().status != StateStatus::success) {
        std::function<void()> reload;
        if (orvoId) {
            reload = [this, id = *orvoId] {
                m_localSecurity.add(LoadLocalSecurity{id, false, std::nullopt});
            };
        }
        const bool loaded =
            co_await awaitLoaded(m_localSecurity, m_waitLimit, QStringLiteral("Local security"),
                                 std::move(reload), *this, m_waits);
        if (isClosed()) {
            co_return;
        }
        if (!loaded) {
            add(FailureLockEvent{});
            co_return;
        }
    }

    // Read again because the status may have moved on during the waits, for example from prepared
    // to authorized. A status that is neither adds nothing here.
    if (m_auth.status() == AuthStateStatus::authorized) {
        if (m_localSecurity.state().isFirstRun) {
            add(FirstRunEvent{});
        } else {
            add(UnlockEvent{});
        }
    } else if (m_auth.status() == AuthStateStatus::preparedForAuthorize) {
        add(LockWithPassword{});
    }
}

} // namespace orvo
