/*
 * Sends stored files to a cloud store and turns images into PDFs that can take the same way. An
 * upload asks for the active destinations, lets the user choose one, queues the file and then, if
 * wanted, shows the uploads list. Saving as PDF runs from the name dialog through rendering and a
 * temporary file to the stored, selected document, which the caller's upload function may receive.
 * Both are coroutines that take the file entity by value, so it survives their suspensions.
 */
#include "features/files/upload_to_cloud.h"

#include "database/store/user_store_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/files/files_pellary_list.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_pellary_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/pdf_document_writer.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/temp_file_result.h"
#include "foundation/utils/date_time_util.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

#include <QFile>
#include <QPointer>

namespace orvo {
namespace {

// Lets the destination sheet read and write the default through an interface, without knowing the
// user store.
class UserStoreDefault : public PellaryDefaultStore {
public:
    Task<std::optional<QString>> read() override {
        co_return co_await UserStoreManager::getValue(UserStoreManagerKey::pellaryDefault);
    }
    Task<> write(QString value) override {
        co_await UserStoreManager::setValue(UserStoreManagerKey::pellaryDefault, std::move(value));
    }
};

} // namespace

Task<QList<PellaryTarget>> activePellaryTargets() {
    // Checked before the manager is asked for anything; the error reaches whoever awaits the task.
    if (!PellaryManager::isInitialized()) {
        throw StateError(QStringLiteral("The cloud-store destinations need a signed-in user"));
    }
    const QList<PellaryDetails> details = co_await PellaryManager::getActivePellaryList();
    QList<PellaryTarget> targets;
    for (const PellaryDetails& detail : details) {
        targets << PellaryTarget{detail.name, detail.orvoId};
    }
    co_return targets;
}

std::shared_ptr<PellaryDefaultStore> userStorePellaryDefault() {
    return std::make_shared<UserStoreDefault>();
}

UploadToCloud::UploadToCloud(Navigator& navigator, MediaFilesPellaryCubit& uploads, UploadToCloudSeams seams)
    : m_navigator(navigator)
    , m_uploads(uploads)
    , m_seams(std::move(seams)) {
    // Checks the members, since the parameter has already been moved from. Failing here keeps a
    // missing function from surfacing in the middle of an upload.
    if (!m_seams.activeDestinations || !m_seams.defaultStore || !m_seams.showFilesTab) {
        throw StateError(
            QStringLiteral("The cloud-store upload needs its destinations, default store and tab switch"));
    }
}

Task<> UploadToCloud::uploadFileToPellary(MediaFileEntity file, bool navigateToFiles) {
    // The navigator can be destroyed while a step is awaited. The guard turns null then, and the
    // reference must not be used any more.
    QPointer<Navigator> guard(&m_navigator);
    const QList<PellaryTarget> destinations = co_await m_seams.activeDestinations();
    if (!guard) {
        co_return;
    }
    if (destinations.isEmpty()) {
        AlertModal::Options options;
        options.message = QStringLiteral("message.pellary_not_found.message");
        options.useTranslate = true;
        // Runs detached, so the upload task ends without waiting for the alert to be dismissed.
        runDetached(AlertModal::show(m_navigator, QStringLiteral("message.pellary_not_found.title"), options),
                    QStringLiteral("Failed to show the no-cloud-store alert"));
        co_return;
    }
    const std::optional<PellaryTarget> chosen =
        co_await PellaryListSheet::show(m_navigator, destinations, m_seams.defaultStore);
    if (!chosen) {
        AppLog::warn(QStringLiteral("Skip upload to Pellary since no Pellary selected"));
        co_return;
    }
    // Copied before the file is moved into the queue, because the alert below still needs the
    // name.
    const QString name = file.fileName;
    const bool queued = co_await m_uploads.uploadToPellary(chosen->id, std::move(file));
    // Without navigateToFiles the task ends silently here, even when the file was not queued
    // because its upload already exists.
    if (!navigateToFiles || !guard) {
        co_return;
    }
    showUploadsList();
    if (!queued) {
        AlertModal::Options options;
        options.message = QStringLiteral("message.file.upload_to_pellary_exist.message");
        options.tParams = QMap<QString, QString>{{QStringLiteral("value"), name}};
        options.useTranslate = true;
        co_await AlertModal::show(m_navigator, QStringLiteral("message.file.upload_to_pellary_exist.title"),
                                  options);
    }
}

void UploadToCloud::showUploadsList() {
    // A toast floating over the attachment is not where the person is.
    const RoutePtr top = m_navigator.coveringTop();
    const QString current = top ? top->nameOrEmpty() : QString();
    // The list goes on top of an open attachment, so going back returns to it; the files tab and
    // the route stack stay untouched.
    if (current == routes::kChatAttachmentOpened.name()) {
        NavigatorUtils::push(m_navigator, routes::kFilesPellaryList,
                             {.selectionMode = false, .resetViewMode = true});
        return;
    }
    m_seams.showFilesTab();
    // Must come before the push, or it would remove the new list as well.
    m_navigator.popUntilIsFirst();
    NavigatorUtils::push(m_navigator, routes::kFilesPellaryList,
                         {.selectionMode = false, .resetViewMode = false});
}

// Cuts at the first dot: "a.b.c" gives "a.pdf", and "scan" without a dot gives "scan.pdf". An
// empty name, or one starting with a dot, gives just ".pdf".
QString fileNameForSaveAsPdf(const QString& name) {
    return name.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".pdf");
}

