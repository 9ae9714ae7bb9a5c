/*
 * Carries out a password sign-in and turns its outcome into one state for the screen. start loads
 * the local record and resumes a stored lockout; submit checks the input and runs signIn, whose
 * refusals become either an error text or a lockout. The lockout object owns the countdown and
 * reports back through three callbacks set in the constructor, which copy its condition into the
 * state. Times are written to the record by this class, through the same lockout object, when a
 * lockout begins or ends.
 */
#include "features/security/sign_in_password_cubit.h"

#include "api/http/http_error.h"
#include "auth/auth_bloc.h"
#include "auth/local_security_bloc.h"
#include "auth/lockout_countdown.h"
#include "database/repositories/security_repository.h"
#include "features/security/auth_lockout_state.h"
#include "features/security/sign_in_support.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

namespace orvo {

SignInPasswordCubit::SignInPasswordCubit(AuthBloc& auth, LocalSecurityBloc& localSecurity,
                                         std::shared_ptr<Networking> networking, IdentifierInfoResponse info)
    : Cubit<SignInPasswordState>(SignInPasswordState{})
    , m_auth(auth)
    , m_localSecurity(localSecurity)
    , m_networking(std::move(networking))
    , m_info(std::move(info))
    , m_lockout(std::make_unique<AuthLockoutState>(localSecurity)) {
    // Runs on each tick and rewrites the whole message, so the time in the error text counts down
    // in place.
    m_lockout->onTick = [this](std::chrono::seconds left) {
        update([&](SignInPasswordState& state) {
            state.lockedOut = m_lockout->isLockedOut();
            state.error = signInText(QStringLiteral("cta.password_locked"),
                                     {{QStringLiteral("time"), formatLockoutTime(left)}});
        });
    };
    // Reached both when the time runs out and when refreshStatus finds the device unlocked, so the
    // stored time and the message are cleared in one place.
    m_lockout->onTimeout = [this] {
        m_lockout->store(m_info.orvoId, std::nullopt);
        update([](SignInPasswordState& state) {
            state.lockedOut = false;
            state.error.reset();
        });
    };
    m_lockout->onRefreshingChanged = [this] {
        update([&](SignInPasswordState& state) { state.refreshing = m_lockout->isRefreshing(); });
    };
}

SignInPasswordCubit::~SignInPasswordCubit() = default;

// Works on a copy and emits it whole, so fields that a change does not mention keep their values
// and listeners get them all together.
void SignInPasswordCubit::update(const std::function<void(SignInPasswordState&)>& change) {
    SignInPasswordState next = state();
    change(next);
    emit(std::move(next));
}

Task<> SignInPasswordCubit::start() {
    std::optional<LocalSecurityBean> record;
    try {
        // A failed read leaves the record empty and the start goes on, with remember-password off.
        record = co_await SecurityRepository::getLocalSecurity(m_info.orvoId);
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("App lockout time is failed to read."), error);
    }
    const auto until = co_await m_lockout->restore(m_info.orvoId);
    if (until) {
        m_lockout->lockout(*until);
    }
    const bool remember = record && record->rememberPassword;
    update([&](SignInPasswordState& state) {
        state.rememberPassword = remember;
        // remember is true only when there is a record, so the dereference after it cannot meet an
        // empty one.
        state.mayPrefill = remember && !record->isPasswordReset;
        state.lockedOut = m_lockout->isLockedOut();
        // Set in the same update as the other fields, because the screen does its one-time setup
        // on the first ready state and reads them there.
        state.ready = true;
    });
}

void SignInPasswordCubit::submit(QString password, bool rememberPassword) {
    // Guards against a second request and against submitting with Enter during a lockout.
    if (state().processing || m_lockout->isLockedOut()) {
        return;
    }
    // Five characters are refused here without a request; six go to the server.
    if (password.size() < kMinimalLength) {
        update([](SignInPasswordState& state) {
            state.error = signInText(QStringLiteral("cta.minimal_length"),
                                     {{QStringLiteral("value"), QString::number(kMinimalLength)}});
        });
        return;
    }
    // The old error goes before the request starts, so a caller that reads the state right after
    // submit does not take it for a new one.
    update([](SignInPasswordState& state) { state.error.reset(); });
    runDetached(signIn(std::move(password), rememberPassword), QStringLiteral("Signing in failed"));
}

