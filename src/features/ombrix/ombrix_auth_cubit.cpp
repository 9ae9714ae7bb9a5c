/*
 * Opens and ends the agent's session with the conversation service. initialize builds the client
 * and must come before authorize, which runs signIn; a successful reply starts OmbrixManager and
 * puts the session into the state. initialize, signOut and close share disposeSession, which
 * raises m_generation so that a sign-in still waiting for its reply can tell it is out of date. A
 * held sign-out is a Completion that signOut completes.
 */
#include "features/ombrix/ombrix_auth_cubit.h"

#include "api/networking/networking.h"
#include "domain/device/device_info_service.h"
#include "features/ombrix/ombrix_manager.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <algorithm>

namespace orvo {

OmbrixAuthCubit::OmbrixAuthCubit(std::optional<QString> appHost)
    : SensitiveCubit<OmbrixAuthState>(OmbrixAuthState{})
    , m_appHost(std::move(appHost)) {}

OmbrixAuthCubit::~OmbrixAuthCubit() {
    if (m_client) {
        m_client->dispose();
    }
}

void OmbrixAuthCubit::initialize(const QString& identifier) {
    disposeSession();
    // The same server as the messaging client's: a configured host wins over the identifier.
    const QString origin = m_appHost && !m_appHost->isEmpty() ? QStringLiteral("https://") + *m_appHost
                                                              : Networking::resolveHostUrl(identifier);
    vc::VcDeviceInfo device;
    if (DeviceInfoService::isInitialised()) {
        device = vc::VcDeviceInfo::fromDevice(DeviceInfoService::deviceInfo());
    } else {
        AppLog::warn(QStringLiteral(
            "The device information is not loaded; the service client sends empty device headers"));
    }
    m_client = vc::AgentChats::build(device, origin, std::make_shared<vc::OmbrixLogger>());
}

void OmbrixAuthCubit::disposeSession() {
    // Raised even when there is no client. A sign-in started at generation 4 finds 5 after its
    // wait and leaves the state alone.
    ++m_generation;
    if (m_client) {
        m_client->dispose();
        m_client.reset();
    }
    if (OmbrixManager::isInitialized()) {
        OmbrixManager::dispose();
    }
}

Task<> OmbrixAuthCubit::authorize(QString identifier, QString secret) {
    if (sessionUserId()) {
        AppLog::info(QStringLiteral("Ombrix is already authorized."));
        co_return;
    }
    // m_running is not cleared after a sign-in, so a completed one has to be let through here for
    // a later attempt to start.
    if (m_running && !m_running->isCompleted()) {
        // One sign-in, one socket: a second caller waits for the first one's outcome.
        const Completion<> running = *m_running;
        // The waiting caller does not try again itself, even if the first sign-in failed; its own
        // identifier and secret go unused.
        co_await running;
        co_return;
    }
    if (!m_client) {
        AppLog::warn(QStringLiteral("AgentChats is not initialized. Call initialize() method first"));
        co_return;
    }
    // Stored before the first wait so that a second call finds it. This relies on copies of a
    // Completion sharing one outcome, as `done` is completed and m_running is awaited.
    Completion<> done;
    m_running = done;
    // The generation is passed by value and so stays as it was at the start, while m_generation
    // may move on.
    co_await signIn(std::move(identifier), std::move(secret), m_generation);
    done.complete();
}

Task<> OmbrixAuthCubit::signIn(QString identifier, QString secret, int generation) {
    emit(state().copyWith(StateStatus::request));
    try {
        auto request = vc::BaseAuthApi::signInRequest(identifier, secret);
        // The request is already built, so this copy of the secret need not last through the
        // network wait.
        secret.clear();
        const auto reply = co_await m_client->virtualConversationsApi().signIn(std::move(request));
        if (generation != m_generation) {
            // Signed out or re-initialized meanwhile: this session belongs to nobody.
            co_return;
        }
        const auto& session = reply.data().auth_session();
        const QString wsUrl = QString::fromStdString(reply.data().peer_props().ws_url());
        const QString wsToken = QString::fromStdString(session.ws_token());
        // An impersonated chat user of 0 counts as unset: impersonated 42 with user 7 gives 42,
        // impersonated 0 gives 7. Keep this choice equal to the one in sessionChatUserId, which
        // isForAgent compares with the recipients.
        const quint32 chatUserId =
            session.has_impersonated_as() && session.impersonated_as().chat_user_id() != 0
                ? session.impersonated_as().chat_user_id()
                : session.user().chat_user_id();
        // Started before success is emitted, so listeners of that state find the manager running.
        // If this throws, the handler below emits failure and no session is stored.
        OmbrixManager::initialize(chatUserId, wsUrl, wsToken);
        emit(OmbrixAuthState{StateStatus::success, session});
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while authorizing agent chats"), error);
        // An error from an outdated sign-in is logged but must not overwrite the state of whatever
        // replaced it.
        if (generation == m_generation) {
            emit(state().copyWith(StateStatus::failure));
        }
    }
}

// The client is checked before the session, so the error names the earliest missing step. The
// reference lasts only until disposeSession resets the client; do not keep it across a sign-out or
// a new initialize.
vc::AgentChats& OmbrixAuthCubit::agentChats() {
    if (!m_client) {
        throw StateError(kNotInitialized);
    }
    if (!state().session) {
        throw StateError(kNotAuthorized);
    }
    return *m_client;
}

std::optional<QString> OmbrixAuthCubit::sessionUserId() const {
    if (!state().session) {
        return std::nullopt;
    }
    return QString::fromStdString(state().session->user().id());
}

std::optional<quint32> OmbrixAuthCubit::sessionChatUserId() const {
    if (!state().session) {
        return std::nullopt;
    }
    const auto& session = *state().session;
    return session.has_impersonated_as() && session.impersonated_as().chat_user_id() != 0
               ? session.impersonated_as().chat_user_id()
               : session.user().chat_user_id();
}

void OmbrixAuthCubit::onSignOut() {
    signOut();
}

void OmbrixAuthCubit::signOut() {
    AppLog::info(QStringLiteral("Setting initial state on sign-out."));
    AppLog::info(QStringLiteral("Dispose AgentChats"));
    disposeSession();
    // The state is reset before the held sign-out completes, so whoever waits in heldSignOut goes
    // on without seeing the old session.
    emit(initialState());
    if (m_signOutHeld) {
        // Taken out of the member before completing, so code resumed by it finds no hold and may
        // set a new one.
        Completion<> held = *m_signOutHeld;
        m_signOutHeld.reset();
        held.complete();
    }
}

void OmbrixAuthCubit::holdSignOut() {
    // A second hold keeps the first Completion; replacing it would leave those already waiting on
    // it without an end.
    if (!m_signOutHeld) {
        m_signOutHeld = Completion<>();
    }
}

Task<> OmbrixAuthCubit::heldSignOut() const {
    if (m_signOutHeld) {
        // A local copy, because signOut resets the member before it completes the hold.
        const Completion<> held = *m_signOutHeld;
        co_await held;
    }
}

UnscopedTask<> OmbrixAuthCubit::close() {
    // Comes before the base class closes, so a sign-in still under way finds a newer generation
    // and emits nothing afterwards.
    disposeSession();
    co_await SensitiveCubit<OmbrixAuthState>::close();
}

// Anything other than a new message passes, as does a new message without recipients. Otherwise
// the agent's chat user must be listed: with recipients 3 and 9, agent 9 gets true and agent 5
// false. Without a session the answer is false.
bool OmbrixAuthCubit::isForAgent(const vc::ChatNotification& notification) const {
    if (!notification.has_new_message() || notification.recipient_ids().empty()) {
        return true;
    }
    const std::optional<quint32> agent = sessionChatUserId();
    if (!agent) {
        return false;
    }
    const auto& recipients = notification.recipient_ids();
    if (std::find(recipients.begin(), recipients.end(), *agent) != recipients.end()) {
        return true;
    }
    AppLog::info(
        QStringLiteral("A new message for a conversation the agent is not in was ignored: message %1 "
                       "of conversation %2")
            .arg(notification.new_message().data().id())
            .arg(notification.new_message().data().conversation_id()));
    return false;
}

} // namespace orvo
