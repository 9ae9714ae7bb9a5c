/*
 * Simulates the REST side of a virtual-conversation service from lists held in memory and reports
 * changes over the channel socket. A request enters through handleOther, where configured
 * failures, raw replies and delays apply, and goes on to serve, which wants a bearer token for
 * everything but signing in and renewing. signIn issues the tokens: the access token opens REST
 * calls, the refresh token feeds renew, and the socket token is looked up by the channel hooks.
 * New messages and conversation updates are stored first and then pushed to the agents. A separate
 * control path under /__test/vc/ seeds, configures, resets and inspects the same state, so both
 * paths must keep the lists in the shape the handlers expect.
 */
#include "vc_module.h"

#include "local_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace orvo::localservice {
namespace {

// handleOther matches a path against these prefixes, and what follows the prefix and its slash
// becomes the endpoint name serve compares. Under kCw a renewal can succeed, and other calls end
// in 401 or 404.
const QString kVc = QStringLiteral("/api/apps/vc");
const QString kGs = QStringLiteral("/api/apps/gs");
const QString kCw = QStringLiteral("/api/apps/cw");
constexpr int kMaxPerPage = 1000;
// Compared with QString::size(), so the limit is 65536 UTF-16 units, not bytes of the request.
constexpr qsizetype kMaxMessageText = 64 * 1024;

qint64 vcModuleNowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// UTC with milliseconds, as in "2026-01-05T09:00:00.000Z". The seeded times have the same form,
// which lets conversations() sort times as plain strings.
QString isoNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString vcModuleRandomToken() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::string vcModuleS(const QString& value) {
    return value.toStdString();
}

// A value that is no string gives a null QString, so callers can treat a wrong type like an empty
// text.
QString vcModuleQ(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Reads an id sent as a number or as decimal text: 11 and "11" both give 11. Zero stands for a
// missing key, an unreadable text or another type, so it can't serve as a real id. A negative
// number wraps in the cast; -1 becomes 4294967295.
quint32 vcModuleIdOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) {
        return 0;
    }
    const Json& value = object[key];
    if (value.is_number_unsigned() || value.is_number_integer()) {
        return quint32(value.get<qint64>());
    }
    if (value.is_string()) {
        return vcModuleQ(value).toUInt();
    }
    return 0;
}

// The query of a request as the client encodes it (a space as "+", lists as name[]=value).
std::multimap<QString, QString> queryOf(const QHttpServerRequest& request) {
    std::multimap<QString, QString> items;
    // The query stays encoded until it is split, so an encoded "&" or "=" inside a value can't be
    // taken for a separator.
    const QString query = request.url().query(QUrl::FullyEncoded);
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const auto decode = [](QString part) {
            // The plus signs must go before percent decoding. "a+b%2Bc" becomes "a b+c"; in the
            // other order the encoded plus would turn into a space as well.
            part.replace(QLatin1Char('+'), QLatin1Char(' '));
            return QUrl::fromPercentEncoding(part.toUtf8());
        };
        // The split is at the first "=", so "a=b=c" gives the value "b=c". A pair without "=" is
        // kept as a name with a null value, and repeated names stay as separate entries, which the
        // list filters need.
        items.emplace(decode(pair.left(equals < 0 ? pair.size() : equals)),
                      equals < 0 ? QString() : decode(pair.mid(equals + 1)));
    }
    return items;
}

// An absent parameter and an empty one look the same to the caller, which treats both as "no
// filter" or as the default.
QString first(const std::multimap<QString, QString>& query, const char* name) {
    const auto it = query.find(QString::fromLatin1(name));
    return it == query.end() ? QString() : it->second;
}

// One page of a list, with its pagination; pages count from 1.
Json page(const std::vector<Json>& all, int pageNumber, int perPage) {
    // Clamping comes first because perPage divides below; a request for 0 entries per page becomes
    // 1.
    perPage = std::clamp(perPage, 1, kMaxPerPage);
    pageNumber = std::max(pageNumber, 1);
    const int total = int(all.size());
    // Rounds up: 45 entries at 20 per page give (45 + 19) / 20 = 3 pages.
    const int pages = (total + perPage - 1) / perPage;
    Json data = Json::array();
    // Page 3 of those 45 entries copies the indexes 40 to 44. A page past the end yields an empty
    // list, while the meta data still names the requested page and the true totals.
    for (int i = (pageNumber - 1) * perPage; i < std::min(total, pageNumber * perPage); ++i) {
        data.push_back(all[std::size_t(i)]);
    }
    return Json{
        {"data", data},
        {"meta", {{"page", pageNumber}, {"perPage", perPage}, {"totalPages", pages}, {"totalCount", total}}}};
}

// Text that isn't wholly a number, such as "" or "20x", gives the fallback.
int intOr(const QString& text, int fallback) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

// The sort key of the conversation lists. A conversation without a last message falls back to its
// own creation time, and one whose last message has no time gives an empty text, which sorts to
// the end.
QString lastMessageTime(const Json& conversation) {
    if (conversation.contains("lastMessage") && conversation["lastMessage"].is_object()) {
        return vcModuleQ(conversation["lastMessage"].value("createdAt", Json("")));
    }
    return vcModuleQ(conversation.value("createdAt", Json("")));
}

Json localized(const char* value) {
    return Json::array({Json{{"locale", "en-US"}, {"value", value}}});
}

// The participant form used for assignees, participants and message senders. Here "id" is the
// participant id, which differs from "chatUserId": the first agent has 501 and 2001.
Json person(quint32 id, quint32 chatUserId, const char* type, const QString& firstName,
            const QString& lastName) {
    return Json{{"id", id},
                {"chatUserId", chatUserId},
                {"type", type},
                {"firstName", vcModuleS(firstName)},
                {"lastName", vcModuleS(lastName)}};
}

// An empty list passes, so seeding with [] is a way to clear a list.
bool isListOfObjects(const Json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); });
}

} // namespace

// The agents are derived from the service's users once, at construction. The callback given to the
// calls module looks the conversation up at the time it is asked, so it follows later seeding.
VcModule::VcModule(LocalService& service, VcCalls::IssueToken issueToken)
    : m_service(service)
    , m_agents(agentsOf(service))
    , m_calls(std::make_unique<VcCalls>(std::move(issueToken),
                                        [this](quint32 id) { return conversation(id) != nullptr; })) {
    VcChannels::Hooks hooks;
    // Socket tokens enter this map at sign-in and leave it at a reset. Neither renewing nor the
    // expiry of access tokens touches them, so a socket can reconnect with the token it was given
    // at sign-in.
    hooks.chatUserOfToken = [this](const QString& token) -> std::optional<quint32> {
        const auto it = m_socketTokens.constFind(token);
        return it == m_socketTokens.constEnd() ? std::nullopt : std::optional(*it);
    };
    hooks.mayJoin = [this](quint32 chatUserId, const QString& topic) {
        // The prefix is 16 characters long and the rest must be the user's own id: chat user 2001
        // may join "ChatUserChannel:2001" but not "ChatUserChannel:2002".
        if (topic.startsWith(QLatin1String("ChatUserChannel:"))) {
            return topic.mid(16) == QString::number(chatUserId);
        }
        // This prefix is 20 characters long. Membership isn't checked: a conversation that exists
        // may be joined by any chat user the socket accepted.
        if (topic.startsWith(QLatin1String("ConversationChannel:"))) {
            return conversation(topic.mid(20).toUInt()) != nullptr;
        }
        return false;
    };
    hooks.onPush = [this](quint32 chatUserId, const QString& topic, const QString& event,
                          const Json& payload) { return onPush(chatUserId, topic, event, payload); };
    m_channels = std::make_unique<VcChannels>(service, std::move(hooks));
    m_patients = std::make_unique<VcPatients>(m_conversations, [this](const Json& conversation) {
        // The socket carries a conversation in its own, smaller form: the REST form's patient
        // and user id are no keys of it, and the client refuses a notification with them.
        Json pushed = conversation;
        // The keys are removed from a copy, so the stored conversation keeps them for the REST
        // replies and for the tab filter, which reads "userId".
        pushed.erase("patient");
        pushed.erase("userId");
        pushToAgents(QStringLiteral("new_conversation"), Json{{"newConversation", {{"data", pushed}}}});
    });
    // Seeding has to come last: it looks participants up in m_agents, and each seeded message is
    // pushed through m_channels, which must exist by then.
    seedDefaults();
}

