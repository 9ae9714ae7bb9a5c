/*
 * Serves a small list of texts per user over REST. handle picks the caller's list by orvoId, then
 * the rest of the path and the method choose between listing, adding and removing; resource shapes
 * an entry for the replies. Ids come from one counter shared by the users, while removal goes by
 * uuid.
 */
#include "quick_messages_module.h"

#include <QUrl>
#include <QUuid>

namespace orvo::localservice {

namespace {

const QString kPrefix = QStringLiteral("/quick_messages/");

RestReply error(int status, const char* message) {
    return RestReply(status, Json{{"error", {{"message", message}}}});
}

} // namespace

Json QuickMessagesModule::resource(const Entry& entry) {
    // The id appears twice on purpose of shape: as text at the top level and as a number among the
    // attributes.
    return Json{{"id", std::to_string(entry.id)},
                {"type", "quick_message"},
                {"attributes",
                 {{"id", entry.id},
                  {"uuid", entry.uuid.toStdString()},
                  {"message", entry.message.toStdString()},
                  {"category", entry.category.toStdString()}}}};
}

std::optional<RestReply> QuickMessagesModule::handle(const RestCall& call) {
    if (!call.path.startsWith(kPrefix) || !call.orvoId) {
        return std::nullopt;
    }
    // A user's first request creates an empty list here, so a GET answers an empty array rather
    // than an error.
    QList<Entry>& entries = m_entries[*call.orvoId];
    const QString rest = call.path.mid(kPrefix.size());
    if (rest.isEmpty() && call.method == QStringLiteral("GET")) {
        Json data = Json::array();
        for (const Entry& entry : entries) {
            data.push_back(resource(entry));
        }
        return RestReply(200, Json{{"data", data}});
    }
    if (rest.isEmpty() && call.method == QStringLiteral("POST")) {
        if (!call.body.is_object() || !call.body.contains("message") || !call.body["message"].is_string()) {
            return error(422, "message is required");
        }
        const QString message = QString::fromStdString(call.body["message"].get<std::string>());
        // Trimming serves only the blank test: the length is measured in UTF-16 units on the
        // untrimmed text, which is also what gets stored.
        if (message.trimmed().isEmpty() || message.size() > kMaxLength) {
            return error(422, "message is blank or too long");
        }
        Entry entry;
        entry.id = m_nextId++;
        entry.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        entry.message = message;
        entry.category = call.body.contains("category") && call.body["category"].is_string()
                             ? QString::fromStdString(call.body["category"].get<std::string>())
                             : QStringLiteral("main");
        entries.append(entry);
        return RestReply(201, Json{{"data", resource(entry)}});
    }
    if (!rest.isEmpty() && call.method == QStringLiteral("DELETE")) {
        const QString uuid = QUrl::fromPercentEncoding(rest.toUtf8());
        const qsizetype before = entries.size();
        entries.removeIf([&uuid](const Entry& entry) { return entry.uuid == uuid; });
        if (entries.size() == before) {
            return error(404, "quick message not found");
        }
        return RestReply(200, Json{{"data", nullptr}});
    }
    // The prefix belongs to this module, so a leftover combination, such as DELETE without a uuid,
    // ends here instead of going on as nullopt.
    return error(405, "method not allowed");
}

} // namespace orvo::localservice
