/*
 * Runs the session side of authentication: the constructor registers one handler for each event it
 * deals with, and the handlers do their storage and network work before they publish a new
 * AuthState. Password resets and wipes end by adding a sign-out event, so onSignOut is where the
 * server is told, the sign-out is announced and dispose takes the session down. The HTTP client
 * and the chat engine call back through hooks installed by the constructor. Those hooks are
 * process-wide for Networking, so one AuthBloc may exist at a time: a second would replace them,
 * and either destructor clears them.
 */
#include "auth/auth_bloc.h"
#include "auth/local_security_bloc.h"
#include "auth/offline_login_attempts.h"
#include "engine/change_notifications/change_notification_listener.h"

#include "api/apis/auth_api.h"
#include "api/http/http_error.h"
#include "database/app/orvo_user_conversions.h"
#include "database/app/user_media_directory.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_repository.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "engine/chat_manager.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "messaging/log/sip_log.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>

namespace orvo {

namespace {

// The signed-in user's authorization info in the secure store, for the REST client to
// rewrite its tokens after a renewal. A text is written only to the entry of the user it
// names, and only while that user is signed in.
class SecureAuthorizationInfo : public AuthorizationInfoStore {
public:
    // The user is asked for at each read and write and not stored, so one store object stays right
    // while accounts sign in and out.
    explicit SecureAuthorizationInfo(std::function<std::optional<qint64>()> signedInUser)
        : m_signedInUser(std::move(signedInUser)) {}

    // Without a session user the answer is absent and the secure store is not touched.
    Task<std::optional<QString>> read() override {
        const std::optional<qint64> user = m_signedInUser();
        if (!user) {
            co_return std::nullopt;
        }
        co_return co_await UserStoreManager::getValue(UserStoreManagerKey::authorizationInfo,
                                                      UserStoreEntry{false, {}, user});
    }
    Task<> write(const QString& text) override {
        const std::optional<qint64> user = m_signedInUser();
        // A text that is no JSON object and an object without the key both end up at info.end(),
        // so the test below covers them together. The id must be a JSON string: with user 42
        // signed in, "42" is accepted, while the number 42 or the string "43" drops the write
        // silently.
        const Json info = json::parseOrDiscarded(text);
        const auto named = info.is_object() ? info.find("userOrvoId") : info.end();
        if (!user || named == info.end() || !named->is_string() ||
            named->get<std::string>() != QString::number(*user).toStdString()) {
            co_return;
        }
        // The entry is named by the id checked above and not by asking again, so an account change
        // while the write is suspended cannot send this text to another user's entry.
        co_await UserStoreManager::setValue(UserStoreManagerKey::authorizationInfo, text,
                                            UserStoreEntry{false, {}, user});
    }

private:
    std::function<std::optional<qint64>()> m_signedInUser;
};

// A request that never reached the server: refused or unreachable, no reply.
bool isSocketError(const HttpError& error) {
    return error.kind() == HttpErrorKind::other && !error.response().has_value();
}

// Needs a non-null pointer, since rethrowing is how the stored exception's type is found out. Only
// a reply with status 401 counts; a 403, a request without a reply and exceptions of other types
// give false.
bool isUnauthorized(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& error) {
        return error.response().has_value() && error.statusCode() == 401;
    } catch (...) {
        return false;
    }
}

// Turns the failure of the mandatory part of a sign-out into the progress value the state carries.
// No reply with kind `other` gives networkError; a reply of 500, or an HttpError of another kind
// without a reply, gives serverError; something that is no HttpError, such as a StateError, gives
// unknownError.
LogoutProcessState logoutErrorOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& error) {
        return isSocketError(error) ? LogoutProcessState::networkError : LogoutProcessState::serverError;
    } catch (...) {
        return LogoutProcessState::unknownError;
    }
}

// Starts from a default AuthState and not from the current one, so no session user or earlier flag
// is carried over. The reason reads userAction and the progress success even at start-up, when
// nobody has signed out.
AuthState unauthorizedState(std::vector<AppUserEntity> users) {
    AuthState state;
    state.status = AuthStateStatus::unauthorized;
    state.signedInUsers = std::move(users);
    state.logoutReason = LogoutReason::userAction;
    state.logoutProcessState = LogoutProcessState::success;
    return state;
}

} // namespace

