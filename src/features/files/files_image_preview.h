#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/media_file_preview_cubit.h"
#include "foundation/async/subscription.h"

#include <QWidget>

class QLabel;

namespace orvo {

class FilesFileScaffold;
class ZoomPanView;

// An image file in the viewer frame, zoomed and panned in place; a double click fits it
// again. A picture that cannot be decoded shows the not-available placeholder.
class FilesImagePreview : public QWidget {
    Q_OBJECT
public:
    FilesImagePreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit, bool showCloseButton,
                      QWidget* parent = nullptr);

    FilesFileScaffold* frame() const { return m_frame; }
    ZoomPanView* view() const { return m_view; }
    QWidget* placeholder() const { return m_placeholder; }

private:
    void load();

    FilePreviewContext m_context;
    MediaFilePreviewCubit& m_cubit;
    FilesFileScaffold* m_frame;
    QWidget* m_body;
    ZoomPanView* m_view;
    QWidget* m_placeholder = nullptr;
    QString m_loadedFor;
    Subscription m_states;
};

} // namespace orvo
