/*
 * Each setter copies the current state, changes one setting and emits the copy, so the other
 * settings survive and listeners receive a complete state.
 */
#include "features/files/media_files_view_cubit.h"

namespace orvo {

void MediaFilesViewCubit::setFilesOrder(MediaFileOrder order) {
    MediaFilesViewState next = state();
    next.filesOrder = order;
    emit(next);
}

void MediaFilesViewCubit::setViewMode(FilesViewMode mode) {
    MediaFilesViewState next = state();
    next.viewMode = mode;
    emit(next);
}

void MediaFilesViewCubit::toggleViewMode() {
    // Goes through the setter, so toggling emits just as choosing a mode does.
    setViewMode(state().viewMode == FilesViewMode::grid ? FilesViewMode::list : FilesViewMode::grid);
}

void MediaFilesViewCubit::setStarredOnly(bool starredOnly) {
    MediaFilesViewState next = state();
    next.isStarredOnly = starredOnly;
    emit(next);
}

} // namespace orvo
