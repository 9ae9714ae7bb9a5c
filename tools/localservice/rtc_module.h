#pragma once

#include "rest_module.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <optional>
#include <vector>

class QAbstractHttpServer;
class QWebSocket;

namespace orvo::localservice {

class LocalService;

// Video sessions and the room relay that carries them.
//
// REST below /api/apps/v2 (a valid bearer):
//   POST /rtc_session/initiate {"callees": [id], ...}: a session and its room; answers
//        {"session_id", "token_id", "room_name"}, the token for the caller; each callee gets
//        a token of its own (GET /__test/rtc/sessions) and a "video-chat" change notification
//        {"event": "invite", "orvo_id": caller, "session_id"}; when no callee has joined within
//        the ring time (30 s), the callees still ringing read "noanswer", the caller gets
//        {"event": "decline", "orvo_id": callee, "session_id", "reason": "timeout"} and those
//        callees {"event": "leave", "orvo_id": caller, "session_id"}, which ends their ringing
//   POST /rtc_session/leave {"session_id"}, /rtc_session/decline {"session_id", "reason"}: the
//        members still in the session get {"event": "leave"|"decline", "orvo_id": who,
//        "session_id", "reason"?}
//   GET  /rtc_session/index: the bearer's sessions, newest first, as call resources
//   POST /rtc_session/click_to_call {"callee", "caller"}: recorded
//
// The relay, wss://<host>/rtc?token=<token> (one token joins one room as one identity;
// an unknown token is closed at once). JSON texts, at most 256 KiB each:
//   -> {"type": "join", "tracks": {"audio": {"enabled", "name"}, "video": {"enabled", "name"}?,
//                                  "data": {"name"}?}}
//   <- {"type": "joined", "room": {"sid", "name"}, "participant": P, "participants": [P]}
//      where P is {"sid", "identity", "tracks"}; the others get
//   <- {"type": "participantConnected", "participant": P}
//   -> {"type": "signal", "to": sid, "data": {...}}     <- {"type": "signal", "from": sid, "data"}
//   -> {"type": "track", "kind": "audio"|"video", "enabled"}
//                                                        <- {"type": "track", "from": sid, ...}
//   -> {"type": "leave"} (or the socket closes)          <- {"type": "participantDisconnected",
//                                                                "participant": P}
//   Telephone calls, on a voice token: -> {"type": "dial", "from", "to", "params": {}},
//   -> {"type": "hangup"}, -> {"type": "mute", "muted"}; <- {"type": "voice", "event": name}:
//   "ringing" and "connected" on dial, "callEnded" on hang-up; the scripted callee answers
//   through /__test/vc/voice.
//
// Controls:
//   GET  /__test/rtc/sessions    every session with its members' tokens and statuses
//   POST /__test/rtc/token       {"room", "identity"}: {"token"} to join that room
//   GET  /__test/rtc/state       {"rooms": {name: [P]}, "relayed", "refused", "click_to_call"}
//   POST /__test/rtc/configure   {"refuse_joins": bool, "ring_timeout_ms": n}
//   POST /__test/vc/voice        {"action": "answer"|"decline"|"hangup"}: the callee's move in
//                                the current telephone call
//   GET  /__test/vc/voice        {"calls": [{"from", "to", "params", "status", "muted"}]}
class RtcModule : public QObject, public RestModule {
public:
    static constexpr qint64 kMaxTextBytes = 256 * 1024;
    static constexpr std::size_t kMaxParticipants = 16;

    explicit RtcModule(LocalService& service);
    ~RtcModule() override;

    // A token that joins `room` as `identity`; `voice` tokens may also place telephone calls.
    QString issueToken(const QString& room, const QString& identity, bool voice = false);

    std::optional<RestReply> handle(const RestCall& call) override;
    bool takesUpgrade(const QHttpServerRequest& request) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    struct Grant {
        QString room;
        QString identity;
        bool voice = false;
    };
    struct Member {
        qint64 orvoId = 0;
        bool initiator = false;
        QString status; // created, joined, left, declined, noanswer
        QString token;
        QString createdAt;
    };
    struct Session {
        QString id;
        QString room;
        QString reason;
        QString initiatedAt;
        std::vector<Member> members;
    };
    struct Peer {
        QWebSocket* socket = nullptr;
        QString room;
        QString identity;
        QString sid;
        bool voice = false;
        bool joined = false;
        Json tracks = Json::object();
    };
    struct VoiceCall {
        QWebSocket* socket = nullptr;
        Json record;
    };

    void accept(QWebSocket* socket);
    void onText(QWebSocket* socket, const QString& text);
    void drop(QWebSocket* socket);
    void send(QWebSocket* socket, const Json& message);
    void toRoom(const QString& room, const QWebSocket* except, const Json& message);
    Json describe(const Peer& peer) const;
    void voiceEvent(const char* event);
    // A "video-chat" change notification to every device of the user (kept for its catch-up
    // when none is online), as the service tells a session's members of each other's moves.
    void notify(qint64 orvoId, const Json& data);
    Session* sessionById(const QString& id);
    // Nobody answered a session's invitation in time.
    void ringTimedOut(const QString& sessionId);
    RestReply history(qint64 orvoId) const;

    LocalService& m_service;
    QAbstractHttpServer* m_server = nullptr;
    std::map<QString, Grant> m_grants;
    std::map<QWebSocket*, Peer> m_peers;
    std::deque<Session> m_sessions;
    std::vector<VoiceCall> m_voiceCalls;
    Json m_clickToCall = Json::array();
    int m_nextSession = 1;
    int m_nextSid = 1;
    int m_relayed = 0;
    int m_refused = 0;
    bool m_refuseJoins = false;
    int m_ringTimeoutMs = 30000; // as long as the callee's incoming-call notice rings
};

} // namespace orvo::localservice
