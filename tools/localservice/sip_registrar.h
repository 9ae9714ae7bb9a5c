#pragma once

#include "sip_message.h"

#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSslSocket;
class QTimer;

namespace orvo::localservice {

// The SIP side of the stand-in on 127.0.0.1, over TCP and over TLS:
// - REGISTER with digest authentication (401 with a fresh single-use nonce;
//   the client's digest uses the first 25 hex digits of the MD5 of the account
//   password as its secret); a 200 is followed by a "reginfo" NOTIFY.
// - MESSAGE relay between registered users: the request goes to every other
//   connection registered for the To user with the server's Via and receive
//   time ("X-inctime"), From rewritten to the connection's user, and without
//   the headers only the server may set (X-redirect, X-sender, X-sendername)
//   or that belong to the sender's hop (Via, Route, Authorization). The first 2xx of any device goes back to
//   the sender with X-inctime (or, when every device refused, the first refusal), and a 2xx also gives the
//   sender an "m-status" NOTIFY. A user with no such connection has the message kept for catch-up, and the
//   sender gets 200. Each relayed or kept message carries an "X-server-context" of its own, which the
//   recipient's statuses for it send back.
// - Status MESSAGEs (X-status, no body) and acknowledgement MESSAGEs (X-status "acked", Call-ID
//   "ac-" + uuid) are answered 200 at once and become the matching NOTIFY ("opened", "deleted",
//   "acked") for the To user (every member of a group) and for the sender's other devices.
// - Messaging groups and forced answers: sip_registrar_recipients.cpp.
// - A CR LF CR LF keep-alive is answered with one CR LF.
// Connections are bound to the user they registered; a MESSAGE needs a
// registered connection and a From user equal to that user. A request with a
// repeated From, To, Call-ID, CSeq or Content-Length, or a From or To that is
// not one address, is answered 400; an oversized or unframeable one closes
// the connection (SipReader's limits).
class SipRegistrar : public QObject {
public:
    using Json = nlohmann::ordered_json;
    using PasswordLookup = std::function<std::optional<QString>(qint64 userId)>;

    // A seeded user as a chat MESSAGE needs it: the name it is sent under, and the
    // public key (with its hash) it is encrypted for.
    struct ChatPeer {
        QString displayName;
        QString publicKey;
        QString keyHash;
    };
    // The user, or nothing when no such user is seeded.
    using ChatPeerLookup = std::function<std::optional<ChatPeer>(qint64 userId)>;

    static constexpr int kRelayTimeoutMs = 25000;
    static constexpr qsizetype kMaxChatText = 10000; // characters of one /__test/sip/chat text

    SipRegistrar(PasswordLookup passwords, QSslConfiguration tls);
    ~SipRegistrar() override;

    // Listens on 127.0.0.1 (port 0: any free one); false when either fails.
    bool listen(quint16 tcpPort, quint16 tlsPort);
    quint16 tcpPort() const;
    quint16 tlsPort() const;
    void setChatPeers(ChatPeerLookup peers) { m_chatPeers = std::move(peers); }
    // The private key of a cloud-store account, or nothing for any other id: what
    // reaches such an account is kept like any offline user's, and can be read
    // back decrypted (GET /__test/sip/cloud_store).
    using CloudStoreLookup = std::function<std::optional<QString>(qint64 userId)>;
    void setCloudStores(CloudStoreLookup stores) { m_cloudStores = std::move(stores); }
    // The members of a group the directory holds (made through the REST side, as the
    // window makes them), or nothing for any other id; groups configured through
    // /__test/sip/configure come first.
    using GroupLookup = std::function<std::optional<QList<qint64>>(qint64 groupId)>;
    void setDirectoryGroups(GroupLookup groups) { m_directoryGroups = std::move(groups); }
    // Told the "X-conversation-uuid" of every chat MESSAGE it relays or keeps.
    void setConversationSeen(std::function<void(const QString& uuid)> seen) {
        m_conversationSeen = std::move(seen);
    }

    // Test controls under /__test/sip/ (see local_service.h); nothing for
    // other paths.
    std::optional<std::pair<int, Json>> control(const QString& method, const QString& path,
                                                const QByteArray& body);

private:
    class Listener;
    struct Connection {
        int id = 0;
        QSslSocket* socket = nullptr;
        QString transport; // "TCP" or "TLS"
        SipReader reader;
        QSet<QString> nonces;         // issued, not yet used
        std::optional<qint64> userId; // set by a successful REGISTER
        QString xHash;
        QString contact;
        qint64 registeredAtMs = 0;
        bool emptyDb = false; // the last REGISTER asked for a fresh load ("X-empty-db: yes")
    };
    struct Relay {
        int senderConnection = 0;
        SipMessage request;
        qint64 incomingMs = 0;
        QSet<int> waitingOn;                            // connection ids still to answer
        std::optional<std::pair<int, QString>> refusal; // the first non-2xx answer
        QTimer* timer = nullptr;
        std::size_t logIndex = 0;
    };

    void accept(QSslSocket* socket, const QString& transport);
    void onReadyRead(int connectionId);
    void onClosed(int connectionId);
    Connection* connection(int id);
    void write(Connection& connection, const SipMessage& message);

