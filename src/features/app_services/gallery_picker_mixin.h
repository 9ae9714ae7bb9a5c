#pragma once

#include "foundation/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvo {

class Navigator;

// The crop shape of a photo picked from the library.
enum class GalleryCropType { circle, rectangle };

// The photo library's permission as the permission service reports it.
enum class PhotoPermissionStatus { denied, granted, limited, restricted, permanentlyDenied };

// Picking pictures for a screen: one image file through the system's file dialog, a photo
// from the photo library, and the organisation's block of the camera roll. On the desktop
// the photo library is the user's pictures folder, opened in the same dialog.
// A pick that returns after its screen has gone answers nothing and opens nothing more.
class GalleryPickerMixin {
public:
    struct Seams {
        // The system's file dialog for one file of the given name patterns, opened in `folder`
        // (empty: where the dialog opens by itself); nothing when it was cancelled.
        std::function<Task<std::optional<QString>>(Navigator&, QString folder, QStringList patterns)>
            pickFile;
        // The photo library's folder.
        QString photoLibrary;
        // True while the organisation's security policy blocks the camera roll.
        std::function<bool()> cameraRollBlocked;
        // Asks for the photo library; the desktop's library needs no permission.
        std::function<Task<PhotoPermissionStatus>()> requestPermission;
        // Cuts a picked photo to the crop shape; unset: the photo is used as it is picked.
        std::function<Task<std::optional<QString>>(Navigator&, QString path, GalleryCropType)> crop;
    };

    // The image files the dialogs offer.
    static const QStringList& imagePatterns();

    // `screen` carries the picker (and usually owns it). Throws StateError without a file
    // dialog, a policy or a permission request.
    GalleryPickerMixin(Navigator& navigator, QObject& screen, Seams seams);

    // The screen's start-up part: the desktop reads no permission from the system.
    void initGalleryPicker();
    // One image file, its backslashes turned into slashes; nothing when cancelled.
    Task<std::optional<QString>> pickImageFile();
    // One photo of the library, cropped; nothing when cancelled, refused or failed.
    Task<std::optional<QString>> pickImageFromGallery(GalleryCropType cropType = GalleryCropType::rectangle);
    bool isCameraRollBlocked() const;
    // The alert that the camera roll is blocked; completes when it is closed.
    Task<> showCameraRollBlockedWarning();

    PhotoPermissionStatus permissionStatus() const { return m_status; }

private:
    Navigator& m_navigator;
    QPointer<QObject> m_screen;
    Seams m_seams;
    PhotoPermissionStatus m_status = PhotoPermissionStatus::denied;
};

} // namespace orvo
