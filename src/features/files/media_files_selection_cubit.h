#pragma once

#include "database/entities/media_file_entity.h"
#include "foundation/auth/sensitive_cubit.h"

#include <optional>

namespace orvo {

// The file the Files page shows in its detail pane, and whether it replaces the
// pane's current screen or opens over it.
struct MediaFilesSelectionState {
    std::optional<MediaFileEntity> file;
    bool replaceRoute = false;

    bool operator==(const MediaFilesSelectionState&) const = default;
};

// The window's one file selection; cleared on sign-out.
class MediaFilesSelectionCubit : public SensitiveCubit<MediaFilesSelectionState> {
public:
    MediaFilesSelectionCubit()
        : SensitiveCubit<MediaFilesSelectionState>(MediaFilesSelectionState{}) {}

    // Passes through "nothing selected" first, so selecting the same file again is
    // still a new state for the screens.
    void select(std::optional<MediaFileEntity> file, bool replaceRoute = false);
    void clear() { select(std::nullopt); }
    // Compared by stored id: two copies of one content (a cloud copy and its source)
    // are different files. False when nothing is selected.
    bool isSelected(const MediaFileEntity& file) const;
};

} // namespace orvo
