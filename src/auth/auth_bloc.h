#pragma once

#include "api/networking/networking.h"
#include "api/responses/sign_in_response.h"
#include "auth/auth_state.h"
#include "auth/chat_engine_supervisor.h"
#include "domain/device/auth_token.h"
#include "domain/device/device_info.h"
#include "engine/chat_engine_dependencies.h"
#include "engine/chat_manager.h"
#include "foundation/async/task.h"
#include "foundation/lifecycle/app_lifecycle_mixin.h"
#include "foundation/state/bloc.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QSslCertificate>
#include <chrono>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class ChangeNotificationListener;
class CNEventAppUserChanged;
class CNEventAppUserPresenceUpdated;
class CNEventAppUserUpdated;
class CNEventDeviceUnsupported;
class CNEventLoginCredentials;

class LocalSecurityBloc;
class SecuritySettingsCubit;

// What the composition root gives AuthBloc besides the process-wide stores.
struct AuthBlocOptions {
    // The device identity written into every session row.
    DeviceInfo device;
    // The app host ("host[:port]") used when the user's kept configuration names
    // none; absent: the server chosen by the identifier's domain.
    std::optional<QString> defaultAppHost;
    // What the signed-in user's chat engine is built with (contacts, keys, media,
    // SIP environment); asked at every start. Absent: no engine is started.
    std::function<ChatEngineDependencies(const AppUserEntity& user)> engineDependencies;
    // Shows a desktop notification (the send failure of a message); absent: logged only.
    std::function<void(const QString& title, const QString& body, const QString& payload)> showNotification;
    // The cloud-storage archiving switch of the user's app configuration.
    std::function<bool()> pellaryMessageArchiving;
    // Shows the update dialog of a policy other than ok: at a sign-in under an optional
    // upgrade, which goes on when it completes, and at a sign-out for a refused version,
    // which does not wait for it. Absent: nothing is shown.
    std::function<Task<>(AppUpgradePolicy policy)> showAppUpgradePolicyDialog;
    // Asks whether an unreadable user database is put aside for a new one (yes);
    // absent: the sign-in fails and the file stays as it is.
    std::function<Task<std::optional<bool>>()> confirmUserDatabaseReset;
    // Asks the user about a server certificate no authority vouches for (the
    // certificate dialog); it records an acceptance itself. Absent: refused, logged.
    std::function<void(const QSslCertificate& certificate, const QString& host, int port)> onBadCertificate;
    // Waiting time before a failed chat-engine start is tried again.
    std::chrono::milliseconds chatManagerRetryInterval{5000};
    // After an offline sign-in: how often the server is probed to sign in online again.
    std::chrono::milliseconds reauthorizeInterval{10000};
};

// The desktop notification for a message that could not be sent.
struct SendFailureNotification {
    QString title;
    QString body;
    // {"call_id": uuid, "xheaders": {"X-conversation-uuid": conversation}}
    QString payload;
    bool operator==(const SendFailureNotification&) const = default;
};

// Builds the notification for `message` refused with SIP status `code`;
// `attachmentName` is the prepared media file's name when the message has one.
SendFailureNotification buildSendFailureNotification(const ChatMessageEntity& message, int code,
                                                     const std::optional<QString>& attachmentName);

// The one authentication state holder: signs users in (online, or offline against
// the credentials kept from the last online sign-in) and out, tears the session
// down, wipes and removes accounts, and announces sign-in and sign-out on the
// authorization bus. Interface thread only.
class AuthBloc : public Bloc<AuthEvent, AuthState>, public AppLifecycleMixin {
public:
    explicit AuthBloc(AuthBlocOptions options = {});
    ~AuthBloc() override;

    // The session user's id; absent without a session user.
    std::optional<qint64> sessionUserOrvoId() const;
    // The local security holder that a password reset marks; built after this holder,
    // so its owner attaches it and detaches it before it goes.
    void setLocalSecurityBloc(LocalSecurityBloc* bloc) { m_localSecurityBloc = bloc; }
    // The policy holder a sign-in asks for the policy to apply and fills with it; attached
    // and detached by its owner as the local security holder is.
    void setSecuritySettingsCubit(SecuritySettingsCubit* cubit) { m_securitySettings = cubit; }
    // Biometrics are offered only while fewer than two accounts are kept.
    bool isBiometricLoginSafeToUse() const { return state().signedInUsers.size() < 2; }

