/*
 * Keeps messages and statuses queued for users who were away and serves them in pages. Packets
 * enter the one shared store from the SIP side or from a test's control call, and each gets a
 * rising number. A client sends the last number it has seen as its marker and receives what
 * follows. Reading removes nothing, so an old marker gives the same packets again. Serving a page
 * of messages also reports the SIP ones among them, once each, to the handler set with
 * setOnFetched.
 */
#include "catch_up_module.h"

#include <QThread>
#include <QUrlQuery>

#include <algorithm>
#include <vector>

namespace orvo::localservice {
namespace {

// Strings come out bare, without JSON quotes, and null becomes empty text; other values keep their
// JSON form, so the number 5 gives "5".
std::string textOf(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.is_null() ? std::string() : value.dump();
}

// Headers the SIP side adds on the way or that the packet object carries as its own keys.
bool isTransportHeader(const std::string& name) {
    // The entries have to be in lower case, because the name is lowered before it is compared.
    static const char* const skipped[] = {
        "via",          "from",  "to",      "call-id",      "cseq",          "content-length",
        "max-forwards", "route", "contact", "content-type", "authorization", "x-inctime"};
    std::string lower = name;
    // Going through unsigned char matters: tolower is undefined for the negative values that plain
    // char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(skipped), std::end(skipped), [&](const char* s) { return lower == s; });
}

} // namespace

// The store is built on first use and every caller gets the same one, which is how packets added
// elsewhere reach the module's pages.
CatchUpStore& catchUpStore() {
    static CatchUpStore store;
    return store;
}

// Turns a SIP message into the flat packet that clients fetch. A first pass over the headers picks
// out the values that get keys of their own, a second copies the remaining headers, and body, from
// and to are taken from the entry itself.
void CatchUpStore::addSipMessage(qint64 userId, const Json& entry) {
    Json packet = Json::object();
    packet["Call-ID"] = textOf(entry.value("call_id", Json()));
    // The same id is stored under both spellings, and endlessMessagesPage has to change both
    // together.
    packet["callid"] = packet["Call-ID"];
    const Json headers = entry.value("headers", Json::object());
    std::string contentType;
    qint64 cseq = 0;
    std::string inctime =
        std::to_string(entry.value("inctime", Json(0)).is_number() ? entry["inctime"].get<qint64>() : 0);
    for (const auto& [name, value] : headers.items()) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower == "content-type") {
            contentType = textOf(value);
        } else if (lower == "cseq") {
            // Only the part before the first space is the number, so "12 MESSAGE" gives 12. Text
            // that is not a number gives 0.
            cseq = QString::fromStdString(textOf(value)).section(QLatin1Char(' '), 0, 0).toLongLong();
        } else if (lower == "x-inctime") {
            // A header of this name wins over the inctime field of the entry.
            inctime = textOf(value);
        }
    }
    packet["X-inctime"] = inctime;
    packet["cseq"] = cseq;
    packet["Content-Type"] = contentType;
    // Headers that already have a key above, or that only matter on the way, are left out; the
    // others keep the spelling of their names.
    for (const auto& [name, value] : headers.items()) {
        if (!isTransportHeader(name)) {
            packet[name] = textOf(value);
        }
    }
    // Set after the headers were copied, so a header that happens to be called "body" cannot
    // replace the real one.
    packet["body"] = textOf(entry.value("body", Json("")));
    packet["from"] = textOf(entry.value("from", Json()));
    packet["to"] = textOf(entry.value("to", Json()));
    // The flag may be set only when the packet was really queued. With a full queue, back() would
    // be an older message, which would then be reported a second time.
    if (addMessagePacket(userId, std::move(packet))) {
        m_messages[userId].back().reportFetch = true;
    }
}

void CatchUpStore::addSipStatus(qint64 userId, const Json& entry) {
    // The fields are lines of text, not nested objects: status 12 for user 7 has the meta "id: 12,
    // user: 7". The id is used up even if the queue turns out to be full.
    Json packet{{"meta", "id: " + std::to_string(m_nextStatusId++) + ", user: " + std::to_string(userId)},
                {"status", "X-Event: " + textOf(entry.value("x_event", Json("")))},
                {"callid", textOf(entry.value("call_id", Json("")))},
                {"from", "notifier"}};
    addStatusPacket(userId, std::move(packet));
}

