// Messaging groups, forced answers and recipient counts of the SIP side.
//
// - Groups (configured with {"groups": {"<id>": [member ids]}}, or held by the
//   directory, see setDirectoryGroups): a MESSAGE to a
//   group id goes to every registered connection of every other member (kept
//   for the catch-up of a member with none) and is answered 200 at once; each
//   member's 2xx gives the sender an "m-status" NOTIFY counting the members
//   reached so far.
// - Forced answers ({"force_answers": [{"to": id, "status": code, "times": n}]}):
//   the next n MESSAGEs to that user are answered with that code and not
//   relayed (n = -1: all of them).
// - Status NOTIFYs: "opened" and "acked" count each reader or acknowledger once against the
//   message's recipients; every status also reaches the other devices of its sender.
#include "sip_registrar.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSslSocket>

namespace orvo::localservice {
namespace {

const QString kSipRegistrarRecipientsHost = QStringLiteral("127.0.0.1");

// Absent text and text that is no 64-bit number both give nullopt: "42" gives 42, "alice" gives
// nullopt.
std::optional<qint64> idOf(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = text->toLongLong(&ok);
    return ok ? std::optional(id) : std::nullopt;
}

std::string sipRegistrarRecipientsS(const QString& text) {
    return text.toStdString();
}

} // namespace

// Each setting is replaced as a whole when it is present with the right JSON type and otherwise
// keeps its value, so a call that names one leaves the other in force.
void SipRegistrar::configureRecipients(const Json& settings) {
    if (settings.contains("groups") && settings["groups"].is_object()) {
        m_groups.clear();
        for (const auto& [id, members] : settings["groups"].items()) {
            const std::optional<qint64> groupId = idOf(QString::fromStdString(id));
            if (!groupId || !members.is_array()) {
                continue;
            }
            QList<qint64> list;
            for (const Json& member : members) {
                if (member.is_number_integer()) {
                    list.append(member.get<qint64>());
                }
            }
            m_groups[*groupId] = list;
        }
    }
    if (settings.contains("force_answers") && settings["force_answers"].is_array()) {
        m_forcedAnswers = settings["force_answers"];
    }
}

// A configured group hides a directory group with the same id. nullopt means "not a group", which
// callers tell apart from a group with an empty list.
std::optional<QList<qint64>> SipRegistrar::groupMembers(qint64 id) const {
    if (const auto configured = m_groups.find(id); configured != m_groups.end()) {
        return configured->second;
    }
    return m_directoryGroups ? m_directoryGroups(id) : std::nullopt;
}

// Via, Route and Authorization concern the sender's own hop to this server, so they must not
// travel on. X-inctime is removed before it is appended, so the recipient reads incomingMs rather
// than a value the client sent.
SipMessage SipRegistrar::relayCopy(const SipMessage& request, qint64 incomingMs) const {
    SipMessage forwarded = request;
    for (const char* name :
         {"Via", "Route", "Authorization", "X-redirect", "X-sender", "X-inctime", "X-opened", "X-recalled"}) {
        forwarded.removeHeader(QLatin1String(name));
    }
    forwarded.removeHeader(QStringLiteral("X-server-context"));
    forwarded.appendHeader(QStringLiteral("X-inctime"), QStringLiteral("at=%1;").arg(incomingMs));
    return forwarded;
}

// Returns false, with nothing written, when the To user is no group or the body is empty; true
// means the request has been answered here. connection.userId must be set before the call.
bool SipRegistrar::relayToGroup(Connection& connection, const SipMessage& request, qint64 incomingMs) {
    const auto group = idOf(request.userOf(QStringLiteral("To")));
    const std::optional<QList<qint64>> found = group ? groupMembers(*group) : std::nullopt;
    if (!found || request.body.isEmpty()) {
        return false;
    }
    const qint64 from = *connection.userId;
    const QList<qint64>& members = *found;
    // A sender outside the list is refused before anything is logged, tracked or relayed; a group
    // with an empty list therefore refuses everyone.
    if (!members.contains(from)) {
        write(connection, answerTo(request, 403, QStringLiteral("Forbidden")));
        return true;
    }
    const QString callId = request.header(QStringLiteral("Call-ID")).value_or(QString());
    SipMessage forwarded = relayCopy(request, incomingMs);
    forwarded.appendHeader(QStringLiteral("X-server-context"), nextServerContext());
    Json headers = Json::object();
    for (const auto& [name, value] : forwarded.headers) {
        headers[sipRegistrarRecipientsS(name)] = sipRegistrarRecipientsS(value);
    }
    Json entry{{"call_id", sipRegistrarRecipientsS(callId)},
               {"from", from},
               {"to", *group},
               {"headers", headers},
               {"body", request.body.toStdString()},
               {"inctime", incomingMs},
               {"delivery", "group"},
               {"answer", 200}};
    m_log.push_back(entry);

    // Tracking starts before the copies go out, because reportGroupDelivery gives up on an id it
    // cannot find here. The sender is no recipient: a group of 3 gives 2, and a group of just the
    // sender gives 1, not 0.
    Tracked& tracked = m_tracked[callId];
    tracked.sender = from;
    tracked.recipients = std::max<qint64>(1, members.size() - 1);
    for (const qint64 member : members) {
        if (member == from) {
            continue;
        }
        const QList<int> targets = registeredConnections(member, 0);
        if (targets.isEmpty()) {
            Json stored = entry;
            stored["kind"] = "message";
            stored["delivery"] = "stored";
            storeForCatchUp(member, stored);
            continue;
        }
        for (const int target : targets) {
            Connection& recipient = m_connections.at(target);
            // A branch per copy lets handleGroupAnswer find the member from the response alone.
            // With m_nextCseq at 7 and target 3 it is "z9hG4bK-orvo-g7-3"; SIP requires the
            // z9hG4bK prefix.
            const QString branch = QStringLiteral("z9hG4bK-orvo-g%1-%2").arg(m_nextCseq++).arg(target);
            SipMessage copy = forwarded;
            copy.prependHeader(QStringLiteral("Via"), serverVia(recipient, branch));
            m_groupBranches[branch] = {callId, member};
            write(recipient, copy);
        }
    }
    SipMessage answer = answerTo(request, 200, QStringLiteral("OK"));
    answer.appendHeader(QStringLiteral("X-inctime"), QStringLiteral("at=%1;").arg(incomingMs));
    write(connection, answer);
    return true;
}

// Returns whether the response belongs to a group copy, judged by the branch in its Via:
// ";branch=z9hG4bK-orvo-g7-3;rport" yields "z9hG4bK-orvo-g7-3", the key relayToGroup stored.
bool SipRegistrar::handleGroupAnswer(Connection& connection, const SipMessage& response) {
    static const QRegularExpression branchPattern(QStringLiteral("branch=([^;\\s]+)"));
    const auto via = response.header(QStringLiteral("Via"));
    if (!via) {
        return false;
    }
    const auto it = m_groupBranches.find(branchPattern.match(*via).captured(1));
    if (it == m_groupBranches.end()) {
        return false;
    }
    // Binding by value copies the pair, which the erase on the next line would otherwise destroy
    // while it is still needed.
    const auto [callId, member] = it->second;
    m_groupBranches.erase(it);
    Q_UNUSED(connection);
    if (response.status / 100 == 2) {
        reportGroupDelivery(callId, member);
    }
    return true;
}

// Several devices of one member can answer 2xx; the delivered set lets the first one count, and
// the rest return true without a NOTIFY. False means the id is not tracked.
bool SipRegistrar::reportGroupDelivery(const QString& callId, qint64 member) {
    const auto tracked = m_tracked.find(callId);
    if (tracked == m_tracked.end()) {
        return false;
    }
    if (tracked->second.delivered.contains(member)) {
        return true;
    }
    // Inserted before the size is read, so the count includes this member: with 2 recipients the
    // first one sends dcount=1; rcount=2 and the other dcount=2; rcount=2. delivered-at is in
    // whole seconds.
    tracked->second.delivered.insert(member);
    sendNotify(tracked->second.sender, callId,
               QStringLiteral("200; id=m-status; dcount=%1; rcount=%2; delivered-at=%3; delivered-to=%4;")
                   .arg(tracked->second.delivered.size())
                   .arg(tracked->second.recipients)
                   .arg(QDateTime::currentMSecsSinceEpoch() / 1000)
                   .arg(member));
    return true;
}

bool SipRegistrar::forcedAnswer(Connection& connection, const SipMessage& request, qint64 to,
                                qint64 incomingMs) {
    // Rules are tried in order and by reference, so the countdown persists in m_forcedAnswers. A
    // rule with times 2 goes 2, 1, 0 over two requests and is then passed over for a later rule of
    // the same user; a negative value is not counted down.
    for (Json& rule : m_forcedAnswers) {
        if (!rule.is_object() || rule.value("to", qint64(0)) != to) {
            continue;
        }
        const qint64 times = rule.value("times", qint64(1));
        if (times == 0) {
            continue;
        }
        if (times > 0) {
            rule["times"] = times - 1;
        }
        const int status = rule.value("status", 500);
        const QString callId = request.header(QStringLiteral("Call-ID")).value_or(QString());
        m_log.push_back(Json{{"call_id", sipRegistrarRecipientsS(callId)},
                             {"from", *connection.userId},
                             {"to", to},
                             {"headers", Json::object()},
                             {"body", ""},
                             {"inctime", incomingMs},
                             {"delivery", "forced"},
                             {"answer", status}});
        write(connection, answerTo(request, status, QStringLiteral("Forced")));
        return true;
    }
    return false;
}

// An untracked id is reported as one of one. Readers are a set: with 3 recipients, readers 5, 5
// and 8 give count=1, 1 and 2 against rcount=3.
QString SipRegistrar::openedCounts(const QString& callId, qint64 reader) {
    const auto it = m_tracked.find(callId);
    if (it == m_tracked.end()) {
        return QStringLiteral("count=1; rcount=1;");
    }
    it->second.opened.insert(reader);
    return QStringLiteral("count=%1; rcount=%2;").arg(it->second.opened.size()).arg(it->second.recipients);
}

// The uuid is looked up in the same map that relayToGroup fills by Call-ID. Acknowledgers have
// their own set, so having opened a message does not count here.
QString SipRegistrar::ackedCounts(const QString& uuid, qint64 acker) {
    const auto it = m_tracked.find(uuid);
    if (it == m_tracked.end()) {
        return QStringLiteral("count=1; rcount=1;");
    }
    it->second.acked.insert(acker);
    return QStringLiteral("count=%1; rcount=%2;").arg(it->second.acked.size()).arg(it->second.recipients);
}

void SipRegistrar::notifyStatus(qint64 to, qint64 from, const QString& callId, const QString& xEvent,
                                int senderConnection) {
    // Without this early return the own id would be notified through the plain-user path and then
    // again by the last step.
    if (to == from) {
        // A status for the own id (a deletion) is for the user's other devices only.
        sendNotify(from, callId, xEvent, senderConnection);
        return;
    }
    if (const std::optional<QList<qint64>> members = groupMembers(to)) {
        for (const qint64 member : *members) {
            if (member != from) {
                sendNotify(member, callId, xEvent);
            }
        }
    } else {
        sendNotify(to, callId, xEvent);
    }
    // The sender's other devices learn what this one did.
    if (!registeredConnections(from, senderConnection).isEmpty()) {
        sendNotify(from, callId, xEvent, senderConnection);
    }
}

} // namespace orvo::localservice
