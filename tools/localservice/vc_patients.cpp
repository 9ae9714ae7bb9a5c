/*
 * Answers patient search, patient creation, per-widget preferences and new conversations from
 * lists held in memory, and lets a test seed and read those lists. serve() picks the handler by
 * method and endpoint and returns nullopt for what it does not handle; control() does the same for
 * the test paths. Patients made by create() or seeded are what search() finds and what
 * createConversation() looks up by patientId. A new conversation goes into a vector owned by the
 * caller and is then announced through the callback. reset() sets the lists kept here and both id
 * counters back to their starting values.
 */
#include "vc_patients.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>

namespace orvo::localservice {
namespace {

constexpr int kVcPatientsMaxPerPage = 100;
// Counted in UTF-16 units for each field, since it is compared with QString::size().
constexpr qsizetype kMaxText = 4096;

// A missing key, a value that is not a string and an object that is not one all give an empty
// string, so callers need one check for "not given".
QString vcPatientsQ(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string()
               ? QString::fromStdString(object[key].get<std::string>())
               : QString();
}

// Accepts an id as a number or as decimal text: 702 and "702" both give 702. Anything else gives
// 0, which the handlers treat as "no id".
quint32 vcPatientsIdOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) {
        return 0;
    }
    const Json& value = object[key];
    if (value.is_number_integer()) {
        return quint32(value.get<qint64>());
    }
    return value.is_string() ? QString::fromStdString(value.get<std::string>()).toUInt() : 0;
}

// A query parameter as the client encodes it (a space as "+").
QString queryValue(const RestCall& call, const char* name) {
    // The query stays encoded until it has been split, so an encoded "&" or "=" inside a value
    // does not cut it: "search=a%26b" gives "a&b".
    const QString query = call.request.url().query(QUrl::FullyEncoded);
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const auto decode = [](QString part) {
            // Must come before the percent decoding: "a+b" becomes "a b", while "a%2Bb" keeps its
            // real plus sign.
            part.replace(QLatin1Char('+'), QLatin1Char(' '));
            return QUrl::fromPercentEncoding(part.toUtf8());
        };
        // The first pair with this name wins. A name without "=" gives an empty string, just like
        // an absent one.
        if (decode(pair.left(equals < 0 ? pair.size() : equals)) == QLatin1String(name)) {
            return equals < 0 ? QString() : decode(pair.mid(equals + 1));
        }
    }
    return {};
}

// The fallback is for absent or non-numeric text only; "0" and "-3" are returned as they are, so
// callers limit the range themselves.
int vcPatientsIntOr(const QString& text, int fallback) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

// An empty e-mail or mobile number leaves the key out of the record instead of storing an empty
// string.
Json patient(quint32 id, const char* first, const char* last, const char* email, const char* mobile,
             quint32 owner) {
    Json entry{{"id", id}, {"firstName", first}, {"lastName", last}, {"ownerUserId", owner}};
    if (*email != '\0') {
        entry["email"] = email;
    }
    if (*mobile != '\0') {
        entry["mobileNumber"] = mobile;
    }
    return entry;
}

// The record as the service answers it, without the stand-in's own bookkeeping.
Json published(Json entry) {
    // The entry is a copy, so the stored patient keeps the owner that the onlyMy filter needs.
    entry.erase("ownerUserId");
    return entry;
}

// An empty list passes, so a seed can leave no patients at all.
bool vcPatientsIsListOfObjects(const Json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); });
}

} // namespace

// The vector is kept by reference and must live as long as requests are served.
VcPatients::VcPatients(std::vector<Json>& conversations, Created created)
    : m_conversations(conversations)
    , m_created(std::move(created)) {
    reset();
}

// Sam has no mobile number and Lee no e-mail, so the default list covers records without either
// key. The caller's conversations are not cleared here, although their ids start again at 9000.
void VcPatients::reset() {
    m_patients = {patient(701, "Pat", "Doe", "pat.doe@example.test", "+15550101001", 501),
                  patient(702, "Sam", "Roe", "sam.roe@example.test", "", 502),
                  patient(703, "Lee", "Smithson", "", "+15550101003", 501)};
    m_preferences.clear();
    m_searchDelays.clear();
    m_invites.clear();
    m_nextPatientId = 7000;
    m_nextConversationId = 9000;
}

std::optional<RestReply> VcPatients::serve(const RestCall& call, const QString& endpoint,
                                           const Agent& agent) {
    const auto is = [&](const char* method, const char* path) {
        return call.method == QLatin1String(method) && endpoint == QLatin1String(path);
    };
    if (is("GET", "patients")) {
        return search(call, agent);
    }
    if (is("POST", "patients")) {
        return create(call, agent);
    }
    if (endpoint == QLatin1String("chat_widgets/preferences") &&
        (call.method == QLatin1String("GET") || call.method == QLatin1String("PUT"))) {
        return preferences(call);
    }
    if (is("POST", "conversations")) {
        return createConversation(call, agent);
    }
    return std::nullopt;
}

