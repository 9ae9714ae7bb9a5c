/*
 * Turns a voice message's source into a local path: a media id wins over a URL, and a URL is
 * downloaded only when no cached copy is on disk.
 */
#include "features/conversation/voice_message_file.h"

#include "engine/media/media_file_manager.h"
#include "foundation/errors/argument_error.h"

#include <QFileInfo>

namespace orvo {

Task<QString> fetchVoiceMessageFile(std::shared_ptr<MediaFileManager> media, VoiceMessageFileSource source,
                                    CancelToken token, ProgressCallback progress) {
    if (!media) {
        throw StateError(QStringLiteral("The voice message has no media store"));
    }
    if (source.mediaFileId) {
        const MediaFileEntity file =
            co_await media->getPreparedMediaFileById(*source.mediaFileId, token, progress);
        // A prepared file without a decrypted path gives an empty string, not an exception.
        co_return file.decryptedFilePath.value_or(QString());
    }
    if (!source.url) {
        throw ArgumentError(QStringLiteral("The voice message has no URL"));
    }
    const QString fileName = source.name + QStringLiteral(".aac");
    // Built from the same URL and file name that the download below receives, so a later call
    // finds the file.
    const QString cached =
        media->getUserDecryptedFile(MediaFileManager::directDownloadName(*source.url, fileName));
    if (QFileInfo(cached).isFile()) {
        co_return cached;
    }
    co_return co_await media->downloadDirectlyFromFileUrl(*source.url, token, fileName,
                                                          DirectDownloadUse::voice, progress);
}

FetchVoiceFile voiceFilesOf(std::shared_ptr<MediaFileManager> media) {
    // The callable shares ownership of the media store and so keeps it alive.
    return [media = std::move(media)](VoiceMessageFileSource source, CancelToken token,
                                      ProgressCallback progress) {
        return fetchVoiceMessageFile(media, std::move(source), std::move(token), std::move(progress));
    };
}

} // namespace orvo
