#pragma once

#include "rest_module.h"
#include "vc_calls.h"
#include "vc_channels.h"
#include "vc_patients.h"

#include <QMap>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace orvo::localservice {

class LocalService;

// The virtual-conversation service at the same origin, in proto3 JSON:
// - POST /api/apps/vc/sign_in {"provider", "identifier", "secret"} with a seeded user's
//   e-mail and account password: {"data": {"authSession", "peerProps"}}; the session's
//   user has the id "501", "502", ... and the chat user 2001, 2002, ... by seeded order;
//   "peerProps"."wsUrl" is wss://<host>/socket. POST <service>/renew {"accessToken",
//   "refreshToken"} rotates the pair. Every other call needs a valid bearer (else 401).
// - /api/apps/vc: chat_widgets, chat_widgets/<id>, quick_forms, conversations (by
//   "tab" me/all/closed and "subTab" open/waiting/invited, "page" from 1, "perPage"),
//   conversations/<id> (GET; PUT with a status or an assignee, pushing status_update or
//   assignee_update), messages (GET newest first by page; POST, pushing new_message),
//   chat_users (by "typeFilter[]" and "nameFilter"), quick_messages; /api/apps/gs:
//   quick_messages (POST, DELETE).
// - The channel socket (vc_channels.h): "ChatUserChannel:<id>" only for the token's own
//   chat user, "ConversationChannel:<id>" for a known conversation; mark_delivered and
//   mark_read pushes set the message's times and are broadcast on that channel as
//   {"user_id", "message_id", "delivered_time", "read_time"}.
// Controls below /__test/vc:
//   POST seed {"chat_widgets", "conversations", "messages": {id: [...]}, "chat_users",
//             "quick_messages", "quick_forms", "faqs", "bookings": [{"id", "appointment"}]}
//             (each optional, replacing that list)
//   POST message {"conversation_id", "sender_chat_user_id", "text", "created_at"?}: a
//             message of that participant, pushed like one posted
//   POST push {"topic", "event", "payload"}: one raw frame to the topic's members
//   POST flood {"topic", "event", "payloads", "per_second"}: those frames, per_second of them
//             a second, from a timer (faster than one control request per frame allows)
//   POST configure {"heartbeat_replies", "join_delay_ms", "accept_sockets",
//             "drop_sockets", "expire_tokens", "token_lifetime_ms",
//             "fail_status": {"METHOD /api/apps/..." or path: status},
//             "delay_ms": {path or "path?chat_widget_id=N": ms}, "raw_replies": {path: text}}
//   GET  state {"sign_ins", "renewals", "socket": VcChannels::state(), "conversations"}
//   POST reset: the default seed, no tokens, no counts.
class VcModule : public RestModule {
public:
    // `issueToken` grants the relay's rooms to the calls (vc_calls.h).
    VcModule(LocalService& service, VcCalls::IssueToken issueToken);
    ~VcModule() override;

    // Nothing below /api/apps/v2: the service has its own paths and sessions.
    std::optional<RestReply> handle(const RestCall&) override { return std::nullopt; }
    std::optional<RestReply> handleOther(const RestCall& call) override;
    bool takesUpgrade(const QHttpServerRequest& request) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    struct Agent {
        qint64 orvoId;
        QString email;
        QString firstName;
        QString lastName;
        quint32 userId;
        quint32 chatUserId;
        // The messaging side's organisation, which the invitation text names.
        QString organization;
    };
    struct Token {
        quint32 chatUserId;
        qint64 expiresAtMs;
    };

    RestReply serve(const RestCall& call, const QString& service, const QString& endpoint);
    RestReply signIn(const RestCall& call);
    RestReply renew(const RestCall& call);
    RestReply conversations(const RestCall& call);
    RestReply updateConversation(const RestCall& call, quint32 conversationId, const Agent& agent);
    RestReply messages(const RestCall& call);
    RestReply createMessage(const RestCall& call, const Agent& agent);
    RestReply chatUsers(const RestCall& call);
    RestReply quickMessages(const RestCall& call, const QString& service);

    // A new message of that participant in the conversation, kept and pushed.
    Json addMessage(Json& conversation, const Json& sender, const QString& text, Json attachments,
                    const QString& messageType, const QString& createdAt);
    void pushToAgents(const QString& event, const Json& notification);
    Json onPush(quint32 chatUserId, const QString& topic, const QString& event, const Json& payload);

    static std::vector<Agent> agentsOf(const LocalService& service);
    const Agent* agentByChatUser(quint32 chatUserId) const;
    Json agentUser(const Agent& agent) const;
    Json participantOf(quint32 chatUserId) const;
    Json* conversation(quint32 id);
    bool inTab(const Json& conversation, const QString& tab, const QString& subTab, quint32 userId) const;
    void seedDefaults();
    std::optional<RestReply> applyConfigure(const Json& body);

    LocalService& m_service;
    std::vector<Agent> m_agents; // the seeded users, as the service's agents
    std::unique_ptr<VcChannels> m_channels;
    std::unique_ptr<VcPatients> m_patients; // patients, preferences, new conversations
    std::unique_ptr<VcCalls> m_calls;       // video and voice calls, interpreter services
    QMap<QString, Token> m_accessTokens;
    QMap<QString, quint32> m_refreshTokens;
    QMap<QString, quint32> m_socketTokens;
    qint64 m_tokenLifetimeMs = 3600000;
    int m_signIns = 0;
    int m_renewals = 0;
    quint32 m_nextMessageId = 5000;
    int m_nextQuickMessageId = 900;
    std::vector<Json> m_chatWidgets;
    std::vector<Json> m_conversations;
    std::map<quint32, std::vector<Json>> m_messages; // by conversation, oldest first
    std::vector<Json> m_chatUsers;
    std::vector<Json> m_quickMessages;
    std::vector<Json> m_quickForms;
    std::vector<Json> m_faqs;     // answered by uuid
    std::vector<Json> m_bookings; // {"id", "appointment"}, answered by id
    QMap<QString, int> m_failStatus;
    QMap<QString, int> m_delays;
    QMap<QString, QString> m_rawReplies;
};

} // namespace orvo::localservice
