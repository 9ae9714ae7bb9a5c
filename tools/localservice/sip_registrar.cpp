/*
 * Runs a SIP server on the loopback address over TCP and TLS. Bytes from an accepted socket go
 * through that connection's reader, and each finished message goes to handleRequest or
 * handleResponse. A REGISTER that passes the digest check ties the connection to a user; only then
 * may it send a MESSAGE, which is relayed to the recipient's connections or stored for catch-up.
 * An open relay lives in m_relays, is found again through the Via branch in m_relayByBranch, and
 * ends in finishRelay. control() lets tests inspect and steer this state through JSON.
 */
#include "sip_registrar.h"

#include "catch_up_module.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <iostream>

namespace orvo::localservice {
namespace {

const QString kHost = QStringLiteral("127.0.0.1");
// Sent in the challenge, compared with the realm that comes back and hashed into the expected
// digest, so all three uses must share this one value.
const QString kRealm = QStringLiteral("orvo.test");

qint64 sipRegistrarNowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Gives 32 lower-case hex digits of the UTF-8 text. The digest check nests these strings and
// compares against them, so the letter case matters.
QString md5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The result has two characters per byte: randomHex(16) gives 32. The buffer may start
// uninitialized because generate() overwrites every byte of it.
QString randomHex(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return QString::fromLatin1(data.toHex());
}

// The whole text must be a number that fits 64 bits: "1001" gives 1001, while "alice", "12a" or a
// missing header give nothing. Zero and negative numbers pass, so callers still have to look the
// user up.
std::optional<qint64> toId(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = text->toLongLong(&ok);
    return ok ? std::optional(id) : std::nullopt;
}

// Carries milliseconds, as in "at=1700000000123;". The X-Event texts further down use whole
// seconds instead, so the two values can't be swapped.
QString inctime(qint64 ms) {
    return QStringLiteral("at=%1;").arg(ms);
}

std::string sipRegistrarS(const QString& text) {
    return text.toStdString();
}

} // namespace

// Hands every accepted socket over as a QSslSocket; TLS sockets start the
// server handshake with the stand-in's certificate.
class SipRegistrar::Listener : public QTcpServer {
public:
    Listener(SipRegistrar& owner, bool tls)
        : m_owner(owner)
        , m_tls(tls) {}

protected:
    // Replaces Qt's own queue of pending connections: the socket goes straight to the registrar,
    // which is also its QObject parent. A descriptor that can't be adopted is dropped before it
    // gets a connection id.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(&m_owner);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // SIP requests and answers are small and each waits for the last: without this,
        // Nagle's algorithm holds a relayed MESSAGE until the peer's delayed ACK.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The certificate settings have to be in place before the handshake starts below.
        if (m_tls) {
            socket->setSslConfiguration(m_owner.m_tls);
        }
        // Registering the socket first connects its signals, so an error or a disconnect during
        // the TLS handshake already reaches the registrar.
        m_owner.accept(socket, m_tls ? QStringLiteral("TLS") : QStringLiteral("TCP"));
        if (m_tls) {
            socket->startServerEncryption();
        }
    }

private:
    SipRegistrar& m_owner;
    bool m_tls;
};

SipRegistrar::SipRegistrar(PasswordLookup passwords, QSslConfiguration tls)
    : m_passwords(std::move(passwords))
    , m_tls(std::move(tls)) {
    m_tcp = std::make_unique<Listener>(*this, false);
    m_tlsListener = std::make_unique<Listener>(*this, true);
    // The callback holds a raw pointer to this object, so it must not outlive it; the destructor
    // takes it out again.
    catchUpStore().setOnFetched(
        [this](qint64 userId, const Json& packet) { reportCaughtUp(userId, packet); });
}

SipRegistrar::~SipRegistrar() {
    // The store is reached through a free function and isn't owned here. Without this reset, a
    // later fetch would call into a destroyed registrar.
    catchUpStore().setOnFetched({});
}

// TLS is tried only once the TCP port is bound, and true means both are listening. With port 0 the
// system picks a free one, which tcpPort() and tlsPort() then tell.
bool SipRegistrar::listen(quint16 tcpPort, quint16 tlsPort) {
    return m_tcp->listen(QHostAddress::LocalHost, tcpPort) &&
           m_tlsListener->listen(QHostAddress::LocalHost, tlsPort);
}

quint16 SipRegistrar::tcpPort() const {
    return m_tcp->serverPort();
}

quint16 SipRegistrar::tlsPort() const {
    return m_tlsListener->serverPort();
}

// Null once the connection has closed. Code that may run after a close keeps the id and looks it
// up here again instead of holding on to a pointer.
SipRegistrar::Connection* SipRegistrar::connection(int id) {
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : &it->second;
}

