#pragma once

#include "api/http/cancel_token.h"
#include "api/http/request_options.h"
#include "database/entities/media_file_entity.h"
#include "foundation/async/task.h"
#include "foundation/state/state_holder.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class MediaFileManager;

// How the preparation of an attachment for its viewer ended.
struct PreparedAttachment {
    enum class Outcome {
        ready,
        // The fetch or the decryption failed (or was cancelled).
        failed,
        // The fetched bytes did not match the stored size and checksum.
        unverified,
        // A PDF that the sandboxed probe could not open.
        unreadablePdf,
    };
    Outcome outcome = Outcome::failed;
    // The file with its plain copy, when ready.
    std::optional<MediaFileEntity> file;
};

// The attachment preview's holder: fetches and decrypts the file through the media store
// and probes a PDF before any viewer sees it.
class AttachmentPreviewCubit : public StateHolderBase {
public:
    explicit AttachmentPreviewCubit(std::shared_ptr<MediaFileManager> media);
    ~AttachmentPreviewCubit() override;

    // `fromUrl`: fetched directly by its url; otherwise through the store by its id, and with
    // `updateChatMessages` the messages that carry a file that was not usable before are
    // rewritten, so their bubbles refresh.
    Task<PreparedAttachment> prepare(MediaFileEntity file, bool fromUrl, bool updateChatMessages,
                                     CancelToken token, ProgressCallback progress);
    // Whether the stored file is deleted now (or its row is gone): a bubble's copy of the
    // file may predate a deletion made elsewhere, in the files list say.
    Task<bool> isDeleted(MediaFileEntity file);

private:
    std::shared_ptr<MediaFileManager> m_media;
};

// A new preview holder for each opened attachment, made over the signed-in user's media
// store by the composition.
using MakeAttachmentPreview = std::function<std::unique_ptr<AttachmentPreviewCubit>()>;

} // namespace orvo
