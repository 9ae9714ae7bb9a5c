#pragma once

#include "database/entities/media_file_entity.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvo {

class FileOptionHandlers;
class MediaFilesCubit;
class MediaFilesSelectionCubit;
class PdfDocumentCubit;

// What every viewer screen reaches: the window's navigator, the Files page's holders,
// the options menu's handlers and the few services outside the files layer. Each is
// required; a viewer built without one fails at once.
struct FilePreviewContext {
    Navigator* navigator = nullptr;
    MediaFilesCubit* files = nullptr;
    MediaFilesSelectionCubit* selection = nullptr;
    FileOptionHandlers* options = nullptr;
    // Whether the EMR integration is on as a holder is made.
    std::function<bool()> emrIntegrationEnabled;
    // Hands the file to the system's default application; false when none took it.
    std::function<bool(const QString& path)> openExternally;
    // Queues a stored file for the cloud store.
    std::function<Task<>(MediaFileEntity)> uploadToPellary;
    // Where a new document's save dialog starts its upload switch.
    std::function<bool()> autoUploadToPellary;
    // Makes the holder of a PDF the document viewer opens.
    std::function<std::unique_ptr<PdfDocumentCubit>()> pdfDocument;

    // Throws StateError naming the first missing part.
    void require() const;
};

} // namespace orvo
