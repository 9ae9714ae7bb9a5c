#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/media_file_preview_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

class QLabel;

namespace orvo {

class FilesFileScaffold;
class ZoomPanView;

// An image file in the viewer frame, zoomed and panned in place; a double click fits it
// again. The picture is decoded off the interface thread, its size checked first; one that
// cannot be decoded, or is too large, shows the not-available placeholder.
class FilesImagePreview : public QWidget {
    Q_OBJECT
public:
    FilesImagePreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit, bool showCloseButton,
                      QWidget* parent = nullptr);

    FilesFileScaffold* frame() const { return m_frame; }
    ZoomPanView* view() const { return m_view; }
    QWidget* placeholder() const { return m_placeholder; }
    // True once the current file's picture was decoded (or refused).
    bool isDecoded() const { return m_decoded; }
    // The longest side a picture is decoded at (64 MB at 32 bits a pixel); the zoom draws a
    // larger one from it scaled.
    static constexpr int kMaxShownSide = 4096;

Q_SIGNALS:
    void decoded();

private:
    void load();
    Task<> decode(MediaFileEntity file, int generation);

    FilePreviewContext m_context;
    MediaFilePreviewCubit& m_cubit;
    FilesFileScaffold* m_frame;
    QWidget* m_body;
    ZoomPanView* m_view;
    QWidget* m_placeholder = nullptr;
    QString m_loadedFor;
    int m_generation = 0;
    bool m_decoded = false;
    Subscription m_states;
};

} // namespace orvo
