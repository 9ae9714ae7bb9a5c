#pragma once

#include "domain/json/json.h"
#include "vcclient/proto/ampq.pb.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

namespace orvo::vc {

// The events of a conversation channel, in dispatch order.
enum class ConversationChannelEvent { markDelivered, markRead, isTyping };

QString toValue(ConversationChannelEvent event);
// ArgumentError "Unknown ConversationChannelEvents value: <name>" for any other name.
ConversationChannelEvent conversationChannelEventFromValue(const QString& value);
QString toString(ConversationChannelEvent event);

struct ConversationEvent {
    ConversationChannelEvent event;
    Json data = Json::object();
};

struct MarkDeliveredEvent {
    int userId = 0;
    int messageId = 0;
    QDateTime deliveredTime;
    // JsonReadError for a missing key or a value of another kind.
    static MarkDeliveredEvent fromMap(const Json& map);
    QString toString() const;
};

struct MarkReadEvent {
    int userId = 0;
    int messageId = 0;
    QDateTime deliveredTime;
    QDateTime readTime;
    static MarkReadEvent fromMap(const Json& map);
    QString toString() const;
};

struct IsTypingEvent {
    int userId = 0;
    qint64 conversationId = 0;
    bool isTyping = false;
    // Reads the payload's "data" map.
    static IsTypingEvent fromMap(const Json& payload);
    QString toString() const;
};

// A value of a stream that also carries errors.
template <typename T> struct StreamItem {
    std::optional<T> value;
    std::exception_ptr error;
    QString errorText;
};

using ChatNotification = ::orvo_protobuf::ampq::ChatNotification;

// Dispatches a user-channel notification to one hook: the first member set of
// assignee update, new conversation, new message, notify chime, reassignment, status update.
class ChatNotificationHandler {
public:
    virtual ~ChatNotificationHandler() = default;
    void handleChatNotification(const ChatNotification& notification);

protected:
    virtual void onAssigneeUpdate(const ::orvo_protobuf::ampq::chat::AssigneeUpdate&) {}
    virtual void onNewConversation(const ::orvo_protobuf::ampq::chat::NewConversation&) {}
    virtual void onNewMessage(const ::orvo_protobuf::ampq::chat::NewMessage&) {}
    virtual void onNotifyChime(const ::orvo_protobuf::ampq::chat::NotifyChime&) {}
    virtual void onReassignConversation(const ::orvo_protobuf::ampq::chat::ReassignConversation&) {}
    virtual void onStatusUpdate(const ::orvo_protobuf::ampq::chat::StatusUpdate&) {}
};

// Dispatches a conversation-channel event by its kind; the records are read from
// the payload, and a payload that does not fit throws out of the call.
class ConversationNotificationHandler {
public:
    virtual ~ConversationNotificationHandler() = default;
    void handleConversationNotification(const ConversationEvent& event);

protected:
    virtual void onMarkDelivered(const MarkDeliveredEvent&) {}
    virtual void onMarkRead(const MarkReadEvent&) {}
    virtual void onTyping(const IsTypingEvent&) {}
};

} // namespace orvo::vc
