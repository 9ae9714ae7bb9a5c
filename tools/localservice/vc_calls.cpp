/*
 * Answers an agent's requests to start video and voice calls, invite someone to a video room and
 * list translation services, and lets tests seed and read back its state. serve picks the
 * operation from method and endpoint. The two initiate operations check the conversation through
 * one hook, get a token from the other and record the call; both hooks must be set, as they are
 * called directly. invite accepts just the rooms held in m_videoCalls, so a video call has to be
 * started first.
 */
#include "vc_calls.h"

#include <QDateTime>
#include <QUrlQuery>
#include <QUuid>

namespace orvo::localservice {
namespace {

constexpr std::size_t kMaxRecorded = 200;

QString vcCallsQ(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
        return {};
    }
    return QString::fromStdString(object[key].get<std::string>());
}

// 42 and "42" both give 42; a missing key, another type or a string that is no unsigned 32-bit
// number gives 0.
quint32 vcCallsIdOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) {
        return 0;
    }
    const Json& value = object[key];
    if (value.is_number_integer()) {
        return quint32(value.get<qint64>());
    }
    return value.is_string() ? QString::fromStdString(value.get<std::string>()).toUInt() : 0;
}

// "data" is passed on whatever its type; the two readers above check for an object themselves, so
// a wrong type reads as missing fields.
Json dataOf(const RestCall& call) {
    return call.body.is_object() ? call.body.value("data", Json::object()) : Json::object();
}

// Dropping the oldest entry keeps a list at 200 at most. For m_videoCalls this also decides which
// rooms invite still knows.
void record(std::vector<Json>& list, Json entry) {
    list.push_back(std::move(entry));
    if (list.size() > kMaxRecorded) {
        list.erase(list.begin());
    }
}

} // namespace

VcCalls::VcCalls(IssueToken issueToken, KnowsConversation knowsConversation)
    : m_issueToken(std::move(issueToken))
    , m_knowsConversation(std::move(knowsConversation)) {}

std::optional<RestReply> VcCalls::serve(const RestCall& call, const QString& endpoint, quint32 agentUserId) {
    const bool post = call.method == QLatin1String("POST");
    if (post && endpoint == QLatin1String("twilio/initiate_video_call")) {
        return initiateVideoCall(call, agentUserId);
    }
    if (post && endpoint == QLatin1String("twilio/invite_to_video_call")) {
        return invite(call);
    }
    if (post && endpoint == QLatin1String("twilio/initiate_outgoing_voice_call")) {
        return initiateVoiceCall(call, agentUserId);
    }
    if (call.method == QLatin1String("GET") &&
        endpoint == QLatin1String("chat_widgets/translation_services")) {
        const QString widget = QUrlQuery(call.request.url()).queryItemValue(QStringLiteral("chat_widget_id"));
        const std::string key = widget.toStdString();
        // On a non-const Json, operator[] would insert a null for an unknown widget, so contains
        // is asked first.
        return RestReply{200,
                         m_translationServices.contains(key) ? m_translationServices[key] : Json::object()};
    }
    return std::nullopt;
}

RestReply VcCalls::initiateVideoCall(const RestCall& call, quint32 agentUserId) {
    const Json data = dataOf(call);
    const quint32 conversationId = vcCallsIdOf(data, "conversationId");
    if (!m_knowsConversation(conversationId)) {
        return errorReply(422, QStringLiteral("Conversation not found"));
    }
    // The counter keeps several calls of one conversation apart: on a new object, two calls for
    // conversation 42 give vc-42-1 and vc-42-2.
    const QString room = QStringLiteral("vc-%1-%2").arg(conversationId).arg(m_nextRoom++);
    const QString token = m_issueToken(room, QString::number(agentUserId), false);
    record(m_videoCalls, Json{{"conversation_id", conversationId},
                              {"room", room.toStdString()},
                              {"requested_at", vcCallsQ(data, "requestedAt").toStdString()}});
    // Built from the Host header, so the link leads back to the address the client used.
    const QString link = QStringLiteral("https://%1/vc/join/%2").arg(call.header("Host"), room);
    return RestReply{200, Json{{"data",
                                {{"roomId", room.toStdString()},
                                 {"invitationLink", link.toStdString()},
                                 {"token", token.toStdString()}}}}};
}

