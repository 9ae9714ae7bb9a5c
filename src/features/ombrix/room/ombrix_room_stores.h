#pragma once

#include "features/ombrix/room/ombrix_conversation_provider.h"

#include <QtGlobal>

#include <memory>

namespace orvo {

class MediaFileManager;

// Thumbnails by address through the media store's direct downloads (at most 8 MiB read).
inline constexpr qint64 kMaxThumbnailBytes = 8LL * 1024 * 1024;
OmbrixRoomContentCubit::FetchBytes ombrixDownloads(std::shared_ptr<MediaFileManager> media);

// Fills the hooks through which a room reaches the user's media store: the inline voice
// attachments' files, the attachment preview's holder, the thumbnails and the store of the
// voice recordings. The composition (and a test standing in for it) calls this; the room's
// screens only see the hooks.
void connectOmbrixRoomStores(OmbrixRoomDependencies& dependencies, std::shared_ptr<MediaFileManager> media);

} // namespace orvo