VcModule::~VcModule() = default;

// Ids follow the order of the service's users, counted from 1: the first gets user id 501 and chat
// user id 2001, the second 502 and 2002. seedDefaults relies on this when it names 501 and 2001,
// so changing the order or the offsets changes who owns the seeded conversations.
std::vector<VcModule::Agent> VcModule::agentsOf(const LocalService& service) {
    std::vector<Agent> list;
    quint32 n = 0;
    for (const LocalService::User& user : service.users()) {
        ++n;
        list.push_back(Agent{user.orvoId, user.email, user.firstName.trimmed(), user.lastName.trimmed(),
                             500 + n, 2000 + n, user.organization});
    }
    return list;
}

// The pointer refers into m_agents, and a null result means that the chat user is no agent, as for
// a patient or a bot.
const VcModule::Agent* VcModule::agentByChatUser(quint32 chatUserId) const {
    for (const Agent& agent : m_agents) {
        if (agent.chatUserId == chatUserId) {
            return &agent;
        }
    }
    return nullptr;
}

// The signed-in user as the session reply carries it. The id is sent as text here, while person()
// sends it as a number.
Json VcModule::agentUser(const Agent& agent) const {
    return Json{{"id", vcModuleS(QString::number(agent.userId))},
                {"orvoId", agent.orvoId},
                {"chatUserId", agent.chatUserId},
                {"email", vcModuleS(agent.email)},
                {"firstName", vcModuleS(agent.firstName)},
                {"lastName", vcModuleS(agent.lastName)},
                {"organizationName", vcModuleS(agent.organization)},
                {"type", "USER"}};
}

// Agents are searched before the seeded chat users, so an agent wins if a seeded user has the same
// chat user id. Callers test the result for null before they use it on ids from a request.
Json VcModule::participantOf(quint32 chatUserId) const {
    for (const Agent& agent : m_agents) {
        if (agent.chatUserId == chatUserId) {
            return person(agent.userId, agent.chatUserId, "USER", agent.firstName, agent.lastName);
        }
    }
    for (const Json& user : m_chatUsers) {
        if (vcModuleIdOf(user, "id") == chatUserId) {
            // The full name is split at its first space: "Pat Doe" gives "Pat" and "Doe". A single
            // word becomes the first name, with an empty last name.
            const QString fullName = vcModuleQ(user.value("fullName", Json("")));
            const qsizetype space = fullName.indexOf(QLatin1Char(' '));
            Json participant = person(vcModuleIdOf(user, "participantId"), chatUserId, "USER",
                                      space < 0 ? fullName : fullName.left(space),
                                      space < 0 ? QString() : fullName.mid(space + 1));
            // Replaces the "USER" given to person() with the seeded type. updateConversation reads
            // this type to tell a human agent from a bot or a patient.
            participant["type"] = user.value("type", Json("USER"));
            if (user.contains("mobileNumber")) {
                participant["mobileNumber"] = user["mobileNumber"];
            }
            return participant;
        }
    }
    // Becomes a JSON null, not a pointer.
    return nullptr;
}