bool CatchUpStore::addMessagePacket(qint64 userId, Json packet) {
    Queue& queue = m_messages[userId];
    // A full queue refuses the new packet and keeps the old ones. No number is used up in that
    // case.
    if (queue.size() >= kMaxQueued) {
        return false;
    }
    // Messages and statuses of all users draw on one counter, so a queue can have gaps, such as 1,
    // 3, 4 when a status took 2. Its numbers still rise, and the search in page depends on that.
    queue.push_back({m_nextNumber++, std::move(packet)});
    return true;
}

bool CatchUpStore::addStatusPacket(qint64 userId, Json packet) {
    Queue& queue = m_statuses[userId];
    if (queue.size() >= kMaxQueued) {
        return false;
    }
    queue.push_back({m_nextNumber++, std::move(packet)});
    return true;
}

// Builds one page after the marker. With entries 1, 3 and 4, marker 1 and one per page, the list
// holds entry 3, the total is 2 and the new marker is 3.
Json CatchUpStore::page(const std::map<qint64, Queue>& queues, qint64 userId, qint64 marker,
                        std::size_t perPage, const char* markerKey, const char* listKey) const {
    Json list = Json::array();
    // Starting from the given marker means that an empty page hands the same marker back, so the
    // client does not lose its place.
    qint64 last = marker;
    qint64 total = 0;
    if (const auto it = queues.find(userId); it != queues.end()) {
        const Queue& queue = it->second;
        // Finds the first entry whose number is greater than the marker. The marker need not exist
        // in the queue: 2 works as well as 1 when the next entry is 3.
        auto from = std::upper_bound(queue.begin(), queue.end(), marker,
                                     [](qint64 value, const Entry& entry) { return value < entry.number; });
        // Counts everything after the marker, not just this page, so a total above the page's
        // length tells the client that more is waiting.
        total = static_cast<qint64>(std::distance(from, queue.end()));
        for (auto entry = from; entry != queue.end() && list.size() < perPage; ++entry) {
            list.push_back(entry->packet);
            last = entry->number;
        }
    }
    return Json{{markerKey, last}, {"per_page", perPage}, {"total", total}, {listKey, list}};
}

Json CatchUpStore::messagesPage(qint64 userId, qint64 marker, std::size_t perPage) const {
    return page(m_messages, userId, marker, perPage, "last_catchup_msg_marker", "secure_messages");
}

Json CatchUpStore::statusesPage(qint64 userId, qint64 marker, std::size_t perPage) const {
    return page(m_statuses, userId, marker, perPage, "last_catchup_status_marker", "msg_statuses");
}

// Imitates a queue that never ends. The user's first message is copied with new call ids: marker
// 10, two per page and the id "a" give "a-11" and "a-12" and the new marker 12. The store itself
// is not changed.
Json CatchUpStore::endlessMessagesPage(qint64 userId, qint64 marker, std::size_t perPage) const {
    Json list = Json::array();
    const auto it = m_messages.find(userId);
    if (it != m_messages.end() && !it->second.empty()) {
        const Json& model = it->second.front().packet;
        for (std::size_t i = 1; i <= perPage; ++i) {
            Json packet = model;
            const std::string callId = textOf(model.value("Call-ID", Json(""))) + "-" +
                                       std::to_string(marker + static_cast<qint64>(i));
            packet["Call-ID"] = callId;
            packet["callid"] = callId;
            list.push_back(std::move(packet));
        }
    }
    // Without a message to copy the marker stays and the total is 0, so even this mode ends for a
    // user with an empty queue.
    const qint64 last = list.empty() ? marker : marker + static_cast<qint64>(perPage);
    return Json{{"last_catchup_msg_marker", last},
                {"per_page", perPage},
                {"total", list.empty() ? 0 : 1000000},
                {"secure_messages", list}};
}

// Counts all that is stored, including packets already fetched, because fetching does not remove
// them.
Json CatchUpStore::counts(qint64 userId) const {
    const auto messages = m_messages.find(userId);
    const auto statuses = m_statuses.find(userId);
    return Json{{"messages", messages == m_messages.end() ? 0 : messages->second.size()},
                {"statuses", statuses == m_statuses.end() ? 0 : statuses->second.size()}};
}

