// Change notifications from the server: MESSAGEs from the user "notifier" with a
// plain JSON envelope {"Message": {"Type", "Command", "Subject", "Data"}}, sent to
// every registered connection of the user, or kept for the user's catch-up when
// none is registered. Control: POST /__test/sip/cn
//   {"user_id": id, "notifications": [{"command", "subject", "data", "call_id"}],
//    "repeat": n}
// "command" defaults to "change-notification"; "repeat" (default 1, at most 5000)
// sends the list that many times, each copy with its own Call-ID.
//
// One MESSAGE as the relay delivers it, from any sender: POST /__test/sip/message
//   {"from": "1002" or "notifier", "to": id, "call_id", "headers": {name: text}, "body": text}
// Live to the user's registered connections, else kept for the user's catch-up.
#include "sip_registrar.h"

#include <QDateTime>
#include <QSslSocket>
#include <QUuid>

namespace orvo::localservice {
namespace {

const QString kSipRegistrarNotificationsHost = QStringLiteral("127.0.0.1");
// Limits the total of one request, list length times repeat, not the length of the list alone.
constexpr qint64 kMaxNotifications = 20000;

std::string sipRegistrarNotificationsS(const QString& text) {
    return text.toStdString();
}

// A value that is missing or not a string gives the fallback without an error, so callers that
// must refuse a wrong type have to check it themselves.
QString textOr(const SipRegistrar::Json& object, const char* key, const QString& fallback) {
    return object.contains(key) && object[key].is_string()
               ? QString::fromStdString(object[key].get<std::string>())
               : fallback;
}

} // namespace

// Validates the complete list before the first send, so a refused request has delivered and stored
// nothing. Each notification is then either written to the user's registered connections or handed
// to storeForCatchUp.
std::pair<int, SipRegistrar::Json> SipRegistrar::sendChangeNotifications(const Json& request) {
    auto refuse = [](const std::string& message) {
        return std::pair{400, Json{{"error", {{"message", message}}}}};
    };
    if (!request.is_object() || !request.contains("user_id") || !request["user_id"].is_number_integer() ||
        !request.contains("notifications") || !request["notifications"].is_array()) {
        return refuse("Expected {\"user_id\": id, \"notifications\": [...]}");
    }
    const qint64 userId = request["user_id"].get<qint64>();
    const Json repeatValue = request.value("repeat", Json(1));
    // A repeat that is not an integer becomes 0, which the range test below refuses.
    const qint64 repeat = repeatValue.is_number_integer() ? repeatValue.get<qint64>() : 0;
    const Json& list = request["notifications"];
    // Four notifications may be repeated 5000 times, making 20000; a repeat of 5001 makes 20004
    // and is refused. A repeat below 1 gets the same answer. An empty list passes and ends in a
    // 200 with nothing sent.
    if (repeat < 1 || repeat * static_cast<qint64>(list.size()) > kMaxNotifications) {
        return refuse("Too many notifications");
    }
    for (const Json& item : list) {
        if (!item.is_object() || !item.contains("subject") || !item["subject"].is_string()) {
            return refuse("Every notification needs a subject");
        }
    }
    // Looked up once for the call, so its notifications all take the same path: all live or all
    // stored.
    const QList<int> targets = registeredConnections(userId, 0);
    qint64 sent = 0;
    qint64 stored = 0;
    Json callIds = Json::array();
    for (qint64 round = 0; round < repeat; ++round) {
        for (const Json& item : list) {
            // The caller's call_id counts only when the list is sent once; with repeats it would
            // occur in several messages, so each copy gets a new UUID instead.
            const QString callId =
                repeat == 1 ? textOr(item, "call_id", QUuid::createUuid().toString(QUuid::WithoutBraces))
                            : QUuid::createUuid().toString(QUuid::WithoutBraces);
            // Without "data" the envelope still has a Data key, holding null.
            const Json envelope{{"Message",
                                 {{"Type", "notification"},
                                  {"Command", sipRegistrarNotificationsS(textOr(
                                                  item, "command", QStringLiteral("change-notification")))},
                                  {"Subject", item["subject"]},
                                  {"Data", item.value("data", Json())}}}};
            const QByteArray body = QByteArray::fromStdString(envelope.dump());
            callIds.push_back(sipRegistrarNotificationsS(callId));
            if (targets.isEmpty()) {
                // The entry has the same fields as the one sendTestMessage stores. The receive
                // time is a plain number of milliseconds here, while a live message carries it as
                // the X-inctime header.
                storeForCatchUp(userId, Json{{"kind", "message"},
                                             {"call_id", sipRegistrarNotificationsS(callId)},
                                             {"from", "notifier"},
                                             {"to", userId},
                                             {"headers", {{"Content-Type", "application/json"}}},
                                             {"body", body.toStdString()},
                                             {"inctime", QDateTime::currentMSecsSinceEpoch()}});
                ++stored;
                continue;
            }
            // Every connection gets a message of its own, with the same Call-ID and body but a new
            // CSeq number that also makes the Via branch unique: number 7 gives "z9hG4bK-orvo-cn7"
            // and "7 MESSAGE".
            for (const int target : targets) {
                Connection& recipient = m_connections.at(target);
                const qint64 cseq = m_nextCseq++;
                SipMessage message;
                message.method = QStringLiteral("MESSAGE");
                message.requestUri =
                    QStringLiteral("sip:%1@%2").arg(userId).arg(kSipRegistrarNotificationsHost);
                message.appendHeader(QStringLiteral("Via"),
                                     serverVia(recipient, QStringLiteral("z9hG4bK-orvo-cn%1").arg(cseq)));
                message.appendHeader(QStringLiteral("From"),
                                     QStringLiteral("<sip:notifier@%1>").arg(kSipRegistrarNotificationsHost));
                message.appendHeader(
                    QStringLiteral("To"),
                    QStringLiteral("<sip:%1@%2>").arg(userId).arg(kSipRegistrarNotificationsHost));
                message.appendHeader(QStringLiteral("Call-ID"), callId);
                message.appendHeader(QStringLiteral("CSeq"), QStringLiteral("%1 MESSAGE").arg(cseq));
                message.appendHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
                message.appendHeader(QStringLiteral("X-inctime"),
                                     QStringLiteral("at=%1;").arg(QDateTime::currentMSecsSinceEpoch()));
                message.body = body;
                write(recipient, message);
            }
            // Counts notifications, not copies: two notifications to a user with three connections
            // give 2. The "sent" of sendTestMessage counts connections instead and would be 3 for
            // a single message.
            ++sent;
        }
    }
    return std::pair{200, Json{{"sent", sent}, {"stored", stored}, {"call_ids", callIds}}};
}

// Delivers one message with the caller's headers and body unchanged; sendChat uses it for its
// encrypted copies. It answers 200 whether the message went out live or was stored, and "sent" and
// "stored" tell which.
std::pair<int, SipRegistrar::Json> SipRegistrar::sendTestMessage(const Json& request) {
    auto refuse = [](const std::string& message) {
        return std::pair{400, Json{{"error", {{"message", message}}}}};
    };
    if (!request.is_object() || !request.contains("from") || !request["from"].is_string() ||
        !request.contains("to") || !request["to"].is_number_integer() || !request.contains("body") ||
        !request["body"].is_string() || (request.contains("headers") && !request["headers"].is_object())) {
        // "from" is text because it may be a name such as "notifier" as well as an id, while "to"
        // has to be an integer to look up connections.
        return refuse("Expected {\"from\": text, \"to\": id, \"body\": text, \"headers\": {...}}");
    }
    const Json headers = request.value("headers", Json::object());
    for (const auto& [name, value] : headers.items()) {
        // A line break in a name or value would end the header line and begin another one in the
        // SIP message, and a colon would end the name early. sendChat's headers pass through here
        // too, so a display name with a line break is refused with 400.
        if (!value.is_string() || name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
            value.get<std::string>().find_first_of("\r\n") != std::string::npos) {
            return refuse("Every header needs a name and a one-line text value");
        }
    }
    const QString from = QString::fromStdString(request["from"].get<std::string>());
    const qint64 userId = request["to"].get<qint64>();
    // Runs after all checks and before the choice between live and stored, so a refused message is
    // not reported and an accepted one is reported either way.
    if (headers.contains("X-conversation-uuid") && m_conversationSeen) {
        m_conversationSeen(
            QString::fromStdString(headers["X-conversation-uuid"].get<std::string>()).trimmed());
    }
    const QString callId = textOr(request, "call_id", QUuid::createUuid().toString(QUuid::WithoutBraces));
    const std::string body = request["body"].get<std::string>();
    // Read once, so all live copies show the same receive time; sendChangeNotifications reads the
    // clock again for each copy.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QList<int> targets = registeredConnections(userId, 0);
    if (targets.isEmpty()) {
        storeForCatchUp(userId, Json{{"kind", "message"},
                                     {"call_id", sipRegistrarNotificationsS(callId)},
                                     {"from", sipRegistrarNotificationsS(from)},
                                     {"to", userId},
                                     {"headers", headers},
                                     {"body", body},
                                     {"inctime", now}});
        return std::pair{200,
                         Json{{"sent", 0}, {"stored", 1}, {"call_id", sipRegistrarNotificationsS(callId)}}};
    }
    for (const int target : targets) {
        Connection& recipient = m_connections.at(target);
        const qint64 cseq = m_nextCseq++;
        SipMessage message;
        message.method = QStringLiteral("MESSAGE");
        message.requestUri = QStringLiteral("sip:%1@%2").arg(userId).arg(kSipRegistrarNotificationsHost);
        message.appendHeader(QStringLiteral("Via"),
                             serverVia(recipient, QStringLiteral("z9hG4bK-orvo-test%1").arg(cseq)));
        // The two-argument arg() fills both places in one pass, so a "%2" inside the sender text
        // is not replaced by the host.
        message.appendHeader(QStringLiteral("From"),
                             QStringLiteral("<sip:%1@%2>").arg(from, kSipRegistrarNotificationsHost));
        message.appendHeader(QStringLiteral("To"),
                             QStringLiteral("<sip:%1@%2>").arg(userId).arg(kSipRegistrarNotificationsHost));
        message.appendHeader(QStringLiteral("Call-ID"), callId);
        message.appendHeader(QStringLiteral("CSeq"), QStringLiteral("%1 MESSAGE").arg(cseq));
        // The caller's headers follow the fixed ones in the order of the request's JSON, and the
        // server's receive time is added after them.
        for (const auto& [name, value] : headers.items()) {
            message.appendHeader(QString::fromStdString(name),
                                 QString::fromStdString(value.get<std::string>()));
        }
        message.appendHeader(QStringLiteral("X-inctime"), QStringLiteral("at=%1;").arg(now));
        message.body = QByteArray::fromStdString(body);
        write(recipient, message);
    }
    // The "stored" of 0 is certain here, because a user without registered connections was
    // answered above.
    return std::pair{
        200, Json{{"sent", targets.size()}, {"stored", 0}, {"call_id", sipRegistrarNotificationsS(callId)}}};
}

} // namespace orvo::localservice
