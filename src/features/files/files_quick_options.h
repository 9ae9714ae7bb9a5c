#pragma once

#include "database/entities/media_file_entity.h"
#include "features/app_services/app_routes.h"
#include "features/files/file_preview_context.h"
#include "foundation/async/task.h"
#include "ui/sheets/choice_sheets.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvo {

class FilesGridListView;

// The quick options of one list item and the opening of a file, shared by the file
// lists. `screen` is the list's own widget: what it starts stops showing alerts and
// answers once it is gone. `pick` closes a picker with the file.
class FilesQuickOptions {
public:
    FilesQuickOptions(FilePreviewContext context, QWidget& screen, bool cloudFile,
                      std::function<void(const MediaFileEntity&)> pick);

    // Info first for a cloud file; then unstar or star, rename, delete.
    static QList<FileQuickOptionsSheetOption> optionsFor(const MediaFileEntity& file, bool cloudFile);
    // The viewer route a stored file opens in; none with the alert's message key set
    // when the file gets an alert in place of a viewer.
    struct Viewer {
        const RouteHandle<FileViewerArgs>* route = nullptr;
        QString alertMessageKey;
    };
    static Viewer viewerFor(const MediaFileEntity& file, bool validPdf);

    Task<> showFileQuickOptions(MediaFileEntity file);
    Task<> handleDelete(MediaFileEntity file);
    // The file when it opens at once; none after fetching it (the next tap opens it).
    Task<std::optional<MediaFileEntity>> storeMediaFile(MediaFileEntity file);
    Task<> openFile(MediaFileEntity file, bool pickMode, bool replace = true);

    bool isCloudFile() const { return m_cloudFile; }

    // Runs when delete is chosen, before its confirmation is asked.
    std::function<void(const MediaFileEntity&)> onDeleteChosen;

private:
    Task<> alert(QString title, QString message, std::optional<QString> value = std::nullopt);
    Task<> rename(MediaFileEntity file);

    FilePreviewContext m_context;
    QPointer<QWidget> m_screen;
    bool m_cloudFile;
    std::function<void(const MediaFileEntity&)> m_pick;
};

// Wires a file list's rows for as long as `owner` lives: a tap opens the file (or picks it
// in a picker), a secondary press shows its quick options, the options button the row menu
// (with the upload log when `cloudInfo`).
void wireFileListHandlers(FilesGridListView& files, QWidget& owner, FilesQuickOptions& quick,
                          const FilePreviewContext& context, bool selectionMode, bool cloudInfo);

} // namespace orvo
