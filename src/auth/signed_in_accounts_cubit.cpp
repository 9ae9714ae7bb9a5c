/*
 * Prepares the selected account for sign-in by gathering its local security record, identifier
 * info, app config and security policy, then publishing the identifier info with a success status.
 * The online path runs these steps strictly one after another, and an exception from a step ends
 * it. The failure is then sorted: a request that got no reply switches to the offline path, which
 * builds the same kind of info from records kept on the device, while other failures are published
 * as a failure status.
 */
#include "auth/signed_in_accounts_cubit.h"

#include "api/apis/auth_api.h"
#include "api/http/http_error.h"
#include "auth/local_security_bloc.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_users_repository.h"
#include "foundation/async/completion.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

// Gives the offline path the same type the server returns. Fields not copied here keep their
// defaults, so the caller sets what else it needs.
IdentifierInfoResponse identifierInfoOf(const AppUserEntity& user) {
    IdentifierInfoResponse info;
    info.orvoId = user.orvoId;
    info.email = user.email;
    info.firstName = user.firstName;
    info.lastName = user.lastName;
    info.mobileNumber = user.mobileNumber;
    info.avatar = user.avatar;
    return info;
}
namespace {

enum class FailureKind { socket, request, other };

// Rethrows the stored exception to sort it by type, so the pointer must not be null. An HttpError
// of kind other with no response gives socket; one that carries a response, such as a 401, gives
// request, as does an HttpError of another kind. Exceptions of other types give other.
FailureKind kindOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& error) {
        // Refused or unreachable: the request never got a reply.
        return error.kind() == HttpErrorKind::other && !error.response().has_value() ? FailureKind::socket
                                                                                     : FailureKind::request;
    } catch (...) {
        return FailureKind::other;
    }
}

QString idText(const AppUserEntity& account) {
    return QString::number(account.orvoId);
}

} // namespace

SignedInAccountsCubit::SignedInAccountsCubit(LocalSecurityBloc& localSecurityBloc,
                                             SecuritySettingsCubit& securitySettingsCubit,
                                             AppConfigLoader loadAppConfig,
                                             std::optional<QString> defaultAppHost)
    : Cubit(SignedInAccountsState{})
    , m_localSecurity(localSecurityBloc)
    , m_securitySettings(securitySettingsCubit)
    , m_loadAppConfig(std::move(loadAppConfig))
    , m_defaultAppHost(std::move(defaultAppHost)) {}

Task<std::optional<QString>> SignedInAccountsCubit::appHostOf(qint64 orvoId) const {
    const std::optional<AppConfigEntity> config = co_await AppConfigsRepository::getAppConfig(orvoId);
    // An empty stored host counts as missing and falls through to the default, which may itself be
    // absent.
    if (config && config->appHost && !config->appHost->isEmpty()) {
        co_return config->appHost;
    }
    co_return std::optional<QString>(m_defaultAppHost);
}

// Turns the event-driven bloc into something a coroutine can await: the first success or failure
// state seen by the listener settles the wait, and other statuses are ignored.
Task<> SignedInAccountsCubit::waitForLocalSecurity(qint64 orvoId) {
    Completion<> loaded;
    // Listening starts before the load event is added, so that its outcome cannot slip by unseen.
    // The subscription is a local and stays in place while the coroutine is suspended below.
    Subscription subscription = m_localSecurity.listen([loaded](const LocalSecurityState& s) mutable {
        if (s.status == StateStatus::success) {
            loaded.complete();
        } else if (s.status == StateStatus::failure) {
            loaded.completeError(
                std::make_exception_ptr(StateError(QStringLiteral("Error while loading local security"))));
        }
    });
    m_localSecurity.add(LoadLocalSecurity{orvoId, false, std::nullopt});
    co_await loaded;
}

