/*
 * Relays call signalling between WebSocket clients in rooms and keeps the call sessions that REST
 * requests start and end. issueToken ties a token to a room and an identity; a client opens /rtc
 * with it, accept turns the grant into a peer, and onText serves that peer's messages once it has
 * joined. Sessions and sockets meet in the join message, which marks the matching session member
 * as joined. Invitations and hang-ups go out through notify, and control lets tests read or steer
 * the same state.
 */
#include "rtc_module.h"

#include "local_service.h"
#include "websocket_routes.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace orvo::localservice {
namespace {

// A value that is not text becomes an empty string. For a signal without a "to" this means no
// receiver, since every sid starts with "PA".
QString fromJson(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QString rtcModuleRandomToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    // fillRange counts 32-bit words: 24 bytes are 6 words, and the token becomes 48 hex digits.
    // The byte count must stay a multiple of 4, or the remainder would be left uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

QString nowText() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace

RtcModule::RtcModule(LocalService& service)
    : m_service(service)
    , m_server(&service) {
    // The callback holds this, so the destructor has to remove the route under the same m_server
    // before the module is gone.
    registerWebSocketRoute(m_server, QStringLiteral("/rtc"), [this](QWebSocket* socket) { accept(socket); });
}

RtcModule::~RtcModule() {
    unregisterWebSocketRoutes(m_server);
    for (auto& [socket, peer] : m_peers) {
        // Disconnecting comes first because abort can emit disconnected, which would call drop and
        // erase from m_peers in the middle of this loop.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

// Stores what the token stands for; accept looks the grant up without removing it, so one token
// can open more than one connection. The voice flag travels into the peer, where it unlocks dial,
// hangup and mute.
QString RtcModule::issueToken(const QString& room, const QString& identity, bool voice) {
    const QString token = rtcModuleRandomToken();
    m_grants[token] = Grant{room, identity, voice};
    return token;
}

bool RtcModule::takesUpgrade(const QHttpServerRequest& request) {
    // This path has to equal the route registered in the constructor, or the upgrade would be
    // claimed without a handler behind it.
    return request.url().path() == QLatin1String("/rtc");
}

void RtcModule::accept(QWebSocket* socket) {
    socket->setParent(this);
    // A message may arrive in several frames, so the limit is set for the whole message as well as
    // for a single frame.
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxTextBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxTextBytes));
    const QString token =
        QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const auto grant = m_grants.find(token);
    // A refused socket is not entered in m_peers and has no handlers of this module yet, so it is
    // closed and released here; the count appears as "refused" in the state control.
    if (m_refuseJoins || grant == m_grants.end()) {
        ++m_refused;
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
        socket->deleteLater();
        return;
    }
    Peer peer;
    peer.socket = socket;
    // Room, identity and voice are copied from the grant and not read from the client's messages,
    // so a client acts only as the token allows. The peer is known from here on but not yet part
    // of the room; that takes a "join".
    peer.room = grant->second.room;
    peer.identity = grant->second.identity;
    peer.voice = grant->second.voice;
    peer.sid = QStringLiteral("PA%1").arg(m_nextSid++);
    // The entry is made before the signals are connected, because onText and drop both ignore a
    // socket that is not in m_peers.
    m_peers[socket] = peer;
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString& text) { onText(socket, text); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
}

void RtcModule::send(QWebSocket* socket, const Json& message) {
    socket->sendTextMessage(QString::fromStdString(message.dump()));
}

void RtcModule::toRoom(const QString& room, const QWebSocket* except, const Json& message) {
    for (auto& [socket, peer] : m_peers) {
        // Peers that are connected but have not sent "join" hear nothing of the room, even though
        // their grant already names it.
        if (socket != except && peer.joined && peer.room == room) {
            send(socket, message);
        }
    }
}

Json RtcModule::describe(const Peer& peer) const {
    return Json{
        {"sid", peer.sid.toStdString()}, {"identity", peer.identity.toStdString()}, {"tracks", peer.tracks}};
}

// Removes a peer once, whichever way it goes: the disconnected signal and the "leave" message both
// lead here, and the second call finds no entry and returns.
void RtcModule::drop(QWebSocket* socket) {
    const auto it = m_peers.find(socket);
    if (it == m_peers.end()) {
        return;
    }
    // A copy, since the announcement below still needs the peer's data after its entry is erased.
    const Peer peer = it->second;
    m_peers.erase(it);
    if (peer.joined) {
        toRoom(peer.room, socket, Json{{"type", "participantDisconnected"}, {"participant", describe(peer)}});
    }
    for (VoiceCall& call : m_voiceCalls) {
        if (call.socket == socket) {
            // Call records outlive their socket so that tests can still read them. The pointer
            // must be cleared before the socket is deleted, because voiceEvent sends through it.
            call.socket = nullptr;
            if (call.record["status"] != "ended") {
                call.record["status"] = "ended";
            }
        }
    }
    socket->disconnect(this);
    // Deletion is deferred because drop can be running inside a signal of this very socket.
    socket->deleteLater();
}

void RtcModule::onText(QWebSocket* socket, const QString& text) {
    const auto it = m_peers.find(socket);
    if (it == m_peers.end()) {
        return;
    }
    Peer& peer = it->second;
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // falls into the protocol error below.
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
        socket->close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("malformed message"));
        return;
    }
    const std::string type = message["type"];
    if (type == "join") {
        if (peer.joined) {
            return;
        }
        // The newcomer is not marked as joined yet and is not counted, so the room is full when
        // kMaxParticipants others are already in it.
        const auto inRoom = std::count_if(m_peers.begin(), m_peers.end(), [&](const auto& entry) {
            return entry.second.joined && entry.second.room == peer.room;
        });
        if (std::size_t(inRoom) >= kMaxParticipants) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("room full"));
            return;
        }
        peer.tracks =
            message.contains("tracks") && message["tracks"].is_object() ? message["tracks"] : Json::object();
        Json others = Json::array();
        for (const auto& [other, member] : m_peers) {
            if (other != socket && member.joined && member.room == peer.room) {
                others.push_back(describe(member));
            }
        }
        peer.joined = true;
        for (Session& session : m_sessions) {
            if (session.room != peer.room) {
                continue;
            }
            // A session member is matched by user id written as decimal text: member 42 fits
            // identity "42". Only "created" moves on to "joined", so someone who already left,
            // declined or timed out keeps that status even when the token is used again.
            // ringTimedOut relies on this status to see that a call was answered.
            for (Member& member : session.members) {
                if (QString::number(member.orvoId) == peer.identity &&
                    member.status == QLatin1String("created")) {
                    member.status = QStringLiteral("joined");
                }
            }
        }
        // The newcomer learns of the peers already present from "participants", and they learn of
        // the newcomer from the broadcast that follows. The list was gathered without the
        // newcomer, so nobody is told about themselves as another participant.
        send(socket,
             Json{{"type", "joined"},
                  {"room", {{"sid", ("RM" + peer.room).toStdString()}, {"name", peer.room.toStdString()}}},
                  {"participant", describe(peer)},
                  {"participants", others}});
        toRoom(peer.room, socket, Json{{"type", "participantConnected"}, {"participant", describe(peer)}});
        return;
    }
    // Everything below needs a joined peer, the voice messages included: a voice client has to
    // join its room before it can dial.
    if (!peer.joined) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("join first"));
        return;
    }
    if (type == "signal") {
        // The receiver is looked up by sid within the sender's own room, and "from" is filled in
        // from the sender's peer entry. A signal to an unknown sid or to another room is dropped
        // without an answer, and m_relayed counts only those passed on.
        const QString to = fromJson(message.value("to", Json()));
        for (auto& [other, member] : m_peers) {
            if (member.joined && member.room == peer.room && member.sid == to) {
                ++m_relayed;
                send(other, Json{{"type", "signal"},
                                 {"from", peer.sid.toStdString()},
                                 {"data", message.value("data", Json::object())}});
            }
        }
        return;
    }
    if (type == "track") {
        const std::string kind = message.value("kind", "");
        if ((kind == "audio" || kind == "video") && message.contains("enabled") &&
            message["enabled"].is_boolean()) {
            // The stored state is updated so that describe shows it to clients who join later. A
            // kind that was not announced at join is not added, but the change is still broadcast
            // to the room.
            if (peer.tracks.contains(kind) && peer.tracks[kind].is_object()) {
                peer.tracks[kind]["enabled"] = message["enabled"];
            }
            toRoom(peer.room, socket,
                   Json{{"type", "track"},
                        {"from", peer.sid.toStdString()},
                        {"kind", kind},
                        {"enabled", message["enabled"]}});
        }
        return;
    }
    if (type == "leave") {
        // close only starts the goodbye, so drop is called at once to tell the room without
        // waiting for the socket to finish disconnecting.
        socket->close();
        drop(socket);
        return;
    }
    if (peer.voice && type == "dial") {
        // The client hears "ringing" and "connected" straight away, while the record stays at
        // "ringing" until the voice control answers or ends the call. Missing fields are recorded
        // with empty defaults.
        m_voiceCalls.push_back(VoiceCall{socket, Json{{"from", message.value("from", Json(""))},
                                                      {"to", message.value("to", Json(""))},
                                                      {"params", message.value("params", Json::object())},
                                                      {"identity", peer.identity.toStdString()},
                                                      {"status", "ringing"},
                                                      {"muted", false}}});
        send(socket, Json{{"type", "voice"}, {"event", "ringing"}});
        send(socket, Json{{"type", "voice"}, {"event", "connected"}});
        return;
    }
    if (peer.voice && (type == "hangup" || type == "mute")) {
        // One socket can have dialled several times, so the message applies to each of its calls
        // that has not ended. A mute changes only the record; a hangup is also confirmed to the
        // client with "callEnded".
        for (VoiceCall& call : m_voiceCalls) {
            if (call.socket != socket || call.record["status"] == "ended") {
                continue;
            }
            if (type == "mute") {
                call.record["muted"] = message.value("muted", false);
            } else {
                call.record["status"] = "ended";
                send(socket, Json{{"type", "voice"}, {"event", "callEnded"}});
            }
        }
        return;
    }
}

