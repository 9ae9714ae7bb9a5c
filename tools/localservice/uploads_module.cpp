/*
 * Plays the server side of two upload endpoints, with outcomes scripted by a test. control stores
 * a status sequence and a hold for a path; handle uses them up as uploads arrive and logs the
 * outcome in m_calls, which the GET control returns. An upload without a usable form or file is
 * rejected before it consumes a scripted answer, and is not logged. Both methods return nullopt
 * for a request that is not theirs.
 */
#include "uploads_module.h"

#include "multipart.h"

#include <QThread>

#include <algorithm>

namespace orvo::localservice {

std::optional<RestReply> UploadsModule::handle(const RestCall& call) {
    if (call.method != QLatin1String("POST") || (call.path != QLatin1String("/files/pellary_upload") &&
                                                 call.path != QLatin1String("/files/emr_upload"))) {
        return std::nullopt;
    }
    const auto parts = parseMultipart(call.request.value("Content-Type"), call.request.body());
    if (!parts) {
        return errorReply(400, QStringLiteral("Expected a multipart form"));
    }
    QString uploadUuid;
    // -1 stands for "no file part", so an empty file of 0 bytes still counts as an upload.
    qint64 fileBytes = -1;
    for (const FormPart& part : *parts) {
        if (part.name == QLatin1String("upload_uuid")) {
            uploadUuid = QString::fromUtf8(part.body);
        } else if (part.name == QLatin1String("file") && part.fileName) {
            fileBytes = part.body.size();
        }
    }
    if (fileBytes < 0) {
        return errorReply(422, QStringLiteral("file is required"));
    }
    // take removes the hold, so it delays a single upload; a path without one yields 0.
    if (const int hold = m_holds.take(call.path); hold > 0) {
        // Keeps this one request in flight, so a test can act while it runs.
        QThread::msleep(static_cast<unsigned long>(hold));
    }
    // The reference lets takeFirst shorten the stored sequence: [503, 200] answers 503, then 200,
    // then the default 200.
    QList<int>& answers = m_answers[call.path];
    const int status = answers.isEmpty() ? 200 : answers.takeFirst();
    m_calls.push_back(Json{{"path", toStd(call.path)},
                           {"status", status},
                           {"upload_uuid", toStd(uploadUuid)},
                           {"file_bytes", fileBytes}});
    if (status / 100 != 2) {
        return errorReply(status, QStringLiteral("Upload refused"));
    }
    return RestReply{status, Json{{"status", "ok"}}};
}

std::optional<RestReply> UploadsModule::control(const QString& method, const QString& path,
                                                const QByteArray& body) {
    if (method == QLatin1String("GET") && path == QLatin1String("/__test/uploads")) {
        return RestReply{200, Json{{"calls", m_calls}}};
    }
    if (method != QLatin1String("POST") || path != QLatin1String("/__test/uploads/answers")) {
        return std::nullopt;
    }
    const Json request = Json::parse(body.toStdString(), nullptr, false);
    if (!request.is_object() || !request.contains("statuses") || !request["statuses"].is_array() ||
        request["statuses"].size() > 1000) {
        return errorReply(400, QStringLiteral("Expected {\"path\", \"statuses\": [codes]}"));
    }
    // Codes are gathered aside first, so one bad entry leaves the path's earlier sequence and hold
    // in place.
    QList<int> statuses;
    for (const Json& status : request["statuses"]) {
        if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 599) {
            return errorReply(400, QStringLiteral("A status is an HTTP code"));
        }
        statuses.push_back(status.get<int>());
    }
    const QString target = QString::fromStdString(request.value("path", std::string()));
    m_answers[target] = statuses;
    // Leaving out hold_next_ms resets the hold to 0; 15000 is cut to 10000.
    m_holds[target] = std::clamp(request.value("hold_next_ms", 0), 0, 10000);
    return RestReply{200, Json::object()};
}

} // namespace orvo::localservice
