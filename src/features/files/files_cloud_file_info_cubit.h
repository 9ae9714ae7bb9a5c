#pragma once

#include "database/entities/media_file_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <vector>

namespace orvo {

struct FilesCloudFileInfoState {
    MediaFileEntity file;
    // The upload's status changes in the order they were stored (oldest first).
    std::vector<MediaFileUploadStatusLogEntity> entries;
    bool loaded = false;

    bool operator==(const FilesCloudFileInfoState&) const = default;
};

// The upload status log of one file, read once: the stored row first when the route
// carried the file's id only, then the log of its upload.
class FilesCloudFileInfoCubit : public Cubit<FilesCloudFileInfoState> {
public:
    explicit FilesCloudFileInfoCubit(MediaFileEntity file);

    Task<> load();
};

} // namespace orvo