// Acts on every call that is still live, whichever socket dialled it. "answer" leads to
// "answered", while "declined" and "callEnded" both end the record; the event name itself goes to
// the client unchanged, so the two endings stay distinct there.
void RtcModule::voiceEvent(const char* event) {
    for (VoiceCall& call : m_voiceCalls) {
        if (!call.socket || call.record["status"] == "ended") {
            continue;
        }
        const std::string name = event;
        if (name == "answer") {
            call.record["status"] = "answered";
        } else {
            call.record["status"] = "ended";
        }
        send(call.socket, Json{{"type", "voice"}, {"event", name}});
    }
}

// Wraps the data as a one-element notification list and feeds it to the service's own control
// endpoint. For user 7 the body is {"user_id": 7, "notifications": [{"subject": "video-chat",
// "data": ...}]}.
void RtcModule::notify(qint64 orvoId, const Json& data) {
    const Json request{{"user_id", orvoId},
                       {"notifications", Json::array({{{"subject", "video-chat"}, {"data", data}}})}};
    m_service.applyControl(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                           QByteArray::fromStdString(request.dump()));
}

// The pointer leads into m_sessions and must not be kept, since a later "initiate" may discard the
// oldest sessions.
RtcModule::Session* RtcModule::sessionById(const QString& id) {
    for (Session& session : m_sessions) {
        if (session.id == id) {
            return &session;
        }
    }
    return nullptr;
}