// Gives the socket an id and a fresh reader; it has no user until a REGISTER succeeds. The signal
// handlers capture the id, not the Connection, so a signal that comes after the close finds no
// entry and does nothing.
void SipRegistrar::accept(QSslSocket* socket, const QString& transport) {
    const int id = m_nextConnectionId++;
    Connection& connection = m_connections[id];
    connection.id = id;
    connection.socket = socket;
    connection.transport = transport;
    QObject::connect(socket, &QSslSocket::readyRead, this, [this, id] { onReadyRead(id); });
    QObject::connect(socket, &QSslSocket::disconnected, this, [this, id] { onClosed(id); });
    // An error that leaves the socket connected is left alone. In any other state the socket is
    // aborted, which drops unsent output instead of waiting for it.
    QObject::connect(socket, &QSslSocket::errorOccurred, this, [socket](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->abort();
        }
    });
}

// One read can hold several messages, or only part of one. The loop takes out every complete
// message; the rest stays in the reader's buffer until more bytes arrive.
void SipRegistrar::onReadyRead(int connectionId) {
    Connection* current = connection(connectionId);
    if (!current) {
        return;
    }
    current->reader.feed(current->socket->readAll());
    while (true) {
        // Looked up anew on each pass, since handling the previous message may have closed this
        // connection and erased its entry.
        current = connection(connectionId);
        if (!current) {
            return;
        }
        std::optional<SipMessage> message = current->reader.next();
        // The count is taken even while silent, so pings that arrive in that time are forgotten
        // and not answered later. Otherwise each ping gets one CR LF, before the message read in
        // the same pass is handled.
        for (int pings = current->reader.takePings(); pings > 0 && !m_silent; --pings) {
            current->socket->write("\r\n");
        }
        if (!message) {
            break;
        }
        // Silence still consumes the messages. They are dropped for good, so switching it off
        // doesn't bring a burst of old requests.
        if (m_silent) {
            continue;
        }
        if (message->isResponse) {
            handleResponse(*current, *message);
        } else {
            handleRequest(*current, *message);
        }
    }
    if (current->reader.failed()) {
        std::cerr << "sip: unreadable packet on connection " << connectionId << " ("
                  << sipRegistrarS(current->reader.failure()) << "), closing it\n";
        // Aborting can run onClosed at once and erase the entry, so current must not be used after
        // this line; the failure text is printed before it for that reason.
        current->socket->abort();
    }
}

// Forgets the connection, then settles each relay for which it was the last device still to
// answer. Relays that wait on other devices too just lose this one.
void SipRegistrar::onClosed(int connectionId) {
    const auto it = m_connections.find(connectionId);
    if (it == m_connections.end()) {
        return;
    }
    // This runs inside a signal of the same socket, so deleting it directly would destroy the
    // sender in the middle of its own call.
    it->second.socket->deleteLater();
    m_connections.erase(it);
    // A recipient that goes away unanswered leaves the message for its catch-up.
    QList<qint64> orphaned;
    // Only collects the ids: finishRelay erases from m_relays, which would break this iteration.
    // remove() is true only if the relay was really waiting on this connection, so relays that had
    // its answer already are passed over.
    for (auto& [relayId, relay] : m_relays) {
        if (relay.waitingOn.remove(connectionId) && relay.waitingOn.isEmpty()) {
            orphaned.append(relayId);
        }
    }
    for (const qint64 relayId : orphaned) {
        Relay& relay = m_relays.at(relayId);
        // Another device has already refused, and that refusal becomes the final answer. With two
        // devices, one answering 486 and the other disconnecting, the sender gets 486. Status and
        // reason are copied because finishing drops the relay that holds them.
        if (relay.refusal) {
            const auto [status, reason] = *relay.refusal;
            finishRelay(relayId, status, reason, true);
            continue;
        }
        // No device answered, so the log entry changes from "relayed" to "stored" and the sender
        // gets 200. The false passed to finishRelay holds back the delivery NOTIFY, which
        // reportCaughtUp sends when the message is fetched.
        Json& entry = m_log[relay.logIndex];
        entry["delivery"] = "stored";
        const qint64 to = toId(relay.request.userOf(QStringLiteral("To"))).value_or(0);
        Json stored = entry;
        stored["kind"] = "message";
        storeForCatchUp(to, stored);
        finishRelay(relayId, 200, QStringLiteral("OK"), false);
    }
}

// The kind field picks the store's list, so callers must set it first: "status" for an event,
// "message" for a message. The entry is moved into m_stored last, after the store has been handed
// it.
void SipRegistrar::storeForCatchUp(qint64 userId, Json entry) {
    // The REST catch-up serves what waits; the list here feeds the test views.
    if (entry["kind"] == "status") {
        catchUpStore().addSipStatus(userId, entry);
    } else {
        catchUpStore().addSipMessage(userId, entry);
    }
    m_stored[userId].push_back(std::move(entry));
}