// The switch has no default branch, so a compiler that checks enum switches can point out a newly
// added reason. The return after it serves values outside the enumerators.
QString toName(LogoutReason reason) {
    switch (reason) {
    case LogoutReason::userAction:
        return QStringLiteral("userAction");
    case LogoutReason::authorizationError:
        return QStringLiteral("authorizationError");
    case LogoutReason::deviceLock:
        return QStringLiteral("deviceLock");
    case LogoutReason::appNeedsUpdate:
        return QStringLiteral("appNeedsUpdate");
    case LogoutReason::credentialsChange:
        return QStringLiteral("credentialsChange");
    case LogoutReason::passwordChange:
        return QStringLiteral("passwordChange");
    case LogoutReason::emailChange:
        return QStringLiteral("emailChange");
    case LogoutReason::remoteLogOut:
        return QStringLiteral("remoteLogOut");
    case LogoutReason::remoteWipeData:
        return QStringLiteral("remoteWipeData");
    case LogoutReason::localWipeData:
        return QStringLiteral("localWipeData");
    }
    return QStringLiteral("unknown");
}

AuthBloc::AuthBloc(AuthBlocOptions options)
    : Bloc(AuthState{})
    , m_options(std::move(options)) {
    const QPointer<QObject> alive(&m_lifetime);
    ChatEngineSupervisor::Hooks hooks;
    hooks.start = [this](ChatEngineStartRequest request) { return startChatEngine(std::move(request)); };
    // Tells the supervisor whether an engine for `user` is still of use. The id under
    // authorization counts too, because a sign-in starts the engine before the state names its
    // user; an empty m_authorizingId equals no id.
    hooks.wants = [this, alive](const AppUserEntity& user) {
        return alive && ((state().sessionUser && state().sessionUser->orvoId == user.orvoId) ||
                         m_authorizingId == user.orvoId);
    };
    // Builds the start request afresh at each resume, from the user and the retention valid then.
    // An absent result means there is no session to start an engine for.
    hooks.resumeRequest = [this, alive]() {
        return [](AuthBloc* bloc, QPointer<QObject> alive) -> Task<std::optional<ChatEngineStartRequest>> {
            if (!alive || !bloc->state().sessionUser) {
                co_return std::nullopt;
            }
            // Copied before the suspension, because the state may be replaced while the retention
            // days are read.
            const AppUserEntity user = *bloc->state().sessionUser;
            const int retention = co_await bloc->sessionRetentionDays();
            if (!alive) {
                co_return std::nullopt;
            }
            co_return ChatEngineStartRequest{user, retention};
        }(this, alive);
    };
    m_engine = std::make_unique<ChatEngineSupervisor>(std::move(hooks), m_options.chatManagerRetryInterval);
    on<AuthEventAppStarted>(
        std::function<Task<>(const AuthEventAppStarted&)>([this](const auto&) { return onAppStarted(); }));
    // The coroutine handlers take their event by value: the lambda gets a reference that need not
    // last beyond the call, while a coroutine's value parameters live in its frame across each
    // suspension. A new asynchronous handler has to do the same.
    on<AuthEventAuthorize>(std::function<Task<>(const AuthEventAuthorize&)>(
        [this](const AuthEventAuthorize& event) { return onAuthorize(event); }));
    on<AuthEventSignOut>(std::function<Task<>(const AuthEventSignOut&)>(
        [this](const AuthEventSignOut& event) { return onSignOut(event); }));
    on<AuthEventUpdateProfile>(std::function<void(const AuthEventUpdateProfile&)>(
        [this](const AuthEventUpdateProfile& event) { emit(state().copyWith(std::nullopt, event.user)); }));
    // Like the profile event above, this replaces the user in the state only and writes no row. A
    // presence change goes through the repository instead.
    on<AuthEventAppUserUpdated>(std::function<void(const AuthEventAppUserUpdated&)>(
        [this](const AuthEventAppUserUpdated& event) { emit(state().copyWith(std::nullopt, event.user)); }));
    on<AuthEventChangePresence>(std::function<Task<>(const AuthEventChangePresence&)>(
        [this](const AuthEventChangePresence& event) { return onChangePresence(event); }));
    on<AuthEventRemoveSignedUser>(std::function<Task<>(const AuthEventRemoveSignedUser&)>(
        [this](const AuthEventRemoveSignedUser& event) { return onRemoveSignedUser(event); }));
    on<AuthEventUnauthorizedUser>(std::function<Task<>(const AuthEventUnauthorizedUser&)>(
        [this](const auto&) { return onUnauthorizedUser(); }));
    on<AuthEventWipedMobileData>(std::function<Task<>(const AuthEventWipedMobileData&)>(
        [this](const AuthEventWipedMobileData& event) { return onWipedMobileData(event); }));
    on<AuthEventResetUserPassword>(std::function<Task<>(const AuthEventResetUserPassword&)>(
        [this](const AuthEventResetUserPassword& event) { return onResetUserPassword(event); }));
    on<AuthEventRestartApp>(
        std::function<void(const AuthEventRestartApp&)>([this](const auto&) { onRestartApp(); }));
    on<AuthEventClearLogoutError>(std::function<void(const AuthEventClearLogoutError&)>([this](const auto&) {
        // Touches the sign-out progress alone, so a failed sign-out can be dismissed while the
        // session goes on.
        emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              LogoutProcessState::initial));
    }));
    on<AuthEventRestartChatManager>(std::function<Task<>(const AuthEventRestartChatManager&)>(
        [this](const auto&) { return onRestartChatManager(); }));

    // The hooks' coroutines take what they use as parameters: the closure goes with the
    // hook when the bloc clears it, possibly while one of them is suspended.
    Networking::onAccessTokenInvalid = [this, alive]() {
        return [](AuthBloc* bloc, QPointer<QObject> alive) -> Task<std::optional<bool>> {
            if (!alive) {
                co_return std::nullopt;
            }
            co_return co_await bloc->handleAccessTokenInvalid();
        }(this, alive);
    };
    Networking::onAccessTokenRefresh = [this, alive](const AuthToken& token) {
        return [](AuthBloc* bloc, QPointer<QObject> alive, AuthToken token) -> Task<> {
            if (alive) {
                co_await bloc->handleAccessTokenRefresh(std::move(token));
            }
        }(this, alive, token);
    };
    // Captures a copy of the callback instead of the bloc, so asking about a certificate reads no
    // member. `alive` only keeps the question from being asked once the bloc is gone.
    Networking::onBadCertificate = [alive, ask = m_options.onBadCertificate](
                                       const QSslCertificate& certificate, const QString& host, int port) {
        if (alive && ask) {
            ask(certificate, host, port);
        }
    };
    // Once the bloc is gone the lambda reports no user, so a client still holding the shared store
    // reads nothing and has its writes dropped.
    Networking::setSecureAuthorizationStore(std::make_shared<SecureAuthorizationInfo>(
        [this, alive]() { return alive ? sessionUserOrvoId() : std::nullopt; }));
    subscribeToLifecycleEvents();
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .appUserUpdated = [this](const CNEventAppUserUpdated& event) { onAppUserUpdated(event); },
        .appUserChanged = [this](const CNEventAppUserChanged& event) { onAppUserChanged(event); },
        .appUserPresenceUpdated =
            [this](const CNEventAppUserPresenceUpdated& event) { onAppUserPresenceUpdated(event); },
        .deviceLock = [this]() { onDeviceLock(); },
        .deviceWipe = [this]() { onDeviceWipe(); },
        .deviceUnsupported = [this](const CNEventDeviceUnsupported& event) { onDeviceUnsupported(event); },
        .logout = [this]() { onLogout(); },
        .syncConversations = [this]() { onSyncConversations(); },
        .loginCredentials = [this](const CNEventLoginCredentials& event) { onLoginCredentials(event); },
    });
    // Subscribed last, so the first notification finds the engine supervisor, the event handlers
    // and the network hooks in place.
    m_changeNotifications->subscribe();
}

