#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/media_file_preview_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;

namespace orvo {

class FilesFileScaffold;

// Why a file is not handed to the system: programs and launchers never are, by name or
// by content (see checkHandOver).
bool isLaunchableFile(const QString& path, const QString& extension);

// "cta.open_in_other_app": refuses launchers and files whose content is another type
// than their name says, asks first naming the type, then hands a copy named with the
// checked extension to the system's default application.
Task<> openInOtherApp(const FilePreviewContext& context, MediaFileEntity file);

// The centred placeholder of a file without a viewer: its icon, the texts and the
// open-in-other-app button.
QWidget* notAvailablePlaceholder(const FilePreviewContext& context, const MediaFileEntity& file,
                                 QWidget* parent = nullptr);

// The document screen: CSV, spreadsheet or PDF viewer by the file's extension, else
// the not-available placeholder. A new checksum or copy of the file builds a fresh
// viewer; a change of anything else (a star) keeps it.
class FilesPreview : public QWidget {
    Q_OBJECT
public:
    FilesPreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit, bool showCloseButton,
                 QWidget* parent = nullptr);

    FilesFileScaffold* frame() const { return m_frame; }
    // The viewer now shown (a FilePreviewCsv, FilePreviewXls, FilePreviewPdf or the
    // placeholder), or a busy indicator while the row is read.
    QWidget* viewer() const { return m_viewer; }
    int builds() const { return m_builds; }

private:
    void rebuild();

    FilePreviewContext m_context;
    MediaFilePreviewCubit& m_cubit;
    FilesFileScaffold* m_frame;
    QWidget* m_holder;
    QWidget* m_viewer = nullptr;
    std::optional<std::pair<QString, QString>> m_builtFor;
    int m_builds = 0;
    Subscription m_states;
};

// The screen of a file that has no viewer.
class FilesUnsupportedPreview : public QWidget {
    Q_OBJECT
public:
    FilesUnsupportedPreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                            QWidget* parent = nullptr);
    FilesFileScaffold* frame() const { return m_frame; }

private:
    FilesFileScaffold* m_frame;
};

// The detail pane's screen for a file with no usable copy yet: prepares it (download,
// decryption) and hands the prepared file on. A failure leaves a retry.
class FilesPreviewProgress : public QWidget {
    Q_OBJECT
public:
    FilesPreviewProgress(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                         std::function<void(MediaFileEntity)> onPrepared, QWidget* parent = nullptr);

    bool hasFailed() const { return m_failed; }
    QWidget* retryButton() const { return m_retry; }

Q_SIGNALS:
    void failed();

private:
    Task<> prepare();

    FilePreviewContext m_context;
    MediaFilePreviewCubit& m_cubit;
    std::function<void(MediaFileEntity)> m_onPrepared;
    QWidget* m_retry = nullptr;
    QWidget* m_spinner = nullptr;
    bool m_failed = false;
};

} // namespace orvo
