/*
 * Connects an open room to the user's media store by filling its hooks with functions built on one
 * shared MediaFileManager, among them the one that turns a thumbnail address into bytes.
 */
#include "features/ombrix/room/ombrix_room_stores.h"

#include "engine/media/media_file_manager.h"
#include "features/audio/audio_recorder_view_state.h"
#include "foundation/errors/argument_error.h"

#include <QFile>

namespace orvo {

// The manager is captured by the closure and does not live in the coroutine's frame, so the
// returned function must outlive each task it starts.
OmbrixRoomContentCubit::FetchBytes ombrixDownloads(std::shared_ptr<MediaFileManager> media) {
    return [media = std::move(media)](QString url,
                                      std::function<void(qint64, qint64)> progress) -> Task<QByteArray> {
        // Kept in the decrypted-media folder under the address's hash, so a thumbnail loads once.
        const QString path = co_await media->downloadDirectlyFromFileUrl(
            url, std::nullopt, QStringLiteral("thumbnail"), DirectDownloadUse::thumbnail, progress);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("The downloaded thumbnail cannot be read"));
        }
        // Reading stops at 8388608 bytes; a longer file comes back cut off there, without an
        // error.
        co_return file.read(kMaxThumbnailBytes);
    };
}

void connectOmbrixRoomStores(OmbrixRoomDependencies& dependencies, std::shared_ptr<MediaFileManager> media) {
    dependencies.voiceFiles = voiceFilesOf(media);
    dependencies.attachmentPreview = [media] { return std::make_unique<AttachmentPreviewCubit>(media); };
    dependencies.fetchThumbnail = ombrixDownloads(media);
    dependencies.keepRecordings = [media](AudioRecorderViewHooks& hooks) { hooks.files = media; };
}

} // namespace orvo
