/*
 * Checks that a viewer's context is complete before it is used, so a forgotten part shows up as a
 * named error and not as a null call later.
 */
#include "features/files/file_preview_context.h"

#include "foundation/errors/argument_error.h"

namespace orvo {

void FilePreviewContext::require() const {
    const auto need = [](bool present, const char* what) {
        if (!present) {
            throw StateError(QStringLiteral("A file viewer needs ") + QString::fromLatin1(what));
        }
    };
    // Checked in the order of the fields, stopping at the first gap; with both navigator and files
    // missing, the error names the navigator.
    need(navigator != nullptr, "the navigator");
    need(files != nullptr, "the media files holder");
    need(selection != nullptr, "the file selection");
    need(options != nullptr, "the file options handlers");
    need(static_cast<bool>(emrIntegrationEnabled), "the EMR integration switch");
    need(static_cast<bool>(openExternally), "the system opener");
    need(static_cast<bool>(uploadToPellary), "the cloud-store upload");
    need(static_cast<bool>(autoUploadToPellary), "the automatic-upload setting");
    need(static_cast<bool>(pdfDocument), "the PDF document holder");
}

} // namespace orvo
