#pragma once

#include "rest_module.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace orvo::localservice {

// Files, stored and old key pairs, and canned answers for the endpoints whose
// content tests decide (group keys, call history, patient search, visit path).
//
// Endpoints: POST /files/put (multipart "file", "recipient_orvo_id"), POST
// /files/get {"file_name"} (the bytes), GET and POST /old_keys (per user; a POST
// adds its "data" pairs and answers them all), and any canned METHOD path.
// Controls: PUT /__test/files/<name> (the body is the file), POST /__test/old_keys
// {"orvo_id", "data": [attributes...]}, POST /__test/canned {"method", "path",
// "status", "body"} (answered until replaced).
class FilesModule : public RestModule {
public:
    std::optional<RestReply> handle(const RestCall& call) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    QMap<QString, QByteArray> m_files;
    QMap<qint64, Json> m_oldKeys;      // per user: a list of attribute objects
    QMap<QString, RestReply> m_canned; // "METHOD path"
    int m_nextFile = 1;
};

} // namespace orvo::localservice
