/*
 * Shows a picture file in a viewer frame. Every state of the preview cubit goes through load(),
 * which starts a decode when the file's path or checksum differs from the last one taken. decode()
 * waits for a worker thread, then fills the zoom view or puts a placeholder in its place, and
 * emits decoded() in both cases. A generation number links a result to the load() that asked for
 * it.
 */
#include "features/files/files_image_preview.h"

#include "features/files/files_preview.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/widgets/zoom_pan_view.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/utils/picture_decoding.h"

#include <QPointer>
#include <QVBoxLayout>

namespace orvo {

FilesImagePreview::FilesImagePreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                                     bool showCloseButton, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_cubit(cubit)
    , m_body(new QWidget)
    , m_view(new ZoomPanView(m_body)) {
    setObjectName(QStringLiteral("FilesImagePreview"));
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(m_view);
    m_frame = new FilesFileScaffold(context, cubit, m_body, showCloseButton, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    QPointer<FilesImagePreview> self(this);
    m_states = m_cubit.listen([self](const MediaFilePreviewState&) {
        if (self) {
            self->load();
        }
    });
    load();
}

void FilesImagePreview::load() {
    const MediaFileEntity& file = m_cubit.state().mediaFile;
    // Before decryption the path part is empty, so a checksum "c1" gives "|c1"; once the path is
    // there the key changes and the picture is decoded again.
    const QString key =
        file.decryptedFilePath.value_or(QString()) + QLatin1Char('|') + file.checksum.value_or(QString());
    if (file.fileName.isEmpty() || key == m_loadedFor) {
        return;
    }
    m_loadedFor = key;
    m_decoded = false;
    ++m_generation;
    runDetached(decode(file, m_generation), QStringLiteral("Decoding a picture failed"));
}

Task<> FilesImagePreview::decode(MediaFileEntity file, int generation) {
    const QPointer<FilesImagePreview> self(this);
    // Off the interface thread: an 11,000-pixel square takes seconds to decode. Decoded at
    // most kMaxShownSide long and within the decoders' shared memory budget.
    QImage image = co_await runOnWorker([path = file.decryptedFilePath.value_or(QString())] {
        return PictureDecoding::decodeFile(path, QSize(kMaxShownSide, kMaxShownSide));
    });
    // If the file changed during the wait, load() has raised m_generation, and an older, slower
    // decode must not replace the newer picture. self is tested first because m_generation belongs
    // to the widget.
    if (!self || generation != m_generation) {
        co_return;
    }
    m_decoded = true;
    delete m_placeholder;
    m_placeholder = nullptr;
    if (image.isNull()) {
        m_view->hide();
        m_placeholder = notAvailablePlaceholder(m_context, file, m_body);
        m_body->layout()->addWidget(m_placeholder);
        Q_EMIT decoded();
        co_return;
    }
    m_view->show();
    m_view->setImage(std::move(image));
    Q_EMIT decoded();
}

} // namespace orvo