// Runs when a user fetches a stored message, and tells its sender that it was delivered. Nothing
// is sent if the packet's from is missing or not a number, if the user fetched an own message, or
// if reportGroupDelivery has taken care of it.
void SipRegistrar::reportCaughtUp(qint64 userId, const Json& packet) {
    const QString callId = QString::fromStdString(packet.value("Call-ID", std::string()));
    bool ok = false;
    const qint64 from = QString::fromStdString(packet.value("from", std::string())).toLongLong(&ok);
    if (!ok || from == userId || reportGroupDelivery(callId, userId)) {
        return;
    }
    sendNotify(from, callId,
               QStringLiteral("200; id=m-status; dcount=1; rcount=1; delivered-at=%1; delivered-to=%2;")
                   .arg(sipRegistrarNowMs() / 1000)
                   .arg(userId));
}

void SipRegistrar::write(Connection& connection, const SipMessage& message) {
    connection.socket->write(message.toBytes());
}

// All Via lines are copied in their order, since SIP routes a response back along them. From, To,
// Call-ID and CSeq let the client match the answer to its request; of each only the first value is
// used, and an absent one is left out.
SipMessage SipRegistrar::answerTo(const SipMessage& request, int status, const QString& reason) const {
    SipMessage answer;
    answer.isResponse = true;
    answer.status = status;
    answer.reason = reason;
    for (const QString& via : request.headerValues(QStringLiteral("Via"))) {
        answer.appendHeader(QStringLiteral("Via"), via);
    }
    for (const char* name : {"From", "To", "Call-ID", "CSeq"}) {
        if (const auto value = request.header(QLatin1String(name))) {
            answer.appendHeader(QLatin1String(name), *value);
        }
    }
    return answer;
}

QString SipRegistrar::serverVia(const Connection& connection, const QString& branch) const {
    return QStringLiteral("SIP/2.0/%1 %2:%3;branch=%4")
        .arg(connection.transport, kHost)
        .arg(connection.socket->localPort())
        .arg(branch);
}

// A connection without a successful REGISTER has no user id and so never matches. One user may
// have several connections, one per device; the exception leaves out the device that caused the
// message.
QList<int> SipRegistrar::registeredConnections(qint64 userId, int exceptConnection) const {
    QList<int> ids;
    for (const auto& [id, connection] : m_connections) {
        if (id != exceptConnection && connection.userId == userId) {
            ids.append(id);
        }
    }
    return ids;
}

void SipRegistrar::handleRequest(Connection& connection, const SipMessage& request) {
    // A second From, or a From naming two users, could be read as another
    // sender further on: refused, never relayed.
    if (const QString refusal = request.refusal(); !refusal.isEmpty()) {
        std::cerr << "sip: refused a request on connection " << connection.id << ": "
                  << sipRegistrarS(refusal) << "\n";
        write(connection, answerTo(request, 400, QStringLiteral("Bad Request")));
        return;
    }
    if (request.method == QLatin1String("REGISTER")) {
        handleRegister(connection, request);
    } else if (request.method == QLatin1String("MESSAGE")) {
        handleMessage(connection, request);
    } else {
        // Other methods are answered with 200 and change nothing, even on a connection that isn't
        // registered.
        write(connection, answerTo(request, 200, QStringLiteral("OK")));
    }
}

// The nonce is remembered on this connection only, so the repeated REGISTER has to come over the
// same connection as the challenge.
void SipRegistrar::challenge(Connection& connection, const SipMessage& request) {
    const QString nonce = randomHex(16);
    connection.nonces.insert(nonce);
    SipMessage answer = answerTo(request, 401, QStringLiteral("Unauthorized"));
    answer.appendHeader(
        QStringLiteral("WWW-Authenticate"),
        QStringLiteral("Digest realm=\"%1\", nonce=\"%2\", algorithm=MD5").arg(kRealm, nonce));
    write(connection, answer);
}

// Checks an MD5 digest without qop: MD5(HA1:nonce:HA2). A missing Authorization header takes the
// same path as a wrong password, so the first REGISTER simply returns false here and is
// challenged.
bool SipRegistrar::digestMatches(Connection& connection, const SipMessage& request, qint64 userId) {
    static const QRegularExpression parameter(QStringLiteral("([A-Za-z]+)=\"([^\"]*)\""));
    const QString authorization = request.header(QStringLiteral("Authorization")).value_or(QString());
    if (!authorization.startsWith(QLatin1String("Digest "))) {
        return false;
    }
    QMap<QString, QString> fields;
    // Only parameters in quotes are picked up, so an unquoted algorithm=MD5 is skipped. Names are
    // lower-cased for the lookups below, and a name given twice keeps its last value.
    for (auto it = parameter.globalMatch(authorization); it.hasNext();) {
        const auto match = it.next();
        fields.insert(match.captured(1).toLower(), match.captured(2));
    }
    const QString nonce = fields.value(QStringLiteral("nonce"));
    // Each nonce answers one request only.
    if (!connection.nonces.remove(nonce) || fields.value(QStringLiteral("realm")) != kRealm ||
        fields.value(QStringLiteral("username")) != QString::number(userId)) {
        return false;
    }
    const auto password = m_passwords(userId);
    if (!password) {
        return false;
    }
    // The digest's password is not the plain one but the first 25 of the 32 hex digits of its MD5.
    // The client must derive it in the same way, or no REGISTER succeeds.
    const QString secret = md5(*password).left(25);
    const QString ha1 = md5(QString::number(userId) + QLatin1Char(':') + kRealm + QLatin1Char(':') + secret);
    const QString ha2 = md5(request.method + QLatin1Char(':') + fields.value(QStringLiteral("uri")));
    const QString expected = md5(ha1 + QLatin1Char(':') + nonce + QLatin1Char(':') + ha2);
    return fields.value(QStringLiteral("response")).toLower() == expected;
}

