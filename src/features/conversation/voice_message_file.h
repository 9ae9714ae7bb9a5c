#pragma once

#include "api/http/cancel_token.h"
#include "api/http/request_options.h"
#include "foundation/async/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class MediaFileManager;

// Where a voice message's sound is read from: a stored media file (downloaded and
// decrypted when needed) or a URL, whose download is kept under the URL's own name so a
// cached copy is found again. `mediaFileId` for the first, `url` for the second.
struct VoiceMessageFileSource {
    std::optional<qint64> mediaFileId;
    std::optional<QString> url;
    // The stem of a URL download's file name.
    QString name;
};

// The local path of a voice message's sound; throws when the source names nothing or the
// fetch fails or is cancelled. The voice views get one from their composition, so they
// never hold the media store themselves.
using FetchVoiceFile = std::function<Task<QString>(VoiceMessageFileSource, CancelToken, ProgressCallback)>;

// The local path of the voice message's sound, fetched through the media store; throws
// when the source names nothing or the fetch fails or is cancelled.
Task<QString> fetchVoiceMessageFile(std::shared_ptr<MediaFileManager> media, VoiceMessageFileSource source,
                                    CancelToken token, ProgressCallback progress);
// The fetch above bound to `media`.
FetchVoiceFile voiceFilesOf(std::shared_ptr<MediaFileManager> media);

} // namespace orvo