// Ends a call that nobody took. With caller 5 and callees 7 (declined), 8 and 9 (still "created"),
// 8 and 9 become "noanswer" and are sent a "leave" from 5; then 5 becomes "left" and is sent a
// "decline" from 8 with the reason "timeout". A joined callee, or a caller who already left, makes
// the timer do nothing.
void RtcModule::ringTimedOut(const QString& sessionId) {
    Session* session = sessionById(sessionId);
    if (!session) {
        return;
    }
    const auto answered = std::any_of(session->members.begin(), session->members.end(), [](const Member& m) {
        return !m.initiator && m.status == QLatin1String("joined");
    });
    const auto caller = std::find_if(session->members.begin(), session->members.end(),
                                     [](const Member& m) { return m.initiator; });
    if (answered || caller == session->members.end() ||
        (caller->status != QLatin1String("created") && caller->status != QLatin1String("joined"))) {
        return;
    }
    std::optional<qint64> unanswered;
    for (Member& member : session->members) {
        if (!member.initiator && member.status == QLatin1String("created")) {
            member.status = QStringLiteral("noanswer");
            // value_or keeps the first id found, because the caller's notification can name only
            // one user. If it stays empty, every callee had already declined or left, and the
            // caller is not touched.
            unanswered = unanswered.value_or(member.orvoId);
            notify(member.orvoId, Json{{"event", "leave"},
                                       {"orvo_id", std::to_string(caller->orvoId)},
                                       {"session_id", sessionId.toStdString()}});
        }
    }
    if (unanswered) {
        caller->status = QStringLiteral("left");
        notify(caller->orvoId, Json{{"event", "decline"},
                                    {"orvo_id", std::to_string(*unanswered)},
                                    {"session_id", sessionId.toStdString()},
                                    {"reason", "timeout"}});
    }
}

