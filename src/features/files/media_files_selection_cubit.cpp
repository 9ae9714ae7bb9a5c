/*
 * Publishes a selection as an empty state followed by the chosen one.
 */
#include "features/files/media_files_selection_cubit.h"

namespace orvo {

void MediaFilesSelectionCubit::select(std::optional<MediaFileEntity> file, bool replaceRoute) {
    emit(MediaFilesSelectionState{});
    emit(MediaFilesSelectionState{std::move(file), replaceRoute});
}

bool MediaFilesSelectionCubit::isSelected(const MediaFileEntity& file) const {
    const auto& selected = state().file;
    // Both ids must be present, so a file not yet stored matches nothing, not even itself.
    return selected && selected->id && file.id && *selected->id == *file.id;
}

} // namespace orvo