RestReply VcPatients::search(const RestCall& call, const Agent& agent) {
    const QString text = queryValue(call, "search");
    const bool onlyMy = queryValue(call, "onlyMy") == QLatin1String("true");
    // The widget is required but does not narrow the result: the same patients are found for each
    // widget.
    const quint32 widget = queryValue(call, "chatWidgetId").toUInt();
    if (widget == 0) {
        return errorReply(422, QStringLiteral("chatWidgetId is required"));
    }
    std::vector<Json> found;
    for (const Json& entry : m_patients) {
        const bool matches = text.isEmpty() ||
                             vcPatientsQ(entry, "firstName").contains(text, Qt::CaseInsensitive) ||
                             vcPatientsQ(entry, "lastName").contains(text, Qt::CaseInsensitive) ||
                             vcPatientsQ(entry, "email").contains(text, Qt::CaseInsensitive);
        // An owner that is missing from a seeded patient reads as 0, so that patient does not
        // match an agent with a real user id when onlyMy is set.
        if (matches && (!onlyMy || vcPatientsIdOf(entry, "ownerUserId") == agent.userId)) {
            found.push_back(published(entry));
        }
    }
    // An absent perPage gives 20, "0" gives 1 and "500" gives 100; being at least 1, it can also
    // be the divisor for totalPages.
    const int perPage =
        std::clamp(vcPatientsIntOr(queryValue(call, "perPage"), 20), 1, kVcPatientsMaxPerPage);
    const int page = std::max(vcPatientsIntOr(queryValue(call, "page"), 1), 1);
    const int total = int(found.size());
    Json data = Json::array();
    // With 3 matches and perPage 2, page 2 covers index 2 only and totalPages is (3 + 1) / 2 = 2.
    // A page past the end gives an empty list with the same totals.
    for (int i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i) {
        data.push_back(found[std::size_t(i)]);
    }
    RestReply reply{200, Json{{"data", data},
                              {"meta",
                               {{"page", page},
                                {"perPage", perPage},
                                {"totalPages", (total + perPage - 1) / perPage},
                                {"totalCount", total}}}}};
    // Looked up by the exact decoded search text, case included, so a test can make one search
    // answer later than another.
    reply.delayMs = m_searchDelays.value(text, 0);
    return reply;
}

RestReply VcPatients::create(const RestCall& call, const Agent& agent) {
    const Json& body = call.body;
    const Json data = body.is_object() ? body.value("data", Json()) : Json();
    // One name and one way to reach the patient are enough; the other of each pair may be missing.
    if (vcPatientsIdOf(body, "chatWidgetId") == 0 || !data.is_object() ||
        (vcPatientsQ(data, "firstName").isEmpty() && vcPatientsQ(data, "lastName").isEmpty()) ||
        (vcPatientsQ(data, "email").isEmpty() && vcPatientsQ(data, "mobileNumber").isEmpty())) {
        return errorReply(422,
                          QStringLiteral("chatWidgetId, a name and an e-mail or mobile number are required"));
    }
    // The id is taken before the length checks, so a refused patient leaves a gap in the
    // numbering.
    Json entry{{"id", m_nextPatientId++}, {"ownerUserId", agent.userId}};
    for (const char* key : {"firstName", "lastName", "email", "mobileNumber"}) {
        const QString value = vcPatientsQ(data, key);
        if (value.size() > kMaxText) {
            return errorReply(422, QStringLiteral("%1 is too long").arg(QLatin1String(key)));
        }
        // A key that was sent is stored even when its text is empty; one that was not sent stays
        // absent.
        if (data.contains(key)) {
            entry[key] = value.toStdString();
        }
    }
    entry["isPrivate"] = data.value("isPrivate", false);
    m_patients.push_back(entry);
    return RestReply{200, Json{{"data", published(entry)}}};
}

RestReply VcPatients::preferences(const RestCall& call) {
    if (call.method == QLatin1String("GET")) {
        const quint32 widget = queryValue(call, "chatWidgetId").toUInt();
        // A widget without saved preferences answers with an empty body.
        return m_preferences.contains(widget) ? RestReply{200, Json{{"data", m_preferences.value(widget)}}}
                                              : RestReply{200};
    }
    const quint32 widget = vcPatientsIdOf(call.body, "chatWidgetId");
    if (widget == 0 || !call.body.contains("data") || !call.body["data"].is_object()) {
        return errorReply(422, QStringLiteral("chatWidgetId and data are required"));
    }
    // The PUT is merged key by key into what is saved: {"a": 1} followed by {"b": 2} leaves both.
    // A nested object is replaced whole, and the reply carries the merged result.
    Json saved = m_preferences.value(widget, Json{{"chatWidgetId", widget}});
    for (const auto& [key, value] : call.body["data"].items()) {
        saved[key] = value;
    }
    m_preferences.insert(widget, saved);
    return RestReply{200, Json{{"data", saved}}};
}

