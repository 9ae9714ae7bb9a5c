/*
 * Brings a new file into the store: the user picks a kind in a sheet, a text document or recording
 * is handed to its own screen, and a file from the disk is sorted by its extension. An ordinary
 * file goes to the save dialog and is stored; a video is compressed first, confirmed, then stored
 * behind a progress dialog. The steps are coroutines, and the page or the navigator may vanish
 * while one waits, so the video path checks both. Uploads start detached and do not hold up the
 * flow.
 */
#include "features/files/files_new_file.h"

#include "api/http/cancel_token.h"
#include "engine/media/media_file_manager.h"
#include "features/files/media_files_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/widgets/interaction.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace orvo {
namespace {

// Does nothing for a null route or one no longer active, so a caller may close a dialog the user
// has already dismissed.
void closeDialog(Navigator& navigator, const RoutePtr& route) {
    if (route && route->isActive()) {
        navigator.removeRoute(route);
    }
}

} // namespace

FilesNewFile::FilesNewFile(FilePreviewContext context, NewFileSeams seams)
    : m_context(std::move(context))
    , m_seams(std::move(seams)) {
    m_context.require();
    // The check reads the members because the parameters have been moved from. The coroutines
    // below call the seams without testing them again, and calling an empty std::function would
    // throw.
    if (!m_seams.pickFile || !m_seams.createTextDocument || !m_seams.recordAudio) {
        throw StateError(QStringLiteral("The add flow needs the file dialog, the editor and the recorder"));
    }
}

const QStringList& FilesNewFile::acceptedExtensions() {
    static const QStringList extensions{
        QStringLiteral("txt"),  QStringLiteral("log"),  QStringLiteral("yml"),  QStringLiteral("yaml"),
        QStringLiteral("ppt"),  QStringLiteral("pptx"), QStringLiteral("xls"),  QStringLiteral("xlsx"),
        QStringLiteral("csv"),  QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("pdf"),
        QStringLiteral("mp4"),  QStringLiteral("mov"),  QStringLiteral("avi"),  QStringLiteral("mkv"),
        QStringLiteral("m4a"),  QStringLiteral("mp3"),  QStringLiteral("wav"),  QStringLiteral("aac"),
        QStringLiteral("jpeg"), QStringLiteral("jpg"),  QStringLiteral("png"),  QStringLiteral("gif"),
        QStringLiteral("ini"),  QStringLiteral("svg")};
    return extensions;
}

QString FilesNewFile::kindWord(std::optional<MediaFileType> type) {
    return type ? toName(*type) : QStringLiteral("other");
}

Task<> FilesNewFile::addNewFile() {
    Navigator& navigator = *m_context.navigator;
    const std::optional<AddFileSheetOption> choice = co_await AddFileSheet::show(
        navigator, {AddFileSheetOption::textDocument, AddFileSheetOption::audio, AddFileSheetOption::files});
    if (!choice) {
        co_return;
    }
    switch (*choice) {
    case AddFileSheetOption::textDocument:
        co_await m_seams.createTextDocument(navigator);
        co_return;
    case AddFileSheetOption::audio:
        co_await m_seams.recordAudio(navigator);
        co_return;
    // The files choice lands here and goes on to the file dialog; the other two have returned
    // after their own screen.
    default:
        break;
    }
    const std::optional<QString> picked = co_await m_seams.pickFile(navigator, acceptedExtensions());
    if (!picked || picked->isEmpty()) {
        co_return;
    }
    // suffix() takes what follows the last dot and toLower() removes the case, so "Scan.v2.PDF" is
    // looked up as "pdf". A name without a dot gives an empty suffix.
    const std::optional<MediaFileType> type =
        mediaFileTypeFromExtension(QFileInfo(*picked).suffix().toLower());
    // An empty type compares unequal to video, so a file of unknown type takes the plain path and
    // is saved with the kind "other".
    if (type == MediaFileType::video) {
        co_await compressAndSaveVideo(*picked);
    } else {
        co_await savePickedFile(*picked, type);
    }
}

Task<> FilesNewFile::savePickedFile(QString path, std::optional<MediaFileType> type) {
    Navigator& navigator = *m_context.navigator;
    const QString kind = kindWord(type);
    SaveFileDialogOptions options;
    options.customFileType = kind;
    options.fileType = type;
    options.autoUploadToPellary = m_context.autoUploadToPellary();
    // Text keys: label.files.save.{unknown,document,image,audio,video,other}
    const SaveFileResult result = co_await showSaveFileDialog(
        navigator, path, uiText(QStringLiteral("label.files.save.") + kind), options);
    if (!result.isSave()) {
        co_return;
    }
    // An exception from addFile leaves through this coroutine to its caller, and nothing is queued
    // then.
    MediaFileEntity stored = co_await m_context.files->addFile(path, type, result.fileName);
    if (result.uploadToPellary) {
        runDetached(m_context.uploadToPellary(std::move(stored)),
                    QStringLiteral("Queueing a new file for the cloud store failed"));
    }
}

