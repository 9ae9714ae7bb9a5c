/*
 * Prepares an attachment for viewing and reports how that went as an outcome value. The bytes come
 * through the shared media store, either straight from a url or by the file's id; a PDF must then
 * pass the sandboxed probe before the outcome becomes ready. The deletion check is separate and
 * looks at the database.
 */
#include "features/conversation/attachment_preview_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "engine/media/pdf_sandbox.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

AttachmentPreviewCubit::AttachmentPreviewCubit(std::shared_ptr<MediaFileManager> media)
    : m_media(std::move(media)) {
    // Rejected here because prepare() dereferences the store without a check of its own.
    if (!m_media) {
        throw ArgumentError(QStringLiteral("The attachment preview needs the media store"));
    }
}

AttachmentPreviewCubit::~AttachmentPreviewCubit() = default;

Task<PreparedAttachment> AttachmentPreviewCubit::prepare(MediaFileEntity file, bool fromUrl,
                                                         bool updateChatMessages, CancelToken token,
                                                         ProgressCallback progress) {
    PreparedAttachment prepared;
    try {
        if (fromUrl) {
            const QString path = co_await m_media->downloadDirectlyFromFileUrl(
                file.url.value_or(QString()), token, file.fileName, DirectDownloadUse::file, progress);
            prepared.file = file.copyWith({.decryptedFilePath = Optional<QString>(path)});
        } else {
            // Decided on the caller's copy: a file that could already be opened needs no rewrite
            // of its messages.
            const bool update = updateChatMessages && !file.canBeOpened();
            MediaFileEntity ready =
                co_await m_media->getPreparedMediaFileById(file.id.value_or(-1), token, progress);
            if (update && file.id) {
                co_await ChatRepository::updateChatMessagesWithMediaFile(*file.id);
            }
            prepared.file = std::move(ready);
        }
    } catch (const UnverifiedFileError&) {
        // Logged by the store, which knows why; the content is never shown.
        co_return PreparedAttachment{.outcome = PreparedAttachment::Outcome::unverified,
                                     .file = std::nullopt};
    } catch (...) {
        // A cancelled fetch ends here too, as the same failed outcome.
        AppLog::error(QStringLiteral("File could not be opened."), std::current_exception());
        co_return PreparedAttachment{.outcome = PreparedAttachment::Outcome::failed, .file = std::nullopt};
    }
    // Opened by the sandboxed probe: an empty or damaged file, or one that loops or swells
    // past the probe's bounds, fails there and never reaches a viewer.
    if (prepared.file->isPDF()) {
        // The file is set by now: both branches above fill it, and both handlers return.
        const std::optional<PdfProbeResult> probed =
            co_await PdfSandbox::probe(prepared.file->decryptedFilePath.value_or(QString()));
        if (!probed) {
            co_return PreparedAttachment{.outcome = PreparedAttachment::Outcome::unreadablePdf,
                                         .file = std::nullopt};
        }
    }
    // The outcome starts as failed, so it turns ready only after the probe has passed.
    prepared.outcome = PreparedAttachment::Outcome::ready;
    co_return prepared;
}

Task<bool> AttachmentPreviewCubit::isDeleted(MediaFileEntity file) {
    if (file.status == MediaFileStatus::deleted) {
        co_return true;
    }
    // Without an id there is no row to look up, so the status in hand decides.
    if (!file.id) {
        co_return false;
    }
    // Read afresh: a copy that still looks usable gives true once its row is marked deleted or
    // gone.
    const std::optional<MediaFileEntity> stored = co_await MediaFilesRepository::findById(*file.id);
    co_return !stored || stored->status == MediaFileStatus::deleted;
}

} // namespace orvo
