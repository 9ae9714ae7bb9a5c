/*
 * Takes a stored file to the print backend by one of two routes. onPrint passes an existing PDF
 * straight on, while an image or text is rendered on a worker and written to a temporary PDF that
 * must outlive the awaited print. Both routes end in printFile, the only place that raises the
 * alert. Errors met before that point leave onPrint as exceptions, without an alert.
 */
#include "features/files/print_file_service.h"

#include "features/files/pdf_document_writer.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/temp_file_result.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace orvo {
namespace {

// The match is exact and case-sensitive, without a dot: "txt" passes, "TXT" and ".txt" do not.
bool isPlainTextExtension(const QString& ext) {
    static const QStringList kPlainText = {QStringLiteral("txt"), QStringLiteral("yml"),
                                           QStringLiteral("yaml"), QStringLiteral("log"),
                                           QStringLiteral("csv")};
    return kPlainText.contains(ext);
}

QString readablePath(const MediaFileEntity& file) {
    if (!file.decryptedFilePath || file.decryptedFilePath->isEmpty() ||
        !QFile::exists(*file.decryptedFilePath)) {
        throw std::runtime_error("The file has no decrypted copy to print");
    }
    return *file.decryptedFilePath;
}

QString readText(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("The file cannot be read");
    }
    // A UTF-8 character takes at most four bytes, so a file above 8 MiB cannot fit the bound of 2
    // Mi characters and is refused before it is loaded into memory.
    if (in.size() > PdfDocumentWriter::kMaxTextChars * 4) {
        throw std::runtime_error("The text is too long to render");
    }
    return QString::fromUtf8(in.readAll());
}

} // namespace

PrintFileService::PrintFileService(PrintBackend& backend, AlertSink alert)
    : m_backend(backend)
    , m_alert(std::move(alert)) {
    // printFile calls the sink without a check, so an empty one is refused here.
    if (!m_alert) {
        throw std::invalid_argument("PrintFileService needs an alert sink");
    }
}

bool PrintFileService::isPrintable(const MediaFileEntity& file) {
    return file.mediaType == MediaFileType::image || file.fileExt == QStringLiteral("pdf") ||
           isPlainTextExtension(file.fileExt);
}

Task<PrintFileService::Outcome> PrintFileService::onPrint(MediaFileEntity file) {
    if (!isPrintable(file)) {
        co_return Outcome::notPrintable;
    }
    const QString path = readablePath(file);
    // The media type wins over the extension: an image whose extension is "pdf" is still rendered
    // as an image.
    if (file.mediaType != MediaFileType::image && file.fileExt == QStringLiteral("pdf")) {
        const bool printed = co_await printFile(path);
        co_return printed ? Outcome::printed : Outcome::failed;
    }
    // The file may have come from anyone: decoding and rendering it run on a worker.
    const bool image = file.mediaType == MediaFileType::image;
    const QByteArray pdf = co_await runOnWorker([image, path, title = file.fileName] {
        return image ? PdfDocumentWriter::imageDocument(path)
                     : PdfDocumentWriter::textDocument(readText(path), title);
    });
    const TempFileResult temp = createTempFileWithExtension(QStringLiteral("pdf"));
    bool printed = false;
    try {
        QSaveFile out(temp.file);
        // The order matters: QSaveFile puts the content at the target path only on commit, which
        // must therefore succeed before the path is printed.
        if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || !out.commit()) {
            throw std::runtime_error("The temporary PDF cannot be written");
        }
        printed = co_await printFile(temp.file);
    } catch (...) {
        temp.dispose();
        throw;
    }
    temp.dispose();
    co_return printed ? Outcome::printed : Outcome::failed;
}

Task<bool> PrintFileService::printFile(QString pdfPath) {
    AppLog::info(QStringLiteral("Sending a PDF to the printer"));
    bool printed = false;
    try {
        // A backend that throws a standard exception counts as a failed print, so it ends in the
        // same alert as a false answer.
        printed = co_await m_backend.printPdf(pdfPath);
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("Error printing file"), e);
    }
    if (!printed) {
        m_alert(QStringLiteral("message.file.unable_print.title"),
                QStringLiteral("message.file.unable_print.message"));
    }
    co_return printed;
}

} // namespace orvo