void CatchUpStore::setOnFetched(FetchedHandler handler) {
    m_onFetched = std::move(handler);
}

// Reports the messages numbered above marker and up to last, which is exactly the page just
// served. The flag is cleared before the handler runs, so a repeated request for the same page
// reports nothing more.
void CatchUpStore::markMessagesFetched(qint64 userId, qint64 marker, qint64 last) {
    const auto it = m_messages.find(userId);
    if (it == m_messages.end()) {
        return;
    }
    std::vector<Json> fetched;
    for (Entry& entry : it->second) {
        if (entry.number > marker && entry.number <= last && entry.reportFetch) {
            entry.reportFetch = false;
            fetched.push_back(entry.packet);
        }
    }
    // Copies: the handler may queue a status for this user and so grow the store.
    for (const Json& packet : fetched) {
        if (m_onFetched) {
            m_onFetched(userId, packet);
        }
    }
}

// The counters go on and are not set back. A client that still holds marker 40 therefore also
// receives packets queued after the clearing, since their numbers are higher.
void CatchUpStore::clear() {
    m_messages.clear();
    m_statuses.clear();
}

// The path decides first, so other requests are passed on untouched. Only then do a wrong method,
// a missing user and a bad body get their errors, in that order.
std::optional<RestReply> CatchUpModule::handle(const RestCall& call) {
    const bool messages = call.path == QLatin1String("/reverse_secure_messages");
    const bool statuses = call.path == QLatin1String("/reverse_secure_message_statuses");
    if (!messages && !statuses) {
        return std::nullopt;
    }
    if (call.method != QLatin1String("POST")) {
        return errorReply(405, QStringLiteral("Method not allowed"));
    }
    if (!call.orvoId) {
        return errorReply(401, QStringLiteral("Unauthorized"));
    }
    const Json& body = call.body;
    if (!body.is_object()) {
        return errorReply(400, QStringLiteral("Expected a JSON object"));
    }
    const char* markerKey = messages ? "catchup_msg_marker" : "catchup_status_marker";
    // A request without a marker starts at the beginning of the queue. A marker that is sent must
    // be at least 1, so an explicit 0 is refused.
    qint64 marker = 0;
    if (body.contains(markerKey)) {
        if (!body[markerKey].is_number_integer() || body[markerKey].get<qint64>() < 1) {
            return errorReply(422, QStringLiteral("The marker must be a positive integer"));
        }
        marker = body[markerKey].get<qint64>();
    }
    std::size_t perPage = CatchUpStore::kMaxPerPage;
    if (body.contains("per_page")) {
        if (!body["per_page"].is_number_integer() || body["per_page"].get<qint64>() < 1) {
            return errorReply(422, QStringLiteral("per_page must be a positive integer"));
        }
        // Too large a value is lowered to the maximum and not refused, so a client has to go by
        // the per_page of the reply.
        perPage = std::min<std::size_t>(body["per_page"].get<qint64>(), CatchUpStore::kMaxPerPage);
    }
    if (m_pageDelayMs > 0) {
        // The delay holds up the thread that handles the request, and comes after the checks, so
        // refused requests are answered at once.
        QThread::msleep(static_cast<unsigned long>(m_pageDelayMs));
    }
    if (m_repeatPages) {
        // A broken server: every request gets the first page and its marker again.
        marker = 0;
    }
    // Made-up pages return here, before the fetch report, since their packets are not in the
    // store. Statuses are served normally in this mode.
    if (m_endlessPages && messages) {
        return RestReply(200, catchUpStore().endlessMessagesPage(*call.orvoId, marker, perPage));
    }
    if (!messages) {
        return RestReply(200, catchUpStore().statusesPage(*call.orvoId, marker, perPage));
    }
    Json page = catchUpStore().messagesPage(*call.orvoId, marker, perPage);
    // The page has to be built first, because the marker it returns is the upper end of what is
    // reported. An empty page returns the marker it was given, so the range is empty and nothing
    // is reported.
    catchUpStore().markMessagesFetched(*call.orvoId, marker, page["last_catchup_msg_marker"].get<qint64>());
    return RestReply(200, std::move(page));
}

