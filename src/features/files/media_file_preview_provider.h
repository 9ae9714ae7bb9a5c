#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/media_file_preview_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace orvo {

// The host of one previewed file: makes its holder with the host's settings, starts it
// at once, builds the viewer below it and closes the holder when it goes.
class MediaFilePreviewProvider : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(MediaFilePreviewCubit& cubit)>;

    MediaFilePreviewProvider(const FilePreviewContext& context, MediaFileEntity file,
                             const MediaFilePreviewHostSettings& settings, Builder builder,
                             QWidget* parent = nullptr);
    ~MediaFilePreviewProvider() override;

    MediaFilePreviewCubit& cubit() const { return *m_cubit; }
    QWidget* child() const { return m_child; }

private:
    std::shared_ptr<MediaFilePreviewCubit> m_cubit;
    QWidget* m_child = nullptr;
};

// The frame every viewer screen shares: the file's name as title, the star (while no
// edit runs and the file can be starred), the options button (off while an edit runs)
// and, in the Files page's pane, the close button that clears the selection.
class FilesFileScaffold : public QWidget {
    Q_OBJECT
public:
    FilesFileScaffold(const FilePreviewContext& context, MediaFilePreviewCubit& cubit, QWidget* body,
                      bool showCloseButton, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QToolButton* starButton() const { return m_star; }
    QToolButton* optionsButton() const { return m_options; }
    QWidget* closeButton() const { return m_close; }
    // Adds a control before the star (the editor's own actions).
    void addLeading(QWidget* control);
    // Shown over the screen (a modal page): a close control at the end of the bar
    // closes the route that holds this frame.
    void addRouteClose();
    QWidget* routeCloseButton() const { return m_routeClose; }
    void addAction(QWidget* control);
    QWidget* body() const { return m_body; }
    // Whether the screen offers the star at all (the editor hides it while editing); the
    // frame's own rules, which run again on every state and theme, still apply on top.
    void setStarOffered(bool offered);

    // The menu button's place in window coordinates, where the options menu opens.
    QRect optionsAnchor() const;
    // What the menu's edit entry does on this screen (the editor's switch into editing).
    void setOnEditDocument(std::function<Task<>()> handler) { m_onEditDocument = std::move(handler); }

private:
    void refresh();

    FilePreviewContext m_context;
    MediaFilePreviewCubit& m_cubit;
    QWidget* m_body;
    QLabel* m_title;
    QWidget* m_leading;
    QWidget* m_actions;
    QToolButton* m_star;
    QToolButton* m_options;
    QAbstractButton* m_close = nullptr;
    QWidget* m_routeClose = nullptr;
    bool m_starOffered = true;
    std::function<Task<>()> m_onEditDocument;
    Subscription m_fileStates;
    Subscription m_previewStates;
};

// A compact icon button of the viewers, drawn with a Material glyph.
QToolButton* viewerIconButton(char16_t glyph, const QString& name, QWidget* parent);

} // namespace orvo
