#pragma once

#include "database/entities/media_file_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "domain/media/media_file_type.h"
#include "features/files/media_files_search.h"
#include "features/files/sampled_query.h"
#include "foundation/async/subscription.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <vector>

namespace orvo {

class MediaFilesViewCubit;

struct MediaFilesCloudState {
    std::vector<MediaFileEntity> cloudFiles;
    std::vector<MediaFileUploadEntity> mediaFileUploads;
    std::vector<MediaFileUploadEntity> uploadingFiles;
    std::vector<MediaFileUploadEntity> pendingUploadFiles;
    QString searchTerm;
    std::vector<MediaFileEntity> searchResult;
    MediaFileStatus status = MediaFileStatus::uploadedToPellary;
    MediaFileType filesType = MediaFileType::all;

    bool operator==(const MediaFilesCloudState&) const = default;

    MediaFilesCloudState cleanSearchState() const {
        MediaFilesCloudState next = *this;
        next.searchTerm.clear();
        next.searchResult.clear();
        return next;
    }
};

// The files copied to one remote target (the cloud store or the EMR) with their upload
// rows, for one open list screen. Follows the view settings; lives as long as its screen.
class MediaFilesCloudCubit : public Cubit<MediaFilesCloudState> {
public:
    MediaFilesCloudCubit(MediaFileType filesType, MediaFileStatus status, MediaFilesViewCubit& view);
    ~MediaFilesCloudCubit() override;

    // Opens the files, uploads and search queries.
    void load();
    void search(const QString& text);
    void refreshFilters();

    UnscopedTask<> close() override;

private:
    void emitState(MediaFilesCloudState next);

    MediaFilesViewCubit& m_view;
    SampledQuery<std::vector<MediaFileEntity>> m_files;
    SampledQuery<std::vector<MediaFileUploadEntity>> m_uploads;
    MediaFilesSearch m_search;
};

} // namespace orvo