// From and To must name the same known user, else the answer is 403 with no challenge. A known
// user gets 401 until the digest matches; only after that is anything on the connection changed.
void SipRegistrar::handleRegister(Connection& connection, const SipMessage& request) {
    const auto userId = toId(request.userOf(QStringLiteral("From")));
    if (!userId || request.userOf(QStringLiteral("To")) != request.userOf(QStringLiteral("From")) ||
        !m_passwords(*userId)) {
        write(connection, answerTo(request, 403, QStringLiteral("Forbidden")));
        return;
    }
    // A wrong password is challenged again, which the client reports as a
    // repeated authorization error.
    if (!digestMatches(connection, request, *userId)) {
        challenge(connection, request);
        return;
    }
    bool ok = false;
    int expires = request.header(QStringLiteral("Expires")).value_or(QStringLiteral("600")).toInt(&ok);
    // A missing Expires counts as 600 seconds, and so does one that is negative or not a number.
    // Zero is kept, because it means unregistering.
    if (!ok || expires < 0) {
        expires = 600;
    }
    SipMessage answer = answerTo(request, 200, QStringLiteral("OK"));
    // Unregisters this connection only: the socket stays open, and the user's other devices stay
    // registered. No reginfo NOTIFY follows.
    if (expires == 0) {
        connection.userId.reset();
        answer.appendHeader(QStringLiteral("Expires"), QStringLiteral("0"));
        write(connection, answer);
        return;
    }
    // From here on registeredConnections finds this device. It has to be set before the sendNotify
    // below, which would otherwise see no target and store the event instead.
    connection.userId = *userId;
    connection.xHash = request.header(QStringLiteral("X-hash")).value_or(QString());
    connection.contact = request.header(QStringLiteral("Contact")).value_or(QString());
    connection.registeredAtMs = sipRegistrarNowMs();
    connection.emptyDb = request.header(QStringLiteral("X-empty-db")) == QStringLiteral("yes");
    if (!connection.contact.isEmpty()) {
        answer.appendHeader(QStringLiteral("Contact"),
                            connection.contact + QStringLiteral(";expires=%1").arg(expires));
    }
    answer.appendHeader(QStringLiteral("Expires"), QString::number(expires));
    write(connection, answer);

    std::size_t pending = 0;
    if (const auto stored = m_stored.find(*userId); stored != m_stored.end()) {
        // Statuses wait in the same list but are not counted: two messages and one status give
        // pending-messages=2.
        pending = std::count_if(stored->second.begin(), stored->second.end(),
                                [](const Json& entry) { return entry["kind"] == "message"; });
    }
    const bool reverse = request.header(QStringLiteral("X-reverse-catchup")) == QStringLiteral("yes");
    // Goes out after the 200 and to this connection alone, so the user's other devices don't see a
    // registration that isn't theirs.
    sendNotify(*userId, randomHex(16),
               QStringLiteral("id=reginfo; pending-messages=%1; reverse-catchup=%2;")
                   .arg(pending)
                   .arg(reverse ? QStringLiteral("yes") : QStringLiteral("no")),
               0, connection.id);
}

