#include "files_module.h"

#include "multipart.h"

namespace orvo::localservice {
namespace {

Json oldKeysReply(const Json& pairs) {
    Json data = Json::array();
    for (const Json& attributes : pairs) {
        data.push_back(Json{{"type", "key_pair"}, {"attributes", attributes}});
    }
    return Json{{"data", data}};
}

} // namespace

std::optional<RestReply> FilesModule::handle(const RestCall& call) {
    const QString key = call.method + QLatin1Char(' ') + call.path;
    if (const auto canned = m_canned.constFind(key); canned != m_canned.constEnd()) {
        return *canned;
    }
    if (key == QLatin1String("POST /files/put")) {
        const auto parts = parseMultipart(call.request.value("Content-Type"), call.request.body());
        if (!parts) {
            return errorReply(400, QStringLiteral("Expected a multipart form"));
        }
        const FormPart* file = nullptr;
        bool hasRecipient = false;
        for (const FormPart& part : *parts) {
            if (part.name == QLatin1String("file") && part.fileName) {
                file = &part;
            }
            hasRecipient = hasRecipient || part.name == QLatin1String("recipient_orvo_id");
        }
        if (!file || !hasRecipient) {
            return errorReply(422, QStringLiteral("file and recipient_orvo_id are required"));
        }
        // The stored name never reuses the sender's text.
        const QString name = QStringLiteral("file_%1").arg(m_nextFile++);
        m_files.insert(name, file->body);
        return RestReply{200, Json{{"saved_file_name", toStd(name)}}};
    }
    if (key == QLatin1String("POST /files/get")) {
        const QString name = textField(call.body, "file_name");
        const auto it = m_files.constFind(name);
        if (it == m_files.constEnd()) {
            return errorReply(404, QStringLiteral("No such file"));
        }
        RestReply reply{200, std::nullopt};
        reply.raw = *it;
        return reply;
    }
    if (call.path == QLatin1String("/old_keys") && call.orvoId) {
        Json& pairs = m_oldKeys[*call.orvoId];
        if (!pairs.is_array()) {
            pairs = Json::array();
        }
        if (call.method == QLatin1String("POST")) {
            if (!call.body.is_object() || !call.body.contains("data") || !call.body["data"].is_array()) {
                return errorReply(422, QStringLiteral("data is required"));
            }
            for (const Json& pair : call.body["data"]) {
                pairs.push_back(pair);
            }
        }
        return RestReply{200, oldKeysReply(pairs)};
    }
    return std::nullopt;
}

std::optional<RestReply> FilesModule::control(const QString& method, const QString& path,
                                              const QByteArray& body) {
    const QString filesPrefix = QStringLiteral("/__test/files/");
    if (path.startsWith(filesPrefix) && method == QLatin1String("PUT")) {
        m_files.insert(path.mid(filesPrefix.size()), body);
        return RestReply{200, Json::object()};
    }
    if (path == QLatin1String("/__test/old_keys") || path == QLatin1String("/__test/canned")) {
        const Json request = Json::parse(body.toStdString(), nullptr, false);
        if (!request.is_object()) {
            return errorReply(400, QStringLiteral("Expected a JSON object"));
        }
        if (path == QLatin1String("/__test/old_keys")) {
            m_oldKeys[request.value("orvo_id", qint64(0))] = request.value("data", Json::array());
        } else {
            RestReply reply{request.value("status", 200), std::nullopt};
            if (request.contains("body") && !request["body"].is_null()) {
                reply.body = request["body"];
            }
            m_canned.insert(QString::fromStdString(request.value("method", std::string("GET"))) +
                                QLatin1Char(' ') +
                                QString::fromStdString(request.value("path", std::string())),
                            reply);
        }
        return RestReply{200, Json::object()};
    }
    return std::nullopt;
}

} // namespace orvo::localservice
