#pragma once

#include "rest_module.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvo::localservice {

// The agent's calls of the virtual-conversation service, behind the service's bearer check:
// - POST twilio/initiate_video_call {"data": {"conversationId", "requestedAt"}}: a room of the
//   relay for that conversation; {"data": {"roomId", "invitationLink", "token"}}, the token joining
//   the room as the agent's user id. The patient joins with a token from /__test/rtc/token.
// - POST twilio/invite_to_video_call {"data": {"identity", "roomId", "message", "mobileNumber" or
//   "email"}}: recorded for a known room; {"data": {"sent": true}}.
// - POST twilio/initiate_outgoing_voice_call {"data": {"conversationId"}}: {"data": {"token",
//   "callback", "sessionId"}}, a voice token of the relay (its scripted callee: /__test/vc/voice).
// - GET chat_widgets/translation_services?chat_widget_id=<id>: the widget's interpreter
//   services as seeded, {"facilityName", "translationServices"}; an empty object without them.
// Controls below /__test/vc_calls:
//   POST seed {"translation_services": {widget id: {...}}}
//   GET  state {"video_calls": [{"conversation_id", "room", "requested_at"}], "invitations": [...],
//               "voice_calls": [{"conversation_id", "session_id"}]}
class VcCalls {
public:
    // Issues a relay token for a room and identity; `voice` tokens may dial.
    using IssueToken = std::function<QString(const QString& room, const QString& identity, bool voice)>;
    // Whether the conversation exists.
    using KnowsConversation = std::function<bool(quint32 conversationId)>;

    VcCalls(IssueToken issueToken, KnowsConversation knowsConversation);

    std::optional<RestReply> serve(const RestCall& call, const QString& endpoint, quint32 agentUserId);
    std::optional<RestReply> control(const QString& method, const QString& path, const QByteArray& body);
    void reset();

private:
    RestReply initiateVideoCall(const RestCall& call, quint32 agentUserId);
    RestReply invite(const RestCall& call);
    RestReply initiateVoiceCall(const RestCall& call, quint32 agentUserId);

    IssueToken m_issueToken;
    KnowsConversation m_knowsConversation;
    std::vector<Json> m_videoCalls;
    std::vector<Json> m_invitations;
    std::vector<Json> m_voiceCalls;
    Json m_translationServices = Json::object();
    int m_nextRoom = 1;
};

} // namespace orvo::localservice
