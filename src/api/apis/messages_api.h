#pragma once

#include "api/http/cancel_token.h"
#include "api/http/http_response.h"
#include "domain/chat/conversation_statuses_update.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// The SIP server's address (top level of the "/sip_credentials" reply).
struct GetSipInfoResponse {
    QString ipv4;
    bool multiDevice = false; // false when absent
    qint64 port = 0;
    QString transport; // "tcp" or "tls"
    QString url;

    bool operator==(const GetSipInfoResponse&) const = default;

    static GetSipInfoResponse fromMap(const Json& map);
    // "ipv4", "multi_device", "port", "transport", "url", in this order.
    Json toMap() const;
    QString toJson() const;
};

// One page of missed messages; the messages stay encrypted and unparsed.
struct GetSecureMessagesResponse {
    qint64 lastCatchupMsgMarker = 0;
    qint64 total = 0; // 0 when absent
    QList<Json> secureMessages;

    static GetSecureMessagesResponse fromMap(const Json& map);
};

// One page of missed statuses.
struct GetSecureMessageStatusesResponse {
    qint64 lastCatchupStatusMarker = 0;
    qint64 total = 0; // 0 when absent
    QList<Json> msgStatuses;

    static GetSecureMessageStatusesResponse fromMap(const Json& map);
};

// The server-side flags of the user's conversations (GET "/conversations").
struct ConversationStatusesResponse {
    QList<ConversationStatusesUpdate> data;

    static ConversationStatusesResponse fromMap(const Json& map);
};

// A message to a person who is not an active member: all eleven keys always sent,
// null when not set.
struct MessageToNonOrvoUserRequest {
    std::optional<QString> firstName;
    std::optional<QString> middleName;
    std::optional<QString> lastName;
    std::optional<QString> body;
    std::optional<QString> subject;
    std::optional<QString> version;
    std::optional<QString> callId;
    std::optional<QString> conversationUuid;
    std::optional<QString> email;
    std::optional<QString> mobile;
    std::optional<Json> attachment;

    Json toMap() const;
};

// Holds nothing: reading only checks the types of the reply's keys.
struct MessageToNonOrvoUserResponse {
    static MessageToNonOrvoUserResponse fromMap(const Json& map);
};

struct AddQuickMessageRequest {
    QString message;
    QString category;

    Json toMap() const;
};

// The server's copy of an added quick message (read from "data.attributes").
struct AddQuickMessageResponse {
    QString uuid;
    QString message;
    QString category;
    qint64 id = 0;

    bool operator==(const AddQuickMessageResponse&) const = default;

    static AddQuickMessageResponse fromMap(const Json& map);
};

// The REST side of messaging: the SIP server's address, the catch-up feeds, the
// server-side conversation flags, marking all read, quick messages and messages to
// non-members. Every operation uses the process-wide client (NetworkingException
// "Networking instance not initialized." without it, before anything is sent) and
// passes server errors on unchanged.
class MessagesAPI {
public:
    // GET "/sip_credentials".
    static Task<GetSipInfoResponse> getSipInfo();
    // POST "/reverse_secure_messages": 200 per page; the marker only when above 0.
    static Task<GetSecureMessagesResponse> getSecureMessages(CancelToken cancelToken, qint64 marker);
    // POST "/reverse_secure_message_statuses", the same way.
    static Task<GetSecureMessageStatusesResponse> getSecureMessageStatuses(CancelToken cancelToken,
                                                                           qint64 marker);
    // GET "/conversations".
    static Task<ConversationStatusesResponse> getConversationsStatuses();
    // PUT "/conversations": "uuid" and each of "muted", "starred", "archived" that is set.
    static Task<ResponseData> updateConversationStatuses(ConversationStatusesUpdate update);
    // DELETE "/conversations" with the body {"uuid": uuid}.
    static Task<> deleteConversation(QString uuid);
    // PUT "/messages/mark_all_read" with the time in whole milliseconds since the epoch.
    static Task<ResponseData> markAllRead(QDateTime readTimeMarker);
    // GET "/quick_messages/": the elements of the reply's "data" list, each an object
    // that `QuickMessageEntity::fromApiMap` of the stores reads (its "attributes").
    static Task<QList<Json>> getQuickMessages();
    // POST "/quick_messages/".
    static Task<AddQuickMessageResponse> addQuickMessage(AddQuickMessageRequest request);
    // DELETE "/quick_messages/" followed by the uuid, without a body.
    static Task<ResponseData> deleteQuickMessage(QString uuid);
    // POST "/send_message_to_non_orvo_user".
    static Task<MessageToNonOrvoUserResponse> sendMessageToNonOrvoUser(MessageToNonOrvoUserRequest request);
};

} // namespace orvo
