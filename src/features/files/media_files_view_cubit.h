#pragma once

#include "domain/media/media_file_order.h"
#include "domain/ui/interface_enums.h"
#include "foundation/auth/sensitive_cubit.h"

namespace orvo {

// How every file list is shown: its order, list or grid, and whether only starred
// files are listed. Kept in memory only.
struct MediaFilesViewState {
    MediaFileOrder filesOrder = MediaFileOrder::modified;
    FilesViewMode viewMode = FilesViewMode::grid;
    bool isStarredOnly = false;

    bool operator==(const MediaFilesViewState&) const = default;
};

// The window's one set of view settings; the file lists follow its states.
class MediaFilesViewCubit : public SensitiveCubit<MediaFilesViewState> {
public:
    MediaFilesViewCubit()
        : SensitiveCubit<MediaFilesViewState>(MediaFilesViewState{}) {}

    void setFilesOrder(MediaFileOrder order);
    void setViewMode(FilesViewMode mode);
    void toggleViewMode();
    void setStarredOnly(bool starredOnly);
};

} // namespace orvo