// The result points into m_conversations, so it must not be kept across anything that adds to or
// replaces that vector, such as a seed or a reset.
Json* VcModule::conversation(quint32 id) {
    for (Json& entry : m_conversations) {
        if (vcModuleIdOf(entry, "id") == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Puts the lists back to a fixed starting state, at construction and on a control reset. The id
// counters aren't set back, so messages seeded again get new, higher ids, and a client can't
// mistake them for the earlier ones.
void VcModule::seedDefaults() {
    // Widget 1, which holds the seeded conversations, sorts first by name.
    // Widget 1 offers phone calls to its patients from two caller IDs, so the room's phone
    // button has a way in.
    m_chatWidgets = {Json{{"id", 1},
                          {"name", localized("Primary Care")},
                          {"uid", "w-primary"},
                          {"voiceCallsForVirtualConversationsEnabled", true},
                          {"orvoAssistedCallerid", {{"phoneNumber", "+15550002000"}}},
                          {"chatWidgetSmsNumbers", Json::array({Json{{"phoneNumber", "+15550002001"}}})}},
                     Json{{"id", 2}, {"name", localized("Urgent Care")}, {"uid", "w-urgent"}}};
    // Chat users other than the seeded agents: patients and a bot ("participantId" is
    // the participant id their messages carry; the service does not send it). Pat has the
    // mobile number of patient 701, so a call to the patient starts with it.
    m_chatUsers = {Json{{"id", 3001},
                        {"fullName", "Pat Doe"},
                        {"type", "PATIENT"},
                        {"participantId", 701},
                        {"mobileNumber", "+15550101001"}},
                   Json{{"id", 3002}, {"fullName", "Sam Roe"}, {"type", "PATIENT"}, {"participantId", 702}},
                   Json{{"id", 2900}, {"fullName", "Triage Bot"}, {"type", "BOT"}, {"participantId", 900}}};
    m_quickMessages = {Json{{"id", 801}, {"message", "Thank you, we will call you shortly."}, {"order", 1}},
                       Json{{"id", 802}, {"message", "Please send a photo of the area."}, {"order", 2}}};
    m_quickForms.clear();
    m_faqs.clear();
    m_bookings.clear();
    m_messages.clear();
    m_conversations.clear();
    // These lookups need m_chatUsers to be filled already. Chat user 2001 is the first agent and
    // exists when the service has at least one user.
    const Json alice = participantOf(2001);
    const Json pat = participantOf(3001);
    const Json sam = participantOf(3002);
    const Json bot = participantOf(2900);
    // Builds one stored conversation. "patient" repeats the participant id and name of the
    // patient, and "userId" is the agent whom inTab counts as the owner of a waiting or invited
    // conversation.
    const auto conversationOf = [](quint32 id, const char* status, const Json& assignee, quint32 userId,
                                   const Json& patient) {
        return Json{{"id", id},
                    {"status", status},
                    {"assignee", assignee},
                    // The patient first: the room's contact is the first participant.
                    {"participants", Json::array({patient, assignee})},
                    {"chatWidgetId", 1},
                    {"createdAt", "2026-01-05T09:00:00.000Z"},
                    {"patient",
                     {{"id", vcModuleIdOf(patient, "id")},
                      {"firstName", patient["firstName"]},
                      {"lastName", patient["lastName"]}}},
                    {"userId", userId}};
    };
    // The three statuses cover three lists: for agent 501, conversation 11 appears under me/open,
    // 12 under me/waiting and 13 under closed/open.
    m_conversations.push_back(conversationOf(11, "OPEN", alice, 501, pat));
    m_conversations.push_back(conversationOf(12, "ASSIGNED_TO_BOT", bot, 501, sam));
    m_conversations.push_back(conversationOf(13, "CLOSE", alice, 501, sam));
    // Messages go through addMessage, so "lastMessage" and the stored history agree. It also
    // pushes: agents that are connected during a reset receive these four messages as new ones.
    addMessage(m_conversations[0], pat, QStringLiteral("Hello, I have a question about my results."),
               Json::array(), QStringLiteral("TEXT"), QStringLiteral("2026-01-05T09:01:00.000Z"));
    // As the later call for this conversation, it also sets the last message, so conversation 11
    // sorts by 09:02.
    addMessage(m_conversations[0], alice, QStringLiteral("Good morning, how can I help?"), Json::array(),
               QStringLiteral("TEXT"), QStringLiteral("2026-01-05T09:02:00.000Z"));
    addMessage(m_conversations[1], bot, QStringLiteral("Welcome! An agent will be with you soon."),
               Json::array(), QStringLiteral("TEXT"), QStringLiteral("2026-01-05T08:59:00.000Z"));
    addMessage(m_conversations[2], sam, QStringLiteral("Thanks, that is all."), Json::array(),
               QStringLiteral("TEXT"), QStringLiteral("2026-01-04T15:00:00.000Z"));
}

// The path is compared without its query, so the token and the protocol version play no part here;
// the token is looked up later, by the channel hook.
bool VcModule::takesUpgrade(const QHttpServerRequest& request) {
    return request.url().path() == QLatin1String("/socket/websocket");
}

// Returns nothing for a path outside the three prefixes, which leaves the request to the caller.
// For the rest, a forced failure beats a raw reply, and a raw reply beats the real handler.
std::optional<RestReply> VcModule::handleOther(const RestCall& call) {
    QString service;
    for (const QString& prefix : {kVc, kGs, kCw}) {
        // The added slash keeps a longer name from matching: "/api/apps/vcx/a" isn't taken for
        // "/api/apps/vc".
        if (call.path.startsWith(prefix + QLatin1Char('/'))) {
            service = prefix;
        }
    }
    if (service.isEmpty()) {
        return std::nullopt;
    }
    RestReply reply;
    const QString keyed = call.method + QLatin1Char(' ') + call.path;
    // A key with the method, such as "GET /api/apps/vc/messages", beats the bare path. Zero means
    // no failure, so a bare path set to 500 together with its GET key set to 0 fails the other
    // methods and lets GET through.
    if (const int forced = m_failStatus.value(keyed, m_failStatus.value(call.path, 0)); forced != 0) {
        reply = errorReply(forced, QStringLiteral("Forced failure"));
    } else if (const auto raw = m_rawReplies.constFind(call.path); raw != m_rawReplies.constEnd()) {
        // The configured text goes out as it is, with status 200, for whatever method was used and
        // without a token check. It isn't parsed, so malformed JSON can be sent to a client too.
        reply = RestReply{200};
        reply.raw = raw->toUtf8();
        reply.rawContentType = "application/json";
    } else {
        reply = serve(call, service, call.path.mid(service.size() + 1));
    }
    // The longer delay wins; the two aren't added. It applies to forced failures and raw replies
    // as well, since it is set after the reply is chosen.
    reply.delayMs = std::max(reply.delayMs, m_delays.value(call.path, 0));
    // A delay for one chat widget's calls: "path?chat_widget_id=N".
    if (const QString widget = call.query("chat_widget_id"); !widget.isEmpty()) {
        reply.delayMs = std::max(reply.delayMs,
                                 m_delays.value(call.path + QStringLiteral("?chat_widget_id=") + widget, 0));
    }
    return reply;
}

// Dispatches one request by method and endpoint. The order counts: the calls that work without an
// access token come first, then the token check, then the patients and calls modules, and last the
// endpoints handled here.
RestReply VcModule::serve(const RestCall& call, const QString& service, const QString& endpoint) {
    const auto is = [&](const char* method, const char* path) {
        return call.method == QLatin1String(method) && endpoint == QLatin1String(path);
    };
    if (service == kVc && is("POST", "sign_in")) {
        return signIn(call);
    }
    // Stands before the token check because a client renews when its access token has run out. It
    // is accepted under each of the three prefixes, unlike sign_in.
    if (is("POST", "renew")) {
        return renew(call);
    }
    const QString authorization = call.header("Authorization");
    // A header without "Bearer " leads to the same end iterator as an unknown token, so one test
    // below covers both. That test must compare with the end before it reads the expiry.
    const auto token = authorization.startsWith(QLatin1String("Bearer "))
                           ? m_accessTokens.constFind(authorization.mid(7))
                           : m_accessTokens.constEnd();
    // A token is refused from its expiry millisecond on. The expire_tokens switch sets the expiry
    // to 0, which lies in the past.
    if (token == m_accessTokens.constEnd() || token->expiresAtMs <= vcModuleNowMs()) {
        return errorReply(401, QStringLiteral("Unauthorized"));
    }
    const Agent* agent = agentByChatUser(token->chatUserId);
    if (!agent) {
        return errorReply(401, QStringLiteral("Unauthorized"));
    }
    const Agent me = *agent;
    // This prefix serves quick messages and nothing else.
    if (service == kGs) {
        return endpoint == QLatin1String("quick_messages") ? quickMessages(call, service)
                                                           : errorReply(404, QStringLiteral("Not found"));
    }
    if (service != kVc) {
        return errorReply(404, QStringLiteral("Not found"));
    }
    // The patients module, then the calls module, may claim the endpoint first; an empty result
    // passes it on. An endpoint either of them answers never reaches the code below.
    if (auto patients = m_patients->serve(call, endpoint, {me.userId, participantOf(me.chatUserId)})) {
        return *patients;
    }
    if (auto calls = m_calls->serve(call, endpoint, me.userId)) {
        return *calls;
    }
    const auto query = queryOf(call.request);
    if (is("GET", "chat_widgets")) {
        // Always the first page: a "page" parameter is ignored here, and more widgets are reached
        // by raising perPage, up to 1000.
        return RestReply{200, page(m_chatWidgets, 1, intOr(first(query, "perPage"), 20))};
    }
    if (call.method == QLatin1String("GET") && endpoint.startsWith(QLatin1String("chat_widgets/"))) {
        // Skips the 13 characters of "chat_widgets/".
        const quint32 id = endpoint.mid(13).toUInt();
        for (const Json& widget : m_chatWidgets) {
            if (vcModuleIdOf(widget, "id") == id) {
                return RestReply{200, Json{{"data", widget}}};
            }
        }
        return errorReply(404, QStringLiteral("Not found"));
    }
    if (is("GET", "quick_forms")) {
        std::vector<Json> forms;
        const QString widget = first(query, "chatWidgetId");
        for (const Json& form : m_quickForms) {
            // Without a chatWidgetId in the query the forms of every widget are listed.
            if (widget.isEmpty() || vcModuleIdOf(form, "chatWidgetId") == widget.toUInt()) {
                forms.push_back(form);
            }
        }
        return RestReply{200, page(forms, 1, intOr(first(query, "perPage"), 20))};
    }
    if (is("GET", "faqs")) {
        const QString uuid = first(query, "faqUuid");
        for (const Json& faq : m_faqs) {
            if (!uuid.isEmpty() && faq.value("uuid", "") == uuid.toStdString()) {
                return RestReply{200, Json{{"data", faq}}};
            }
        }
        return errorReply(404, QStringLiteral("Not found"));
    }
    if (is("GET", "bookings")) {
        // An appointment by its id; an unknown one answers without data.
        const quint32 id = first(query, "bookingId").toUInt();
        for (const Json& booking : m_bookings) {
            // The test for zero is needed: a missing bookingId reads as 0, and so does the id of a
            // seeded booking without one, so the two would otherwise match.
            if (id != 0 && vcModuleIdOf(booking, "id") == id) {
                return RestReply{200, Json{{"data", booking["appointment"]}}};
            }
        }
        return RestReply{200, Json::object()};
    }
    if (is("GET", "conversations")) {
        return conversations(call);
    }
    if (endpoint.startsWith(QLatin1String("conversations/"))) {
        bool ok = false;
        // The whole rest of the path must be a number, so "conversations/11/x" gives 404 and isn't
        // read as conversation 11.
        const quint32 id = endpoint.mid(14).toUInt(&ok);
        if (!ok) {
            return errorReply(404, QStringLiteral("Not found"));
        }
        if (call.method == QLatin1String("GET")) {
            const Json* found = conversation(id);
            // A conversation that no longer exists answers without data.
            return RestReply{200, found ? Json{{"data", *found}} : Json::object()};
        }
        // Unlike GET, which answers 200 without data for an unknown conversation, an update of one
        // answers 404. Other methods fall through to the 404 at the end.
        if (call.method == QLatin1String("PUT")) {
            return updateConversation(call, id, me);
        }
    }
    if (is("GET", "messages")) {
        return messages(call);
    }
    if (is("POST", "messages")) {
        return createMessage(call, me);
    }
    if (is("GET", "chat_users")) {
        return chatUsers(call);
    }
    // Under this prefix quickMessages answers GET alone; creating and deleting go through the kGs
    // prefix.
    if (endpoint == QLatin1String("quick_messages")) {
        return quickMessages(call, service);
    }
    return errorReply(404, QStringLiteral("Not found"));
}

// Checks the credentials and opens a session with three tokens. A request of the wrong shape gets
// 422, while an unknown user and a wrong password get the same 401.
RestReply VcModule::signIn(const RestCall& call) {
    const Json& body = call.body;
    if (!isStringField(body, "identifier") || !isStringField(body, "secret") ||
        body.value("provider", Json("")) != "CREDENTIALS") {
        return errorReply(422, QStringLiteral("provider CREDENTIALS, identifier and secret are required"));
    }
    // Counts attempts with well-formed credentials, failed ones included, so the "sign_ins" of the
    // state reply can exceed the number of sessions.
    ++m_signIns;
    LocalService::User* user = m_service.findUser(textField(body, "identifier"));
    if (!user || user->password != textField(body, "secret")) {
        return errorReply(401, QStringLiteral("Invalid credentials"));
    }
    // The user must also be among the agents listed at construction. One the service gained later
    // has no chat user id and is turned away like a wrong password.
    std::optional<Agent> agent;
    for (const Agent& candidate : m_agents) {
        if (candidate.orvoId == user->orvoId) {
            agent = candidate;
        }
    }
    if (!agent) {
        return errorReply(401, QStringLiteral("Invalid credentials"));
    }
    const QString access = vcModuleRandomToken();
    const QString refresh = vcModuleRandomToken();
    // Characters that must survive the socket URL's query.
    const QString socketToken = vcModuleRandomToken() + QStringLiteral("+/=&");
    // Tokens of earlier sign-ins stay valid, so one agent can hold several sessions at once.
    m_accessTokens.insert(access, Token{agent->chatUserId, vcModuleNowMs() + m_tokenLifetimeMs});
    m_refreshTokens.insert(refresh, agent->chatUserId);
    m_socketTokens.insert(socketToken, agent->chatUserId);
    // The client's own Host header is sent back, so its next calls reach the address it already
    // used. The socket URL lacks the "/websocket" that takesUpgrade expects at the end of the
    // path.
    const QString host = call.header("Host");
    return RestReply{200, Json{{"data",
                                {{"authSession",
                                  {{"accessToken", vcModuleS(access)},
                                   {"refreshToken", vcModuleS(refresh)},
                                   {"wsToken", vcModuleS(socketToken)},
                                   {"user", agentUser(*agent)},
                                   {"deviceUuid", vcModuleS(call.header("DeviceId"))}}},
                                 {"peerProps",
                                  {{"apiHost", vcModuleS(host)},
                                   {"wsUrl", vcModuleS(QStringLiteral("wss://") + host + "/socket")}}}}}}};
}

// Exchanges a refresh token for a new pair. A refresh token works once: a second try with the same
// one gets 401. The reply has no socket token, since the one from sign-in remains in use.
RestReply VcModule::renew(const RestCall& call) {
    const QString refresh = textField(call.body, "refreshToken");
    const auto it = m_refreshTokens.constFind(refresh);
    if (it == m_refreshTokens.constEnd()) {
        return errorReply(401, QStringLiteral("Invalid refresh token"));
    }
    ++m_renewals;
    // Read before the removal below, which ends the life of the entry the iterator refers to.
    const quint32 chatUserId = *it;
    m_refreshTokens.remove(refresh);
    // The old access token stops working at once, even if it hasn't expired. If the request names
    // none that is known, nothing is removed and the renewal still succeeds.
    m_accessTokens.remove(textField(call.body, "accessToken"));
    const QString access = vcModuleRandomToken();
    const QString fresh = vcModuleRandomToken();
    m_accessTokens.insert(access, Token{chatUserId, vcModuleNowMs() + m_tokenLifetimeMs});
    m_refreshTokens.insert(fresh, chatUserId);
    return RestReply{
        200,
        Json{{"data",
              {{"authSession", {{"accessToken", vcModuleS(access)}, {"refreshToken", vcModuleS(fresh)}}}}}}};
}

// Decides whether a conversation belongs in a tab and sub-tab. Ownership depends on the sub-tab:
// the assignee for open ones, the conversation's "userId" for waiting and invited ones.
// Conversation 12 is assigned to the bot with id 900 but has userId 501, so agent 501 finds it
// under me/waiting and agent 502 just under all/waiting.
bool VcModule::inTab(const Json& entry, const QString& tab, const QString& subTab, quint32 userId) const {
    // A conversation without a status counts as UNASSIGNED, which no tab lists.
    const std::string status = entry.value("status", Json("UNASSIGNED")).get<std::string>();
    // Closed conversations are listed under the sub-tab "open" and not filtered by agent.
    if (tab == QLatin1String("closed")) {
        return subTab == QLatin1String("open") && status == "CLOSE";
    }
    bool listed = false;
    bool mine = false;
    if (subTab == QLatin1String("open")) {
        listed = status == "OPEN" || status == "ESCALATED";
        // The assignee is compared by participant id, such as 501, not by chat user id. A null
        // assignee reads as 0.
        mine = vcModuleIdOf(entry.value("assignee", Json::object()), "id") == userId;
    } else if (subTab == QLatin1String("waiting")) {
        listed = status == "ASSIGNED_TO_BOT";
        mine = vcModuleIdOf(entry, "userId") == userId;
    } else if (subTab == QLatin1String("invited")) {
        listed = status == "INVITED";
        mine = vcModuleIdOf(entry, "userId") == userId;
    }
    if (tab == QLatin1String("me")) {
        return listed && mine;
    }
    // An unknown sub-tab leaves "listed" false, so the answer is an empty page and not an error.
    return listed && tab == QLatin1String("all");
}

// Filters by widget and tab, sorts by latest activity, then cuts out the page. Sorting before
// paging keeps the newest conversations on page 1.
RestReply VcModule::conversations(const RestCall& call) {
    const auto query = queryOf(call.request);
    const QString tab = first(query, "tab");
    const QString subTab = first(query, "subTab");
    if (tab != QLatin1String("me") && tab != QLatin1String("all") && tab != QLatin1String("closed")) {
        return errorReply(422, QStringLiteral("tab must be me, all or closed"));
    }
    const QString widget = first(query, "chatWidgetId");
    // Drops the 7 characters of "Bearer ". serve has already checked this token, so the lookup
    // here just finds out whose "me" tab is meant.
    const QString authorization = call.header("Authorization").mid(7);
    const Agent* me = agentByChatUser(m_accessTokens.value(authorization).chatUserId);
    std::vector<Json> listed;
    for (const Json& entry : m_conversations) {
        if ((widget.isEmpty() || vcModuleIdOf(entry, "chatWidgetId") == widget.toUInt()) &&
            inTab(entry, tab, subTab, me ? me->userId : 0)) {
            listed.push_back(entry);
        }
    }
    // Newest first. Comparing text works because the times share one ISO form in UTC; seeded times
    // must keep to it. Equal times stay in stored order.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Json& a, const Json& b) { return lastMessageTime(a) > lastMessageTime(b); });
    return RestReply{200, page(listed, intOr(first(query, "page"), 1), intOr(first(query, "perPage"), 20))};
}

// Changes either the status or the assignee of a conversation, stores the change, pushes it to the
// agents and returns the whole conversation. If a request carries both, the status is applied and
// the assignee ignored.
RestReply VcModule::updateConversation(const RestCall& call, quint32 conversationId, const Agent& agent) {
    Json* entry = conversation(conversationId);
    if (!entry) {
        return errorReply(404, QStringLiteral("Conversation not found"));
    }
    const Json data = call.body.is_object() ? call.body.value("data", Json::object()) : Json::object();
    // The order is part of the interface, because a status may also be sent as an index into this
    // list: 2 means CLOSE and 6 means ASSIGNED_TO_BOT. Inserting a name in the middle would shift
    // the later ones.
    static const std::vector<std::string> statuses{"UNASSIGNED", "OPEN",      "CLOSE",           "SPAM",
                                                   "DUPLICATE",  "ESCALATED", "ASSIGNED_TO_BOT", "INVITED",
                                                   "ARCHIVED",   "CANCELLED", "NO_REPLY"};
    const quint32 widget = vcModuleIdOf(*entry, "chatWidgetId");
    if (data.contains("status")) {
        const Json& status = data["status"];
        std::string name;
        if (status.is_string() && std::count(statuses.begin(), statuses.end(), status.get<std::string>())) {
            name = status.get<std::string>();
        } else if (status.is_number_integer() && status.get<qint64>() >= 0 &&
                   status.get<qint64>() < qint64(statuses.size())) {
            // The bounds were checked above, so the index is between 0 and 10.
            name = statuses[std::size_t(status.get<qint64>())];
        } else {
            return errorReply(422, QStringLiteral("Unknown status"));
        }
        (*entry)["status"] = name;
        pushToAgents(
            QStringLiteral("status_update"),
            Json{{"statusUpdate",
                  {{"conversationId", conversationId}, {"chatWidgetId", widget}, {"status", name}}}});
    } else if (data.contains("assigneeChatUserId") || data.value("doTakeover", false)) {
        // A named assignee beats a takeover; without one, the calling agent becomes the assignee.
        const quint32 chatUserId =
            data.contains("assigneeChatUserId") ? vcModuleIdOf(data, "assigneeChatUserId") : agent.chatUserId;
        const Json assignee = participantOf(chatUserId);
        // Checked before the conversation is touched, so an unknown chat user leaves it unchanged.
        if (assignee.is_null()) {
            return errorReply(422, QStringLiteral("Unknown chat user"));
        }
        (*entry)["assignee"] = assignee;
        // A human who takes a conversation from the bot opens it: 12 goes from ASSIGNED_TO_BOT to
        // OPEN and so moves from the waiting list to the open one. The push below names the
        // assignee but not this new status.
        if (assignee.value("type", Json("USER")) == "USER" && (*entry)["status"] == "ASSIGNED_TO_BOT") {
            (*entry)["status"] = "OPEN";
        }
        // The new assignee joins the conversation's participants, so the agent who took it over
        // can write in it (an agent's message is sent as one of the participants).
        Json& participants = (*entry)["participants"];
        // A seeded conversation may lack the list; the lookup then creates a null, which is
        // replaced by an empty list here.
        if (!participants.is_array()) {
            participants = Json::array();
        }
        // Prevents a second entry when the assignee already takes part. New ones go to the end, so
        // the patient stays first.
        const bool joined = std::any_of(participants.begin(), participants.end(), [&](const Json& p) {
            return vcModuleIdOf(p, "chatUserId") == chatUserId;
        });
        if (!joined) {
            participants.push_back(assignee);
        }
        pushToAgents(QStringLiteral("assignee_update"), Json{{"assigneeUpdate",
                                                              {{"conversationId", conversationId},
                                                               {"chatWidgetId", widget},
                                                               {"assigneeChatUserId", chatUserId}}}});
    } else {
        return errorReply(422, QStringLiteral("A status or an assignee is required"));
    }
    return RestReply{200, Json{{"data", *entry}}};
}

RestReply VcModule::messages(const RestCall& call) {
    const auto query = queryOf(call.request);
    const quint32 id = first(query, "conversationId").toUInt();
    if (!conversation(id)) {
        return errorReply(404, QStringLiteral("Conversation not found"));
    }
    // For a conversation without messages this creates an empty list. The check above keeps
    // unknown ids from adding entries.
    const auto& kept = m_messages[id];
    // Messages are stored in order of arrival, so they are reversed for page 1 to hold the latest.
    // In the seeded conversation 11 the agent's answer comes before the patient's question.
    std::vector<Json> newestFirst(kept.rbegin(), kept.rend());
    return RestReply{200,
                     page(newestFirst, intOr(first(query, "page"), 1), intOr(first(query, "perPage"), 20))};
}

// Stores a message written by the signed-in agent. Text and files are checked before addMessage
// runs, so a refused request stores and pushes nothing.
RestReply VcModule::createMessage(const RestCall& call, const Agent& agent) {
    const Json data = call.body.is_object() ? call.body.value("data", Json::object()) : Json::object();
    Json* entry = conversation(vcModuleIdOf(data, "conversationId"));
    if (!entry) {
        return errorReply(422, QStringLiteral("Conversation not found"));
    }
    const QString text = vcModuleQ(data.value("text", Json("")));
    if (text.size() > kMaxMessageText) {
        return errorReply(422, QStringLiteral("Text too long"));
    }
    Json attachments = Json::array();
    const Json files = call.body.value("files", Json::array());
    if (!isListOfObjects(files)) {
        return errorReply(422, QStringLiteral("files must be a list of objects"));
    }
    for (const Json& file : files) {
        // Decoding stops with an empty result at the first invalid character, so the one test
        // below refuses missing, malformed and empty content alike.
        const QByteArray content = QByteArray::fromBase64(
            vcModuleQ(file.value("content", Json(""))).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (content.isEmpty()) {
            return errorReply(422, QStringLiteral("A file needs its content in base64"));
        }
        // Attachments draw from the same counter as messages, so the two kinds of ids don't
        // collide. Message ids therefore have gaps after a message with files.
        const quint32 attachmentId = ++m_nextMessageId;
        attachments.push_back(
            Json{{"id", attachmentId},
                 {"url", vcModuleS(QStringLiteral("https://%1/files/%2/%3")
                                       .arg(call.header("Host"))
                                       .arg(attachmentId)
                                       .arg(vcModuleQ(file.value("originalFilename", Json("file")))))},
                 {"contentType", file.value("contentType", Json("application/octet-stream"))},
                 {"createdAt", vcModuleS(isoNow())},
                 // The md5 of what arrived, so a test can compare it with the sent file.
                 {"inline", vcModuleS(QString::fromLatin1(
                                QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()))}});
    }
    // A time given by the client is kept as sent, and it then decides the conversation's place in
    // the sorted list. The current time fills in for a missing one.
    const QString createdAt = vcModuleQ(data.value("createdAt", Json("")));
    // The sender comes from the access token's agent and not from the request body.
    const Json message = addMessage(*entry, participantOf(agent.chatUserId), text, attachments,
                                    vcModuleQ(data.value("messageType", Json("TEXT"))),
                                    createdAt.isEmpty() ? isoNow() : createdAt);
    return RestReply{200, Json{{"data", message}}};
}

// The common path for messages from the REST call, the seed data and the control request. It
// assigns the id, adds the message to the history, makes it the conversation's last message and
// pushes it, in that order, so a client that reacts to the push finds the message stored.
Json VcModule::addMessage(Json& entry, const Json& sender, const QString& text, Json attachments,
                          const QString& messageType, const QString& createdAt) {
    const quint32 conversationId = vcModuleIdOf(entry, "id");
    Json message{{"id", ++m_nextMessageId},
                 {"conversationId", conversationId},
                 {"chatWidgetId", vcModuleIdOf(entry, "chatWidgetId")},
                 {"messageType", vcModuleS(messageType.isEmpty() ? QStringLiteral("TEXT") : messageType)},
                 {"text", vcModuleS(text)},
                 {"createdAt", vcModuleS(createdAt)},
                 {"sender", sender},
                 {"attachments", std::move(attachments)}};
    m_messages[conversationId].push_back(message);
    // A separate copy: delivery and read marks set later in onPush change the history entry and
    // not this one.
    entry["lastMessage"] = message;
    // The push goes to the writing agent too.
    pushToAgents(QStringLiteral("new_message"), Json{{"newMessage", {{"data", message}}}});
    return message;
}

// Sends one notification to each agent's own channel. The payload is the same for all and names
// every agent as a recipient, whether connected or not.
void VcModule::pushToAgents(const QString& event, const Json& notification) {
    Json recipients = Json::array();
    for (const Agent& agent : m_agents) {
        recipients.push_back(agent.chatUserId);
    }
    Json payload{{"recipientIds", recipients}, {"chime", false}};
    // Merged after the defaults, so a notification with a "chime" or "recipientIds" of its own
    // would replace them.
    for (const auto& [key, value] : notification.items()) {
        payload[key] = value;
    }
    for (const Agent& agent : m_agents) {
        m_channels->broadcast(QStringLiteral("ChatUserChannel:%1").arg(agent.chatUserId), event, payload);
    }
}

// Records delivery and read marks and passes them on to the members of the conversation's topic.
// Whatever the event, the reply is an empty object; other events and topics have no effect.
Json VcModule::onPush(quint32 chatUserId, const QString& topic, const QString& event, const Json& payload) {
    if (!topic.startsWith(QLatin1String("ConversationChannel:")) ||
        (event != QLatin1String("mark_delivered") && event != QLatin1String("mark_read"))) {
        return Json::object();
    }
    const quint32 conversationId = topic.mid(20).toUInt();
    const quint32 messageId = vcModuleIdOf(payload, "message_id");
    // The type is checked first because value() throws on JSON that is no object.
    const QString time = payload.is_object() ? vcModuleQ(payload.value("time", Json(""))) : QString();
    const bool read = event == QLatin1String("mark_read");
    for (Json& message : m_messages[conversationId]) {
        if (vcModuleIdOf(message, "id") != messageId) {
            continue;
        }
        // A message holds one status, so a mark by a second chat user replaces the first user's id
        // in it.
        Json status = message.value("actualStatus", Json::object());
        status["chatUserId"] = chatUserId;
        status["chatMessageId"] = messageId;
        status["conversationId"] = conversationId;
        // The first delivery time is kept. Delivered at 10:00 and read at 10:05 stores both times;
        // a message marked read without a delivery mark gets 10:05 for both.
        if (!status.contains("deliveredTime")) {
            status["deliveredTime"] = vcModuleS(time);
        }
        if (read) {
            status["readTime"] = vcModuleS(time);
        }
        message["actualStatus"] = status;
        // The socket form uses names with underscores, unlike the stored status that REST replies
        // carry. The delivery time comes from the stored status, so a read mark repeats the
        // original one.
        Json broadcast{
            {"user_id", chatUserId}, {"message_id", messageId}, {"delivered_time", status["deliveredTime"]}};
        if (read) {
            broadcast["read_time"] = vcModuleS(time);
        }
        m_channels->broadcast(topic, event, broadcast);
    }
    return Json::object();
}

// Lists the agents followed by the seeded chat users, filtered by type and by part of the name.
// With typeFilter[]=BOT the default data gives the Triage Bot, and with nameFilter=doe it gives
// Pat Doe if no agent's name contains "doe".
RestReply VcModule::chatUsers(const RestCall& call) {
    const auto query = queryOf(call.request);
    std::set<QString> types;
    // The name may be repeated to ask for several types. The brackets are part of the key, which
    // queryOf has already decoded.
    for (auto [it, end] = query.equal_range(QStringLiteral("typeFilter[]")); it != end; ++it) {
        types.insert(it->second);
    }
    const QString name = first(query, "nameFilter");
    std::vector<Json> all;
    for (const Agent& agent : m_agents) {
        all.push_back(
            Json{{"id", agent.chatUserId},
                 {"fullName", vcModuleS((agent.firstName + QLatin1Char(' ') + agent.lastName).trimmed())},
                 {"type", "USER"}});
    }
    for (const Json& user : m_chatUsers) {
        // Copies three fields, so "participantId" and "mobileNumber" stay out of the reply.
        all.push_back(Json{{"id", user["id"]},
                           {"fullName", user.value("fullName", Json(""))},
                           {"type", user.value("type", Json("USER"))}});
    }
    std::vector<Json> listed;
    for (const Json& user : all) {
        // An empty filter lets everything through.
        if ((types.empty() || types.count(vcModuleQ(user["type"]))) &&
            (name.isEmpty() || vcModuleQ(user["fullName"]).contains(name, Qt::CaseInsensitive))) {
            listed.push_back(user);
        }
    }
    return RestReply{200, page(listed, intOr(first(query, "page"), 1), intOr(first(query, "perPage"), 20))};
}

// Reading belongs to the kVc prefix, creating and deleting to kGs. Another method gives 404 under
// the first and 405 under the second.
RestReply VcModule::quickMessages(const RestCall& call, const QString& service) {
    if (call.method == QLatin1String("GET") && service == kVc) {
        // An entry seeded with a "chatWidgetId" belongs to that widget only.
        const QString widget = call.query("chat_widget_id");
        std::vector<Json> listed;
        for (const Json& entry : m_quickMessages) {
            // The id is compared as JSON text, so it has to be seeded as a number: 1 becomes "1"
            // and matches, while a string would keep its quotes and not match. Entries without an
            // id are listed for each widget.
            if (!entry.contains("chatWidgetId") ||
                QString::fromStdString(entry["chatWidgetId"].dump()) == widget) {
                listed.push_back(entry);
            }
        }
        // Page size is fixed at the maximum, so the client gets up to 1000 entries whatever paging
        // it asks for.
        return RestReply{200, page(listed, 1, kMaxPerPage)};
    }
    if (service != kGs) {
        return errorReply(404, QStringLiteral("Not found"));
    }
    if (call.method == QLatin1String("POST")) {
        const Json data = call.body.is_object() ? call.body.value("data", Json::object()) : Json::object();
        const QString message = vcModuleQ(data.value("message", Json("")));
        // Text of nothing but spaces is refused, but accepted text is stored untrimmed.
        if (message.trimmed().isEmpty() || message.size() > kMaxMessageText) {
            return errorReply(422, QStringLiteral("A message is required"));
        }
        Json created{{"id", ++m_nextQuickMessageId},
                     {"message", vcModuleS(message)},
                     {"order", int(m_quickMessages.size()) + 1}};
        m_quickMessages.push_back(created);
        return RestReply{200, Json{{"data", created}}};
    }
    if (call.method == QLatin1String("DELETE")) {
        const Json ids =
            call.body.is_object() ? call.body.value("quickMessageIds", Json::array()) : Json::array();
        if (!ids.is_array()) {
            return errorReply(422, QStringLiteral("quickMessageIds must be a list"));
        }
        // Ids are compared as JSON values, so 801 matches the entry and "801" doesn't. Ids that
        // match nothing are ignored, and the answer is still 200.
        std::erase_if(m_quickMessages, [&](const Json& entry) {
            return std::any_of(ids.begin(), ids.end(), [&](const Json& id) { return id == entry["id"]; });
        });
        return RestReply{200, Json::object()};
    }
    return errorReply(405, QStringLiteral("Method not allowed"));
}

// Checks every setting before it applies the first, so a request answered with 400 has changed
// nothing. Settings missing from the body keep their values.
std::optional<RestReply> VcModule::applyConfigure(const Json& body) {
    if (!body.is_object()) {
        return errorReply(400, QStringLiteral("Expected a JSON object"));
    }
    for (const char* flag : {"heartbeat_replies", "accept_sockets", "drop_sockets", "expire_tokens"}) {
        if (body.contains(flag) && !body[flag].is_boolean()) {
            return errorReply(400, QStringLiteral("Invalid value of %1").arg(QLatin1String(flag)));
        }
    }
    for (const char* number : {"join_delay_ms", "token_lifetime_ms"}) {
        if (body.contains(number) && (!body[number].is_number_integer() || body[number].get<qint64>() < 0)) {
            return errorReply(400, QStringLiteral("Invalid value of %1").arg(QLatin1String(number)));
        }
    }
    for (const char* map : {"fail_status", "delay_ms", "raw_replies"}) {
        if (body.contains(map) && !body[map].is_object()) {
            return errorReply(400, QStringLiteral("Invalid value of %1").arg(QLatin1String(map)));
        }
    }
    if (body.contains("heartbeat_replies")) {
        m_channels->setHeartbeatReplies(body["heartbeat_replies"].get<bool>());
    }
    if (body.contains("accept_sockets")) {
        m_channels->setAcceptConnections(body["accept_sockets"].get<bool>());
    }
    if (body.contains("join_delay_ms")) {
        m_channels->setJoinDelayMs(int(body["join_delay_ms"].get<qint64>()));
    }
    // Counts for tokens issued from now on; those already given out keep their expiry.
    if (body.contains("token_lifetime_ms")) {
        m_tokenLifetimeMs = body["token_lifetime_ms"].get<qint64>();
    }
    // A single action and not a lasting mode: it ends the present access tokens. Refresh tokens
    // survive, so a client can recover through renew.
    if (body.value("expire_tokens", false)) {
        for (Token& token : m_accessTokens) {
            token.expiresAtMs = 0;
        }
    }
    // The map is replaced as a whole, so an empty object lifts the forced failures. Keys are a
    // path or a method and a path, as handleOther looks them up, and a value that is no integer
    // means 500.
    if (body.contains("fail_status")) {
        m_failStatus.clear();
        for (const auto& [key, value] : body["fail_status"].items()) {
            m_failStatus.insert(QString::fromStdString(key),
                                value.is_number_integer() ? value.get<int>() : 500);
        }
    }
    if (body.contains("delay_ms")) {
        m_delays.clear();
        for (const auto& [key, value] : body["delay_ms"].items()) {
            m_delays.insert(QString::fromStdString(key), value.is_number_integer() ? value.get<int>() : 0);
        }
    }
    if (body.contains("raw_replies")) {
        m_rawReplies.clear();
        for (const auto& [key, value] : body["raw_replies"].items()) {
            // A value that isn't a string becomes an empty reply body.
            m_rawReplies.insert(QString::fromStdString(key), vcModuleQ(value));
        }
    }
    // Comes last, so clients that reconnect after the drop already meet the new socket settings
    // from the same request.
    if (body.value("drop_sockets", false)) {
        m_channels->dropAll();
    }
    return RestReply{200, Json::object()};
}

// Handles the control requests that drive the simulation. The patients and calls modules are asked
// first; paths outside /__test/vc/ are left to the caller.
std::optional<RestReply> VcModule::control(const QString& method, const QString& path,
                                           const QByteArray& raw) {
    if (auto patients = m_patients->control(method, path, raw)) {
        return patients;
    }
    if (auto calls = m_calls->control(method, path, raw)) {
        return calls;
    }
    if (!path.startsWith(QLatin1String("/__test/vc/"))) {
        return std::nullopt;
    }
    // Skips the 11 characters of "/__test/vc/".
    const QString name = path.mid(11);
    // An empty body counts as an empty object. With exceptions turned off, malformed input gives a
    // discarded value, which the next test turns into a 400.
    const Json body = raw.trimmed().isEmpty() ? Json::object()
                                              : Json::parse(raw.constBegin(), raw.constEnd(), nullptr, false);
    if (body.is_discarded()) {
        return errorReply(400, QStringLiteral("malformed JSON"));
    }
    if (method == QLatin1String("GET") && name == QLatin1String("state")) {
        return RestReply{200, Json{{"sign_ins", m_signIns},
                                   {"renewals", m_renewals},
                                   {"socket", m_channels->state()},
                                   {"conversations", Json(m_conversations)}}};
    }
    if (method != QLatin1String("POST")) {
        return errorReply(405, QStringLiteral("Method not allowed"));
    }
    if (name == QLatin1String("configure")) {
        return applyConfigure(body);
    }
    // Restores the default data and drops the tokens, so clients have to sign in again. This
    // module's configured failures, delays, raw replies and token lifetime stay in force; a
    // configure request must undo them.
    if (name == QLatin1String("reset")) {
        seedDefaults();
        m_patients->reset();
        m_calls->reset();
        m_accessTokens.clear();
        m_refreshTokens.clear();
        m_socketTokens.clear();
        m_signIns = 0;
        m_renewals = 0;
        m_channels->forget();
        return RestReply{200, Json::object()};
    }
    if (name == QLatin1String("seed")) {
        // The lists must hold objects because the handlers read their entries by key.
        for (const char* key : {"chat_widgets", "conversations", "chat_users", "quick_messages",
                                "quick_forms", "faqs", "bookings"}) {
            if (body.contains(key) && !isListOfObjects(body[key])) {
                return errorReply(400,
                                  QStringLiteral("%1 must be a list of objects").arg(QLatin1String(key)));
            }
        }
        if (body.contains("messages") && !body["messages"].is_object()) {
            return errorReply(400, QStringLiteral("messages must map conversation ids to lists"));
        }
        // A list that is present replaces the old one entirely; an absent key leaves its list
        // alone.
        const auto take = [&](const char* key, std::vector<Json>& into) {
            if (body.contains(key)) {
                into.assign(body[key].begin(), body[key].end());
            }
        };
        take("chat_widgets", m_chatWidgets);
        take("conversations", m_conversations);
        take("chat_users", m_chatUsers);
        take("quick_messages", m_quickMessages);
        take("quick_forms", m_quickForms);
        take("faqs", m_faqs);
        take("bookings", m_bookings);
        if (body.contains("messages")) {
            m_messages.clear();
            for (const auto& [key, list] : body["messages"].items()) {
                if (!isListOfObjects(list)) {
                    return errorReply(400, QStringLiteral("messages must map conversation ids to lists"));
                }
                // The key is the conversation id as text, so "11" fills the history of
                // conversation 11. Seeding this way neither pushes anything nor sets
                // "lastMessage", so the conversation's place in the lists doesn't change.
                m_messages[QString::fromStdString(key).toUInt()].assign(list.begin(), list.end());
            }
        }
        return RestReply{200, Json::object()};
    }
    // Lets a test speak as any known chat user, for example patient 3001. The message takes the
    // same path as an agent's own, so the agents are notified of it.
    if (name == QLatin1String("message")) {
        Json* entry = conversation(vcModuleIdOf(body, "conversation_id"));
        const Json sender = participantOf(vcModuleIdOf(body, "sender_chat_user_id"));
        if (!entry || sender.is_null() || !isStringField(body, "text")) {
            return errorReply(400,
                              QStringLiteral("conversation_id, sender_chat_user_id and text are required"));
        }
        // A given time makes the order of conversations predictable for a test.
        const QString createdAt =
            isStringField(body, "created_at") ? textField(body, "created_at") : isoNow();
        return RestReply{200, Json{{"data", addMessage(*entry, sender, textField(body, "text"), Json::array(),
                                                       QStringLiteral("TEXT"), createdAt)}}};
    }
    if (name == QLatin1String("flood")) {
        // Pushes in a steady stream, `per_second` of them, without a control request each.
        if (!isStringField(body, "topic") || !isStringField(body, "event") ||
            !isListOfObjects(body["payloads"]) || !body.value("per_second", Json()).is_number_integer() ||
            body["per_second"].get<int>() <= 0) {
            return errorReply(400, QStringLiteral("topic, event, payloads and per_second are required"));
        }
        struct Flood {
            QString topic;
            QString event;
            Json payloads;
            int perSecond = 0;
            std::size_t sent = 0;
            QElapsedTimer clock;
        };
        // Shared with the timer's callback, because the sending goes on after this request has
        // been answered.
        auto flood = std::make_shared<Flood>(Flood{textField(body, "topic"),
                                                   textField(body, "event"),
                                                   body["payloads"],
                                                   body["per_second"].get<int>(),
                                                   0,
                                                   {}});
        flood->clock.start();
        // The channels object owns the timer, so a flood still running ends with it and can't
        // broadcast through a destroyed object.
        auto* timer = new QTimer(m_channels.get());
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(1);
        QObject::connect(timer, &QTimer::timeout, timer, [this, flood, timer] {
            // The number due follows the clock and not the count of ticks, so a late tick catches
            // up with several frames. At 200 per second, 1 is due at 0 ms, 2 at 5 ms and 11 at 50
            // ms, up to the number of payloads.
            const auto due = std::min(flood->payloads.size(),
                                      std::size_t(flood->clock.elapsed() * flood->perSecond / 1000 + 1));
            for (; flood->sent < due; ++flood->sent) {
                m_channels->broadcast(flood->topic, flood->event, flood->payloads[flood->sent]);
            }
            // An empty list of payloads also ends here, at the first tick.
            if (flood->sent == flood->payloads.size()) {
                timer->stop();
                // Deletion is deferred because this code runs inside the timer's own signal.
                timer->deleteLater();
            }
        });
        timer->start();
        // Answers at once with the number planned, not the number delivered.
        return RestReply{200, Json{{"scheduled", body["payloads"].size()}}};
    }
    if (name == QLatin1String("push")) {
        if (!isStringField(body, "topic") || !isStringField(body, "event") || !body.contains("payload")) {
            return errorReply(400, QStringLiteral("topic, event and payload are required"));
        }
        // The payload goes out unchecked and unchanged, so a test can send clients events this
        // module never produces. The count tells the test whether a member of the topic was there
        // to receive it.
        const int delivered =
            m_channels->broadcast(textField(body, "topic"), textField(body, "event"), body["payload"]);
        return RestReply{200, Json{{"delivered", delivered}}};
    }
    return errorReply(404, QStringLiteral("Not found"));
}

} // namespace orvo::localservice