Task<> SignedInAccountsCubit::loadUserInfo() {
    AppLog::info(QStringLiteral("Loading user info..."));
    if (!state().selectedAccount) {
        AppLog::info(QStringLiteral("Session user is not selected"));
        co_return;
    }
    // A copy, because the emit below replaces the state this account is read from, and the
    // selection may change while the steps are suspended.
    const AppUserEntity account = *state().selectedAccount;
    AppLog::info(QStringLiteral("Selected user ") + idText(account) + QStringLiteral(" (") + account.email +
                 QStringLiteral(")"));
    emit(state().copyWith(StateStatus::request));

    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // offline path is awaited after the handler has ended.
    std::exception_ptr failure;
    try {
        co_await loadOnline(account);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    switch (kindOf(failure)) {
    case FailureKind::socket:
        AppLog::warn(QStringLiteral("Network error. Trying to load local info"));
        co_await loadOffline(account);
        break;
    case FailureKind::request:
        emit(state().copyWith(StateStatus::failure));
        AppLog::warn(QStringLiteral("Error while load user info."), failure);
        break;
    case FailureKind::other:
        emit(state().copyWith(StateStatus::failure));
        AppLog::warn(QStringLiteral("Load user info error."), failure);
        break;
    }
}

// Both parameters are taken by value, so the coroutine owns them across its suspension even if the
// caller drops its own.
Task<IdentifierInfoResponse> SignedInAccountsCubit::lookUpIdentifier(std::shared_ptr<Networking> client,
                                                                     QString identifier) {
    co_return co_await AuthAPI::identifierInfo(client, identifier);
}

Task<> SignedInAccountsCubit::loadOnline(AppUserEntity account) {
    const qint64 id = account.orvoId;
    AppLog::info(QStringLiteral("Loading local security for user ") + idText(account) +
                 QStringLiteral("..."));
    // Comes before any network step. A local security failure is therefore a StateError, which
    // kindOf sorts as other, and does not lead to the offline path.
    co_await waitForLocalSecurity(id);

    AppLog::info(QStringLiteral("User ") + idText(account) +
                 QStringLiteral(" local security loaded, loading user info..."));
    const std::optional<QString> host = co_await appHostOf(id);
    // No access token is passed here; loadOffline passes the last session's tokens when there is
    // one.
    const std::shared_ptr<Networking> client = Networking::fromIdentifier(account.email, std::nullopt, host);
    const IdentifierInfoResponse info = co_await AuthAPI::identifierInfo(client, account.email, id);

    AppLog::info(QStringLiteral("User ") + idText(account) +
                 QStringLiteral(" user info loaded, loading app config..."));
    if (m_loadAppConfig) {
        co_await m_loadAppConfig(id, client);
    }
    AppLog::info(QStringLiteral("User ") + idText(account) +
                 QStringLiteral(" app info loaded, loading security settings..."));
    // Asks for cache priority, unlike the default of load. It turns a std::exception into a
    // failure status of its own cubit, so such a failure does not stop the success published
    // below.
    co_await m_securitySettings.load(id, DataResolverPriority::cache);
    AppLog::info(QStringLiteral("User ") + idText(account) + QStringLiteral(" security settings loaded!"));
    emit(state().copyWith(StateStatus::success, std::nullopt, info));
}

Task<> SignedInAccountsCubit::loadOffline(AppUserEntity account) {
    const qint64 id = account.orvoId;
    const std::optional<AppUserEntity> kept = co_await AppUsersRepository::getAppUser(id);
    // Without a kept user record there is nothing to build the info from, so the method ends
    // before any client is created.
    if (!kept) {
        throw StateError(QStringLiteral("The selected account is not kept on this device"));
    }
    const std::optional<AppSessionEntity> session =
        co_await AppSessionsRepository::findLastSessionByOrvoId(id);
    const std::optional<QString> host = co_await appHostOf(id);
    // Access and refresh token come from the same session, or both are left out when the account
    // has none.
    const std::shared_ptr<Networking> client = Networking::fromIdentifier(
        account.email, session ? std::optional(session->accessToken) : std::nullopt, host,
        session ? std::optional(session->refreshToken) : std::nullopt);
    AppLog::info(QStringLiteral("Loading app config for user ") + idText(account) + QStringLiteral("..."));
    // The loader is optional. When it is set, it is awaited before the info is published, so an
    // exception from it prevents the success status.
    if (m_loadAppConfig) {
        co_await m_loadAppConfig(id, client);
    }
    AppLog::info(QStringLiteral("App config loaded for user ") + idText(account) + QStringLiteral("!"));
    IdentifierInfoResponse info = identifierInfoOf(*kept);
    // An offline sign-in always checks the kept password.
    info.isRemoteAuthentication = false;
    emit(state().copyWith(StateStatus::success, std::nullopt, info));
    AppLog::info(QStringLiteral("Local info successfully loaded for ") + idText(account));
}

} // namespace orvo