    // The first half of a sign-in: asks the server for tokens, or, when the server
    // cannot be reached (a socket error), checks `password` against the kept
    // record and reuses the user's last session. Completes once AuthEventAuthorize
    // (or a sign-out) has been added. Throws the request failure of an online
    // sign-in; a wrong offline password throws an HttpError whose answer carries
    // {"error": {"message": "Incorrect user credentials"}}.
    Task<> authorizeUser(QString identifier, bool isRemoteAuthentication, QString password, qint64 orvoId);

    // A signed-in client that is not made process-wide and stores no session.
    Task<std::shared_ptr<Networking>> authorizeNetworking(QString identifier, qint64 orvoId,
                                                          QString password);
    // The same before any AuthBloc exists (the start-up failure's report), at `appHost`
    // or the identifier's own host.
    static Task<std::shared_ptr<Networking>> authorizeNetworkingAt(QString identifier, qint64 orvoId,
                                                                   QString password,
                                                                   std::optional<QString> appHost);

    // Sends the presence, then records it through AuthEventChangePresence. A
    // failed request reaches the caller before anything changes.
    Task<> setPresenceStatus(PresenceStatus status, std::optional<QString> message = std::nullopt,
                             std::optional<qint64> forwardingOrvoId = std::nullopt);

    // (Re)starts the chat engine of `user` through the supervisor: destroys a present
    // engine, fetches the SIP address into the last session, starts ChatManager.
    // Concurrent requests share one start; a failure other than a concurrent start
    // is retried after `chatManagerRetryInterval`. Never throws; `onFinished` runs
    // exactly once when this call ends.
    Task<> initializeChatManager(AppUserEntity user, int retentionDays,
                                 SipCatchUpType catchUpType = SipCatchUpType::viaSip, bool isFirstRun = false,
                                 std::function<void()> onFinished = {});
    // A failed start is waiting to be tried again.
    bool isChatManagerStartPending() const { return m_engine->isStartPending(); }
    bool isChatManagerRetryScheduled() const { return m_engine->isRetryScheduled(); }
    const ChatEngineSupervisor& chatEngineSupervisor() const { return *m_engine; }
    // After an offline sign-in: the probe timer runs, or a connectivity change is awaited.
    bool isReauthorizeScheduled() const {
        return (m_authorizeTimer && m_authorizeTimer->isActive()) || m_connectionSubscription.isActive();
    }
    // The policy's message retention of the session user (60 without a kept policy).
    Task<int> sessionRetentionDays() const;
    // The retention period of the policy now published for `orvoId`: the session
    // user's running engine follows it, and a start under way takes it in place of the
    // period it was asked with (the sign-in starts the engine before the fresh policy
    // is known).
    void followMessageRetention(qint64 orvoId, int days);

    // The HTTP client's hooks (installed by the constructor).
    UnscopedTask<std::optional<bool>> handleAccessTokenInvalid();
    UnscopedTask<> handleAccessTokenRefresh(AuthToken token);
    // Restarts the chat engine with a full load of the conversations.
    Task<> syncConversations();

    // Whether the server at `baseUrl` answers below 500 (a refusal counts); the probe the
    // composition root installs with ConnectivityService::setServerProbe.
    static Task<bool> probeServer(QString baseUrl);

    // Tears the session down, then closes the holder.
    UnscopedTask<> close() override;

    // Message shown for a wrong offline password.
    static inline const QString kIncorrectCredentials = QStringLiteral("Incorrect user credentials");
    // Message of an offline sign-in refused while the user is locked out after too
    // many wrong offline passwords; the answer's error also holds "locked_until"
    // (milliseconds since the epoch).
    static inline const QString kOfflineLoginLocked =
        QStringLiteral("Too many failed sign-in attempts. Try again later");

    // Message of a sign-in whose reply names a user other than the one asked for;
    // nothing of that reply is kept.
    static inline const QString kSignInForAnotherUser =
        QStringLiteral("The server answered for another account. Nothing was saved; try again later");

protected:
    // Change notifications about the user and this device.
    void onLoginCredentials(const CNEventLoginCredentials& event);
    void onSyncConversations();
    void onLogout();
    void onDeviceUnsupported(const CNEventDeviceUnsupported& event);
    void onDeviceWipe();
    void onDeviceLock();
    void onAppUserPresenceUpdated(const CNEventAppUserPresenceUpdated& event);
    void onAppUserChanged(const CNEventAppUserChanged& event);
    void onAppUserUpdated(const CNEventAppUserUpdated& event);

private:
    Task<> onAppStarted();
    Task<> handleCredentialsChange(qint64 changedUserId, CredentialsChangeReason reason);
    Task<> storeDeviceLockedAndSignOut(qint64 orvoId);
    Task<> onAuthorize(AuthEventAuthorize event);
    Task<> onSignOut(AuthEventSignOut event);
    // Deletes every file of the logs folder (the wipe).
    static void deleteLogFiles();
    Task<> onWipedMobileData(AuthEventWipedMobileData event);
    Task<> onRemoveSignedUser(AuthEventRemoveSignedUser event);
    Task<> onUnauthorizedUser();
    Task<> onResetUserPassword(AuthEventResetUserPassword event);
    Task<> onChangePresence(AuthEventChangePresence event);
    void onRestartApp();
    Task<> onRestartChatManager();

