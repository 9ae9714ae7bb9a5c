/*
 * Carries out what the user picks in a file's options menu. openRowMenu works out the options and
 * passes them to openMenu, which waits for a choice and gives it to handle, the switch that leads
 * to a method here or to one of the injected seams. Changes to a file go through the media files
 * holder, and deleting also updates the shared selection. The handlers are coroutines that wait on
 * dialogs, so those that use the navigator after a wait first check through a QPointer that it
 * still exists.
 */
#include "features/files/file_option_handlers.h"

#include "engine/media/media_file_manager.h"
#include "features/files/file_options_menu.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/byte_size.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace orvo {

// "scan" with the extension "pdf" gives "scan.pdf"; with an empty extension the path stays as
// picked.
QString savePathWithExtension(const QString& path, const QString& extension) {
    if (extension.isEmpty() || path.endsWith(extension)) {
        return path;
    }
    return path + QLatin1Char('.') + extension;
}

// The two holders are kept by reference, so they must outlive this object and the tasks it has
// started.
FileOptionHandlers::FileOptionHandlers(MediaFilesCubit& files, MediaFilesSelectionCubit& selection,
                                       FileOptionSeams seams)
    : m_files(files)
    , m_selection(selection)
    , m_seams(std::move(seams)) {}

// Checks a seam at the moment an option needs it, so a missing one fails that option with
// std::logic_error and leaves the others working. The result refers into m_seams and is not a
// copy.
template <typename F> const F& FileOptionHandlers::require(const F& seam, const char* name) const {
    if (!seam) {
        throw std::logic_error(std::string("file option handler without ") + name);
    }
    return seam;
}

Task<> FileOptionHandlers::openMenu(Navigator& navigator, MediaFileEntity file,
                                    std::vector<MediaFilePreviewOption> options, QRect position,
                                    QString pageInitialRoute) {
    // The window can close while the menu is open, which would leave the plain reference dangling;
    // the QPointer turns null instead.
    QPointer<Navigator> guard(&navigator);
    const std::optional<MediaFilePreviewOption> chosen =
        co_await showFilePreviewOptionsMenu(navigator, file.isStarred, std::move(options), position);
    if (!chosen || !guard) {
        co_return;
    }
    co_await handle(navigator, std::move(file), *chosen, std::move(pageInitialRoute));
}

Task<> FileOptionHandlers::openRowMenu(Navigator& navigator, MediaFileEntity file, QRect position,
                                       bool emrEnabled, bool enableCloudInfo, QString pageInitialRoute) {
    // Built in its own statement because the next call moves the file away, and the order in which
    // arguments are evaluated is unspecified.
    std::vector<MediaFilePreviewOption> options = listRowOptions(file, emrEnabled, enableCloudInfo);
    co_await openMenu(navigator, std::move(file), std::move(options), position, std::move(pageInitialRoute));
}

Task<> FileOptionHandlers::handle(Navigator& navigator, MediaFileEntity file, MediaFilePreviewOption option,
                                  QString pageInitialRoute) {
    using O = MediaFilePreviewOption;
    // There is no default branch, so an enumerator added without a case here would do nothing when
    // chosen.
    switch (option) {
    case O::editDocument:
        if (onEditDocument) {
            co_await onEditDocument();
        }
        break;
    case O::attachAndSend:
        co_await onAttachAndSend(navigator, std::move(file), std::move(pageInitialRoute));
        break;
    case O::uploadToPellary:
        co_await require(m_seams.uploadToPellary, "cloud-store upload")(navigator, std::move(file));
        break;
    case O::uploadToEmr:
        co_await require(m_seams.uploadToEmr, "EMR upload")(navigator, std::move(file));
        break;
    case O::rename:
        co_await onRename(navigator, std::move(file));
        break;
    case O::toggleStarred:
        co_await onToggleStarred(std::move(file));
        break;
    case O::saveAsPdf:
        co_await require(m_seams.saveAsPdf, "save as PDF")(navigator, std::move(file));
        break;
    case O::print:
        co_await require(m_seams.print, "printing")(navigator, std::move(file));
        break;
    case O::cloudInfo:
        co_await require(m_seams.showUploadInfo, "upload log")(navigator, std::move(file));
        break;
    case O::save:
        co_await onSave(navigator, std::move(file));
        break;
    case O::delete_:
        co_await onDelete(navigator, std::move(file));
        break;
    }
}