// Checks the sender first, then offers the request to the group, status and forced-answer handlers
// in turn. A handler that returns true has dealt with it. What remains is relayed to the
// recipient's connections, or stored if there are none.
void SipRegistrar::handleMessage(Connection& connection, const SipMessage& request) {
    // Taken once at the start so that the forwarded header, the log and the answer all show the
    // same time. The offset set through configure shifts it: with 5000, messages seem to arrive
    // five seconds later.
    const qint64 incomingMs = sipRegistrarNowMs() + m_clockOffsetMs;
    const auto from = toId(request.userOf(QStringLiteral("From")));
    // A From that isn't a number yields no id and so can't equal the registered one; it ends in
    // 403 like a foreign sender.
    if (!connection.userId || from != connection.userId) {
        write(connection, answerTo(request, 403, QStringLiteral("Forbidden")));
        return;
    }
    // Only a message with a body reports its conversation, so a bare status doesn't. This happens
    // before the recipient is checked, so a request that ends in 404 has been reported too.
    if (const auto conversation = request.header(QStringLiteral("X-conversation-uuid"));
        conversation && m_conversationSeen && !request.body.isEmpty()) {
        m_conversationSeen(conversation->trimmed());
    }
    if (relayToGroup(connection, request, incomingMs)) {
        return;
    }
    const auto to = toId(request.userOf(QStringLiteral("To")));
    // A recipient counts as known if it has a password, is a group, or is accepted by the
    // cloud-store hook, which may be unset.
    if (!to || (!m_passwords(*to) && !isGroup(*to) && !(m_cloudStores && m_cloudStores(*to)))) {
        write(connection, answerTo(request, 404, QStringLiteral("Not Found")));
        return;
    }
    // An acknowledgement is a MESSAGE with a body (for the sender's engine to read) that the server
    // turns into the sender's "acked" NOTIFY, as it does a status.
    const std::optional<QString> xStatus = request.header(QStringLiteral("X-status"));
    if (xStatus && (request.body.isEmpty() || xStatus->trimmed() == QLatin1String("acked"))) {
        handleStatus(connection, request, incomingMs);
        return;
    }
    if (forcedAnswer(connection, request, *to, incomingMs)) {
        return;
    }

    // Changes are made to a copy. The untouched request is still needed to build the sender's
    // answer, which must carry the sender's own Via and From.
    SipMessage forwarded = request;
    // The sender never speaks for the server: its receive time, read time and recall.
    for (const char* name : {"Via", "Route", "Authorization", "X-redirect", "X-sender", "X-sendername",
                             "X-inctime", "X-opened", "X-recalled"}) {
        forwarded.removeHeader(QLatin1String(name));
    }
    // The sender is the connection's user, whatever the From line said around it.
    for (auto& [name, value] : forwarded.headers) {
        if (name.compare(QLatin1String("From"), Qt::CaseInsensitive) == 0) {
            value = QStringLiteral("<sip:%1@%2>").arg(*connection.userId).arg(kHost);
        }
    }
    // Any value from the sender is removed first, so the recipient sees exactly one, the server's.
    forwarded.removeHeader(QStringLiteral("X-server-context"));
    forwarded.appendHeader(QStringLiteral("X-inctime"), inctime(incomingMs));
    forwarded.appendHeader(QStringLiteral("X-server-context"), nextServerContext());

    Json headers = Json::object();
    for (const auto& [name, value] : forwarded.headers) {
        headers[sipRegistrarS(name)] = sipRegistrarS(value);
    }
    const QString callId = request.header(QStringLiteral("Call-ID")).value_or(QString());
    Json entry{{"call_id", sipRegistrarS(callId)},
               {"from", *from},
               {"to", *to},
               {"headers", headers},
               {"body", request.body.toStdString()},
               {"inctime", incomingMs},
               {"delivery", "relayed"},
               {"answer", nullptr}};

    // The sending connection is left out, so a message to the own id reaches only the user's other
    // devices.
    const QList<int> targets = registeredConnections(*to, connection.id);
    if (targets.isEmpty()) {
        // The own copy reaches the user's other devices only; without one the
        // sender already holds it. Anyone else gets it at the next catch-up.
        entry["delivery"] = *to == *from ? "own-copy" : "stored";
        entry["answer"] = 200;
        if (*to != *from) {
            Json stored = entry;
            stored["kind"] = "message";
            storeForCatchUp(*to, stored);
        }
        m_log.push_back(entry);
        SipMessage answer = answerTo(request, 200, QStringLiteral("OK"));
        answer.appendHeader(QStringLiteral("X-inctime"), inctime(incomingMs));
        write(connection, answer);
        return;
    }

    const qint64 relayId = m_nextRelayId++;
    m_log.push_back(entry);
    Relay& relay = m_relays[relayId];
    relay.senderConnection = connection.id;
    relay.request = request;
    relay.incomingMs = incomingMs;
    // An index rather than a reference, because m_log keeps growing and may move its entries. It
    // stays right only as long as nothing is removed from the log.
    relay.logIndex = m_log.size() - 1;
    relay.timer = new QTimer(this);
    relay.timer->setSingleShot(true);
    // If the devices don't all answer in time, the sender gets the first refusal that came in, or
    // 408 if there was none. The refusal is copied because finishRelay erases the relay.
    QObject::connect(relay.timer, &QTimer::timeout, this, [this, relayId] {
        const auto it = m_relays.find(relayId);
        if (it == m_relays.end()) {
            return;
        }
        const auto refusal = it->second.refusal;
        finishRelay(relayId, refusal ? refusal->first : 408,
                    refusal ? refusal->second : QStringLiteral("Request Timeout"), false);
    });
    relay.timer->start(kRelayTimeoutMs);
    // Each device gets its own branch, so its answer can be traced: relay 7 to connection 3 uses
    // "z9hG4bK-orvo-7-3". The prefix z9hG4bK is the one SIP prescribes for branches. The branch
    // and the waiting entry are recorded before the copy is written.
    for (const int target : targets) {
        Connection& recipient = m_connections.at(target);
        const QString branch = QStringLiteral("z9hG4bK-orvo-%1-%2").arg(relayId).arg(target);
        SipMessage copy = forwarded;
        // Must be the first Via, because handleResponse reads the branch from the first one of the
        // response.
        copy.prependHeader(QStringLiteral("Via"), serverVia(recipient, branch));
        m_relayByBranch[branch] = relayId;
        relay.waitingOn.insert(target);
        write(recipient, copy);
    }
}