// Four stages: compress, ask for a name, store, report. Once compression has produced a file and
// until storing starts, leaving early deletes the compressed copy.
Task<> FilesNewFile::compressAndSaveVideo(QString path) {
    Navigator& navigator = *m_context.navigator;
    // The reference cannot tell whether the navigator still exists after a wait. The QPointer
    // turns null when it is destroyed, so guard is tested before navigator is used again.
    QPointer<Navigator> guard(&navigator);
    // Taken before the dialog opens, so the signed-out error leaves no dialog behind. The shared
    // pointer also keeps the manager alive while compression is awaited.
    const std::shared_ptr<MediaFileManager> media = m_context.files->media();
    if (!media) {
        throw StateError(QStringLiteral("No media store while signed out"));
    }
    AppLog::info(QStringLiteral("Compressing video ") + path);
    CancelToken cancel;
    // The callback works on its own copy of the token, which is how a cancel in the dialog can
    // reach the job awaited below; that job then ends with CompressionCancelledError.
    RoutePtr dialog = ProcessingDialog::show(navigator, uiText(QStringLiteral("label.compressing_file")),
                                             [cancel]() mutable { cancel.cancel(); });
    QString compressed;
    try {
        compressed = co_await media->compressVideo(path, {}, cancel);
    } catch (const CompressionCancelledError&) {
        AppLog::warn(QStringLiteral("Compression is cancelled"));
        if (guard) {
            closeDialog(navigator, dialog);
        }
        co_return;
    } catch (...) {
        AppLog::error(QStringLiteral("Error while compressing video"), std::current_exception());
        if (guard) {
            closeDialog(navigator, dialog);
        }
        if (guard && pageMounted()) {
            FlushbarOptions toast;
            toast.title = QStringLiteral("message.file.compress_video_failed.title");
            // C++ does not allow co_await inside a catch handler, so the toast has to run
            // detached.
            runDetached(showFlushbarToast(navigator, FlushbarType::error,
                                          QStringLiteral("message.file.compress_video_failed.message"),
                                          toast),
                        QStringLiteral("Failed to show the compression toast"));
        }
        co_return;
    }
    if (guard) {
        closeDialog(navigator, dialog);
    }
    if (!guard || !pageMounted()) {
        AppLog::warn(QStringLiteral("Widget is not mounted"));
        QFile::remove(compressed);
        co_return;
    }
    // A normal return may still bring no usable file. This is outside the handlers, so the alert
    // can be awaited.
    if (compressed.isEmpty() || !QFileInfo::exists(compressed)) {
        AppLog::error(QStringLiteral("Compressing video is failed, the picked file is null."));
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.file.compress_video_failed.message");
        alert.useTranslate = true;
        co_await AlertModal::show(navigator, QStringLiteral("message.file.compress_video_failed.title"),
                                  alert);
        co_return;
    }
    AppLog::info(QStringLiteral("Compressing video is succeeded \"") + compressed + QLatin1Char('"'));
    SaveFileDialogOptions options;
    options.fileType = MediaFileType::video;
    options.autoUploadToPellary = m_context.autoUploadToPellary();
    const SaveFileResult result = co_await showSaveFileDialog(
        navigator, compressed, uiText(QStringLiteral("label.files.save.video")), options);
    if (!guard || !pageMounted()) {
        AppLog::warn(QStringLiteral("Widget is not mounted"));
        QFile::remove(compressed);
        co_return;
    }
    if (!result.isSave()) {
        AppLog::warn(QStringLiteral("Delete compressed file ") + compressed +
                     QStringLiteral(" because user canceled the save dialog"));
        QFile::remove(compressed);
        co_return;
    }
    AppLog::info(QStringLiteral("Saving file ") + compressed + QStringLiteral(" as ") + result.fileName);
    // Its cancel only closes the dialog: the store goes on.
    auto savingRoute = std::make_shared<std::weak_ptr<Route>>();
    RoutePtr saving = ProcessingDialog::show(navigator, uiText(QStringLiteral("label.files.save.video")),
                                             [savingRoute, guard] {
                                                 // The callback is created before show() returns the
                                                 // route, so it reads the route from the shared
                                                 // holder, which is filled right after. The holder is
                                                 // weak so that a dialog owning this callback does
                                                 // not keep itself alive.
                                                 if (RoutePtr route = savingRoute->lock(); route && guard) {
                                                     closeDialog(*guard, route);
                                                 }
                                             });
    *savingRoute = saving;
    std::optional<MediaFileEntity> stored;
    try {
        // The wait yields to the event loop, so the saving dialog can paint and respond. With the
        // default m_saveDelay of 1000 ms, storing starts about one second after the dialog opens.
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(m_saveDelay);
        co_await pause;
        stored = co_await m_context.files->addFile(compressed, MediaFileType::video, result.fileName);
    } catch (...) {
        // stored stays empty after an exception, and that alone selects the error toast further
        // down.
        AppLog::error(QStringLiteral("Error while adding compressed video"), std::current_exception());
    }
    if (!guard) {
        co_return;
    }
    // Closing comes before the result is examined, so the dialog goes away on success and on
    // failure alike; if its cancel has already closed it, this call does nothing.
    closeDialog(navigator, saving);
    if (!pageMounted()) {
        AppLog::warn(QStringLiteral("Widget is not mounted"));
        co_return;
    }
    if (!stored) {
        FlushbarOptions toast;
        runDetached(showFlushbarToast(navigator, FlushbarType::error,
                                      QStringLiteral("message.file.save_video_failed"), toast),
                    QStringLiteral("Failed to show the save toast"));
        co_return;
    }
    AppLog::info(QStringLiteral("File ") + result.fileName + QStringLiteral(" is saved."));
    if (result.uploadToPellary) {
        runDetached(m_context.uploadToPellary(*stored),
                    QStringLiteral("Queueing a video for the cloud store failed"));
    }
    // The success toast reports the local store only and does not wait for the upload.
    runDetached(showFlushbarToast(navigator, FlushbarType::success, QStringLiteral("label.files.saved_video"),
                                  FlushbarOptions{}),
                QStringLiteral("Failed to show the save toast"));
}

} // namespace orvo