Task<> FileOptionHandlers::onSave(Navigator& navigator, MediaFileEntity file) {
    QPointer<Navigator> guard(&navigator);
    // This runs outside the try block: a missing save dialog reaches the caller as an exception
    // and does not end in the alert below.
    const std::optional<QString> chosen = co_await require(m_seams.chooseSavePath, "save dialog")(
        navigator, uiText(QStringLiteral("label.files.save.file")), file.fileName, file.fileExt);
    if (!chosen || chosen->isEmpty()) {
        co_return;
    }
    const QString path = savePathWithExtension(*chosen, file.fileExt);
    bool written = false;
    try {
        const std::shared_ptr<MediaFileManager>& media = m_files.media();
        if (!media) {
            throw std::runtime_error("no media store");
        }
        const MediaFileEntity prepared = co_await media->getPreparedMediaFile(file);
        if (!prepared.decryptedFilePath) {
            throw std::runtime_error("the file has no decrypted copy");
        }
        QFile source(*prepared.decryptedFilePath);
        if (!source.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(source.errorString().toStdString());
        }
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a copy
        // that fails halfway leaves an existing file at that path as it was.
        QSaveFile target(path);
        if (!target.open(QIODevice::WriteOnly)) {
            throw std::runtime_error(target.errorString().toStdString());
        }
        char buffer[64 * 1024];
        for (;;) {
            const qint64 got = source.read(buffer, sizeof buffer);
            if (got < 0) {
                target.cancelWriting();
                throw std::runtime_error(source.errorString().toStdString());
            }
            if (got == 0) {
                break;
            }
            // A short write counts as a failure, since going on would leave a gap in the copy.
            if (target.write(buffer, got) != got) {
                target.cancelWriting();
                throw std::runtime_error(target.errorString().toStdString());
            }
        }
        if (!target.commit()) {
            throw std::runtime_error(target.errorString().toStdString());
        }
        // Reached only after a successful commit; each failure above jumps past it and leaves the
        // flag false.
        written = true;
    } catch (const std::exception& e) {
        // The chosen path lies outside the app's folders: it stays out of the log.
        AppLog::error(QStringLiteral("File writing error"), e);
    }
    // The alert waits until here because co_await is not allowed inside a catch handler. With the
    // navigator gone, the failure is only logged.
    if (!written && guard) {
        co_await AlertModal::show(navigator, QStringLiteral("message.issue.unexpected"),
                                  AlertModal::Options{.useTranslate = true});
    }
}

Task<> FileOptionHandlers::onRename(Navigator& navigator, MediaFileEntity file) {
    QPointer<Navigator> guard(&navigator);
    SaveFileDialogOptions options;
    options.isRename = true;
    options.fileType = file.mediaType;
    // Without this seam the dialog's upload switch simply starts off.
    options.autoUploadToPellary = m_seams.autoUploadToPellary && m_seams.autoUploadToPellary();
    const SaveFileResult result = co_await showSaveFileDialog(
        navigator, file.fileName, uiText(QStringLiteral("label.files.rename_file_title")), options);
    if (!result.isSave()) {
        co_return;
    }
    MediaFileEntity renamed = co_await m_files.renameFile(std::move(file), result.fileName);
    // The upload gets the entity that renameFile returned, as the original was moved into that
    // call. If the navigator went away meanwhile, the rename stands and the upload is skipped.
    if (result.uploadToPellary && guard) {
        co_await require(m_seams.uploadToPellary, "cloud-store upload")(navigator, std::move(renamed));
    }
}

Task<> FileOptionHandlers::onToggleStarred(MediaFileEntity file) {
    // Worked out before the call because the file is moved into it.
    const bool starred = !file.isStarred;
    co_await m_files.toggleFileStarred(std::move(file), starred);
}

Task<> FileOptionHandlers::onDelete(Navigator& navigator, MediaFileEntity file) {
    QPointer<Navigator> guard(&navigator);
    DeleteConfirmationDialog::Options options;
    options.title = QStringLiteral("message.file.delete_file.title");
    options.message = QStringLiteral("message.file.delete_file.message");
    options.confirmText = QStringLiteral("cta.delete");
    options.cancelText = QStringLiteral("cta.cancel");
    options.useTranslate = true;
    const bool confirmed = co_await DeleteConfirmationDialog::show(navigator, options);
    if (!confirmed) {
        co_return;
    }
    // Only leaving the screen depends on the navigator; a confirmed deletion goes ahead without
    // it.
    if (guard) {
        navigator.maybePop();
    }
    const std::optional<MediaFileEntity>& selected = m_selection.state().file;
    // The check on file.id matters: two files without an id would otherwise compare as equal, and
    // the selection of an unrelated file would be cleared.
    if (selected && file.id && selected->id == file.id) {
        m_selection.clear();
    }
    co_await m_files.deleteFile(std::move(file));
}

Task<> FileOptionHandlers::onAttachAndSend(Navigator& navigator, MediaFileEntity file,
                                           QString pageInitialRoute) {
    // The limit itself is already too big: 20,971,519 bytes go to the conversation picker,
    // 20,971,520 bring up the alert with the formatted size.
    if (file.size < kMaxSendFileBytes) {
        co_await require(m_seams.sendToConversation, "conversation picker")(navigator, std::move(file),
                                                                            std::move(pageInitialRoute));
        co_return;
    }
    AlertModal::Options options;
    options.useTranslate = true;
    options.message = QStringLiteral("message.file.size_is_too_big.message");
    options.tParams = QMap<QString, QString>{{QStringLiteral("value"), formatByteSize(file.size)}};
    co_await AlertModal::show(navigator, QStringLiteral("message.file.size_is_too_big.title"), options);
}

} // namespace orvo
