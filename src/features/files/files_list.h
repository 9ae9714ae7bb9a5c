#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/media_files_state.h"
#include "foundation/async/subscription.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QListView;
class QStackedLayout;
class QLabel;

namespace orvo {

class LabelButton;
class MediaFilesViewCubit;

// The files of the list state as rows: the name, the size and the date, the star, and
// an options button at the row's end.
class FilesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { FileRole = Qt::UserRole + 1, SelectedRole, DownloadingRole };
    explicit FilesListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setFiles(const std::vector<MediaFileEntity>& files, std::optional<std::int64_t> selectedId,
                  const std::map<std::int64_t, MediaFileDownloadInfo>& downloads);
    const MediaFileEntity& file(int row) const { return m_files.at(static_cast<std::size_t>(row)); }

private:
    std::vector<MediaFileEntity> m_files;
    std::optional<std::int64_t> m_selected;
    std::vector<std::int64_t> m_downloading;
};

// What the Files page reaches beyond the viewers' context.
struct FilesListContext {
    FilePreviewContext preview;
    MediaFilesViewCubit* view = nullptr;
    // Whether the fill-and-sign switch of the configuration is on.
    std::function<bool()> snapAndSignEnabled;
    // The add button's flow (new document, or a file from the file system).
    std::function<QCoro::Task<>()> addNewFile;
    // The three service entries, by route; the picker's variants answer a file.
    std::function<QCoro::Task<std::optional<MediaFileEntity>>(bool selectionMode)> openPellary;
    std::function<QCoro::Task<std::optional<MediaFileEntity>>(bool selectionMode)> openEmr;
    std::function<QCoro::Task<std::optional<MediaFileEntity>>(bool selectionMode)> openSnapAndSign;
    // The detail pane's viewer of a selected file (the composition root picks it by type).
    std::function<QWidget*(const MediaFileEntity& file)> buildDetail;
};

// The Files page: the files tab (list and detail pane) or, with `selectionMode`, the
// picker that answers a stored file smaller than 20 MiB.
class FilesList : public QWidget {
    Q_OBJECT
public:
    FilesList(FilesListContext context, bool selectionMode,
              std::optional<MediaFileType> filesType = std::nullopt, QWidget* parent = nullptr);
    ~FilesList() override;

    QListView* list() const { return m_list; }
    FilesListModel* model() const { return m_model; }
    QLineEdit* searchField() const { return m_search; }
    LabelButton* segmentButton(bool starred) const { return starred ? m_starred : m_all; }
    QWidget* filterButton(MediaFileType type) const;
    QWidget* addButton() const { return m_add; }
    QWidget* serviceEntry(int index) const;
    // The placeholder shown in place of the list, or null while the list shows.
    QWidget* listPlaceholder() const;
    QWidget* detail() const { return m_detail; }
    QWidget* detailPlaceholder() const { return m_noSelection; }
    bool isPicker() const { return m_selectionMode; }
    // The row's options button, in list viewport coordinates.
    QRect optionsRect(int row) const;

Q_SIGNALS:
    // The picker's answer.
    void picked(const MediaFileEntity& file);

private:
    void refreshList();
    void refreshSegment();
    void refreshServices();
    void refreshDetail();
    void onRowPressed(int row, QPoint position, Qt::MouseButton button);
    QCoro::Task<> tapFile(MediaFileEntity file);
    QCoro::Task<> openRowOptions(MediaFileEntity file, QRect anchor);
    QCoro::Task<> openService(int index);
    void rebuildPlaceholder();

    FilesListContext m_context;
    bool m_selectionMode;
    std::optional<MediaFileType> m_presetType;
    FilesListModel* m_model;
    QListView* m_list;
    QLineEdit* m_search;
    LabelButton* m_all;
    LabelButton* m_starred;
    QWidget* m_add = nullptr;
    QWidget* m_filters = nullptr;
    std::vector<std::pair<MediaFileType, LabelButton*>> m_filterButtons;
    std::vector<QWidget*> m_services;
    std::vector<QLabel*> m_serviceCounts;
    QStackedLayout* m_listStack;
    QWidget* m_placeholder = nullptr;
    QString m_placeholderFor;
    QStackedLayout* m_detailStack = nullptr;
    QWidget* m_noSelection = nullptr;
    QWidget* m_detail = nullptr;
    std::optional<std::int64_t> m_detailFor;
    bool m_detailPrepared = false;
    Subscription m_files;
    Subscription m_viewStates;
    Subscription m_selectionStates;
    bool m_settingSegment = false;
};

} // namespace orvo
