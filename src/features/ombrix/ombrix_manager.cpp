/*
 * Keeps one socket to the chat service for the whole process and forwards static calls to it.
 * initialize has to run first: it fills the slot behind current(), and require() turns an earlier
 * call into a StateError. Connecting and waiting for push replies run as detached coroutines, so
 * callers do not wait for the network. Delivery and read marks share sendConversationEvent, which
 * pushes them on a channel the socket already holds.
 */
#include "features/ombrix/ombrix_manager.h"

#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QDateTime>

#include <optional>

namespace orvo {
namespace {

// Null until initialize; the reference lets initialize and resetForTesting replace what it holds.
std::unique_ptr<OmbrixManager>& current() {
    static std::unique_ptr<OmbrixManager> instance;
    return instance;
}

std::optional<vc::PhoenixSocket::Options>& testOptions() {
    static std::optional<vc::PhoenixSocket::Options> options;
    return options;
}

Task<> awaitConnect(vc::OmbrixSocket* socket) {
    try {
        co_await socket->connect();
    } catch (const std::exception& error) {
        // The socket keeps trying by its own schedule.
        AppLog::error(QStringLiteral("Error connecting to ombrix socket."), error);
    }
}

// The arguments are taken by value because the coroutine runs on after sendConversationEvent has
// returned and its locals are gone.
Task<> awaitPush(Completion<Json> reply, QString event, QString payload) {
    try {
        co_await reply;
    } catch (const vc::PhoenixReplyError& error) {
        // An error reply or a time-out only ends the push; a push that never reached the
        // service is worth a warning.
        if (error.kind() == vc::PhoenixReplyError::Kind::connection) {
            AppLog::warn(QStringLiteral("Got error when sending ") + event + QStringLiteral(": ") +
                         error.toString() + QStringLiteral("\nEvent data: ") + payload);
            co_return;
        }
    }
    AppLog::info(QStringLiteral("Ombrix conversation event sent successfully.\n ") + event +
                 QStringLiteral(": ") + payload);
}

} // namespace

void OmbrixManager::initialize(quint32 chatUserId, const QString& wsUrl, const QString& wsToken) {
    // One socket per session: an earlier one would keep its connection and its joins.
    if (auto& previous = current()) {
        previous->m_socket->dispose();
    }
    // The socket appends "/websocket" to the base URL itself.
    auto socket = testOptions()
                      ? std::make_unique<vc::OmbrixSocket>(chatUserId, wsUrl, wsToken, *testOptions())
                      : std::make_unique<vc::OmbrixSocket>(chatUserId, wsUrl, wsToken);
    // The new instance goes into the slot before connect, and the earlier manager is destroyed
    // here with its socket.
    current().reset(new OmbrixManager(std::move(socket)));
    current()->connect();
}

bool OmbrixManager::isInitialized() {
    // Still true after dispose(), which disposes the socket but leaves the instance in its slot.
    return current() != nullptr;
}

OmbrixManager& OmbrixManager::require() {
    if (!current()) {
        throw StateError(kNotInitialized);
    }
    return *current();
}

void OmbrixManager::connect() {
    // initialize returns without waiting for the connection; connectionState() tells when it is
    // up.
    runDetached(awaitConnect(m_socket.get()), QStringLiteral("Error connecting to ombrix socket."));
}

void OmbrixManager::dispose() {
    require().m_socket->dispose();
}

Broadcast<vc::StreamItem<vc::ChatNotification>>& OmbrixManager::chatNotifications() {
    return require().m_socket->notifications();
}

Broadcast<bool>& OmbrixManager::connectionState() {
    return require().m_socket->connectionState();
}

std::shared_ptr<vc::ConversationEvents> OmbrixManager::connectToConversation(quint32 conversationId) {
    return require().m_socket->joinToConversation(conversationId);
}

void OmbrixManager::markMessageDelivered(quint32 conversationId, quint32 messageId) {
    require().sendConversationEvent(vc::ConversationChannelEvent::markDelivered, conversationId, messageId);
}

void OmbrixManager::markMessageRead(quint32 conversationId, quint32 messageId) {
    require().sendConversationEvent(vc::ConversationChannelEvent::markRead, conversationId, messageId);
}

void OmbrixManager::sendConversationEvent(vc::ConversationChannelEvent event, quint32 conversationId,
                                          quint32 messageId) {
    // The time is local, to the millisecond and without an offset: a quarter past two in the
    // afternoon ends in T14:15:00.000.
    const Json payload{
        {"message_id", messageId},
        {"time",
         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString()}};
    const QString eventText = vc::toString(event);
    const QString payloadText = QString::fromStdString(payload.dump());
    // Throws while no connection is held.
    auto channel = m_socket->findChannel(vc::OmbrixSocket::conversationChannelName(conversationId));
    // With no channel for the conversation the mark is logged and dropped; nothing here queues it
    // for later.
    if (!channel) {
        AppLog::error(QStringLiteral("Could not send conversation event ") + eventText +
                      QStringLiteral(" to conversation ") + QString::number(conversationId) +
                      QStringLiteral(". Channel not found."));
        return;
    }
    AppLog::info(QStringLiteral("Sending ") + eventText + QStringLiteral(" to conversation ") +
                 QString::number(conversationId) + QStringLiteral(" with data: ") + payloadText +
                 QLatin1Char('.'));
    // The push itself happens here, while the arguments are evaluated; only the wait for its reply
    // is detached. An exception from push or connection() therefore reaches the caller.
    runDetached(
        awaitPush(m_socket->connection()->push(channel, vc::toValue(event), payload), eventText, payloadText),
        QStringLiteral("Sending a conversation event failed"));
}

void OmbrixManager::setSocketOptionsForTesting(vc::PhoenixSocket::Options options) {
    // The options count from the next initialize on and stay until resetForTesting; a socket
    // already made is not changed.
    testOptions() = std::move(options);
}

void OmbrixManager::resetForTesting() {
    current().reset();
    testOptions().reset();
}

vc::OmbrixSocket* OmbrixManager::socketForTesting() {
    // Gives null where require() would throw.
    return current() ? current()->m_socket.get() : nullptr;
}

} // namespace orvo