RestReply RtcModule::history(qint64 orvoId) const {
    Json data = Json::array();
    // Sessions are appended as they start, so walking backwards lists the newest first.
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it) {
        const Session& session = *it;
        const bool involved = std::any_of(session.members.begin(), session.members.end(),
                                          [&](const Member& member) { return member.orvoId == orvoId; });
        if (!involved) {
            continue;
        }
        Json participants = Json::array();
        for (const Member& member : session.members) {
            QString fullName;
            // A member id without a user in the service stays in the list with an empty full_name.
            if (LocalService::User* user = m_service.userById(member.orvoId)) {
                fullName = (user->firstName + QLatin1Char(' ') + user->lastName).trimmed();
            }
            participants.push_back(Json{{"id", std::to_string(member.orvoId)},
                                        {"type", "rtc_participant"},
                                        {"attributes",
                                         {{"orvo_id", member.orvoId},
                                          {"initiator", member.initiator},
                                          {"created_at", member.createdAt.toStdString()},
                                          {"status", member.status.toStdString()},
                                          {"full_name", fullName.toStdString()}}}});
        }
        // The status is worked out on each request: one member still ringing or joined keeps the
        // session "created", otherwise it is "closed".
        const bool open =
            std::any_of(session.members.begin(), session.members.end(), [](const Member& member) {
                return member.status == QLatin1String("created") || member.status == QLatin1String("joined");
            });
        data.push_back(Json{{"id", session.id.toStdString()},
                            {"type", "rtc_session"},
                            {"attributes",
                             {{"type", "video"},
                              {"status", open ? "created" : "closed"},
                              {"session_id", session.id.toStdString()},
                              {"reason", session.reason.toStdString()},
                              {"initiated_at", session.initiatedAt.toStdString()},
                              {"participants", participants}}}});
    }
    // A single page is enough, as "initiate" keeps at most 200 sessions and the page claims room
    // for 1000.
    return RestReply{200, Json{{"page", 1}, {"per_page", 1000}, {"total_pages", 1}, {"data", data}}};
}