RestReply VcPatients::createConversation(const RestCall& call, const Agent& agent) {
    const Json data = call.body.is_object() ? call.body.value("data", Json()) : Json();
    const quint32 widget = vcPatientsIdOf(data, "chatWidgetId");
    const quint32 patientId = vcPatientsIdOf(data, "patientId");
    const auto found = std::find_if(m_patients.begin(), m_patients.end(), [&](const Json& entry) {
        return vcPatientsIdOf(entry, "id") == patientId;
    });
    // The order matters: a nonzero widget proves that data is an object, and contains() must come
    // before the const lookup of inviteSource.
    if (widget == 0 || found == m_patients.end() || !data.contains("inviteSource") ||
        !data["inviteSource"].is_array() || data["inviteSource"].empty()) {
        return errorReply(422,
                          QStringLiteral("chatWidgetId, a known patientId and an inviteSource are required"));
    }
    // Kept exactly as sent, so that the state control can show what the client asked for.
    m_invites.push_back(call.body);
    // The chat user id is derived from the patient id: patient 701 becomes chat user 6701.
    Json participant{{"id", patientId},
                     {"chatUserId", 6000 + patientId},
                     {"type", "PATIENT"},
                     {"firstName", found->value("firstName", Json(""))},
                     {"lastName", found->value("lastName", Json(""))}};
    for (const char* key : {"email", "mobileNumber"}) {
        if (found->contains(key)) {
            participant[key] = (*found)[key];
        }
    }
    Json conversation{
        {"id", m_nextConversationId++},
        {"status", "INVITED"},
        {"assignee", agent.participant},
        // The patient first (the room's contact), then the inviting agent, who writes in it.
        {"participants", Json::array({participant, agent.participant})},
        {"chatWidgetId", widget},
        {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
        {"patient", published(*found)},
        {"userId", agent.userId}};
    // Adding may move the vector's elements, so pointers into it from before this call must not be
    // used afterwards. The callback and the reply use the local copy, and the callback runs once
    // the conversation is in the list.
    m_conversations.push_back(conversation);
    m_created(conversation);
    return RestReply{200, Json{{"data", conversation}}};
}

std::optional<RestReply> VcPatients::control(const QString& method, const QString& path,
                                             const QByteArray& raw) {
    if (!path.startsWith(QLatin1String("/__test/vc_patients/"))) {
        return std::nullopt;
    }
    // 20 is the length of the prefix checked above; the two must change together.
    const QString name = path.mid(20);
    if (method == QLatin1String("GET") && name == QLatin1String("state")) {
        Json preferences = Json::object();
        for (auto it = m_preferences.constBegin(); it != m_preferences.constEnd(); ++it) {
            // JSON object keys are text, so the widget id 12 is written as "12"; seeding turns it
            // back into a number.
            preferences[QString::number(it.key()).toStdString()] = it.value();
        }
        return RestReply{
            200,
            Json{{"patients", Json(m_patients)}, {"preferences", preferences}, {"invites", Json(m_invites)}}};
    }
    if (method != QLatin1String("POST") || name != QLatin1String("seed")) {
        return errorReply(404, QStringLiteral("Not found"));
    }
    // No body counts as an empty object and changes nothing. Malformed JSON gives a discarded
    // value instead of an exception, which the is_object() check then refuses.
    const Json body = raw.trimmed().isEmpty() ? Json::object()
                                              : Json::parse(raw.constBegin(), raw.constEnd(), nullptr, false);
    // Everything is checked before anything is stored, so a refused seed leaves the lists as they
    // were.
    if (!body.is_object() || (body.contains("patients") && !vcPatientsIsListOfObjects(body["patients"])) ||
        (body.contains("preferences") && !body["preferences"].is_object()) ||
        (body.contains("search_delay_ms") && !body["search_delay_ms"].is_object())) {
        return errorReply(400, QStringLiteral("patients must be a list of objects, preferences and "
                                              "search_delay_ms objects"));
    }
    // Each key given replaces its whole list, and a key left out keeps the current one. The id
    // counters are not changed.
    if (body.contains("patients")) {
        m_patients.assign(body["patients"].begin(), body["patients"].end());
    }
    if (body.contains("preferences")) {
        m_preferences.clear();
        for (const auto& [key, value] : body["preferences"].items()) {
            m_preferences.insert(QString::fromStdString(key).toUInt(), value);
        }
    }
    if (body.contains("search_delay_ms")) {
        m_searchDelays.clear();
        for (const auto& [key, value] : body["search_delay_ms"].items()) {
            // A delay that is not an integer is stored as 0, meaning no delay.
            m_searchDelays.insert(QString::fromStdString(key),
                                  value.is_number_integer() ? value.get<int>() : 0);
        }
    }
    return RestReply{200, Json::object()};
}

} // namespace orvo::localservice
