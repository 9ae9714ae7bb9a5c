#pragma once

#include "api/http/http_response.h"
#include "api/networking/networking.h"
#include "foundation/async/task.h"

#include <QString>

#include <memory>

namespace orvo {

// Error reports with an archive attached, and feedback.
class SupportAPI {
public:
    // Multipart POST "/report_error": "subject", "body", "attachment" (the
    // archive as "archive/<extension>"). An unreadable archive fails before
    // anything is sent.
    static Task<ResponseData> sendErrorReport(QString archivePath, QString body, QString subject,
                                              std::shared_ptr<Networking> networking = nullptr);
    static Task<> sendFeedback(QString message, QString subject);
};

} // namespace orvo