// Group answers are tried first. For the others, the branch in the first Via leads to the relay,
// and the answer decides whether to finish it now or wait for more devices.
void SipRegistrar::handleResponse(Connection& connection, const SipMessage& response) {
    if (handleGroupAnswer(connection, response)) {
        return;
    }
    static const QRegularExpression branchPattern(QStringLiteral("branch=([^;\\s]+)"));
    const auto via = response.header(QStringLiteral("Via"));
    if (!via) {
        return;
    }
    const auto match = branchPattern.match(*via);
    const auto it = m_relayByBranch.find(match.captured(1));
    if (!match.hasMatch() || it == m_relayByBranch.end()) {
        return; // an answer to a NOTIFY, or a late one
    }
    const qint64 relayId = it->second;
    const auto relay = m_relays.find(relayId);
    // The answer must come from a connection the relay still waits on. A second answer from the
    // same device, or one from a device that wasn't asked, changes nothing.
    if (relay == m_relays.end() || !relay->second.waitingOn.contains(connection.id)) {
        return;
    }
    // Any device that takes the message makes it delivered; a refusal counts
    // only once every device has refused.
    Relay& pending = relay->second;
    pending.waitingOn.remove(connection.id);
    // The first 2xx settles the relay without waiting for the rest. Later answers no longer find
    // their branch and are ignored.
    if (response.status / 100 == 2) {
        finishRelay(relayId, response.status, response.reason, true);
        return;
    }
    // The first refusal is kept: if one device answers 486 and the next 603, the sender gets 486.
    if (!pending.refusal) {
        pending.refusal = std::pair{response.status, response.reason};
    }
    if (pending.waitingOn.isEmpty()) {
        const auto [status, reason] = *pending.refusal; // a copy: finishing drops the relay
        finishRelay(relayId, status, reason, true);
    }
}

// The one place where a relay ends, whether by an answer, a closed connection or the timer. A
// second call for the same id finds nothing and returns, so the sender is answered at most once.
void SipRegistrar::finishRelay(qint64 relayId, int status, const QString& reason, bool answeredByRecipient) {
    const auto it = m_relays.find(relayId);
    if (it == m_relays.end()) {
        return;
    }
    // Moved out and erased before anything is written, so code that runs as a result can't find
    // the relay half finished.
    Relay relay = std::move(it->second);
    m_relays.erase(it);
    relay.timer->stop();
    // The call may come from this timer's own timeout, where deleting it directly would be an
    // error.
    relay.timer->deleteLater();
    std::erase_if(m_relayByBranch, [relayId](const auto& entry) { return entry.second == relayId; });

    m_log[relay.logIndex]["answer"] = status;
    // The sender may have disconnected meanwhile. The answer is then dropped, but the log entry
    // above still records the status.
    if (Connection* sender = connection(relay.senderConnection)) {
        SipMessage answer = answerTo(relay.request, status, reason);
        answer.appendHeader(QStringLiteral("X-inctime"), inctime(relay.incomingMs));
        write(*sender, answer);
    }
    const auto from = toId(relay.request.userOf(QStringLiteral("From")));
    const auto to = toId(relay.request.userOf(QStringLiteral("To")));
    // A delivery NOTIFY needs a 2xx from a real device. A message merely stored passes false, and
    // one to the own id needs no report.
    if (answeredByRecipient && status / 100 == 2 && from && to && *from != *to) {
        sendNotify(*from, relay.request.header(QStringLiteral("Call-ID")).value_or(QString()),
                   QStringLiteral("200; id=m-status; dcount=1; rcount=1; delivered-at=%1; delivered-to=%2;")
                       .arg(sipRegistrarNowMs() / 1000)
                       .arg(*to));
    }
}