void SignInPasswordCubit::stopProcessing() {
    update([](SignInPasswordState& state) { state.processing = false; });
}

void SignInPasswordCubit::refreshStatus() {
    runDetached(m_lockout->refreshStatus(m_info.orvoId, m_info.email, m_networking),
                QStringLiteral("Refreshing the lock-out status failed"));
}

Task<> SignInPasswordCubit::signIn(QString password, bool rememberPassword) {
    update([](SignInPasswordState& state) { state.processing = true; });
    // Sent before the server answers, so the choice is passed on even if the password is refused.
    m_localSecurity.add(UpdateRememberPassword{rememberPassword});
    std::optional<QString> message;
    try {
        co_await m_auth.authorizeUser(m_info.email, m_info.isRemoteAuthentication, password, m_info.orvoId);
        co_return; // the processing flag stays on until the screen is left
    } catch (const HttpError& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
        // A response means the server refused, so its own text is preferred; without one the
        // connection failed and the user is asked to try later.
        if (error.response()) {
            message = serverErrorMessage(error);
            if (!message) {
                AppLog::error(QStringLiteral("Server respond with unrecognized body"));
                message = signInText(QStringLiteral("message.issue.unknown"));
            }
        } else {
            message = signInText(QStringLiteral("cta.network_error_please_try_again_later"));
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
        message = signInText(QStringLiteral("message.issue.unknown"));
    }
    password.fill(QChar(0));
    password.clear();
    // A refused password does not stay in the field.
    update([](SignInPasswordState& state) {
        state.processing = false;
        // A counter instead of a flag: the screen compares it with the last value it saw, so two
        // refusals in a row, 1 then 2, each clear the field.
        ++state.fieldCleared;
    });
    // Every path to this point has set the message, since a success has already returned. The call
    // only decides whether this is a lockout; serverLockout works out its length.
    if (serverRefusalLockout(*message, std::chrono::minutes(0))) {
        co_await serverLockout(*message);
        co_return;
    }
    update([&](SignInPasswordState& state) { state.error = message; });
}

Task<> SignInPasswordCubit::serverLockout(QString message) {
    // The wait stated by the server wins. Without one the stored policy is used, and if that is
    // missing or unreadable, the default of a fresh settings bean.
    auto minutes = lockoutFromServerText(message);
    if (!minutes) {
        int policy = SecuritySettingsBean{}.desktopLockOutTime;
        try {
            if (const auto stored = co_await SecurityRepository::getSecuritySettings(m_info.orvoId)) {
                policy = stored->desktopLockOutTime;
            }
        } catch (const std::exception& error) {
            AppLog::warn(QStringLiteral("Security settings could not be read."), error);
        }
        minutes = policyLockoutTime(policy);
    }
    // The wait becomes an absolute end time, 15 minutes being 900 seconds from now, because the
    // countdown and the record both work with a point in time.
    lockUntil(QDateTime::currentDateTime().addSecs(
        std::chrono::duration_cast<std::chrono::seconds>(*minutes).count()));
}

void SignInPasswordCubit::lockUntil(const QDateTime& until) {
    // Only an accepted lockout is stored; an end less than a second away is refused and leaves the
    // record alone.
    if (m_lockout->lockout(until)) {
        m_lockout->store(m_info.orvoId, until);
    }
    update([&](SignInPasswordState& state) {
        state.lockedOut = m_lockout->isLockedOut();
        state.error = signInText(QStringLiteral("cta.password_locked"),
                                 {{QStringLiteral("time"), formatLockoutTime(m_lockout->timeLeft())}});
    });
}

} // namespace orvo
