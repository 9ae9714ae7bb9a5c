#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/files_quick_options.h"
#include "features/files/media_files_state.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QListView;
class QStackedLayout;
class QToolButton;

namespace orvo {

class OrvoTextField;
class PrimarySearchBar;

class FileHeaderFilterBar;
class FilesCardHeader;
class FilesGridListView;
class FilesServices;
class LabelButton;
class MediaFilesViewCubit;

// What the Files page reaches beyond the viewers' context.
struct FilesListContext {
    FilePreviewContext preview;
    MediaFilesViewCubit* view = nullptr;
    // Whether the fill-and-sign switch of the configuration is on.
    std::function<bool()> snapAndSignEnabled;
    // The add button's flow (new document, or a file from the file system).
    std::function<Task<>()> addNewFile;
    // The three service entries, by route; the picker's variants answer a file.
    std::function<Task<std::optional<MediaFileEntity>>(bool selectionMode)> openPellary;
    std::function<Task<std::optional<MediaFileEntity>>(bool selectionMode)> openEmr;
    std::function<Task<std::optional<MediaFileEntity>>(bool selectionMode)> openSnapAndSign;
    // The detail pane's viewer of a selected file (the composition root picks it by type).
    std::function<QWidget*(const MediaFileEntity& file)> buildDetail;
};

// The Files page: the files tab (list and detail pane) or, with `selectionMode`, the
// picker that answers a stored file smaller than 20 MiB. The files are shown by the
// shared list and grid view under the shared card header.
class FilesList : public QWidget {
    Q_OBJECT
public:
    FilesList(FilesListContext context, bool selectionMode,
              std::optional<MediaFileType> filesType = std::nullopt, QWidget* parent = nullptr);
    ~FilesList() override;

    FilesGridListView* filesView() const { return m_files; }
    FilesCardHeader* cardHeader() const { return m_header; }
    // The files as the view shows them, and where each is drawn (list viewport coordinates).
    const std::vector<MediaFileEntity>& shownFiles() const;
    QListView* list() const;
    QRect fileRect(int index) const;
    QRect optionsRect(int index) const;

    OrvoTextField* searchField() const { return m_search; }
    LabelButton* segmentButton(bool starred) const { return starred ? m_starred : m_all; }
    QWidget* filterButton(MediaFileType type) const;
    QWidget* filterBar() const;
    QWidget* addButton() const { return m_add; }
    QWidget* serviceEntry(int index) const;
    FilesServices* services() const { return m_services; }
    // The placeholder shown in place of the files (search or empty), or null while files show.
    QWidget* listPlaceholder() const;
    QWidget* detail() const { return m_detail; }
    QWidget* detailPlaceholder() const { return m_noSelection; }
    bool isPicker() const { return m_selectionMode; }

Q_SIGNALS:
    // The picker's answer.
    void picked(const MediaFileEntity& file);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The tab's All / Starred control is as wide as the breakpoints' list pane of the window.
    void fitSegment();
    void refreshList();
    void refreshSegment();
    void refreshServices();
    void refreshDetail();
    void refreshEmptyView();
    void onScrolled(int value);
    void pageIfAtEnd();
    Task<> tapFile(MediaFileEntity file);
    Task<> openRowOptions(MediaFileEntity file, QRect anchor);
    Task<> openService(int index);

    FilesListContext m_context;
    bool m_selectionMode;
    std::optional<MediaFileType> m_presetType;
    FilesQuickOptions m_quick;
    PrimarySearchBar* m_searchBar;
    OrvoTextField* m_search;
    QWidget* m_segment = nullptr;
    LabelButton* m_all = nullptr;
    LabelButton* m_starred = nullptr;
    QWidget* m_add = nullptr;
    FileHeaderFilterBar* m_filters = nullptr;
    FilesCardHeader* m_header = nullptr;
    FilesServices* m_services = nullptr;
    FilesGridListView* m_files = nullptr;
    QWidget* m_listArea = nullptr;
    QStackedLayout* m_listStack = nullptr;
    QWidget* m_searchPlaceholder = nullptr;
    QString m_searchPlaceholderTerm;
    QWidget* m_emptyHolder = nullptr;
    QWidget* m_empty = nullptr;
    int m_emptyKind = -1;
    bool m_settingFiles = false;
    QStackedLayout* m_detailStack = nullptr;
    QWidget* m_noSelection = nullptr;
    QWidget* m_detail = nullptr;
    std::optional<std::int64_t> m_detailFor;
    bool m_detailPrepared = false;
    std::optional<MediaFileType> m_shownType;
    Subscription m_fileStates;
    Subscription m_viewStates;
    Subscription m_selectionStates;
    bool m_settingSegment = false;
};

} // namespace orvo