// Relies on handleMessage having checked that the connection is registered and To holds an id;
// both are dereferenced here without a test. The status is logged and answered with 200, then
// passed on as an X-Event.
void SipRegistrar::handleStatus(Connection& connection, const SipMessage& request, qint64 incomingMs) {
    static const QRegularExpression reasonPattern(QStringLiteral("reason=([^;\\s]+)"));
    const qint64 from = *connection.userId;
    const qint64 to = *toId(request.userOf(QStringLiteral("To")));
    const QString status = request.header(QStringLiteral("X-status")).value_or(QString()).trimmed();
    const QString callId = request.header(QStringLiteral("Call-ID")).value_or(QString());
    const qint64 seconds = incomingMs / 1000;

    // Stays empty for a status not listed here; such a request is still logged and answered, but
    // nobody is notified.
    QString xEvent;
    if (status == QLatin1String("opened")) {
        xEvent = QStringLiteral("id=opened; %1 at=%2; by=%3;")
                     .arg(openedCounts(callId, from))
                     .arg(seconds)
                     .arg(from);
    } else if (status.startsWith(QLatin1String("deleted"))) {
        // Only reason=recall is passed on as a recall. Any other reason, or none at all, becomes
        // reason=user.
        xEvent = reasonPattern.match(status).captured(1) == QLatin1String("recall")
                     ? QStringLiteral("id=deleted; reason=recall; at=%1; by=%2;").arg(seconds).arg(from)
                     : QStringLiteral("id=deleted; reason=user; at=%1; by=%2;").arg(seconds).arg(from);
    } else if (status == QLatin1String("acked")) {
        // An acknowledgement's Call-ID may be the acknowledged one with "ac-" in front: "ac-1234"
        // is counted under "1234". Only the count uses the short form; notifyStatus is given the
        // full Call-ID.
        const QString uuid = callId.startsWith(QLatin1String("ac-")) ? callId.mid(3) : callId;
        xEvent =
            QStringLiteral("id=acked; %1 at=%2; by=%3;").arg(ackedCounts(uuid, from)).arg(seconds).arg(from);
    }

    Json headers = Json::object();
    for (const auto& [name, value] : request.headers) {
        if (name.compare(QLatin1String("Via"), Qt::CaseInsensitive) != 0 &&
            name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) != 0) {
            headers[sipRegistrarS(name)] = sipRegistrarS(value);
        }
    }
    // The body is logged as empty even for an acknowledgement, which arrives with one.
    m_log.push_back(Json{{"call_id", sipRegistrarS(callId)},
                         {"from", from},
                         {"to", to},
                         {"headers", headers},
                         {"body", ""},
                         {"inctime", incomingMs},
                         {"delivery", "status"},
                         {"answer", 200}});

    SipMessage answer = answerTo(request, 200, QStringLiteral("OK"));
    answer.appendHeader(QStringLiteral("X-inctime"), inctime(incomingMs));
    write(connection, answer);
    // A status for the own id (a deletion) reaches the user's other devices.
    if (!xEvent.isEmpty()) {
        // The device that sent the status is excepted, as it knows already.
        notifyStatus(to, from, callId, xEvent, connection.id);
    }
}

// Sends the event to each of the user's registered connections, less the excepted one, or only to
// onlyConnection if that isn't 0. With no connection to send to, the event is stored for catch-up.
void SipRegistrar::sendNotify(qint64 userId, const QString& callId, const QString& xEvent,
                              int exceptConnection, int onlyConnection) {
    QList<int> targets = registeredConnections(userId, exceptConnection);
    // Here 0 means no restriction, so it can't serve as a real connection's id. A connection that
    // is named but not registered for this user leaves no target.
    if (onlyConnection != 0) {
        targets = targets.contains(onlyConnection) ? QList<int>{onlyConnection} : QList<int>{};
    }
    // Logged whether or not a device is there; "delivered" tells only that there was a connection
    // to write to, not that it answered.
    m_notifies.push_back(Json{{"to", userId},
                              {"call_id", sipRegistrarS(callId)},
                              {"x_event", sipRegistrarS(xEvent)},
                              {"delivered", !targets.isEmpty()}});
    if (targets.isEmpty()) {
        storeForCatchUp(
            userId,
            Json{{"kind", "status"}, {"call_id", sipRegistrarS(callId)}, {"x_event", sipRegistrarS(xEvent)}});
        return;
    }
    for (const int target : targets) {
        Connection& recipient = m_connections.at(target);
        // Each copy gets its own number, used for both CSeq and branch. The "n" before it, as in
        // "z9hG4bK-orvo-n12", keeps it apart from relay branches, so the answer to a NOTIFY
        // matches no relay.
        const qint64 cseq = m_nextCseq++;
        SipMessage notify;
        notify.method = QStringLiteral("NOTIFY");
        notify.requestUri = QStringLiteral("sip:%1@%2").arg(userId).arg(kHost);
        notify.appendHeader(QStringLiteral("Via"),
                            serverVia(recipient, QStringLiteral("z9hG4bK-orvo-n%1").arg(cseq)));
        notify.appendHeader(QStringLiteral("From"), QStringLiteral("<sip:notifier@%1>").arg(kHost));
        notify.appendHeader(QStringLiteral("To"), QStringLiteral("<sip:%1@%2>").arg(userId).arg(kHost));
        notify.appendHeader(QStringLiteral("Call-ID"), callId);
        notify.appendHeader(QStringLiteral("CSeq"), QStringLiteral("%1 NOTIFY").arg(cseq));
        notify.appendHeader(QStringLiteral("X-Event"), xEvent);
        write(recipient, notify);
    }
}

