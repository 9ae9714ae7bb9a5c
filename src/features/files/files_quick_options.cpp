/*
 * Carries out what the user does with a row of a file list: open or pick it, or choose star,
 * rename, delete or info from a sheet. wireFileListHandlers connects the list's callbacks to these
 * coroutines and starts them detached. Opening goes through storeMediaFile, which lets only an
 * openable file pass, and then viewerFor, which picks a route or the alert to show instead.
 * Dialogs and downloads suspend the work, so the open path tests m_screen again before it touches
 * the screen or navigates.
 */
#include "features/files/files_quick_options.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/files/file_option_handlers.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/media_files_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/utils/byte_size.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

namespace orvo {

FilesQuickOptions::FilesQuickOptions(FilePreviewContext context, QWidget& screen, bool cloudFile,
                                     std::function<void(const MediaFileEntity&)> pick)
    : m_context(std::move(context))
    , m_screen(&screen)
    , m_cloudFile(cloudFile)
    , m_pick(std::move(pick)) {
    // Called on the member, since the parameter has been moved from.
    m_context.require();
}

// Offers star or unstar by the file's present state, never both. A starred cloud file gets info,
// unstar, rename and delete, in that order.
QList<FileQuickOptionsSheetOption> FilesQuickOptions::optionsFor(const MediaFileEntity& file,
                                                                 bool cloudFile) {
    using O = FileQuickOptionsSheetOption;
    QList<O> options;
    if (cloudFile) {
        options << O::info;
    }
    options << (file.isStarred ? O::unstar : O::star) << O::rename << O::deleteFile;
    return options;
}

// Returns either a route or a null route with the message key of an alert; the caller must test
// the route first. validPdf matters only for documents with the extension pdf.
FilesQuickOptions::Viewer FilesQuickOptions::viewerFor(const MediaFileEntity& file, bool validPdf) {
    switch (file.mediaType) {
    case MediaFileType::audio:
        return {&routes::kFilesAudioPlayer, {}};
    case MediaFileType::video:
        return {&routes::kFilesVideoPreview, {}};
    case MediaFileType::image:
        return {&routes::kFilesImagePreview, {}};
    case MediaFileType::document: {
        // Lower case, so "LOG" and "log" open the same way.
        const QString extension = file.fileExt.toLower();
        if (extension == QLatin1String("txt") || extension == QLatin1String("yml") ||
            extension == QLatin1String("yaml") || extension == QLatin1String("log")) {
            return {&routes::kFilesTextDocumentEdit, {}};
        }
        if (extension == QLatin1String("zip") || extension == QLatin1String("tar")) {
            return {nullptr, QStringLiteral("message.unable_to_open_file.message_unsupported")};
        }
        if (extension == QLatin1String("pdf") && !validPdf) {
            return {nullptr, QStringLiteral("message.unable_to_open_file.message_corrupted_doc")};
        }
        // Takes valid PDFs and the document extensions not named above, "csv" for instance.
        return {&routes::kFilesPreview, {}};
    }
    default:
        return {&routes::kFilesUnsupportedPreview, {}};
    }
}

// Title and message are translation keys, and value fills their "value" parameter. The strings are
// taken by value so that they live in the coroutine's frame while the dialog is open.
Task<> FilesQuickOptions::alert(QString title, QString message, std::optional<QString> value) {
    AlertModal::Options options;
    options.message = std::move(message);
    options.useTranslate = true;
    if (value) {
        options.tParams = QMap<QString, QString>{{QStringLiteral("value"), *value}};
    }
    co_await AlertModal::show(*m_context.navigator, std::move(title), options);
}

Task<> FilesQuickOptions::showFileQuickOptions(MediaFileEntity file) {
    using O = FileQuickOptionsSheetOption;
    const std::optional<O> chosen =
        co_await FileQuickOptionsSheet::show(*m_context.navigator, optionsFor(file, m_cloudFile));
    // Closing the sheet without a choice changes nothing.
    if (!chosen) {
        co_return;
    }
    switch (*chosen) {
    case O::star:
    case O::unstar:
        // One call serves both cases: the flag is true for star and false for unstar.
        co_await m_context.files->toggleFileStarred(std::move(file), *chosen == O::star);
        break;
    case O::rename:
        co_await rename(std::move(file));
        break;
    case O::info:
        NavigatorUtils::push(*m_context.navigator, routes::kFilesCloudFileInfo,
                             {.mediaFile = file.id.value_or(0)});
        break;
    case O::deleteFile:
        // Runs before the confirmation, so it tells that delete was chosen, not that the file is
        // gone. It also has to precede the move of file below.
        if (onDeleteChosen) {
            onDeleteChosen(file);
        }
        co_await handleDelete(std::move(file));
        break;
    }
}

// Asks for the new name first; leaving the dialog without saving keeps the file as it was. The
// same dialog decides whether an upload follows.
Task<> FilesQuickOptions::rename(MediaFileEntity file) {
    SaveFileDialogOptions options;
    options.isRename = true;
    options.fileType = file.mediaType;
    options.autoUploadToPellary = m_context.autoUploadToPellary();
    const SaveFileResult result =
        co_await showSaveFileDialog(*m_context.navigator, file.fileName,
                                    uiText(QStringLiteral("label.files.rename_file_title")), options);
    if (!result.isSave()) {
        co_return;
    }
    // The upload below needs the returned entity, as file has been moved from and carried the old
    // name.
    MediaFileEntity renamed = co_await m_context.files->renameFile(std::move(file), result.fileName);
    if (result.uploadToPellary) {
        // Queued under the new name without leaving the list.
        co_await m_context.uploadToPellary(std::move(renamed));
    }
}

// Deletes only after the user confirms; the texts are keys that the dialog translates.
Task<> FilesQuickOptions::handleDelete(MediaFileEntity file) {
    DeleteConfirmationDialog::Options options;
    options.title = QStringLiteral("message.file.delete_file.title");
    options.message = QStringLiteral("message.file.delete_file.message");
    options.confirmText = QStringLiteral("cta.delete");
    options.cancelText = QStringLiteral("cta.cancel");
    options.useTranslate = true;
    const bool confirmed = co_await DeleteConfirmationDialog::show(*m_context.navigator, options);
    if (confirmed) {
        co_await m_context.files->deleteFile(std::move(file));
    }
}

// Returns a file only if it could be opened already. Otherwise it fetches the file and returns
// nothing even on success, so openFile stops there and the file opens on a later call, once
// canBeOpened() is true.
Task<std::optional<MediaFileEntity>> FilesQuickOptions::storeMediaFile(MediaFileEntity file) {
    if (file.canBeOpened()) {
        co_return file;
    }
    // Copied before the move below, because both alerts name the file.
    const QString name = file.fileName;
    const MediaFilesCubit::StoredMediaFile stored =
        co_await m_context.files->storeMediaFileChecked(std::move(file));
    // Tested before the missing file, so a failed verification gets its own message and not the
    // download error. After a success, or once the screen is gone, no alert appears.
    if (stored.unverified && m_screen) {
        co_await alert(QStringLiteral("message.file.unverified.title"),
                       QStringLiteral("message.file.unverified.message"), name);
    } else if (!stored.file && m_screen) {
        co_await alert(QStringLiteral("message.file.download_error.title"),
                       QStringLiteral("message.file.download_error.message"), name);
    }
    co_return std::nullopt;
}

// With pickMode the file goes to m_pick and no viewer opens, so a callback must have been given.
// Otherwise a viewer is pushed, and replace then takes the list's own route away.
Task<> FilesQuickOptions::openFile(MediaFileEntity file, bool pickMode, bool replace) {
    Navigator& navigator = *m_context.navigator;
    const std::optional<MediaFileEntity> ready = co_await storeMediaFile(std::move(file));
    if (!ready || !m_screen) {
        co_return;
    }
    if (pickMode) {
        // The limit itself is excluded: a file of exactly kMaxSendFileBytes is refused, and the
        // alert states its size.
        if (ready->size < kMaxSendFileBytes) {
            m_pick(*ready);
        } else {
            co_await alert(QStringLiteral("message.file.size_is_too_big.title"),
                           QStringLiteral("message.file.size_is_too_big.message"),
                           formatByteSize(ready->size));
        }
        co_return;
    }
    // Stays true for other types, which viewerFor never asks about, so only PDFs pay for the
    // check.
    bool validPdf = true;
    if (ready->mediaType == MediaFileType::document && ready->fileExt.toLower() == QLatin1String("pdf")) {
        validPdf = co_await ready->isValidPdfFile();
    }
    const Viewer viewer = viewerFor(*ready, validPdf);
    if (viewer.route == nullptr) {
        co_await alert(QStringLiteral("message.unable_to_open_file.title"), viewer.alertMessageKey);
        co_return;
    }
    // The PDF check may have suspended, so the screen is tested once more before its route is
    // looked up.
    if (!m_screen) {
        co_return;
    }
    // Looked up before the push, while the viewer isn't among the routes yet. The screen may be
    // the route's content itself or sit deeper inside it, hence the ancestor test.
    RoutePtr own;
    for (const RoutePtr& route : navigator.routes()) {
        if (route->content() == m_screen || (route->content() && route->content()->isAncestorOf(m_screen))) {
            own = route;
        }
    }
    NavigatorUtils::push(navigator, *viewer.route,
                         {.mediaFile = ready->id.value_or(0), .cloudFile = m_cloudFile});
    // The viewer takes the list's place, so going back returns to what was under the list.
    if (replace && own && navigator.depth() > 2) {
        navigator.removeRoute(own);
    }
}

// The list's callbacks can't await, so each starts a detached task with its own failure text. In
// selectionMode a tap picks the file instead of opening it.
void wireFileListHandlers(FilesGridListView& files, QWidget& owner, FilesQuickOptions& quick,
                          const FilePreviewContext& context, bool selectionMode, bool cloudInfo) {
    // `quick` and `context` belong to `owner`: reached only while it lives.
    QPointer<QWidget> alive(&owner);
    files.onTap = [alive, &quick, selectionMode](const MediaFileEntity& file) {
        if (alive) {
            runDetached(quick.openFile(file, selectionMode), QStringLiteral("Opening a file failed"));
        }
    };
    files.onSecondary = [alive, &quick](const MediaFileEntity& file) {
        if (alive) {
            runDetached(quick.showFileQuickOptions(file), QStringLiteral("A file's quick option failed"));
        }
    };
    files.onOptions = [alive, &context, cloudInfo](const MediaFileEntity& file, QRect anchor) {
        if (alive) {
            // The EMR setting is asked each time a menu opens, so a change shows in the next one,
            // while cloudInfo is fixed when the list is wired.
            runDetached(context.options->openRowMenu(*context.navigator, file, anchor,
                                                     context.emrIntegrationEnabled(), cloudInfo),
                        QStringLiteral("A file's option failed"));
        }
    };
}

} // namespace orvo