std::optional<RestReply> RtcModule::handle(const RestCall& call) {
    if (!call.path.startsWith(QLatin1String("/rtc_session/")) || !call.orvoId) {
        return std::nullopt;
    }
    const qint64 self = *call.orvoId;
    // "/rtc_session/" has 13 characters, so "/rtc_session/index" leaves "index".
    const QString endpoint = call.path.mid(13);
    if (call.method == QLatin1String("GET") && endpoint == QLatin1String("index")) {
        return history(self);
    }
    if (call.method != QLatin1String("POST")) {
        return std::nullopt;
    }
    if (endpoint == QLatin1String("initiate")) {
        const Json callees = call.body.is_object() ? call.body.value("callees", Json()) : Json();
        if (!callees.is_array() || callees.empty() || callees.size() > kMaxParticipants) {
            return errorReply(422, QStringLiteral("callees must be a list of 1 to 16 user ids"));
        }
        Session session;
        session.id = QStringLiteral("session-%1").arg(m_nextSession);
        session.room = QStringLiteral("room-%1").arg(m_nextSession);
        ++m_nextSession;
        session.reason = textField(call.body, "reason");
        session.initiatedAt = nowText();
        // The initiator goes in first; the reply below takes the caller's own token from
        // members.front().
        session.members.push_back(Member{self, true, QStringLiteral("created"),
                                         issueToken(session.room, QString::number(self)),
                                         session.initiatedAt});
        for (const Json& callee : callees) {
            if (!callee.is_number_integer()) {
                return errorReply(422, QStringLiteral("callees must be a list of 1 to 16 user ids"));
            }
            const qint64 id = callee.get<qint64>();
            session.members.push_back(Member{id, false, QStringLiteral("created"),
                                             issueToken(session.room, QString::number(id)),
                                             session.initiatedAt});
        }
        // Invitations wait until every callee has been checked, so a list with one bad entry rings
        // nobody. A caller who is also listed as a callee gets no invitation from themselves.
        for (const Member& member : session.members) {
            if (!member.initiator && member.orvoId != self) {
                notify(member.orvoId, Json{{"event", "invite"},
                                           {"orvo_id", std::to_string(self)},
                                           {"session_id", session.id.toStdString()}});
            }
        }
        const Json reply{{"session_id", session.id.toStdString()},
                         {"token_id", session.members.front().token.toStdString()},
                         {"room_name", session.room.toStdString()}};
        // The id is copied into the callback before the session is moved away on the next line.
        // The timeout is read now, so a later "configure" affects only calls started after it. The
        // timer belongs to this object and does not fire once it is destroyed.
        QTimer::singleShot(m_ringTimeoutMs, this, [this, id = session.id] { ringTimedOut(id); });
        m_sessions.push_back(std::move(session));
        // The oldest sessions make room; a ring timer still pending for one of them finds no
        // session and returns.
        while (m_sessions.size() > 200) {
            m_sessions.pop_front();
        }
        return RestReply{200, reply};
    }
    if (endpoint == QLatin1String("leave") || endpoint == QLatin1String("decline")) {
        Session* session = sessionById(textField(call.body, "session_id"));
        if (!session) {
            // An invitation sent from outside the relay (the tests' notification control)
            // names a session it never made: leaving or declining it is already done.
            if (!isStringField(call.body, "session_id")) {
                return errorReply(422, QStringLiteral("session_id is required"));
            }
            return RestReply{200, Json::object()};
        }
        const bool leave = endpoint == QLatin1String("leave");
        Json event{{"event", leave ? "leave" : "decline"},
                   {"orvo_id", std::to_string(self)},
                   {"session_id", session->id.toStdString()}};
        if (!leave) {
            event["reason"] = textField(call.body, "reason").toStdString();
        }
        // The sender's status changes, and only members still ringing or joined are told. If 5
        // leaves while 7 is "joined" and 8 is "declined", only 7 gets the event.
        for (Member& member : session->members) {
            if (member.orvoId == self) {
                member.status = leave ? QStringLiteral("left") : QStringLiteral("declined");
            } else if (member.status == QLatin1String("created") ||
                       member.status == QLatin1String("joined")) {
                notify(member.orvoId, event);
            }
        }
        return RestReply{200, Json::object()};
    }
    if (endpoint == QLatin1String("click_to_call")) {
        if (!isStringField(call.body, "callee") || !isStringField(call.body, "caller")) {
            return errorReply(422, QStringLiteral("callee and caller are required"));
        }
        // The request is only recorded, without placing a call; the "state" control returns the
        // list.
        m_clickToCall.push_back(
            Json{{"callee", call.body["callee"]}, {"caller", call.body["caller"]}, {"orvo_id", self}});
        return RestReply{200, Json::object()};
    }
    return std::nullopt;
}