// A destructor cannot await, so stopping the engine and closing the database belong to close(),
// which comes before it. After a close() the listener is unsubscribed here a second time and has
// to accept that.
AuthBloc::~AuthBloc() {
    cancelLifecycleEventsSubscription();
    m_changeNotifications->unsubscribe();
    Networking::onAccessTokenInvalid = nullptr;
    Networking::onAccessTokenRefresh = nullptr;
    Networking::onBadCertificate = nullptr;
    Networking::setSecureAuthorizationStore(nullptr);
}

// Follows the state, so it is still absent while a sign-in is authorizing its user; in that time
// the store given to Networking neither reads nor writes.
std::optional<qint64> AuthBloc::sessionUserOrvoId() const {
    if (!state().sessionUser) {
        return std::nullopt;
    }
    return state().sessionUser->orvoId;
}

// An empty text counts as not configured: "host:8443" is returned as it is, while "" and an absent
// value both give the default, which may itself be absent.
std::optional<QString> AuthBloc::appHostFor(const std::optional<QString>& configured) const {
    if (configured && !configured->isEmpty()) {
        return configured;
    }
    return m_options.defaultAppHost;
}

// Notifications stop first, so none adds an event to a session being torn down. The base class
// closes last, when dispose has finished with the engine and the stores.
UnscopedTask<> AuthBloc::close() {
    AppLog::info(QStringLiteral("Closing auth bloc"));
    m_changeNotifications->unsubscribe();
    co_await dispose();
    co_await Bloc::close();
}