    // Chat engine callbacks and lifecycle hooks.
    void handleSipError(const SipError& error);
    Task<> messageSendingFailedHandler(ChatMessageEntity message, int code);
    void onResumed() override;
    void onDesktopWokeUp() override;
    void onPaused() override;
    void onDesktopSleep() override;
    void restartChatManagerInitOnAppResumed();
    void cancelTimersOnAppPause();
    // One engine start for the supervisor; throws what made it fail.
    Task<> startChatEngine(ChatEngineStartRequest request);
    bool pendingFreshLoad() const;

    // The online sign-in request: stores a session row and makes the client process-wide.
    Task<SignInResponse> authorize(QString identifier, QString password, qint64 orvoId,
                                   std::optional<QString> appHost);
    // Whether the device may be used: its lock state at the server (the kept one
    // when the server cannot say) and the version policy. Answering no, it has
    // torn down what the sign-in installed and added the sign-out.
    Task<bool> checkIfLoginPossible(AppUpgradePolicy policy, qint64 id);
    // Throws AppUnsupportedException when the server refuses this build.
    Task<bool> isDeviceUnlocked(qint64 id);
    // Offline only: an upgrade demanded earlier still holds for this build.
    Task<bool> ensureAppNeedsUpdate();
    Task<AppUserEntity> prepareAndUpdateAppUser(std::optional<AppUserEntity> kept,
                                                bool isRemoteAuthentication, QString password, OrvoUser user);
    // Destroys the chat engine, closes the user database and deletes the copies handed
    // to other applications (the first half of the teardown; a remote wipe runs it
    // before deleting the user's files).
    Task<> stopSessionStores();
    // UserMediaDirectory::clearHandOverCopies; a failure is logged only.
    static Task<> clearHandOverCopies(std::int64_t orvoId);
    // The whole teardown; safe to run twice.
    Task<> dispose();
    std::optional<QString> appHostFor(const std::optional<QString>& configured) const;
    // Puts the user's key pair into the user database and moves earlier pairs
    // between the server and the device when the password or the key changed.
    Task<> userKeyPairSync(AppUserEntity user, std::optional<AppUserEntity> kept);
    // The per-user "authorizationInfo" record of the sign-in.
    Task<> setAuthorizationInfo(const AuthEventAuthorize& event);
    // After an offline sign-in: signs in online again once the server answers.
    Task<> authorizeOnConnectionRestored(AuthEventAuthorize event);
    void cancelReauthorize();

    AuthBlocOptions m_options;
    LocalSecurityBloc* m_localSecurityBloc = nullptr;
    SecuritySettingsCubit* m_securitySettings = nullptr;
    // Every engine start, its retry and its pause.
    std::unique_ptr<ChatEngineSupervisor> m_engine;
    // The offline re-authorisation: its probe timer or its connectivity subscription.
    std::unique_ptr<QTimer> m_authorizeTimer;
    Subscription m_connectionSubscription;
    bool m_reauthorizeProbing = false;
    // The last period given to `followMessageRetention`: the user's id and the days.
    std::optional<std::pair<qint64, int>> m_followedRetention;
    // An engine start runs: it applies the followed period itself once its engine runs.
    bool m_engineStarting = false;
    // The user a sign-in is authorizing: its engine start runs before the state names the
    // session user, and a start that fails in that time is still retried.
    std::optional<qint64> m_authorizingId;
    // Set when the server refused to renew the token while a sign-out was under way.
    bool m_renewalRefusedDuringSignOut = false;
    // Gone first when the bloc goes. What outlives every scope the bloc could await
    // (the process-wide Networking hooks, the engine's callbacks, the re-authorisation
    // probe) holds a QPointer to it and checks it before touching the bloc.
    QObject m_lifetime;
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
