/*
 * Reads one file's upload log in steps: a bare id is first resolved to its stored row, which is
 * emitted at once so that the title does not wait for the log.
 */
#include "features/files/files_cloud_file_info_cubit.h"

#include "database/repositories/media_files_repository.h"

namespace orvo {

FilesCloudFileInfoCubit::FilesCloudFileInfoCubit(MediaFileEntity file)
    : Cubit<FilesCloudFileInfoState>(FilesCloudFileInfoState{.file = std::move(file)}) {}

Task<> FilesCloudFileInfoCubit::load() {
    FilesCloudFileInfoState next = state();
    if (next.file.id && next.file.fileName.isEmpty()) {
        // Routes carry the file's id only: the title comes from the stored row.
        if (const auto stored = co_await MediaFilesRepository::findById(*next.file.id)) {
            next.file = *stored;
            emit(next);
        }
    }
    if (next.file.id) {
        const auto upload = co_await MediaFilesRepository::findUploadByMediaFileId(*next.file.id);
        if (upload && upload->id) {
            next.entries = co_await MediaFilesRepository::findAllStatusLogsByUploadId(*upload->id);
        }
    }
    // Set even without an id or an upload, so an empty log can be told from one still being read.
    next.loaded = true;
    emit(std::move(next));
}

} // namespace orvo
