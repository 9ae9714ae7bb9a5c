// The chat engine's start and restarts, its callbacks, the token hooks of the
// HTTP client and the lifecycle hooks that pause and revive a pending start.

#include "auth/auth_bloc.h"

#include "api/apis/auth_api.h"
#include "api/apis/messages_api.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/repositories/security_repository.h"
#include "domain/exceptions/typed_exceptions.h"
#include "domain/settings/security_settings_bean.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "messaging/session/no_sip_info_exception.h"

namespace orvo {

namespace {

// Starts and restarts the chat engine for the session user, and reacts to renewed or refused
// access tokens, SIP errors and failed messages. A restart goes through initializeChatManager,
// which hands a request to m_engine, while startChatEngine does the work of a start: it destroys
// the running ChatManager, finds the SIP settings, fills in the callbacks and initializes a new
// one. The retention policy may change during a start, so m_followedRetention keeps the latest
// value and m_engineStarting tells when it must wait. Coroutines here may outlast the bloc, which
// is why they carry a QPointer to m_lifetime.
SipTransport transportOf(const QString& text) {
    return text.compare(QLatin1String("tls"), Qt::CaseInsensitive) == 0 ? SipTransport::tls
                                                                        : SipTransport::tcp;
}

// Uses the bundled texts while no Translations instance exists, so a notification can be built
// before translations are set up.
QString translate(const QString& key, const QMap<QString, QString>& params = {}) {
    const std::shared_ptr<const Translations> translations =
        Translations::hasInstance() ? Translations::instance()
                                    : std::make_shared<const Translations>(Translations::bundled());
    return params.isEmpty() ? translations->tr(key) : translations->tr(key, params);
}

// Runs `fn` once when the scope ends, whatever way it ends.
struct Finally {
    std::function<void()> fn;
    ~Finally() {
        if (fn) {
            fn();
        }
    }
};

} // namespace

// Builds the title, body and JSON payload shown when a message could not be sent. An event message
// has its text replaced by a translated title. The attachment name is optional because the caller
// may fail to find the file.
SendFailureNotification buildSendFailureNotification(const ChatMessageEntity& message, int code,
                                                     const std::optional<QString>& attachmentName) {
    const bool hasMedia = message.mediaFileId.has_value();
    const QString text = message.type == ChatMessageType::event
                             ? translate(QStringLiteral("message.event_message.title"))
                             : message.text;
    QString bodyKey;
    // The order decides the wording: the two known codes win over the attachment check. A message
    // with media that fails with 413 gets the limit text, while the same message failing with 488
    // gets the attachment text.
    if (code == 502) {
        bodyKey = QStringLiteral("message.issue.socket_exception");
    } else if (code == 413) {
        bodyKey = QStringLiteral("message.conversation.send_message_failed.message_limit");
    } else if (hasMedia) {
        bodyKey = QStringLiteral("message.conversation.send_message_failed.message_attachment");
    } else {
        bodyKey = QStringLiteral("message.conversation.send_message_failed.message");
    }
    QMap<QString, QString> params{{QStringLiteral("value"), text},
                                  {QStringLiteral("code"), QString::number(code)}};
    if (attachmentName) {
        params.insert(QStringLiteral("attachment_name"), *attachmentName);
    }
    const Json payload{{"call_id", message.uuid.toStdString()},
                       {"xheaders", {{"X-conversation-uuid", message.conversationUuid.toStdString()}}}};
    return SendFailureNotification{
        translate(QStringLiteral("message.conversation.send_message_failed.title")),
        translate(bodyKey, params), QString::fromStdString(payload.dump())};
}

// Gives the number of days to pass into an engine start. A failed read is logged and treated like
// a missing policy, so a database error does not stop the restart that asked for the value.
Task<int> AuthBloc::sessionRetentionDays() const {
    // The kept policy of the session user; the built-in policy without one.
    SecuritySettingsBean policy;
    if (state().sessionUser) {
        std::optional<SecuritySettingsBean> kept;
        try {
            kept = co_await SecurityRepository::getSecuritySettings(state().sessionUser->orvoId);
        } catch (...) {
            AppLog::warn(QStringLiteral("Unable to read the kept security policy"), std::current_exception());
        }
        if (kept) {
            policy = *kept;
        }
    }
    co_return policy.messageRetention;
}

// Records a new retention for the session user and passes it to the running engine if that engine
// belongs to the same user. A policy for someone else is ignored entirely.
void AuthBloc::followMessageRetention(qint64 orvoId, int days) {
    if (!state().sessionUser || state().sessionUser->orvoId != orvoId) {
        return;
    }
    // The id is stored beside the days so that a later start for another user does not pick the
    // value up.
    m_followedRetention = std::pair{orvoId, days};
    // A start under way applies it once its engine runs.
    if (!m_engineStarting && ChatManager::hasCurrent() && ChatManager::instance().user().orvoId == orvoId) {
        ChatManager::instance().followMessageRetention(days);
    }
}

// Callers must read this before the restart, because the start destroys the current ChatManager
// and the answer with it. They pass it on as isFirstRun, so a fresh load that has not finished is
// asked for again.
bool AuthBloc::pendingFreshLoad() const {
    return ChatManager::hasCurrent() && ChatManager::instance().isPendingFreshLoad();
}

Task<> AuthBloc::initializeChatManager(AppUserEntity user, int retentionDays, SipCatchUpType catchUpType,
                                       bool isFirstRun, std::function<void()> onFinished) {
    // Created before the early return, so onFinished runs when there are no engine dependencies,
    // after a normal restart and when the restart throws.
    Finally finished{std::move(onFinished)};
    if (!m_options.engineDependencies) {
        co_return;
    }
    co_await m_engine->restart(
        ChatEngineStartRequest{std::move(user), retentionDays, catchUpType, isFirstRun});
}

// Performs one start from a request. It throws when there is no stored session, no SIP info from
// either source or no key hash, and it returns quietly when the bloc goes away on the way. The
// request is taken by value, so the reference to its user stays valid across the waits.
Task<> AuthBloc::startChatEngine(ChatEngineStartRequest request) {
    const AppUserEntity& user = request.user;
    const QPointer<QObject> alive(&m_lifetime);
    m_engineStarting = true;
    // The flag must drop on every exit, including the throws below, or followMessageRetention
    // would stop reaching the engine. The liveness test is needed because the coroutine may end
    // after the bloc is gone.
    Finally started{[this, alive] {
        if (alive) {
            m_engineStarting = false;
        }
    }};
    // The old instance is fully torn down before anything else is asked for, so a start that fails
    // later leaves no engine running.
    if (ChatManager::hasCurrent()) {
        AppLog::info(QStringLiteral("Destroy current instance of ChatManager"));
        co_await ChatManager::destroy();
    }
    std::optional<AppSessionEntity> session = co_await AppSessionsRepository::getLastAppSession();
    if (!session) {
        throw NoLastSessionFoundException();
    }
    AppLog::info(QStringLiteral("Trying to get sip info from API"));
    // Fresh SIP info is preferred, but a failed request falls back to what the stored session
    // already holds. The value is assigned before it is written, so a failed write still leaves
    // the fresh info in use for this start.
    try {
        const GetSipInfoResponse info = co_await MessagesAPI::getSipInfo();
        session->sipInfo = SipInfo{info.port, info.transport, info.url};
        // The sip info alone: a sign-out stored while the request ran stays.
        if (session->id) {
            co_await AppSessionsRepository::setSessionSipInfo(*session->id, *session->sipInfo);
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while getting sip info from API"), std::current_exception());
    }
    if (!alive) {
        co_return;
    }
    if (!session->sipInfo) {
        throw NoSipInfoException();
    }
    const SipInfo& sip = *session->sipInfo;
    AppLog::info(QStringLiteral("SIP settings: port %1, transport %2, url %3")
                     .arg(sip.port)
                     .arg(sip.transport, sip.url));
    // Checked here because the profile below dereferences the hash.
    if (!user.xHash || user.xHash->isEmpty()) {
        throw StateError(QStringLiteral("The user's key hash is missing"));
    }
    ChatManagerSettings settings;
    settings.user = user;
    // The transport text is compared without regard to case: "TLS" gives tls, while "udp" or an
    // empty text gives tcp.
    settings.server = SipServer{sip.url, int(sip.port), transportOf(sip.transport)};
    settings.profile =
        SipProfile{user.orvoId, user.password, *user.xHash, m_options.device.deviceId, QString()};
    settings.catchUpType = request.catchUpType;
    settings.isFirstRun = request.isFirstRun;
    settings.messageRetentionDays = request.retentionDays;
    // The engine keeps these callbacks, so each tests that the bloc still exists before using it.
    // This one is a coroutine that reads its captures from the lambda object, which must therefore
    // outlive the call.
    settings.onMessageSendingFailed = [this, alive](ChatMessageEntity message, int code) -> Task<> {
        if (alive) {
            co_await messageSendingFailedHandler(std::move(message), code);
        }
    };
    settings.onSipError = [this, alive](const SipError& error) {
        if (alive) {
            handleSipError(error);
        }
    };
    // The predicate is asked again at each start, and an unset one counts as false.
    settings.pellaryMessageArchiving =
        m_options.pellaryMessageArchiving && m_options.pellaryMessageArchiving();
    std::optional<SecuritySettingsBean> policy;
    try {
        policy = co_await SecurityRepository::getSecuritySettings(user.orvoId);
    } catch (...) {
        AppLog::warn(QStringLiteral("Unable to read the kept security policy"), std::current_exception());
    }
    if (!alive) {
        co_return;
    }
    // Without a readable policy the order is first name first.
    settings.nameOrder = policy && policy->uploadSenderNameOrderLastFirst
                             ? ContactsNameOrder::lastNameFirstName
                             : ContactsNameOrder::firstNameLastName;
    // Answers only for the user being started. With 30 days in the request and a followed value of
    // 14 for this user, the engine gets 14; if the followed value belongs to another user, it
    // stays at 30.
    const auto followed = [this, id = user.orvoId]() -> std::optional<int> {
        if (m_followedRetention && m_followedRetention->first == id) {
            return m_followedRetention->second;
        }
        return std::nullopt;
    };
    settings.messageRetentionDays = followed().value_or(settings.messageRetentionDays);
    co_await ChatManager::initialize(std::move(settings), m_options.engineDependencies(user));
    // The policy may have been published while the engine started.
    if (alive && ChatManager::hasCurrent() && followed()) {
        ChatManager::instance().followMessageRetention(*followed());
    }
}

void AuthBloc::onResumed() {
    restartChatManagerInitOnAppResumed();
}

void AuthBloc::onDesktopWokeUp() {
    restartChatManagerInitOnAppResumed();
}

void AuthBloc::onPaused() {
    cancelTimersOnAppPause();
}

void AuthBloc::onDesktopSleep() {
    cancelTimersOnAppPause();
}

// Holds back a pending engine start and the authorize timer while the app is paused or the desktop
// sleeps. The timer is tested first because it may not exist.
void AuthBloc::cancelTimersOnAppPause() {
    m_engine->pause();
    if (m_authorizeTimer) {
        m_authorizeTimer->stop();
    }
}

void AuthBloc::restartChatManagerInitOnAppResumed() {
    m_engine->resume();
}

void AuthBloc::handleSipError(const SipError& error) {
    AppLog::error(QStringLiteral("ChatManager SIP Client error ") + error.toString(), error.cause);
    // Only an authentication error ends the session. Other SIP errors are logged and leave the
    // user signed in.
    if (error.type == SipErrorType::auth) {
        add(AuthEventSignOut{LogoutReason::credentialsChange, std::nullopt, std::nullopt});
    }
}

// Looks up the attachment's file name if there is one, then shows the notification through the
// hook in the options. A failed lookup costs only the name, not the notification.
Task<> AuthBloc::messageSendingFailedHandler(ChatMessageEntity message, int code) {
    AppLog::error(QStringLiteral("Sending chat message ") + message.uuid +
                  QStringLiteral(" failed with SIP status code %1").arg(code));
    std::optional<QString> attachmentName;
    if (message.mediaFileId) {
        try {
            const std::optional<MediaFileEntity> file =
                co_await MediaFilesRepository::findById(*message.mediaFileId);
            if (file) {
                attachmentName = file->fileName;
            }
        } catch (...) {
            AppLog::warn(QStringLiteral("Unable to read the failed message's media file"),
                         std::current_exception());
        }
    }
    const SendFailureNotification notification = buildSendFailureNotification(message, code, attachmentName);
    if (m_options.showNotification) {
        m_options.showNotification(notification.title, notification.body, notification.payload);
    }
}

// The HTTP client's hooks may call these after the close: they keep to their own
// liveness check, and a renewal's write still lands.
UnscopedTask<std::optional<bool>> AuthBloc::handleAccessTokenInvalid() {
    if (!state().sessionUser) {
        AppLog::warn(QStringLiteral("Access token invalid, no session user found or no password"));
        add(AuthEventUnauthorizedUser{});
        co_return false;
    }
    if (state().logoutProcessState != LogoutProcessState::initial) {
        AppLog::warn(QStringLiteral("Skip token invalid handling since logout process in progress"));
        // The refusal is remembered only while the sign-out is still running. In any other state
        // past the initial one the call is just turned down.
        if (state().logoutProcessState == LogoutProcessState::inProgress) {
            m_renewalRefusedDuringSignOut = true;
        }
        co_return false;
    }
    AppLog::warn(QStringLiteral("Access token invalid, trying to authorize the user"));
    // A copy, because the session user in the state may change or vanish during the waits below.
    const AppUserEntity user = *state().sessionUser;
    const QPointer<QObject> alive(&m_lifetime);
    bool ok = false;
    try {
        const std::optional<AppConfigEntity> config =
            co_await AppConfigsRepository::getAppConfig(user.orvoId);
        if (!alive) {
            co_return false;
        }
        (void)co_await authorize(user.email, user.password, user.orvoId,
                                 appHostFor(config ? config->appHost : std::nullopt));
        ok = true;
    } catch (...) {
        AppLog::error(QStringLiteral("Error while authorizing user"), std::current_exception());
    }
    if (!ok || !alive) {
        co_return false;
    }
    // Read now, while the old engine still exists, and carried into the task that replaces it.
    const bool freshLoad = pendingFreshLoad();
    // The lambda captures nothing and takes its values as parameters. Parameters are kept in the
    // coroutine's own frame, whereas captures would die with this temporary lambda at the first
    // suspension. The restart is detached, so the answer about the token does not wait for the
    // engine.
    runDetached(
        [](AuthBloc* bloc, QPointer<QObject> alive, AppUserEntity user, bool freshLoad) -> Task<> {
            const int retention = co_await bloc->sessionRetentionDays();
            if (alive) {
                co_await bloc->initializeChatManager(std::move(user), retention, SipCatchUpType::viaSip,
                                                     freshLoad);
            }
        }(this, alive, user, freshLoad),
        QStringLiteral("Unable to restart the chat engine after a new authorisation"));
    co_return true;
}

// Stores a renewed token pair as a session of the signed-in user and then asks for an engine
// restart, so that SIP reconnects.
UnscopedTask<> AuthBloc::handleAccessTokenRefresh(AuthToken token) {
    AppLog::info(QStringLiteral("Access token refreshed"));
    if (!state().sessionUser) {
        co_return;
    }
    // A renewal met by the sign-out's own POST /logout: that session is ending. Checking its
    // owner would send a request on the logged-out token (and renew once more, opening a
    // session nobody ends), and restarting the engine would outlive the teardown.
    if (state().logoutProcessState == LogoutProcessState::inProgress) {
        AppLog::info(QStringLiteral("Skip token refresh handling since logout process in progress"));
        co_return;
    }
    const AppUserEntity user = *state().sessionUser;
    const QPointer<QObject> alive(&m_lifetime);
    AppSessionEntity session;
    session.deviceId = m_options.device.deviceId;
    session.deviceOs = m_options.device.deviceOs;
    session.deviceOsVersion = m_options.device.deviceOsVersion;
    session.deviceAppVersion = m_options.device.deviceAppVersion;
    session.bundleId = m_options.device.bundleId;
    session.accessToken = token.accessToken;
    session.refreshToken = token.refreshToken;
    session.userOrvoId = user.orvoId;
    session.loggedOut = false;
    // The renewed pair must open the signed-in user's own session: the profile it opens
    // names whose it is. Another user's pair ends the session and is never kept.
    if (Networking::instance()) {
        std::optional<OrvoUser> owner;
        try {
            owner = co_await AuthAPI::getProfile();
        } catch (...) {
            AppLog::warn(QStringLiteral("The renewed session's user could not be confirmed"),
                         std::current_exception());
        }
        // Returning from this branch skips both the write and the engine restart below.
        if (owner && owner->orvoId != user.orvoId) {
            AppLog::error(
                QStringLiteral(
                    "The renewed session belongs to user %1, not to the signed-in user %2; the session ends")
                    .arg(owner->orvoId)
                    .arg(user.orvoId));
            if (alive && !isClosed()) {
                Networking::destroy();
                add(AuthEventSignOut{LogoutReason::authorizationError, std::nullopt, std::nullopt});
            }
            co_return;
        }
    }
    AppLog::info(QStringLiteral("Saving new access and refresh tokens to db."));
    (void)co_await AppSessionsRepository::upsertAppSession(session);
    // Tested only after the write, so a bloc closed in the meantime loses the restart but not the
    // stored tokens.
    if (!alive || isClosed()) {
        co_return;
    }
    AppLog::info(QStringLiteral("Re-connect SIP"));
    const int retention = co_await sessionRetentionDays();
    if (!alive) {
        co_return;
    }
    // Asked for, not awaited: the request whose renewal calls this may be an engine
    // start's own, and that start ends only after the renewal does, so awaiting the
    // restart (queued behind that start) would wait forever.
    runDetached(initializeChatManager(user, retention, SipCatchUpType::viaSip, pendingFreshLoad()),
                QStringLiteral("Unable to restart the chat engine after a token refresh"));
}

// Unlike the token hooks, this awaits the restart and lets failures reach its caller, including
// the error for a missing session user.
Task<> AuthBloc::onRestartChatManager() {
    if (!state().sessionUser) {
        throw StateError(QStringLiteral("No session user"));
    }
    const int retention = co_await sessionRetentionDays();
    co_await initializeChatManager(*state().sessionUser, retention, SipCatchUpType::viaSip,
                                   pendingFreshLoad());
}

// Restarts the engine with a full load over the web instead of the SIP catch-up used by the other
// restarts here. A missing session user is logged rather than thrown, since this answers a
// notification.
Task<> AuthBloc::syncConversations() {
    if (!state().sessionUser) {
        AppLog::error(QStringLiteral("Session user is null during CN SyncConversations"));
        co_return;
    }
    AppLog::info(QStringLiteral("Re-initialize ChatManager on sync conversions"));
    const int retention = co_await sessionRetentionDays();
    // initializeChatManager handles its own failures; a start that cannot even
    // be attempted is still logged with this sentence.
    try {
        co_await initializeChatManager(*state().sessionUser, retention, SipCatchUpType::viaWebLoadAllData);
    } catch (...) {
        AppLog::error(QStringLiteral("Error while initialize ChatManager during CN SyncConversations"),
                      std::current_exception());
    }
}

} // namespace orvo
