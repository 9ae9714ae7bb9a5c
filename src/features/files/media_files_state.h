#pragma once

#include "api/http/cancel_token.h"
#include "database/entities/media_file_entity.h"
#include "domain/media/media_file_type.h"
#include "domain/values/pagination.h"
#include "domain/values/state_status.h"
#include "features/files/shared_media_files.h"
#include "foundation/async/completion.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// One running download or decryption of a file before it opens: its progress
// (0..1), the completion every waiting caller shares, and its cancellation token
// (copies share it; it also tells two downloads of one file apart).
struct MediaFileDownloadInfo {
    std::int64_t id = 0;
    double progress = 0.0;
    Completion<std::optional<MediaFileEntity>> completion;
    CancelToken token;

    bool isCompleted() const { return completion.isCompleted(); }
    MediaFileDownloadInfo copyWith(double newProgress) const {
        MediaFileDownloadInfo next = *this;
        next.progress = newProgress;
        return next;
    }
    bool operator==(const MediaFileDownloadInfo& other) const {
        return id == other.id && progress == other.progress && token == other.token;
    }
};

struct MediaFilesState {
    StateStatusProcess status = StateStatusProcess::initial;
    MediaFileType filesType = MediaFileType::all;
    QString searchTerm;
    SharedMediaFiles mediaFiles;
    std::int64_t pellaryFilesCount = 0;
    std::int64_t emrFilesCount = 0;
    std::int64_t signedFilesCount = 0;
    std::map<std::int64_t, MediaFileDownloadInfo> downloadMediaFiles;
    PaginationData paginationData;

    bool operator==(const MediaFilesState&) const = default;

    MediaFilesState cleanSearchState() const {
        MediaFilesState next = *this;
        next.searchTerm.clear();
        next.mediaFiles.clear();
        next.paginationData = PaginationData{};
        return next;
    }
};

} // namespace orvo
