/*
 * Builds a video viewer by wrapping a new player in the shared file frame and letting that frame
 * fill the widget without margins.
 */
#include "features/files/files_video_preview.h"

#include "features/files/file_preview_video.h"
#include "features/files/media_file_preview_provider.h"

#include <QVBoxLayout>

namespace orvo {

FilesVideoPreview::FilesVideoPreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                                     bool showCloseButton, QWidget* parent, QString audioOutput)
    : QWidget(parent) {
    setObjectName(QStringLiteral("FilesVideoPreview"));
    // The desktop ignores orientation requests, so none are made.
    m_player = new FilePreviewVideo(cubit.state().mediaFile, std::nullopt, nullptr, std::move(audioOutput));
    // The player has to exist before the frame, which takes it as its content.
    m_frame = new FilesFileScaffold(context, cubit, m_player, showCloseButton, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
}

} // namespace orvo