// Lists one entry per registered connection, so a user with two devices appears twice. Connections
// that are open but not registered are left out.
SipRegistrar::Json SipRegistrar::registrationsJson() const {
    Json list = Json::array();
    for (const auto& [id, connection] : m_connections) {
        if (!connection.userId) {
            continue;
        }
        list.push_back(Json{{"connection", id},
                            {"user_id", *connection.userId},
                            {"transport", sipRegistrarS(connection.transport)},
                            {"x_hash", sipRegistrarS(connection.xHash)},
                            {"contact", sipRegistrarS(connection.contact)},
                            {"registered_at_ms", connection.registeredAtMs},
                            {"empty_db", connection.emptyDb}});
    }
    return list;
}

// Gives an HTTP status and a JSON body, or nothing if method and path fit none of the entries,
// which tells the caller that the request isn't for this class.
std::optional<std::pair<int, SipRegistrar::Json>>
SipRegistrar::control(const QString& method, const QString& path, const QByteArray& body) {
    if (method == QLatin1String("GET") && path == QLatin1String("/__test/sip/registrations")) {
        return std::pair{200, Json{{"registrations", registrationsJson()}}};
    }
    if (method == QLatin1String("GET") && path == QLatin1String("/__test/sip/messages")) {
        Json stored = Json::object();
        // JSON object keys are strings, so the user ids are written as text.
        for (const auto& [userId, list] : m_stored) {
            stored[std::to_string(userId)] = list;
        }
        return std::pair{200, Json{{"messages", m_log}, {"notifies", m_notifies}, {"stored", stored}}};
    }
    if (method == QLatin1String("GET") && path == QLatin1String("/__test/sip/cloud_store")) {
        return cloudStoreMessages();
    }
    if (method == QLatin1String("POST") && path == QLatin1String("/__test/sip/cn")) {
        // With these arguments the parser doesn't throw on bad input but returns a discarded
        // value, so the function that receives it has to check the type before use.
        return sendChangeNotifications(Json::parse(body.constBegin(), body.constEnd(), nullptr, false));
    }
    if (method == QLatin1String("POST") && path == QLatin1String("/__test/sip/message")) {
        return sendTestMessage(Json::parse(body.constBegin(), body.constEnd(), nullptr, false));
    }
    if (method == QLatin1String("POST") && path == QLatin1String("/__test/sip/chat")) {
        return sendChat(Json::parse(body.constBegin(), body.constEnd(), nullptr, false));
    }
    if (method == QLatin1String("POST") && path == QLatin1String("/__test/sip/configure")) {
        const Json settings = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
        // Catches unreadable JSON as well, since a discarded value isn't an object.
        if (!settings.is_object()) {
            return std::pair{400, Json{{"error", {{"message", "Expected a JSON object"}}}}};
        }
        // Types are checked before the first setting is applied, so a 400 from here leaves silence
        // and clock offset as they were. An absent setting also keeps its value.
        for (const char* flag : {"silent", "drop_connections"}) {
            if (settings.contains(flag) && !settings[flag].is_boolean()) {
                return std::pair{400,
                                 Json{{"error", {{"message", "Invalid value of " + std::string(flag)}}}}};
            }
        }
        if (settings.contains("clock_offset_ms") && !settings["clock_offset_ms"].is_number_integer()) {
            return std::pair{400, Json{{"error", {{"message", "Invalid value of clock_offset_ms"}}}}};
        }
        if (settings.contains("silent")) {
            m_silent = settings["silent"].get<bool>();
        }
        if (settings.contains("clock_offset_ms")) {
            m_clockOffsetMs = settings["clock_offset_ms"].get<qint64>();
        }
        configureRecipients(settings);
        if (settings.value("drop_connections", false)) {
            // Aborting a socket can run onClosed, which erases from m_connections, so the loop
            // must not walk that map. The guarded pointers turn null if a socket is deleted in the
            // meantime.
            QList<QPointer<QSslSocket>> sockets;
            for (const auto& [id, connection] : m_connections) {
                sockets.append(connection.socket);
            }
            for (const auto& socket : sockets) {
                if (socket) {
                    socket->abort();
                }
            }
        }
        return std::pair{200, Json::object()};
    }
    return std::nullopt;
}

} // namespace orvo::localservice