RestReply VcCalls::invite(const RestCall& call) {
    const Json data = dataOf(call);
    const QString room = vcCallsQ(data, "roomId");
    const bool knownRoom = std::any_of(m_videoCalls.begin(), m_videoCalls.end(), [&](const Json& entry) {
        return entry.value("room", "") == room.toStdString();
    });
    if (!knownRoom) {
        return errorReply(422, QStringLiteral("Unknown room"));
    }
    // Comparing the two emptiness tests refuses both "neither" and "both"; with exactly one filled
    // they differ and the request passes. A mobile number sent as a JSON number reads as empty.
    if (vcCallsQ(data, "email").isEmpty() == vcCallsQ(data, "mobileNumber").isEmpty()) {
        return errorReply(422, QStringLiteral("An invitation needs either an e-mail or a mobile number"));
    }
    record(m_invitations, data);
    return RestReply{200, Json{{"data", {{"sent", true}}}}};
}

RestReply VcCalls::initiateVoiceCall(const RestCall& call, quint32 agentUserId) {
    const quint32 conversationId = vcCallsIdOf(dataOf(call), "conversationId");
    if (!m_knowsConversation(conversationId)) {
        return errorReply(422, QStringLiteral("Conversation not found"));
    }
    // The relay room is named with a "voice-" prefix, while the record and the reply carry the
    // bare session id.
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString token =
        m_issueToken(QStringLiteral("voice-") + session, QString::number(agentUserId), true);
    record(m_voiceCalls, Json{{"conversation_id", conversationId}, {"session_id", session.toStdString()}});
    const QString callback =
        QStringLiteral("https://%1/api/apps/vc/twilio/voice_callback").arg(call.header("Host"));
    return RestReply{200, Json{{"data",
                                {{"token", token.toStdString()},
                                 {"callback", callback.toStdString()},
                                 {"sessionId", session.toStdString()}}}}};
}

// A path outside the prefix returns nullopt, leaving it to the caller; an unknown name below it is
// answered 404 here.
std::optional<RestReply> VcCalls::control(const QString& method, const QString& path, const QByteArray& raw) {
    if (!path.startsWith(QLatin1String("/__test/vc_calls/"))) {
        return std::nullopt;
    }
    // 17 is the length of "/__test/vc_calls/", so "/__test/vc_calls/seed" leaves "seed".
    const QString name = path.mid(17);
    if (method == QLatin1String("GET") && name == QLatin1String("state")) {
        return RestReply{200, Json{{"video_calls", Json(m_videoCalls)},
                                   {"invitations", Json(m_invitations)},
                                   {"voice_calls", Json(m_voiceCalls)}}};
    }
    if (method == QLatin1String("POST") && name == QLatin1String("seed")) {
        const Json body = Json::parse(raw.constBegin(), raw.constEnd(), nullptr, false);
        if (!body.is_object() || !body.value("translation_services", Json::object()).is_object()) {
            return errorReply(400, QStringLiteral("translation_services must be an object"));
        }
        // Replaces the whole map; a body without the key passes the check as an empty object and
        // so clears it.
        m_translationServices = body.value("translation_services", Json::object());
        return RestReply{200, Json::object()};
    }
    return errorReply(404, QStringLiteral("Not found"));
}

// m_nextRoom keeps running, so a room name from before the reset is not handed out again, and an
// invitation to it is refused as unknown.
void VcCalls::reset() {
    m_videoCalls.clear();
    m_invitations.clear();
    m_voiceCalls.clear();
    m_translationServices = Json::object();
}

} // namespace orvo::localservice
