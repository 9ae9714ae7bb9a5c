/*
 * Leads a typed password from submit() down one of two ways: for unlockApp the server judges it
 * through a sign-in, for the other intents it is compared with the session's password on the spot.
 * A right password ends in accept(), which sends the events its intent calls for. A wrong one at
 * the inactivity unlock is counted by countWrongPassword(), and at the maximum lockUntil() starts
 * the countdown whose callbacks drive the lock state until lockoutEnded() clears it. State changes
 * all go out through update(), and the processing flag bars a second submit while a check or a
 * count is awaited.
 */
#include "features/security/lock_password_cubit.h"

#include "api/apis/auth_api.h"
#include "api/apis/device_api.h"
#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "auth/logout_view.h"
#include "auth/offline_login_attempts.h"
#include "features/security/auth_lockout_state.h"
#include "features/security/visit_clock_in_mark.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <limits>

namespace orvo {

// Without a signed-in user m_orvoId keeps its -1, and the methods that use the attempt database
// test for an id above zero before they touch it. The countdown's callbacks are set here, before
// restore() can start it.
LockPasswordCubit::LockPasswordCubit(LockScreenHolders holders, LockPasswordIntent intent)
    : Cubit<LockPasswordState>(LockPasswordState{})
    , m_holders(holders)
    , m_intent(intent) {
    const auto& auth = m_holders.auth.state();
    if (isAuthorizedOrPrepared(auth.status) && auth.sessionUser) {
        m_orvoId = auth.sessionUser->orvoId;
    }
    // The threshold is the one isLockedOut() uses: with 900 ms left the state already reads as
    // open, although the timeout has not come yet. The text shows whole seconds, cut off, so
    // 59,900 ms reads as 59 seconds.
    m_lockout.onTick = [this](std::chrono::milliseconds left) {
        update([&](LockPasswordState& state) {
            state.lockedOut = left >= std::chrono::seconds(1);
            state.error =
                lockText(QStringLiteral("cta.password_locked"),
                         {{QStringLiteral("time"),
                           formatLockoutTime(std::chrono::duration_cast<std::chrono::seconds>(left))}});
        });
    };
    m_lockout.onTimeout = [this] { lockoutEnded(); };
    // Only the unlock screens offer "switch user", whose failed sign-out shows here.
    const bool unlocks =
        intent == LockPasswordIntent::unlockApp || intent == LockPasswordIntent::unlockTimeout;
    if (!unlocks) {
        return;
    }
    // The cubit and the id go in as parameters, not as captures: parameters live in the
    // coroutine's frame, while the lambda object with its captures is gone after this statement,
    // before the awaited answer arrives.
    runDetached(
        [](LockPasswordCubit* self, qint64 orvoId) -> Task<> {
            auto guard = self->enterScope();
            self->m_isClockedIn = co_await isClockedInToVisit(orvoId);
        }(this, m_orvoId),
        QStringLiteral("Reading the visit clock-in failed"));
    m_logout = m_holders.auth.listen([this](const AuthState& auth) {
        if (const std::optional<LogoutCard> card = logoutCardFor(auth.logoutProcessState);
            card && card->isError) {
            update([&](LockPasswordState& state) { state.error = lockText(card->text); });
        }
    });
}

LockPasswordCubit::~LockPasswordCubit() = default;

// Changes a copy and emits it once, so fields set in one call reach the listeners together, such
// as a cleared processing flag with a raised fieldCleared.
void LockPasswordCubit::update(const std::function<void(LockPasswordState&)>& change) {
    LockPasswordState next = state();
    change(next);
    emit(std::move(next));
}

// Takes up the lockout from the local record first, without waiting, and only then asks the
// database. An end that has already passed starts nothing here.
void LockPasswordCubit::restore() {
    const LocalSecurityState& security = m_holders.localSecurity.state();
    const auto until = heldLockoutEnd(security.passwordLoginLockedUntil, security.passwordLoginLockHold);
    if (until && until->toMSecsSinceEpoch() > Clock::nowMs()) {
        m_lockout.start(until->toLocalTime());
    }
    if (m_intent == LockPasswordIntent::unlockTimeout) {
        // The count and lockout kept in the app database hold even where the record above lost them.
        runDetached(restoreCounted(), QStringLiteral("Reading the kept password attempts failed"));
    }
}

// Empty text is ignored because the screen empties the field after a refusal; that change comes
// back through here and would wipe the error just set.
void LockPasswordCubit::edited(const QString& text) {
    if (!isLockedOut() && !text.isEmpty()) {
        update([](LockPasswordState& state) { state.error.reset(); });
    }
}

// The holder is told that the user left without unlocking before the clock-in check, so it hears
// of the attempt even when the switch is then refused.
void LockPasswordCubit::switchUser() {
    if (m_holders.onLeftWithoutUnlock) {
        m_holders.onLeftWithoutUnlock();
    }
    if (m_isClockedIn) {
        // Signing out would leave the running clock-in without its user: only say so.
        update([](LockPasswordState& state) { ++state.clockedInAlert; });
        return;
    }
    update([](LockPasswordState& state) { state.error.reset(); });
    m_holders.auth.add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
}

// The order of the checks matters: a lockout or a running check drops the input silently, and a
// password that is too short is refused before any comparison, so it costs no attempt. With a
// minimum of 6, five characters only bring up the length message.
void LockPasswordCubit::submit(QString password) {
    if (isLockedOut() || state().processing) {
        return;
    }
    if (password.size() < kMinimalLength) {
        update([](LockPasswordState& state) {
            state.error = lockText(QStringLiteral("cta.minimal_length"),
                                   {{QStringLiteral("value"), QString::number(kMinimalLength)}});
        });
        return;
    }
    if (m_intent == LockPasswordIntent::unlockApp) {
        runDetached(unlockApp(std::move(password)), QStringLiteral("Unlocking with the password failed"));
        return;
    }
    const auto& user = m_holders.auth.state().sessionUser;
    if (!user || user->password.isEmpty()) {
        // Nothing to compare with: only a new sign-in can unlock.
        AppLog::warn(QStringLiteral("Password is null. Signing out"));
        m_holders.auth.add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        return;
    }
    // accept() runs before the kept count is cleared, so the unlock does not wait for the
    // database, and a failed clearing is logged without taking the unlock back.
    if (secretsEqual(password, user->password)) {
        accept();
        if (m_orvoId > 0) {
            // Busy until the kept count is cleared, so no attempt is counted before it.
            update([](LockPasswordState& state) { state.processing = true; });
            runDetached(clearCounted(), QStringLiteral("Clearing the kept password attempts failed"));
        }
        return;
    }
    // The PIN confirmations neither count a wrong password nor lock: they show the error and empty
    // the field.
    if (m_intent != LockPasswordIntent::unlockTimeout) {
        update([](LockPasswordState& state) {
            state.error = lockText(QStringLiteral("message.invalid_password"));
            ++state.fieldCleared;
        });
        return;
    }
    update([](LockPasswordState& state) {
        state.processing = true;
        ++state.fieldCleared;
    });
    runDetached(countWrongPassword(), QStringLiteral("Counting the wrong password failed"));
}

// Records one wrong password and either locks or shows the attempts used so far. Expects submit()
// to have set processing, and clears it on both outcomes. The policy is copied, so the same
// maximum and lockout time hold across the awaits even if the settings change meanwhile.
Task<> LockPasswordCubit::countWrongPassword() {
    const SecuritySettingsBean policy = m_holders.securitySettings.state().securitySettings;
    // Counted in the app database beside the offline sign-in's count: neither a new lock
    // screen nor a restart nor an edited secret-store entry starts the count again.
    int attempts = state().failedAttempts + 1;
    std::optional<qint64> lockedMs;
    std::exception_ptr failure;
    try {
        // Thrown inside the try on purpose: a missing user then takes the same way as a database
        // failure and is counted on this screen.
        if (m_orvoId <= 0) {
            throw StateError(QStringLiteral("No signed-in user to count the attempt for"));
        }
        lockedMs = co_await OfflineLoginAttempts::recordFailure(
            m_orvoId, policy.desktopMaxLoginFailures, policy.desktopLockOutTime, false, Clock::nowMs());
        // The database's count replaces the screen's own only while no lockout came back; with a
        // lockout the count is settled below.
        if (!lockedMs) {
            attempts = co_await OfflineLoginAttempts::failureCount(m_orvoId);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Counted on this screen alone: it still locks at the maximum.
        AppLog::error(QStringLiteral("The wrong password could not be counted in the app database"), failure);
        // With a maximum of 5 and four failures in the state, attempts is 5 here and the lockout
        // begins now, its end reckoned from the policy's time.
        if (attempts >= policy.desktopMaxLoginFailures) {
            lockedMs = Clock::nowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                            policyLockoutTime(policy.desktopLockOutTime))
                                            .count();
        }
    }
    update([&](LockPasswordState& state) {
        state.processing = false;
        // A lockout shows at least the maximum: on a new screen the own count may be 1 while the
        // database has just reached 5, and max(1, 5) gives 5.
        state.failedAttempts = lockedMs ? std::max(attempts, policy.desktopMaxLoginFailures) : attempts;
    });
    if (lockedMs) {
        lockUntil(QDateTime::fromMSecsSinceEpoch(*lockedMs));
        co_return;
    }
    update([&](LockPasswordState& state) {
        state.error =
            lockText(QStringLiteral("message.credentials_invalid_attempt"),
                     {{QStringLiteral("attempt"), QString::number(attempts)},
                      {QStringLiteral("maxAttempts"), QString::number(policy.desktopMaxLoginFailures)}});
    });
}

// A failure is only logged, and processing is cleared either way; left set, it would make submit()
// drop every later password.
Task<> LockPasswordCubit::clearCounted() {
    std::exception_ptr failure;
    try {
        co_await OfflineLoginAttempts::reset(m_orvoId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("The kept password attempts could not be cleared"), failure);
    }
    update([](LockPasswordState& state) { state.processing = false; });
}

// Brings the database's lockout or count into the state. The lockout test comes after both reads,
// because a countdown that runs by then, from the local record or a wrong password, takes
// precedence over what was read.
Task<> LockPasswordCubit::restoreCounted() {
    if (m_orvoId <= 0) {
        co_return;
    }
    const std::optional<qint64> until = co_await OfflineLoginAttempts::lockedUntil(m_orvoId, Clock::nowMs());
    const int counted = co_await OfflineLoginAttempts::failureCount(m_orvoId);
    if (isLockedOut()) {
        co_return;
    }
    if (until) {
        // Locked for good (until an online sign-in): a date far enough to read as that.
        const QDateTime end = *until == std::numeric_limits<qint64>::max()
                                  ? Clock::now().addYears(100)
                                  : QDateTime::fromMSecsSinceEpoch(*until);
        lockUntil(end);
        co_return;
    }
    // The larger count wins, since a wrong password may have been counted while the reads were
    // under way: 2 on the screen against 1 read stays 2.
    update([&](LockPasswordState& state) { state.failedAttempts = std::max(state.failedAttempts, counted); });
}

// Reached from the comparison in submit() and from a successful unlockApp(). By then unlockApp has
// finished its sign-in, and the confirmation of a PIN reset needs no event, so both only raise the
// counters the screen watches.
void LockPasswordCubit::accept() {
    switch (m_intent) {
    case LockPasswordIntent::confirmPinDelete:
        m_holders.localSecurity.add(DeletePin{m_orvoId});
        break;
    case LockPasswordIntent::unlockTimeout:
        m_holders.lock.add(lock::UnlockEvent{});
        m_holders.inAppLockout.activate();
        break;
    case LockPasswordIntent::confirmPinReset:
    case LockPasswordIntent::unlockApp:
        break;
    }
    const bool clears =
        m_intent == LockPasswordIntent::unlockTimeout || m_intent == LockPasswordIntent::unlockApp;
    update([clears](LockPasswordState& state) {
        ++state.accepted;
        if (clears) {
            ++state.fieldCleared;
        }
    });
}

// The end is stored in the local record only when the countdown reports that it started, so the
// record follows the lockout that is shown.
void LockPasswordCubit::lockUntil(const QDateTime& until) {
    if (m_lockout.start(until)) {
        m_holders.localSecurity.add(PasswordLoginLockedEvent{until.toMSecsSinceEpoch(), m_orvoId});
    }
}

// Shared by the countdown's timeout and the administrator's unlock. It clears the stored end, the
// database's count and the state, since a leftover in either store would be taken up again by the
// next restore().
void LockPasswordCubit::lockoutEnded() {
    m_holders.localSecurity.add(PasswordLoginLockedEvent{std::nullopt, m_orvoId});
    if (m_orvoId > 0) {
        runDetached(OfflineLoginAttempts::reset(m_orvoId),
                    QStringLiteral("Clearing the kept password attempts failed"));
    }
    update([](LockPasswordState& state) {
        state.lockedOut = false;
        state.failedAttempts = 0;
        state.error.reset();
    });
}

Task<> LockPasswordCubit::refreshStatus() {
    const auto& user = m_holders.auth.state().sessionUser;
    if (!user || state().refreshing) {
        co_return;
    }
    // Copied before the await: user refers into the auth state, which may change while the request
    // is under way.
    const QString identifier = user->email;
    update([](LockPasswordState& state) { state.refreshing = true; });
    try {
        // The server the session talks to, asked without the session's tokens.
        const std::shared_ptr<Networking> session = Networking::instance();
        const std::shared_ptr<Networking> client =
            session ? Networking::fromBaseUrl(session->baseUrl()) : Networking::fromIdentifier(identifier);
        const GetDeviceStatusResponse status = co_await DeviceAPI::getStatusWithoutAuth(client, identifier);
        // Tested after the answer, because the lockout may have run out meanwhile. The countdown
        // is cancelled before the state is cleared, so no later tick can write the lock text back.
        if (isLockedOut() && deviceStatusEndsLockout(status.lockState)) {
            m_lockout.cancel();
            lockoutEnded();
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error while checking device lock"), error);
    }
    update([](LockPasswordState& state) { state.refreshing = false; });
}

Task<> LockPasswordCubit::forgotPassword() {
    const auto& user = m_holders.auth.state().sessionUser;
    if (!user || state().resetLoading) {
        co_return;
    }
    if (user->isRemoteAuthentication) {
        update([](LockPasswordState& state) { ++state.remoteAuthenticationAlert; });
        co_return;
    }
    const QString identifier = user->email;
    const qint64 orvoId = user->orvoId;
    update([](LockPasswordState& state) { state.resetLoading = true; });
    std::optional<PasswordResetStart> start;
    try {
        // The server the session talks to, asked without the session's tokens.
        const std::shared_ptr<Networking> session = Networking::instance();
        std::shared_ptr<Networking> client =
            session ? Networking::fromBaseUrl(session->baseUrl()) : Networking::fromIdentifier(identifier);
        IdentifierInfoResponse info = co_await AuthAPI::identifierInfo(client, identifier, orvoId);
        start = PasswordResetStart{std::move(info), std::move(client)};
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error while asking for the password reset destinations"), error);
    }
    // Stored before resetReady is raised, since the screen reads resetStart() on that change. A
    // failed request stores an empty value and so drops the start of an earlier one.
    m_resetStart = std::move(start);
    const bool ready = m_resetStart.has_value();
    update([ready](LockPasswordState& state) {
        state.resetLoading = false;
        if (ready) {
            ++state.resetReady;
        } else {
            state.error = lockText(QStringLiteral("cta.network_error_please_try_again_later"));
        }
    });
}

// Signs in with the typed password and sorts the outcome into a lockout, an error text or
// accept(). It works on a copy of the user, as the sign-in can change the auth state it was read
// from. failedAttempts is left alone: on this way it is the server's refusal that decides.
Task<> LockPasswordCubit::unlockApp(QString password) {
    const auto& user = m_holders.auth.state().sessionUser;
    if (!user) {
        co_return;
    }
    const AppUserEntity who = *user;
    update([](LockPasswordState& state) { state.processing = true; });
    std::optional<QString> failure;
    try {
        co_await m_holders.auth.authorizeUser(who.email, who.isRemoteAuthentication, password, who.orvoId);
    } catch (const HttpError& e) {
        // A reply carries the server's own message; no reply at all is shown as a network error.
        if (e.response()) {
            try {
                const Json* body = e.response()->json();
                if (!body) {
                    throw std::runtime_error("reply without JSON");
                }
                failure = QString::fromStdString(body->at("error").at("message").get<std::string>());
            } catch (const std::exception& unreadable) {
                AppLog::warn(QStringLiteral("Server respond with unrecognized body"), unreadable);
                failure = lockText(QStringLiteral("message.issue.unknown"));
            }
        } else {
            failure = lockText(QStringLiteral("cta.network_error_please_try_again_later"));
        }
    } catch (const std::exception&) {
        failure = lockText(QStringLiteral("message.issue.unknown"));
    }
    password.fill(QChar(0));
    update([](LockPasswordState& state) {
        state.processing = false;
        ++state.fieldCleared;
    });
    // The refusal's text is what tells a lockout from a plain error, with the policy's time passed
    // along. A result of 5 minutes becomes an end 300 seconds from now.
    const std::optional<std::chrono::minutes> serverLockout =
        failure
            ? serverRefusalLockout(
                  *failure,
                  policyLockoutTime(m_holders.securitySettings.state().securitySettings.desktopLockOutTime))
            : std::nullopt;
    if (serverLockout) {
        lockUntil(
            Clock::now().addSecs(std::chrono::duration_cast<std::chrono::seconds>(*serverLockout).count()));
    } else if (failure) {
        update([&](LockPasswordState& state) { state.error = failure; });
    } else {
        accept();
    }
}

} // namespace orvo