Task<> saveImageAsPdf(Navigator& navigator, MediaFilesCubit& files, MediaFilesSelectionCubit& selection,
                      MediaFileEntity image, bool autoUpload, std::function<Task<>(MediaFileEntity)> upload) {
    SaveFileDialogOptions options;
    options.isRename = true;
    options.fileType = MediaFileType::document;
    options.autoUploadToPellary = autoUpload;
    const QString proposed = QStringLiteral("document-") +
                             DateTimeUtil::formatTextTimeStamp(QDateTime::currentDateTime()) +
                             QStringLiteral(".pdf");
    const SaveFileResult result = co_await showSaveFileDialog(
        navigator, proposed, uiText(QStringLiteral("cta.file.options.saveAsPdf")), options);
    if (!result.isSave()) {
        co_return;
    }
    // Thrown before any temporary file exists, so there is nothing to clean up. Unlike a failed
    // write or store, which is only logged below, this error reaches the caller.
    if (!image.decryptedFilePath) {
        throw StateError(QStringLiteral("The image has no decrypted copy"));
    }
    // The image may have come from anyone: it is decoded and rendered on a worker.
    const QByteArray pdf = co_await runOnWorker(
        [path = *image.decryptedFilePath] { return PdfDocumentWriter::imageDocument(path); });
    const TempFileResult temp = createTempFileWithExtension(QStringLiteral("pdf"));
    // Declared outside the try block because it is used after it. The catch returns, so past that
    // point it holds a value.
    std::optional<MediaFileEntity> stored;
    try {
        QFile out(temp.file);
        // A short write counts as a failure too, so a truncated PDF is not stored. The flush
        // brings out errors that buffering would hide until the close.
        if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || !out.flush()) {
            throw std::runtime_error("The PDF could not be written");
        }
        out.close();
        stored =
            co_await files.addFile(temp.file, MediaFileType::document, fileNameForSaveAsPdf(result.fileName));
    } catch (...) {
        temp.dispose();
        AppLog::error(QStringLiteral("Failed to save the image as PDF"), std::current_exception());
        co_return;
    }
    // Only after addFile() has finished, since it is given the path of this file. The catch
    // disposes of it on the failing path.
    temp.dispose();
    selection.select(*stored, true);
    // An empty function is allowed and means that no upload follows, even with the switch on.
    if (result.uploadToPellary && upload) {
        co_await upload(*stored);
    }
}

} // namespace orvo
