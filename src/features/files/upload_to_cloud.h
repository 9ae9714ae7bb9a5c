#pragma once

#include "database/entities/media_file_entity.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/pellary_list_sheet.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace orvo {

class MediaFilesCubit;
class MediaFilesPellaryCubit;
class MediaFilesSelectionCubit;

// What the cloud-store upload reaches outside the files layer.
struct UploadToCloudSeams {
    // The organisation's active cloud-store destinations.
    std::function<Task<QList<PellaryTarget>>()> activeDestinations;
    // The user's default destination in the secure store.
    std::shared_ptr<PellaryDefaultStore> defaultStore;
    // Switches the main window to the files tab.
    std::function<void()> showFilesTab;
};

// Sends stored files to the cloud store: the destination is asked for (answered at
// once when there is only one), the upload queued, and, when asked to, the uploads
// list shown. Runs on the window's navigator, so an upload started from a screen
// keeps running and can show its dialogs after the screen closed.
class UploadToCloud {
public:
    // Throws StateError when a seam is missing.
    UploadToCloud(Navigator& navigator, MediaFilesPellaryCubit& uploads, UploadToCloudSeams seams);

    Task<> uploadFileToPellary(MediaFileEntity file, bool navigateToFiles = false);
    // The uploads list over an opened attachment, else on the files tab.
    void showUploadsList();

private:
    Navigator& m_navigator;
    MediaFilesPellaryCubit& m_uploads;
    UploadToCloudSeams m_seams;
};

// The engine's active destinations as the sheet lists them. Throws StateError while
// nobody is signed in.
Task<QList<PellaryTarget>> activePellaryTargets();
// The default destination kept in the signed-in user's secure store.
std::shared_ptr<PellaryDefaultStore> userStorePellaryDefault();

// Save as PDF of an image: the dialog (rename form, the upload switch), the PDF made
// in a private temporary file, stored as "<name before its first dot>.pdf" and
// selected; `upload` gets it when the switch was on.
Task<> saveImageAsPdf(Navigator& navigator, MediaFilesCubit& files, MediaFilesSelectionCubit& selection,
                      MediaFileEntity image, bool autoUpload, std::function<Task<>(MediaFileEntity)> upload);
// "scan.final" → "scan.pdf".
QString fileNameForSaveAsPdf(const QString& name);

} // namespace orvo
