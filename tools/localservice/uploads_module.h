#pragma once

#include "rest_module.h"

#include <QList>
#include <QMap>
#include <QString>

namespace orvo::localservice {

// The cloud-store and EMR uploads of file copies.
//
// Endpoints: POST /files/pellary_upload and POST /files/emr_upload (multipart with a
// "file" part), answered from the sequence a test set for the path (then 200 with
// {"status": "ok"}).
// Controls: POST /__test/uploads/answers {"path", "statuses": [codes], "hold_next_ms"}
// replaces the path's sequence (the next call is answered only after the hold, at
// most 10 s); GET /__test/uploads lists the calls made, oldest first, as
// {"calls": [{"path", "status", "upload_uuid", "file_bytes"}]}.
class UploadsModule : public RestModule {
public:
    std::optional<RestReply> handle(const RestCall& call) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    QMap<QString, QList<int>> m_answers;
    QMap<QString, int> m_holds;
    Json m_calls = Json::array();
};

} // namespace orvo::localservice