    void handleRequest(Connection& connection, const SipMessage& request);
    void handleResponse(Connection& connection, const SipMessage& response);
    void handleRegister(Connection& connection, const SipMessage& request);
    void handleMessage(Connection& connection, const SipMessage& request);
    void handleStatus(Connection& connection, const SipMessage& request, qint64 incomingMs);
    void finishRelay(qint64 relayId, int status, const QString& reason, bool answeredByRecipient);

    SipMessage answerTo(const SipMessage& request, int status, const QString& reason) const;
    void challenge(Connection& connection, const SipMessage& request);
    bool digestMatches(Connection& connection, const SipMessage& request, qint64 userId);
    // To every registered connection of the user (but `exceptConnection`, or only
    // `onlyConnection`); kept for the user's catch-up when none is there.
    void sendNotify(qint64 userId, const QString& callId, const QString& xEvent, int exceptConnection = 0,
                    int onlyConnection = 0);
    QList<int> registeredConnections(qint64 userId, int exceptConnection) const;
    // sip_registrar_notifications.cpp: change notifications from "notifier".
    std::pair<int, Json> sendChangeNotifications(const Json& request);
    // A MESSAGE as the relay would deliver it from any user or the server (tests only).
    std::pair<int, Json> sendTestMessage(const Json& request);
    // sip_registrar_chat.cpp: an encrypted chat MESSAGE between seeded users.
    std::pair<int, Json> sendChat(const Json& request);
    // sip_registrar_cloud_store.cpp: the MESSAGEs taken for cloud-store accounts, decrypted.
    std::pair<int, Json> cloudStoreMessages() const;
    QString serverVia(const Connection& connection, const QString& branch) const;
    Json registrationsJson() const;

    // sip_registrar_recipients.cpp: messaging groups, forced answers and the
    // recipient counts of status NOTIFYs.
    struct Tracked {
        qint64 sender = 0;
        qint64 recipients = 1;
        QSet<qint64> delivered;
        QSet<qint64> opened;
        QSet<qint64> acked;
    };
    std::optional<QList<qint64>> groupMembers(qint64 id) const;
    bool isGroup(qint64 id) const { return groupMembers(id).has_value(); }
    // A MESSAGE to a messaging group: one copy to every other member, answered at once.
    bool relayToGroup(Connection& connection, const SipMessage& request, qint64 incomingMs);
    bool handleGroupAnswer(Connection& connection, const SipMessage& response);
    // A configured answer for MESSAGEs to a user in place of the relay.
    bool forcedAnswer(Connection& connection, const SipMessage& request, qint64 to, qint64 incomingMs);
    void configureRecipients(const Json& settings);
    // The "count=..; rcount=..;" of an "opened" for the message, counting `reader` once.
    QString ackedCounts(const QString& uuid, qint64 acker);
    QString nextServerContext() { return QStringLiteral("sc-%1").arg(m_nextContext++); }
    QString openedCounts(const QString& callId, qint64 reader);
    // A status NOTIFY to its user (every member of a group) and to the sender's other devices.
    void notifyStatus(qint64 to, qint64 from, const QString& callId, const QString& xEvent,
                      int senderConnection);
    SipMessage relayCopy(const SipMessage& request, qint64 incomingMs) const;

    std::map<qint64, QList<qint64>> m_groups;                      // group id to member ids
    std::map<QString, Tracked> m_tracked;                          // Call-ID to its recipients
    std::map<QString, std::pair<QString, qint64>> m_groupBranches; // branch to Call-ID and member
    Json m_forcedAnswers = Json::array();                          // {"to", "status", "times"}

    PasswordLookup m_passwords;
    ChatPeerLookup m_chatPeers;
    CloudStoreLookup m_cloudStores;
    GroupLookup m_directoryGroups;
    std::function<void(const QString&)> m_conversationSeen;
    QSslConfiguration m_tls;
    std::unique_ptr<Listener> m_tcp;
    std::unique_ptr<Listener> m_tlsListener;
    std::map<int, Connection> m_connections;
    std::map<qint64, Relay> m_relays;
    std::map<QString, qint64> m_relayByBranch; // branch of a forwarded request
    int m_nextConnectionId = 1;
    qint64 m_nextRelayId = 1;
    qint64 m_nextContext = 1; // numbers the server contexts of delivered messages
    qint64 m_nextCseq = 1;
    bool m_silent = false;
    // A server whose clock is off: added to the receive time it stamps on messages.
    qint64 m_clockOffsetMs = 0;
    Json m_log = Json::array();      // every MESSAGE the server took, in arrival order
    Json m_notifies = Json::array(); // every NOTIFY the server wrote or kept
    // Keeps what waits for a user (the message or status entry) and hands it to the REST catch-up.
    void storeForCatchUp(qint64 userId, Json entry);
    // A waiting message the user's catch-up has now fetched: its sender learns it was delivered.
    void reportCaughtUp(qint64 userId, const Json& packet);
    // Counts one more member that holds a group message and tells its sender; false when
    // the Call-ID is no group message or the member was already counted.
    bool reportGroupDelivery(const QString& callId, qint64 member);
    std::map<qint64, Json> m_stored; // user id to what waits for that user's catch-up
};

} // namespace orvo::localservice
