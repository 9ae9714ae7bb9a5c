#pragma once

#include "database/entities/media_file_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "features/files/file_preview_context.h"
#include "features/files/files_quick_options.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/widgets/count_sources.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace orvo {

class OrvoTextField;
class PrimarySearchBar;

class CloudFilesPopup;
class FilesCardHeader;
class FilesCloudFileInfoCubit;
class FilesGridListView;
class MediaFilesCloudCubit;
class MediaFilesPellaryCubit;
class MediaFilesViewCubit;
class ScreenScaffold;

// The files uploaded to the cloud store, with the upload queue's state (running and
// pending uploads, stop and retry) and each file's upload mark; a picker with
// `selectionMode`. Owns its own cloud list holder for as long as it is shown.
// The same page lists the copies uploaded to the EMR (`FilesEmrList`).
class FilesPellaryList : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRouteName = "FilesPellaryList";
    static constexpr const char* kEmrRouteName = "FilesEmrList";
    enum class Destination { pellary, emr };

    FilesPellaryList(FilePreviewContext context, MediaFilesViewCubit& view, MediaFilesPellaryCubit& uploads,
                     bool selectionMode, bool resetViewMode, QWidget* parent = nullptr);
    FilesPellaryList(Destination destination, FilePreviewContext context, MediaFilesViewCubit& view,
                     MediaFilesPellaryCubit& uploads, bool selectionMode, bool resetViewMode,
                     QWidget* parent = nullptr);
    ~FilesPellaryList() override;

    MediaFilesCloudCubit& cloud() const { return *m_cloud; }
    FilesGridListView* files() const { return m_files; }
    FilesCardHeader* header() const { return m_header; }
    QLabel* summary() const { return m_summary; }
    CloudFilesPopup* popup() const { return m_popup; }
    QWidget* searchPlaceholder() const { return m_searchPlaceholder; }
    OrvoTextField* searchField() const { return m_search; }

Q_SIGNALS:
    void picked(const MediaFileEntity& file);

private:
    void refresh();

    Destination m_destination;
    FilePreviewContext m_context;
    bool m_selectionMode;
    std::unique_ptr<MediaFilesCloudCubit> m_cloud;
    FilesQuickOptions m_quick;
    CloudUploadsSource m_counts;
    PrimarySearchBar* m_searchBar;
    OrvoTextField* m_search;
    FilesCardHeader* m_header = nullptr;
    FilesGridListView* m_files = nullptr;
    QLabel* m_summary = nullptr;
    CloudFilesPopup* m_popup = nullptr;
    QWidget* m_searchPlaceholder = nullptr;
    QString m_placeholderTerm;
    QVBoxLayout* m_column = nullptr;
    Subscription m_states;
};

// One status change of an upload: the status glyph in its colour, the status and the time.
class MediaFileUploadStatusLogItem : public QWidget {
    Q_OBJECT
public:
    explicit MediaFileUploadStatusLogItem(const MediaFileUploadStatusLogEntity& entry,
                                          QWidget* parent = nullptr);

    // The glyph (an application glyph) and whether it is drawn in the primary colour,
    // the hint colour or the error colour.
    enum class Tone { primary, hint, error };
    static std::pair<char16_t, Tone> glyphOf(MediaFileUploadStatus status);

    QLabel* glyph() const { return m_glyph; }
    QLabel* statusText() const { return m_status; }
    QLabel* timeText() const { return m_time; }
    MediaFileUploadStatus status() const { return m_entry.status; }

private:
    MediaFileUploadStatusLogEntity m_entry;
    QLabel* m_glyph;
    QLabel* m_status;
    QLabel* m_time;
};

// The status log of one file's upload, newest first, read once when the page opens.
class FilesCloudFileInfo : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRouteName = "FilesCloudFileInfo";

    FilesCloudFileInfo(Navigator& navigator, MediaFileEntity file, QWidget* parent = nullptr);
    ~FilesCloudFileInfo() override;

    bool isLoaded() const { return m_loaded; }
    std::vector<MediaFileUploadStatusLogItem*> items() const;
    QWidget* progress() const { return m_progress; }

private:
    void render();

    std::unique_ptr<FilesCloudFileInfoCubit> m_cubit;
    QWidget* m_progress;
    QVBoxLayout* m_rows;
    QWidget* m_body;
    ScreenScaffold* m_scaffold = nullptr;
    QString m_title;
    bool m_loaded = false;
    Subscription m_states;
};

} // namespace orvo
