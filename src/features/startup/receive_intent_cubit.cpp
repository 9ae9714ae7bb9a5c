/*
 * Holds the list of shared files and turns its first entry into a media file record; init() only
 * logs.
 */
#include "features/startup/receive_intent_cubit.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QFileInfo>

namespace orvo {

void ReceiveIntentCubit::init() {
    AppLog::info(QStringLiteral("ReceiveIntent Checking initial intents..."));
    AppLog::warn(QStringLiteral("ReceiveIntent Skip init on desktop platform."));
}

void ReceiveIntentCubit::clearReceivedFiles() {
    emit(ReceiveIntentState{});
}

MediaFileEntity ReceiveIntentCubit::getFirstAsMediaFile() const {
    if (state().files.isEmpty()) {
        throw StateError(QStringLiteral("No element"));
    }
    // For "a.tar.gz" the name stays whole and the extension is "gz", the part after the last dot.
    // A path that does not exist gives size 0.
    const QFileInfo shared(state().files.first());
    MediaFileEntity file;
    file.fileName = shared.fileName();
    file.fileExt = shared.suffix();
    file.size = shared.size();
    file.decryptedFilePath = shared.filePath();
    return file;
}

} // namespace orvo