// ---- start and simple handlers ----

Task<> AuthBloc::onAppStarted() {
    // Emitted before the first suspension, so listeners see a changed state at once and not only
    // after the database reads. The state emitted at the end is built anew and does not keep this
    // flag.
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, true));
    AppLog::info(QStringLiteral("App Started loading AppUser list and last AppSession"));
    std::vector<AppUserEntity> users = co_await AppUsersRepository::getAppUsers();
    (void)co_await AppSessionsRepository::getLastAppSession();
    Json list = Json::array();
    for (const AppUserEntity& user : users) {
        // The inner braces are pairs that begin with a string, so the JSON library makes one
        // object of them, and the list reads like [{"email":"...","orvoId":42}].
        list.push_back({{"orvoId", user.orvoId}, {"email", user.email.toStdString()}});
    }
    AppLog::info(QStringLiteral("Signed In Users (%1):\n").arg(users.size()) +
                 QString::fromStdString(list.dump()));
    AppLog::info(QStringLiteral("Skip auto-login process for desktop"));
    emit(unauthorizedState(std::move(users)));
}

// Changes the state only: the accounts are read anew, but no engine is stopped, no database closed
// and no request sent. An event that has to end a running session is AuthEventSignOut.
Task<> AuthBloc::onUnauthorizedUser() {
    std::vector<AppUserEntity> users = co_await AppUsersRepository::getAppUsers();
    emit(unauthorizedState(std::move(users)));
}

// An id without a stored account is ignored altogether: neither the local security holder nor the
// sign-out hears of it.
Task<> AuthBloc::onResetUserPassword(AuthEventResetUserPassword event) {
    const std::optional<AppUserEntity> user = co_await AppUsersRepository::getAppUser(event.orvoId);
    if (!user) {
        co_return;
    }
    // The kept record learns of the reset, so the old remembered password is not
    // offered again on the password screen.
    if (m_localSecurityBloc) {
        m_localSecurityBloc->add(LocalSecurityEventPasswordReset{event.orvoId});
    }
    if (event.signOut) {
        // The account is named in the event because it need not be the session user; onSignOut
        // then signs out that account and does not fall back to the one in the state.
        add(AuthEventSignOut{LogoutReason::passwordChange, user, std::nullopt});
    }
}

Task<> AuthBloc::setPresenceStatus(PresenceStatus status, std::optional<QString> message,
                                   std::optional<qint64> forwardingOrvoId) {
    co_await AuthAPI::setPresenceStatus(status, message, forwardingOrvoId);
    add(AuthEventChangePresence{status, message, forwardingOrvoId});
    // The caller finds the new presence applied, and the service and the other devices
    // have it, before its controls offer the next change.
    co_await QCoro::sleepFor(std::chrono::seconds(1));
}

// Reached through setPresenceStatus after the server has accepted the presence. Without a session
// user it throws, since there is no account to record the presence for.
Task<> AuthBloc::onChangePresence(AuthEventChangePresence event) {
    if (!state().sessionUser) {
        throw StateError(QStringLiteral("No session user"));
    }
    AppUserEntity::Changes changes;
    changes.presenceStatus = event.status;
    changes.presenceMessage = Optional<QString>(event.message);
    changes.forwardingOrvoId = Optional<std::int64_t>(event.forwardingOrvoId);
    // Made from the state before the repository call suspends, as the fallback for an account that
    // has no stored row.
    const AppUserEntity user = state().sessionUser->copyWith(changes);
    // Onto the stored row: a profile stored meanwhile from a change notification stays.
    const std::optional<AppUserEntity> stored =
        co_await AppUsersRepository::changeAppUser(user.orvoId, changes);
    // The row returned by the repository is preferred: if a notification stored a new name
    // meanwhile, the state takes that name along with the presence. Only without a row does the
    // copy made above go in.
    emit(state().copyWith(std::nullopt, stored.value_or(user)));
}

