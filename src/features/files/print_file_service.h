#pragma once

#include "database/entities/media_file_entity.h"
#include "features/files/print_backend.h"
#include "foundation/async/task.h"

#include <QString>

#include <functional>

namespace orvo {

// Printing of a stored file from its options: a PDF goes to the printer as it is,
// an image or a plain-text file is first rendered to a private temporary PDF that
// is removed when the print ends. A failed print raises the unable-to-print alert.
class PrintFileService {
public:
    enum class Outcome { printed, failed, notPrintable };

    // Shows the alert of the given title and message translation keys.
    using AlertSink = std::function<void(const QString& titleKey, const QString& messageKey)>;

    // Throws std::invalid_argument without an alert sink.
    PrintFileService(PrintBackend& backend, AlertSink alert);

    // Whether the options offer print for the file: images, PDFs and plain text.
    static bool isPrintable(const MediaFileEntity& file);

    // Prints the file's decrypted copy. Throws std::runtime_error when there is no
    // decrypted copy or it cannot be read or rendered (nothing is printed then).
    Task<Outcome> onPrint(MediaFileEntity file);

    // Hands the PDF to the backend; on a failure shows the alert. True when printed.
    Task<bool> printFile(QString pdfPath);

private:
    PrintBackend& m_backend;
    AlertSink m_alert;
};

} // namespace orvo
