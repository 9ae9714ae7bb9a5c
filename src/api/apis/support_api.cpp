/*
 * Posts error reports as a multipart form and feedback as JSON, each awaiting one request on a
 * client held for the whole call.
 */
#include "api/apis/support_api.h"

namespace orvo {

Task<ResponseData> SupportAPI::sendErrorReport(QString archivePath, QString body, QString subject,
                                               std::shared_ptr<Networking> networking) {
    // A client passed in is used without looking up the process-wide one.
    const auto client = networking ? std::move(networking) : Networking::requireInstance();
    // Cuts at both separators, so "C:\logs.d\a.b.zip" gives "a.b.zip" and a dot in a folder name
    // is not taken for the extension.
    const QString name = archivePath.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    FormData form;
    form.addField(QStringLiteral("subject"), subject);
    form.addField(QStringLiteral("body"), body);
    // Only the text after the last dot counts: "a.b.zip" is sent as "archive/zip".
    form.addFile(FormFile::fromPath(QStringLiteral("attachment"), archivePath,
                                    QStringLiteral("archive/") + (dot >= 0 ? name.mid(dot + 1) : QString())));
    co_return co_await client->postRawForm(QStringLiteral("/report_error"), std::move(form));
}

Task<> SupportAPI::sendFeedback(QString message, QString subject) {
    const auto networking = Networking::requireInstance();
    co_await networking->postRaw(QStringLiteral("/send_feedback"), Json{{"subject", subject.toStdString()},
                                                                        {"message", message.toStdString()}});
}

} // namespace orvo