// Holders on the authorization bus reset before the blank state appears, then the start path loads
// the accounts again. There is no request to the server and no dispose here.
void AuthBloc::onRestartApp() {
    AuthorizationEventsBlocMixin::emitSignOut();
    emit(AuthState{});
    add(AuthEventAppStarted{});
}

// The failed-attempt record goes along with the account, so a later sign-in under the same id does
// not inherit a lockout. An exception from either call leaves the state's list as it was.
Task<> AuthBloc::onRemoveSignedUser(AuthEventRemoveSignedUser event) {
    co_await OfflineLoginAttempts::reset(event.orvoId);
    co_await AppRepository::completelyDeleteAppUserByOrvoId(event.orvoId);
    std::vector<AppUserEntity> users = state().signedInUsers;
    // The list is copied after both awaits, so changes made meanwhile are kept. With accounts 7
    // and 42, removing 42 emits a list of 7 alone; removing 9 erases nothing and emits nothing.
    const auto removed =
        std::erase_if(users, [&](const AppUserEntity& u) { return u.orvoId == event.orvoId; });
    if (removed > 0) {
        emit(state().copyWith(std::move(users)));
    }
}

// ---- sign-out, teardown, wipe ----

Task<> AuthBloc::stopSessionStores() {
    // Remembered before anything closes, because afterwards the service no longer names the user
    // whose copies have to go.
    const std::optional<std::int64_t> user = DatabaseService::userDatabaseOrvoId();
    // Waits for a start in flight, so no engine is built after the teardown.
    co_await m_engine->stop();
    // Asked again and not taken from `user`, since the database may have been closed while the
    // engine was stopping. A second run finds no open database and skips both this step and the
    // copies, so the teardown can be repeated.
    if (DatabaseService::userDatabaseOrvoId()) {
        co_await DatabaseService::closeUserDatabase();
    }
    if (user) {
        co_await clearHandOverCopies(*user);
    }
}

Task<> AuthBloc::clearHandOverCopies(std::int64_t orvoId) {
    // Plain copies handed to other programs: none outlives the session that made it.
    try {
        // Nothing leaves this function as an exception: a copy that cannot be deleted must not
        // stop a sign-out or a wipe halfway.
        co_await UserMediaDirectory::clearHandOverCopies(orvoId);
    } catch (...) {
        AppLog::error(QStringLiteral("The copies handed to other applications could not be deleted"),
                      std::current_exception());
    }
}

// The order matters. The re-authorisation is cancelled first, so it cannot sign the user in again
// during the teardown, and the followed retention is dropped so that the next user does not
// inherit it. Engine and database end before the crypto state and the HTTP client they may still
// need, and the store forgets the signed-in user last.
Task<> AuthBloc::dispose() {
    AppLog::info(QStringLiteral("Cleanup auth session instances"));
    cancelReauthorize();
    m_followedRetention.reset();
    co_await stopSessionStores();
    CryptoUtil::reset();
    Networking::destroy();
    UserStoreManager::setSignedInUserId(std::nullopt);
}

