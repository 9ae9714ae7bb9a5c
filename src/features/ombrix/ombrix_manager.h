#pragma once

#include "vcclient/ombrix_socket.h"

#include <QString>

#include <memory>

namespace orvo {

// The one owner of the service socket, process-wide: created by `initialize` after the
// service sign-in and reached only through these static members.
class OmbrixManager {
public:
    static inline const QString kNotInitialized =
        QStringLiteral("OmbrixManager is not initialized. Call initialize() first.");

    // Disposes the socket of an earlier instance, then makes a new instance with a socket
    // for this chat user and starts connecting in the background.
    static void initialize(quint32 chatUserId, const QString& wsUrl, const QString& wsToken);
    static bool isInitialized();
    // StateError(kNotInitialized) when no instance exists. The instance stays after dispose.
    static void dispose();
    static Broadcast<vc::StreamItem<vc::ChatNotification>>& chatNotifications();
    // True after each open, false when the connection goes down.
    static Broadcast<bool>& connectionState();
    // The conversation's event stream (one shared join); fails while there is no connection.
    static std::shared_ptr<vc::ConversationEvents> connectToConversation(quint32 conversationId);
    // Push the mark on the open conversation's channel; fail only while there is no connection.
    static void markMessageDelivered(quint32 conversationId, quint32 messageId);
    static void markMessageRead(quint32 conversationId, quint32 messageId);

    // Tests: the socket's timers, and forgetting the instance.
    static void setSocketOptionsForTesting(vc::PhoenixSocket::Options options);
    static void resetForTesting();
    static vc::OmbrixSocket* socketForTesting();

private:
    explicit OmbrixManager(std::unique_ptr<vc::OmbrixSocket> socket)
        : m_socket(std::move(socket)) {}
    static OmbrixManager& require();
    void connect();
    void sendConversationEvent(vc::ConversationChannelEvent event, quint32 conversationId, quint32 messageId);

    std::unique_ptr<vc::OmbrixSocket> m_socket;
};

} // namespace orvo
