// The sign-in: its first half (server or kept credentials) and the handler of
// AuthEventAuthorize.

#include "auth/auth_bloc.h"
#include "auth/offline_login_attempts.h"
#include "auth/security_settings_cubit.h"

#include "api/apis/auth_api.h"
#include "api/http/http_error.h"
#include "database/app/orvo_user_conversions.h"
#include "database/app/user_media_directory.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_repository.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/security_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/settings/security_settings_bean.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>

#include <openssl/crypto.h>

namespace orvo {

namespace {

// Hashing gives both sides the same 32 bytes whatever the passwords' lengths, which CRYPTO_memcmp
// needs, and the comparison time does not depend on where the first difference lies. The hashes
// serve only this comparison; the arguments are the plain values.
bool samePassword(const QString& given, const QString& kept) {
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(kept.toUtf8(), QCryptographicHash::Sha256);
    return CRYPTO_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

// A refusal of the local check, shaped as the server's refusals are, so the
// screens show its message as they show any server error message.
HttpError localRefusal(const QString& message, Json error = Json::object()) {
    RequestOptions options;
    options.method = QStringLiteral("POST");
    options.path = QStringLiteral("/local_auth/authorize");
    HttpResponse response;
    response.requestOptions = options;
    // Added to whatever fields the caller passed. offlineLocked(5000), for instance, gives
    // {"error":{"locked_until":5000,"message":...}}.
    error["message"] = message.toStdString();
    response.data = Json{{"error", error}};
    return HttpError(options, HttpErrorKind::other, message, message, response);
}

HttpError incorrectCredentials() {
    return localRefusal(AuthBloc::kIncorrectCredentials);
}

// Carries the end of the lock in milliseconds beside the message, on the same clock as
// Clock::nowMs.
HttpError offlineLocked(qint64 lockedUntilMs) {
    return localRefusal(AuthBloc::kOfflineLoginLocked, Json{{"locked_until", lockedUntilMs}});
}

// The account asked for is the user id the identifier step resolved; only without
// one (never sent by the screens) the identifier's e-mail address decides. The
// address alone is not enough: a changed address signs in again under the old one.
void requireAskedUser(const QString& identifier, qint64 orvoId, const OrvoUser& replied) {
    const bool same = orvoId > 0 ? replied.orvoId == orvoId
                                 : replied.email.compare(identifier.trimmed(), Qt::CaseInsensitive) == 0;
    if (!same) {
        AppLog::error(QStringLiteral("Sign-in reply names user %1, not the user asked for (%2); refused")
                          .arg(replied.orvoId)
                          .arg(orvoId));
        // Thrown before authorize stores the session or replaces the shared client, so a refused
        // reply leaves both as they were.
        throw localRefusal(AuthBloc::kSignInForAnotherUser);
    }
}

// The digits of a phone number, so "+1 (555) 010-0100" and "+15550100100" compare equal.
QString phoneDigits(const QString& number) {
    // Text without digits gives an empty result, and two such texts would compare equal, so the
    // caller has to rule that out.
    QString digits;
    for (const QChar c : number) {
        if (c.isDigit()) {
            digits += c;
        }
    }
    return digits;
}

// A reply naming an account this device keeps is taken only for that account's own
// identifier: its e-mail address, or its phone number. Else a server that answers both
// steps of one person's sign-in with another kept account's id would put that person's
// address and password into the other account's record.
void requireKeptAccountsIdentifier(const QString& identifier, const std::optional<AppUserEntity>& kept) {
    // With no kept record there is nothing on this device that the reply could overwrite.
    if (!kept) {
        return;
    }
    const QString typed = identifier.trimmed();
    if (typed.compare(kept->email, Qt::CaseInsensitive) == 0) {
        return;
    }
    const QString digits = phoneDigits(typed);
    if (!typed.contains(QLatin1Char('@')) && !digits.isEmpty() && kept->mobileNumber &&
        phoneDigits(*kept->mobileNumber) == digits) {
        return;
    }
    AppLog::error(
        QStringLiteral("Sign-in reply names kept user %1 for another identifier; refused").arg(kept->orvoId));
    throw localRefusal(AuthBloc::kSignInForAnotherUser);
}

} // namespace

// The online half of the sign-in: ask the server, check whom the reply names, store the session,
// then replace the shared client. A throw on the way leaves the shared client as it was.
Task<SignInResponse> AuthBloc::authorize(QString identifier, QString password, qint64 orvoId,
                                         std::optional<QString> appHost) {
    // There is no access token yet; this client serves only the sign-in request and is closed once
    // the signed-in one exists.
    std::shared_ptr<Networking> client = Networking::fromIdentifier(identifier, std::nullopt, appHost);
    AppLog::info(QStringLiteral("Authorize user with identifier: \"") + identifier + QStringLiteral("\" ") +
                 client->baseUrl());
    const SignInResponse response = co_await AuthAPI::signIn(false, std::nullopt, QString(), identifier,
                                                             orvoId, password, QString(), client);
    // Before anything of the reply is written.
    requireAskedUser(identifier, orvoId, response.user);
    // Looked up by the id in the reply, not the one asked for, because that is the record the
    // sign-in would go on to write.
    const std::optional<AppUserEntity> kept = co_await AppUsersRepository::getAppUser(response.user.orvoId);
    requireKeptAccountsIdentifier(identifier, kept);
    AppLog::info(QStringLiteral("Update app session"));
    // This row is also what a later offline sign-in depends on: authorizeUser takes its tokens
    // from the account's last session.
    AppSessionEntity session;
    session.deviceId = m_options.device.deviceId;
    session.deviceOs = m_options.device.deviceOs;
    session.deviceOsVersion = m_options.device.deviceOsVersion;
    session.deviceAppVersion = m_options.device.deviceAppVersion;
    session.bundleId = m_options.device.bundleId;
    session.accessToken = response.accessToken;
    session.refreshToken = response.refreshToken;
    session.userOrvoId = response.user.orvoId;
    (void)co_await AppSessionsRepository::upsertAppSession(session);
    // A non-empty app host in the reply wins; an absent or empty one falls back to the host this
    // sign-in was sent to.
    std::shared_ptr<Networking> signedIn = Networking::fromIdentifier(
        identifier, response.accessToken,
        response.appHost && !response.appHost->isEmpty() ? response.appHost : appHost, response.refreshToken);
    client->closeClients();
    // Has to happen before AuthEventAuthorize is handled, since setAuthorizationInfo reads the
    // base URL from this instance.
    Networking::setInstance(signedIn);
    co_return response;
}

// Starts without a kept app host, unlike authorizeUser, which looks one up in the account's stored
// config.
Task<std::shared_ptr<Networking>> AuthBloc::authorizeNetworking(QString identifier, qint64 orvoId,
                                                                QString password) {
    co_return co_await authorizeNetworkingAt(identifier, orvoId, password, appHostFor(std::nullopt));
}

// Signs in and hands the new client to the caller. In contrast to authorize, it stores no session,
// leaves the shared instance alone and queues no event.
Task<std::shared_ptr<Networking>> AuthBloc::authorizeNetworkingAt(QString identifier, qint64 orvoId,
                                                                  QString password,
                                                                  std::optional<QString> appHost) {
    AppLog::info(QStringLiteral("Authorizing networking for ") + identifier +
                 QStringLiteral(". Use push tokens - false"));
    std::shared_ptr<Networking> client = Networking::fromIdentifier(identifier, std::nullopt, appHost);
    const SignInResponse response = co_await AuthAPI::signIn(false, std::nullopt, QString(), identifier,
                                                             orvoId, password, QString(), client);
    // Closed before the check below, which may throw.
    client->closeClients();
    if (orvoId > 0) {
        // Nothing is kept from this reply; without an id (a typed identifier) it is taken as is.
        requireAskedUser(identifier, orvoId, response.user);
    }
    co_return Networking::fromIdentifier(
        identifier, response.accessToken,
        response.appHost && !response.appHost->isEmpty() ? response.appHost : appHost, response.refreshToken);
}

// Tries the server first and turns to the kept credentials only when it cannot be reached. The
// local path needs, in this order, a kept account, no running lock, the right password, no upgrade
// mark and a kept session. It ends by queuing an event or by throwing.
Task<> AuthBloc::authorizeUser(QString identifier, bool isRemoteAuthentication, QString password,
                               qint64 orvoId) {
    const std::optional<AppUserEntity> kept = co_await AppUsersRepository::getAppUser(orvoId);
    const std::optional<AppConfigEntity> config = co_await AppConfigsRepository::getAppConfig(orvoId);
    const std::optional<QString> appHost = appHostFor(config ? config->appHost : std::nullopt);

    bool offline = false;
    try {
        const SignInResponse response = co_await authorize(identifier, password, orvoId, appHost);
        // An online success also clears the count of failed offline guesses.
        co_await OfflineLoginAttempts::reset(orvoId);
        // The false after the password marks the sign-in as online, so onAuthorize sets up no wait
        // for the connection.
        add(AuthEventAuthorize{response.accessToken, response.refreshToken, response.user, password, false,
                               response.appUpgradePolicy, isRemoteAuthentication});
        co_return;
    } catch (const HttpError& error) {
        // Only a server that cannot be reached falls back to the kept credentials;
        // an answer (a refusal, a time-out) or a refused certificate goes to the screen.
        if (!error.isSocketError()) {
            throw;
        }
        // Only noted here: the local check below awaits database calls, which a catch handler
        // cannot do.
        offline = true;
    } catch (...) {
        AppLog::error(QStringLiteral("Error while authorizing user"), std::current_exception());
        throw;
    }
    if (!offline) {
        co_return;
    }

    AppLog::warn(
        QStringLiteral("Server authorization is not available due to network error, authorize locally..."));
    // Without a kept record there is no password to compare with, so the first sign-in on a device
    // needs the server.
    if (!kept) {
        throw StateError(QStringLiteral("This account has not signed in on this device yet"));
    }
    // Read once, so that the lock test and the recorded failure use the same moment.
    const qint64 now = Clock::nowMs();
    if (const std::optional<qint64> locked = co_await OfflineLoginAttempts::lockedUntil(orvoId, now)) {
        // No comparison while locked: a locked guess tells nothing.
        throw offlineLocked(*locked);
    }
    if (!samePassword(password, kept->password)) {
        const std::optional<SecuritySettingsBean> keptPolicy =
            co_await SecurityRepository::getSecuritySettings(orvoId);
        // An account without kept settings is held to the defaults of SecuritySettingsBean rather
        // than to no limit policy at all.
        const SecuritySettingsBean policy = keptPolicy ? *keptPolicy : SecuritySettingsBean{};
        // Returns a lock time once this failure leads to a lock. That very attempt is then
        // answered with the lock message instead of the one for wrong credentials.
        const std::optional<qint64> locked = co_await OfflineLoginAttempts::recordFailure(
            orvoId, policy.desktopMaxLoginFailures, policy.desktopLockOutTime,
            policy.desktopLockOutIndefinite, now);
        if (locked) {
            AppLog::warn(QStringLiteral("Offline sign-in locked for user %1 after %2 failed attempts")
                             .arg(orvoId)
                             .arg(policy.desktopMaxLoginFailures));
            throw offlineLocked(*locked);
        }
        throw incorrectCredentials();
    }
    // Reached only after a match. The count is cleared even if the upgrade mark or a missing
    // session stops the sign-in below.
    co_await OfflineLoginAttempts::reset(orvoId);
    // No server can state its policy here, so the stored mark decides. It is asked after the
    // password, so a wrong guess learns nothing about it.
    const bool needsUpdate = co_await ensureAppNeedsUpdate();
    if (needsUpdate) {
        AppUpgradePolicy unsupported;
        unsupported.status = AppSupportStatus::unsupported;
        // The caller sees a normal return; the outcome travels only in this event.
        add(AuthEventSignOut{LogoutReason::appNeedsUpdate, std::nullopt, unsupported});
        co_return;
    }
    const std::optional<AppSessionEntity> session =
        co_await AppSessionsRepository::findLastSessionByOrvoId(orvoId);
    // The password alone is not enough: the client and the event below both need tokens from an
    // earlier online sign-in.
    if (!session) {
        throw StateError(QStringLiteral("No kept session for an offline sign-in"));
    }
    // Set before the event is queued, because its handler fails without a shared client.
    Networking::setInstance(
        Networking::fromIdentifier(identifier, session->accessToken, appHost, session->refreshToken));
    AppUpgradePolicy policy;
    // Set to ok because the upgrade mark was already checked; checkIfLoginPossible can still
    // refuse over the device's lock state.
    policy.status = AppSupportStatus::ok;
    // The true marks the sign-in as offline and makes onAuthorize wait for the server to return.
    // The user is rebuilt from the kept record, and the last argument says it was not a remote
    // authentication.
    add(AuthEventAuthorize{session->accessToken, session->refreshToken, fromAppUser(*kept), password, true,
                           policy, false});
}

// Builds the record to keep from the reply and the former record, and asks for the key pair only
// when the one at hand may no longer fit.
Task<AppUserEntity> AuthBloc::prepareAndUpdateAppUser(std::optional<AppUserEntity> kept,
                                                      bool isRemoteAuthentication, QString password,
                                                      OrvoUser user) {
    AppUserEntity record = toEntity(user, isRemoteAuthentication, password);
    // The user is signing in at this moment, so a reported offline becomes online; any other
    // status is left as it is.
    record.presenceStatus =
        user.presenceStatus == PresenceStatus::offline ? PresenceStatus::online : user.presenceStatus;
    record.lastLoginTime = QDateTime::currentMSecsSinceEpoch();
    // Taken over only as a pair, so that a public key never ends up beside a private key from
    // elsewhere.
    if (kept && kept->publicKey && kept->privateKey) {
        record.publicKey = kept->publicKey;
        record.privateKey = kept->privateKey;
    }
    // The reply's value comes first. If it has none the kept one stays, and the comparison below
    // then sees no change.
    record.xHash = user.xhash ? user.xhash : (kept ? kept->xHash : std::nullopt);
    // The shortcut needs all of it: a kept record, the same password, the same xHash and both
    // keys. After a password change the pair is fetched even though the old keys are at hand.
    if (kept && samePassword(kept->password, record.password) && kept->xHash == record.xHash &&
        record.publicKey && record.privateKey) {
        co_return co_await AppUsersRepository::upsertAppUser(record);
    }
    AppLog::info(QStringLiteral("Update user's %1 key pair").arg(record.orvoId));
    bool fetched = false;
    AppUserEntity result;
    try {
        result = co_await AppRepository::fetchKeyPair(record, password);
        fetched = true;
    } catch (...) {
        // Not fatal at this point: the record is still saved below with the keys it has. If it has
        // none, onAuthorize stops at its own key check.
        AppLog::warn(QStringLiteral("Unable to update app user key pair"), std::current_exception());
    }
    if (fetched) {
        co_return result;
    }
    co_return co_await AppUsersRepository::upsertAppUser(record);
}

// Turns a queued sign-in into a running session: gate, user record, keys, database, stores, chat
// engine, then the authorized state. The order matters, as later steps use what earlier ones set
// up. A failure inside the try disposes what was built and queues a sign-out.
Task<> AuthBloc::onAuthorize(AuthEventAuthorize event) {
    const qint64 id = event.user.orvoId;
    // A user removed from this device before signs in anew: its entries may be written again.
    UserStoreManager::unsealUser(id);
    emit(state().copyWith(std::nullopt, std::nullopt, std::optional<LogoutReason>(), true));
    AppLog::info(QStringLiteral("Authorize user %1").arg(id));
    // Runs before anything of the user is written. On false the sign-out is already queued, so
    // this handler just returns and adds no second one.
    const bool possible = co_await checkIfLoginPossible(event.appUpgradePolicy, id);
    if (!possible) {
        AppLog::fatal(QStringLiteral("Login is not possible for user %1, aborting authorization...").arg(id));
        co_return;
    }
    bool failed = false;
    // Set only while the steps below run; it is reset on success and on failure alike.
    m_authorizingId = id;
    try {
        AppLog::info(QStringLiteral("Get/adding app user %1 to the database").arg(id));
        // Must be read before prepareAndUpdateAppUser saves the new record. Both isFirstRun and
        // userKeyPairSync depend on the former state.
        const std::optional<AppUserEntity> kept = co_await AppUsersRepository::getAppUser(id);
        const bool isFirstRun = !kept;
        const AppUserEntity user =
            co_await prepareAndUpdateAppUser(kept, event.isRemoteAuthentication, event.password, event.user);

        AppLog::info(QStringLiteral("Update user presence status ") + toName(user.presenceStatus));
        // Has its own try because the request may well fail, above all in an offline sign-in, and
        // the presence is not worth ending the session for.
        try {
            co_await AuthAPI::setPresenceStatus(user.presenceStatus);
        } catch (...) {
            AppLog::warn(QStringLiteral("Unable to update presence status"), std::current_exception());
        }

        AppLog::info(QStringLiteral("Initialize crypto with"));
        // Both are optionals that are dereferenced next. They can be empty when no pair was kept
        // and the fetch failed; the throw then leads to the sign-out.
        if (!user.publicKey || !user.privateKey) {
            throw StateError(QStringLiteral("The user's key pair is missing"));
        }
        CryptoUtil::initialize(*user.publicKey, *user.privateKey);

        AppLog::info(QStringLiteral("Initialize managers"));
        UserStoreManager::setSignedInUserId(id);

        // At most four accounts stay on the device: the least recent sign-in goes.
        const std::vector<AppUserEntity> all = co_await AppUsersRepository::getAppUsers();
        // Relies on the list running from the latest sign-in to the oldest; the record prepared
        // above carries a fresh lastLoginTime. One account goes per sign-in, so five become four,
        // and six would become five.
        if (all.size() > 4) {
            const qint64 oldest = all.back().orvoId;
            AppLog::info(QStringLiteral("Delete fifth user %1.").arg(oldest));
            co_await AppRepository::completelyDeleteAppUserByOrvoId(oldest);
        }

        // Succeeds as well when the directory already exists.
        QDir().mkpath(UserMediaDirectory::path(id));
        // A run that ended without its sign-out left its handed-over copies.
        co_await clearHandOverCopies(id);
        // The callback is copied into the lambda, so it does not depend on m_options later. With
        // no callback configured the answer is false, so the database is not reset unasked.
        co_await DatabaseService::startOpeningUserDatabase(
            id, [ask = m_options.confirmUserDatabaseReset]() -> Task<std::optional<bool>> {
                if (!ask) {
                    co_return false;
                }
                co_return co_await ask();
            });
        co_await userKeyPairSync(user, kept);

        AppLog::info(QStringLiteral("Initialize blocs"));
        // A one-time mark: it is read and then deleted, so it affects this sign-in only.
        std::optional<QString> deleted = co_await UserStoreManager::getValue(
            UserStoreManagerKey::previouslyDeleted, UserStoreEntry{false, {}, id});
        // Any other stored value counts as no, yet the entry is deleted all the same.
        const bool wasPreviouslyDeleted = deleted && *deleted == QLatin1String("true");
        if (deleted) {
            co_await UserStoreManager::deleteValue(UserStoreManagerKey::previouslyDeleted, false, id);
        }
        AppLog::info(QStringLiteral("Initialize chat manager. isFirstRun: %1, wasPreviouslyDeleted: %2")
                         .arg(isFirstRun ? "true" : "false", wasPreviouslyDeleted ? "true" : "false"));
        {
            // The policy of this sign-in, the server's before the kept copy: the main window
            // minimises or restores by it and asks for a PIN by it once the state reads
            // authorized, so it is in the holder before then.
            int retention = SecuritySettingsBean{}.messageRetention;
            // The retention comes from the first source available: the holder's policy, the kept
            // settings when there is no holder, else the bean's default.
            if (m_securitySettings != nullptr) {
                const SecuritySettingsBean policy = co_await m_securitySettings->getSecuritySettings(id);
                // Tested again because the member may have been cleared while the settings were
                // awaited.
                if (m_securitySettings != nullptr) {
                    m_securitySettings->updateSettingsState(policy);
                }
                retention = policy.messageRetention;
            } else if (const std::optional<SecuritySettingsBean> kept =
                           co_await SecurityRepository::getSecuritySettings(id)) {
                retention = kept->messageRetention;
            }
            // The engine's start is off the sign-in's critical path: the authorized state does
            // not wait for it.
            runDetached(initializeChatManager(user, retention, SipCatchUpType::viaSip,
                                              isFirstRun && !wasPreviouslyDeleted),
                        QStringLiteral("Unable to start the chat engine"));
        }
        // Still inside the try and before the authorized state, so a sign-in whose record cannot
        // be stored ends in a sign-out.
        co_await setAuthorizationInfo(event);
        AppLog::info(QStringLiteral("Authorized user: ") + event.user.email);

        std::vector<AppUserEntity> users = state().signedInUsers;
        // An account already listed is not added twice; its entry stays as it was, while
        // sessionUser below gets the new record.
        if (std::none_of(users.begin(), users.end(),
                         [&](const AppUserEntity& u) { return u.orvoId == id; })) {
            users.push_back(user);
        }
        // Built afresh instead of copied, so whatever the state at the start of the sign-in
        // carried is gone unless set here.
        AuthState authorized;
        authorized.status = AuthStateStatus::authorized;
        authorized.signedInUsers = std::move(users);
        authorized.sessionUser = user;
        // Emitted before the sign-in event, so its listeners already find the state authorized.
        emit(authorized);
        AuthorizationEventsBlocMixin::emitSignIn(id, isFirstRun);
        if (event.isOffline) {
            // Awaits only the setting up of the wait. The user works with the offline session
            // until the server answers.
            co_await authorizeOnConnectionRestored(event);
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Error while authorizing user %1. Sending sign out event").arg(id),
                      std::current_exception());
        // The clean-up has to await dispose, so the handler only leaves this note for the code
        // after it.
        failed = true;
    }
    m_authorizingId.reset();
    if (failed) {
        // Nothing of a half-built session stays alive while the state reads unauthorized.
        co_await dispose();
        add(AuthEventSignOut{LogoutReason::authorizationError, std::nullopt, std::nullopt});
    }
}

} // namespace orvo