// Works in three stages. The request to the server and the teardown are mandatory: a failure there
// ends the handler with an error progress and no signed-out state. Updating the kept session and
// configuration is best effort and only logged. Last come the update dialog and the final state.
// With neither a session user nor a user in the event, the first two stages are skipped and the
// final state follows directly.
Task<> AuthBloc::onSignOut(AuthEventSignOut event) {
    const std::optional<AppUserEntity> target = event.user ? event.user : state().sessionUser;
    AppLog::info(QStringLiteral("Start sign out process for %1. Reason - ")
                     .arg(target ? QString::number(target->orvoId) : QStringLiteral("nobody")) +
                 toName(event.reason));
    // Read ahead of the teardown, for the final state. After a wipe the account's data has been
    // deleted before this event was added, so the list no longer offers it.
    std::vector<AppUserEntity> users = co_await AppUsersRepository::getAppUsers();
    // From here a refused renewal counts for this sign-out, also one that a request already
    // under way meets while the engine is held, before /logout goes out.
    m_renewalRefusedDuringSignOut = false;
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          LogoutProcessState::inProgress));

    // Decides what a failed /logout means: a forced sign-out goes on regardless, a voluntary one
    // normally stops and reports the error.
    const bool forced = isForcedLogout(event.reason);
    if (state().sessionUser || event.user) {
        std::exception_ptr failure;
        try {
            // Before /logout: nothing the engine starts meanwhile reaches the server for
            // the ending session, and what it has under way ends first.
            co_await ChatManager::holdForSignOut();
            std::shared_ptr<Networking> client;
            if (isWipeData(event.reason) || (!event.user && Networking::instance())) {
                // A forced sign-out accepts that there is no client; the null pointer is tested
                // below and the request left out. A voluntary one insists on a client.
                client = forced ? Networking::instance() : Networking::requireInstance();
            } else {
                const std::optional<AppSessionEntity> session =
                    co_await AppSessionsRepository::findLastSessionByOrvoId(target->orvoId);
                const std::optional<AppConfigEntity> config =
                    co_await AppConfigsRepository::getAppConfig(target->orvoId);
                // The account named in the event may not be the one the process-wide client
                // serves, so a client is built from its own last session and configured host.
                // Without a kept session it carries no tokens.
                client = Networking::fromIdentifier(
                    target->email, session ? std::optional(session->accessToken) : std::nullopt,
                    appHostFor(config ? config->appHost : std::nullopt),
                    session ? std::optional(session->refreshToken) : std::nullopt, false);
            }
            if (forced) {
                // The server or the device ended the session: /logout is only a courtesy.
                std::exception_ptr logoutFailure;
                try {
                    if (client) {
                        co_await AuthAPI::signOut(client);
                    }
                } catch (...) {
                    logoutFailure = std::current_exception();
                }
                if (logoutFailure) {
                    AppLog::warn(QStringLiteral("Logout request failed; the session ends locally"),
                                 logoutFailure);
                }
            } else {
                std::exception_ptr logoutFailure;
                try {
                    co_await AuthAPI::signOut(client);
                } catch (...) {
                    logoutFailure = std::current_exception();
                }
                if (logoutFailure) {
                    // Both conditions are needed to go on locally. A 401 whose renewal failed
                    // merely for lack of a connection leaves the flag false and is rethrown, and
                    // so is a 500 even when the flag is set; the outer handler then reports the
                    // error.
                    if (!m_renewalRefusedDuringSignOut || !isUnauthorized(logoutFailure)) {
                        std::rethrow_exception(logoutFailure);
                    }
                    // The server refused the token and its renewal: it holds no session to
                    // end, so keeping the user signed in would only trap them.
                    AppLog::warn(QStringLiteral("The server holds no session to sign out; it ends locally"),
                                 logoutFailure);
                }
            }
            // Announced only after the server's part is settled, and before dispose, so listeners
            // let go of the session while its database and client still exist.
            AuthorizationEventsBlocMixin::emitSignOut();
            co_await dispose();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            AppLog::error(QStringLiteral("Error during mandatory logout block"), failure);
            // The session goes on after a failed sign-out, so the engine held above must be let
            // loose again. On success dispose stops the engine instead.
            ChatManager::releaseSignOutHold();
            emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  logoutErrorOf(failure)));
            co_return;
        }

        std::exception_ptr bestEffort;
        try {
            // A wipe skips this part, as writing the session or configuration again would bring
            // back rows that were just deleted. Otherwise the session is already torn down here,
            // so a missing row is logged and the sign-out still counts as successful.
            if (!isWipeData(event.reason)) {
                std::optional<AppSessionEntity> last = co_await AppSessionsRepository::getLastAppSession();
                if (!last) {
                    throw StateError(QStringLiteral("No last session"));
                }
                (void)co_await AppSessionsRepository::upsertAppSession(last->copyWith(std::nullopt, true));
                const std::optional<AppConfigEntity> config =
                    co_await AppConfigsRepository::getAppConfig(last->userOrvoId);
                if (!config) {
                    throw StateError(QStringLiteral("No app configuration"));
                }
                (void)co_await AppConfigsRepository::upsertAppConfig(*config);
            }
        } catch (...) {
            bestEffort = std::current_exception();
        }
        if (bestEffort) {
            AppLog::warn(QStringLiteral("Error while sign-out."), bestEffort);
        }
    }

    // A refused version says why and offers the update (optional updates were offered
    // before the sign-in went on); the sign-out does not wait for the dialog.
    if (event.appUpgradePolicy && event.appUpgradePolicy->status != AppSupportStatus::ok &&
        m_options.showAppUpgradePolicyDialog) {
        // The dialog coroutine owns its copy of the policy, so it can outlive this event.
        runDetached(m_options.showAppUpgradePolicyDialog(*event.appUpgradePolicy),
                    QStringLiteral("Showing the update dialog failed"));
    }

    // Built from defaults, which is what removes the session user from the state.
    AuthState final;
    final.signedInUsers = std::move(users);
    final.signedOutUser = target;
    final.logoutReason = event.reason;
    // Only a remote wipe with a known account ends as wipedData, with its progress at initial. A
    // local wipe, or a remote one for which neither the event nor the state names a user, ends as
    // an ordinary unauthorized state with success.
    if (event.reason == LogoutReason::remoteWipeData && target) {
        final.status = AuthStateStatus::wipedData;
        final.logoutProcessState = LogoutProcessState::initial;
    } else {
        final.status = AuthStateStatus::unauthorized;
        final.logoutProcessState = LogoutProcessState::success;
    }
    emit(final);
    AppLog::info(QStringLiteral("Sign out for %1 succeeded")
                     .arg(target ? QString::number(target->orvoId) : QStringLiteral("nobody")));
}

