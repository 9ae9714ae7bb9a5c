#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/media_file_preview_cubit.h"

#include <QWidget>

namespace orvo {

class FilePreviewVideo;
class FilesFileScaffold;

// A video file in the viewer frame, played by a player of its own.
class FilesVideoPreview : public QWidget {
    Q_OBJECT
public:
    FilesVideoPreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit, bool showCloseButton,
                      QWidget* parent = nullptr, QString audioOutput = {});

    FilesFileScaffold* frame() const { return m_frame; }
    FilePreviewVideo* player() const { return m_player; }

private:
    FilesFileScaffold* m_frame;
    FilePreviewVideo* m_player;
};

} // namespace orvo
