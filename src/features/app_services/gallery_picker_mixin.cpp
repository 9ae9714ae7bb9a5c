/*
 * Lets a screen pick an image, either from any folder or from the photo library with a permission
 * check and an optional crop. The file dialog, policy, permission and crop steps are callables
 * handed in through Seams. Each pick is a coroutine that can outlive its screen, so it copies what
 * it needs before the first wait and checks the screen before touching members again. Nothing
 * picked, a cancelled dialog and a vanished screen all give an empty result.
 */
#include "features/app_services/gallery_picker_mixin.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

#include <QDir>

namespace orvo {

const QStringList& GalleryPickerMixin::imagePatterns() {
    // Upper-case forms are listed for dialogs that match case, where *.jpg would miss photo.JPG.
    static const QStringList patterns{
        QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
        QStringLiteral("*.gif"), QStringLiteral("*.bmp"), QStringLiteral("*.webp"),
        QStringLiteral("*.PNG"), QStringLiteral("*.JPG"), QStringLiteral("*.JPEG")};
    return patterns;
}

GalleryPickerMixin::GalleryPickerMixin(Navigator& navigator, QObject& screen, Seams seams)
    : m_navigator(navigator)
    , m_screen(&screen)
    , m_seams(std::move(seams)) {
    // Checks the member because the parameter has been moved from. The crop step is optional and
    // not checked.
    if (!m_seams.pickFile || !m_seams.cameraRollBlocked || !m_seams.requestPermission) {
        throw StateError(
            QStringLiteral("The picture picker needs a file dialog, the policy and a permission"));
    }
}

// Asks for nothing; the permission request waits until pickImageFromGallery().
void GalleryPickerMixin::initGalleryPicker() {
    AppLog::info(QStringLiteral("Ingore permission check on desktop."));
}

// The picker's members are read only while `screen` lives: the screen owns the picker, so
// after a wait in which it went, `this` may be gone as well.
Task<std::optional<QString>> GalleryPickerMixin::pickImageFile() {
    const QPointer<QObject> screen = m_screen;
    // A copy in the coroutine's frame, so the callable survives the wait even if the picker does
    // not.
    const auto pickFile = m_seams.pickFile;
    std::optional<QString> path = co_await pickFile(m_navigator, QString(), imagePatterns());
    if (!screen || !path || path->isEmpty()) {
        co_return std::nullopt;
    }
    // Turns C:\Pics\a.png into C:/Pics/a.png.
    path->replace(QLatin1Char('\\'), QLatin1Char('/'));
    co_return path;
}

Task<std::optional<QString>> GalleryPickerMixin::pickImageFromGallery(GalleryCropType cropType) {
    const QPointer<QObject> screen = m_screen;
    const Seams seams = m_seams;
    Navigator& navigator = m_navigator;
    try {
        // Limited access is asked about again on each pick, yet suffices below if it stays
        // limited. A status other than denied, limited or granted goes straight to the
        // explanation.
        if (m_status == PhotoPermissionStatus::denied || m_status == PhotoPermissionStatus::limited) {
            const PhotoPermissionStatus status = co_await seams.requestPermission();
            if (!screen) {
                co_return std::nullopt;
            }
            // Stored only after the screen check, since this writes to a member.
            m_status = status;
        }
        if (m_status != PhotoPermissionStatus::granted && m_status != PhotoPermissionStatus::limited) {
            ConfirmationOptions options;
            options.message = uiText(QStringLiteral("message.permission.photos_required.message"));
            // The desktop has no settings page of its own for the library: agreeing only closes.
            co_await showConfirmationDialog(
                navigator, uiText(QStringLiteral("message.permission.photos_required.title")), options);
            co_return std::nullopt;
        }
        // A library folder that does not exist would be taken for a file name to open.
        const QString library = QDir(seams.photoLibrary).exists() ? seams.photoLibrary : QString();
        std::optional<QString> path = co_await seams.pickFile(navigator, library, imagePatterns());
        if (!screen || !path || path->isEmpty()) {
            co_return std::nullopt;
        }
        if (seams.crop) {
            // The crop's own answer is the result, so an empty one cancels the whole pick.
            std::optional<QString> cropped = co_await seams.crop(navigator, *path, cropType);
            co_return screen ? cropped : std::nullopt;
        }
        co_return path;
    } catch (const std::exception& error) {
        // Exceptions end here as an empty result, whereas pickImageFile() lets them reach its
        // caller.
        AppLog::warn(QStringLiteral("pickImage error"), error);
        co_return std::nullopt;
    }
}

// Asks the policy afresh on each call. The pick methods do not consult it, so the screen asks
// first.
bool GalleryPickerMixin::isCameraRollBlocked() const {
    return m_seams.cameraRollBlocked();
}

Task<> GalleryPickerMixin::showCameraRollBlockedWarning() {
    AlertModal::Options options;
    // Passed as translation keys with useTranslate set, unlike the permission dialog, which gets
    // its texts through uiText().
    options.message = QStringLiteral("message.camera.blocked.message");
    options.actionText = QStringLiteral("cta.cancel");
    options.useTranslate = true;
    co_await AlertModal::show(m_navigator, QStringLiteral("message.camera.blocked.title"), options);
}

} // namespace orvo