std::optional<RestReply> RtcModule::control(const QString& method, const QString& path,
                                            const QByteArray& raw) {
    const bool voice = path == QLatin1String("/__test/vc/voice");
    if (!voice && !path.startsWith(QLatin1String("/__test/rtc/"))) {
        return std::nullopt;
    }
    // An empty body counts as an empty object, so controls without parameters need not send JSON.
    // Text that does not parse gives a discarded value and ends in the 400.
    const Json body = raw.trimmed().isEmpty() ? Json::object()
                                              : Json::parse(raw.constBegin(), raw.constEnd(), nullptr, false);
    if (!body.is_object()) {
        return errorReply(400, QStringLiteral("malformed JSON"));
    }
    if (voice) {
        if (method == QLatin1String("GET")) {
            Json calls = Json::array();
            for (const VoiceCall& call : m_voiceCalls) {
                calls.push_back(call.record);
            }
            return RestReply{200, Json{{"calls", calls}}};
        }
        const std::string action = body.value("action", "");
        if (action == "answer") {
            voiceEvent("answer");
        } else if (action == "decline") {
            voiceEvent("declined");
        } else if (action == "hangup") {
            voiceEvent("callEnded");
        } else {
            return errorReply(422, QStringLiteral("action must be answer, decline or hangup"));
        }
        return RestReply{200, Json::object()};
    }
    // "/__test/rtc/" has 12 characters, so "/__test/rtc/state" leaves "state".
    const QString name = path.mid(12);
    if (method == QLatin1String("GET") && name == QLatin1String("sessions")) {
        Json sessions = Json::array();
        for (const Session& session : m_sessions) {
            Json members = Json::array();
            for (const Member& member : session.members) {
                // The tokens are included, so a test can open /rtc as any member of a session.
                members.push_back(Json{{"orvo_id", member.orvoId},
                                       {"initiator", member.initiator},
                                       {"status", member.status.toStdString()},
                                       {"token", member.token.toStdString()}});
            }
            sessions.push_back(Json{{"session_id", session.id.toStdString()},
                                    {"room_name", session.room.toStdString()},
                                    {"members", members}});
        }
        return RestReply{200, Json{{"sessions", sessions}}};
    }
    if (method == QLatin1String("GET") && name == QLatin1String("state")) {
        Json rooms = Json::object();
        for (const auto& [socket, peer] : m_peers) {
            if (peer.joined) {
                // Indexing creates a null entry for a new room and push_back turns it into an
                // array, so only rooms with a joined peer appear.
                rooms[peer.room.toStdString()].push_back(describe(peer));
            }
        }
        return RestReply{200, Json{{"rooms", rooms},
                                   {"relayed", m_relayed},
                                   {"refused", m_refused},
                                   {"click_to_call", m_clickToCall}}};
    }
    if (method == QLatin1String("POST") && name == QLatin1String("token")) {
        if (!isStringField(body, "room") || !isStringField(body, "identity")) {
            return errorReply(422, QStringLiteral("room and identity are required"));
        }
        // This grant belongs to no session: it opens a room by name directly, and only here and
        // through the virtual-conversation module's callback can it carry the voice flag.
        return RestReply{200, Json{{"token", issueToken(textField(body, "room"), textField(body, "identity"),
                                                        body.value("voice", false))
                                                 .toStdString()}}};
    }
    if (method == QLatin1String("POST") && name == QLatin1String("configure")) {
        if (body.contains("refuse_joins") && body["refuse_joins"].is_boolean()) {
            m_refuseJoins = body["refuse_joins"];
        }
        if (body.contains("ring_timeout_ms")) {
            // The type is tested first, so the range comparisons see only whole numbers; 1 and
            // 600000 are both accepted.
            if (!body["ring_timeout_ms"].is_number_integer() || body["ring_timeout_ms"] < 1 ||
                body["ring_timeout_ms"] > 600000) {
                return errorReply(422, QStringLiteral("ring_timeout_ms must be 1 to 600000"));
            }
            m_ringTimeoutMs = body["ring_timeout_ms"];
        }
        return RestReply{200, Json::object()};
    }
    // The prefix is this module's, so an unknown name is answered here and not passed on as
    // nullopt.
    return errorReply(404, QStringLiteral("Not found"));
}

} // namespace orvo::localservice