std::optional<RestReply> CatchUpModule::control(const QString& method, const QString& path,
                                                const QByteArray& body) {
    if (!path.startsWith(QLatin1String("/__test/catchup/"))) {
        return std::nullopt;
    }
    // The prefix is 16 characters long, so "/__test/catchup/pending?user_id=7" gives "pending"
    // once the query is cut off.
    const QString name = path.section(QLatin1Char('?'), 0, 0).mid(16);
    if (method == QLatin1String("GET") && name == QLatin1String("pending")) {
        const QUrlQuery query(path.section(QLatin1Char('?'), 1));
        return RestReply(200,
                         catchUpStore().counts(query.queryItemValue(QStringLiteral("user_id")).toLongLong()));
    }
    if (method != QLatin1String("POST")) {
        return errorReply(405, QStringLiteral("Method not allowed"));
    }
    // Handled before the body is parsed, so a reset needs no body. It also returns the three page
    // settings to their normal values.
    if (name == QLatin1String("reset")) {
        catchUpStore().clear();
        m_pageDelayMs = 0;
        m_repeatPages = false;
        m_endlessPages = false;
        return RestReply(200, Json::object());
    }
    const Json settings = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!settings.is_object()) {
        return errorReply(400, QStringLiteral("Expected a JSON object"));
    }
    if (name == QLatin1String("configure")) {
        // At least one known setting is required, so a misspelt name gives an error and does not
        // pass as a change without effect.
        if (!settings.contains("page_delay_ms") && !settings.contains("repeat_pages") &&
            !settings.contains("endless_pages")) {
            return errorReply(422,
                              QStringLiteral("page_delay_ms, repeat_pages or endless_pages is required"));
        }
        if (settings.contains("endless_pages") && !settings["endless_pages"].is_boolean()) {
            return errorReply(422, QStringLiteral("endless_pages must be a boolean"));
        }
        if (settings.contains("endless_pages")) {
            m_endlessPages = settings["endless_pages"].get<bool>();
        }
        if (settings.contains("page_delay_ms") &&
            (!settings["page_delay_ms"].is_number_integer() || settings["page_delay_ms"].get<qint64>() < 0 ||
             settings["page_delay_ms"].get<qint64>() > 30000)) {
            return errorReply(422, QStringLiteral("page_delay_ms must be 0 to 30000"));
        }
        if (settings.contains("repeat_pages") && !settings["repeat_pages"].is_boolean()) {
            return errorReply(422, QStringLiteral("repeat_pages must be a boolean"));
        }
        // A setting that is not named keeps its value, so settings can be changed one at a time.
        if (settings.contains("page_delay_ms")) {
            m_pageDelayMs = settings["page_delay_ms"].get<int>();
        }
        if (settings.contains("repeat_pages")) {
            m_repeatPages = settings["repeat_pages"].get<bool>();
        }
        return RestReply(200, Json::object());
    }
    if (name == QLatin1String("queue")) {
        if (!settings.contains("user_id") || !settings["user_id"].is_number_integer()) {
            return errorReply(422, QStringLiteral("user_id is required"));
        }
        const qint64 userId = settings["user_id"].get<qint64>();
        // Both lists are checked before either is queued, so a value of the wrong type leaves the
        // store as it was.
        for (const char* key : {"messages", "statuses"}) {
            if (settings.contains(key) && !settings[key].is_array()) {
                return errorReply(422, QStringLiteral("Expected a list"));
            }
        }
        // A missing list counts as empty. These packets are stored as they come and without the
        // fetch flag, so serving them is not reported to the handler.
        for (const Json& packet : settings.value("messages", Json::array())) {
            if (!packet.is_object() || !catchUpStore().addMessagePacket(userId, packet)) {
                return errorReply(422, QStringLiteral("A message is not an object or the queue is full"));
            }
        }
        for (const Json& packet : settings.value("statuses", Json::array())) {
            if (!packet.is_object() || !catchUpStore().addStatusPacket(userId, packet)) {
                return errorReply(422, QStringLiteral("A status is not an object or the queue is full"));
            }
        }
        return RestReply(200, catchUpStore().counts(userId));
    }
    return std::nullopt;
}

} // namespace orvo::localservice