void AuthBloc::deleteLogFiles() {
    // The logs name the user. The open files (the application's and the raw SIP log) are
    // reopened after the deletion, so the old ones are not reachable through this process
    // and later lines land in new files.
    AppLog::flushLogsFile();
    SipLog::flush();
    const QString folder = AppLog::logsDir();
    if (folder.isEmpty()) {
        return;
    }
    int failed = 0;
    // Hidden and system files are listed too, as a plain file filter would pass over them.
    // Subfolders are not entered.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!QFile::remove(entry.absoluteFilePath())) {
            ++failed;
        }
    }
    AppLog::reopenLogsFile();
    SipLog::reopen();
    if (failed > 0) {
        // Logged after the reopening, so the message lands in the new file and survives the
        // deletion.
        AppLog::error(QStringLiteral("%1 log files could not be deleted by the wipe").arg(failed));
    }
}

// Ends the session's use of the data first, then deletes it, and leaves the rest to the sign-out
// event added at the end. A failed deletion is logged and does not hold up the log removal or the
// sign-out.
Task<> AuthBloc::onWipedMobileData(AuthEventWipedMobileData event) {
    // From here nothing of the user is written again: screens that close during the wipe
    // (a composer saving its draft) find the user's entries sealed.
    UserStoreManager::sealUser(event.orvoId);
    // Wiping a kept account that is not signed in leaves the current screens alone at this point.
    // For the session user onSignOut announces the sign-out again later, so listeners have to cope
    // with hearing it twice.
    if (state().sessionUser && state().sessionUser->orvoId == event.orvoId) {
        // As a sign-out does: the session's holders reset and every screen and dialog over
        // the first one closes before any of the data goes.
        AuthorizationEventsBlocMixin::emitSignOut();
    }
    // Read before the deletion, because the row is gone afterwards and the sign-out still needs
    // the account for its final state.
    const std::optional<AppUserEntity> user = co_await AppUsersRepository::getAppUser(event.orvoId);
    // The database is closed and the engine gone before any file is deleted; the
    // wipe never waits for the server's word.
    co_await stopSessionStores();
    std::exception_ptr failure;
    try {
        co_await OfflineLoginAttempts::reset(event.orvoId);
        co_await AppRepository::completelyDeleteAppUserByOrvoId(event.orvoId, !event.isRemote);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while wiping user data"), failure);
    }
    deleteLogFiles();
    // The wipe reasons make onSignOut use the process-wide client and skip the session rows. Its
    // dispose runs the store teardown once more, which then finds the user database already
    // closed.
    add(AuthEventSignOut{event.isRemote ? LogoutReason::remoteWipeData : LogoutReason::localWipeData, user,
                         std::nullopt});
}

} // namespace orvo
