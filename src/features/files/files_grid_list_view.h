#pragma once

#include "database/entities/media_file_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "domain/media/media_file_order.h"
#include "features/files/media_files_state.h"
#include "features/files/shared_media_files.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme_data.h"

#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QListView;
class QStackedLayout;
class QToolButton;
class QLabel;

namespace orvo {

class OrvoTextField;
class PrimarySearchBar;

class MediaFilesCubit;
class ScrollToTopButton;
class ThumbnailTiles;
class MediaFilesSelectionCubit;
class MediaFilesViewCubit;

// What a file icon and a list item show, computed once per file.
namespace FilesIcons {
// The extension in capitals, cut to 4 characters; "?" for none.
QString extensionLabel(const QString& extension);
// The upload mark of a file (an application glyph), when it has one: only files in a
// remote store with an upload row of their own.
std::optional<char16_t> uploadMark(const MediaFileEntity& file,
                                   const std::vector<MediaFileUploadEntity>& uploads);
// The status glyphs of a file in order: star, attachment, upload mark.
std::vector<char16_t> statusGlyphs(const MediaFileEntity& file,
                                   const std::vector<MediaFileUploadEntity>& uploads);
// The day section's header text for a day `days` whole days before today.
QString dayHeader(const QDateTime& dayStart, const QDateTime& now);
// The grid's columns for an available width in logical pixels.
int gridColumns(int width);
// A time before `now` as relative wording ("3 hours ago").
QString relativeTime(const QDateTime& time, const QDateTime& now);
} // namespace FilesIcons

// The shown order: the settings' order when offered, else the first offered one.
MediaFileOrder effectiveOrder(MediaFileOrder stored, const std::vector<MediaFileOrder>& offered);

// The order sheet of a file list: one row per offered order and "cta.cancel".
struct SortFilesSheet {
    static constexpr RouteName kRoute{"SortFilesSheet"};
    static Task<std::optional<MediaFileOrder>> show(Navigator& navigator, std::vector<MediaFileOrder> orders);
};

// The rows of a list or grid: day headers, file rows and rows of grid tiles.
class FilesGridRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    // `spacer` keeps room under the last item for a floating button.
    enum class Kind { header, file, tiles, spacer };
    struct Row {
        Kind kind = Kind::file;
        QString title;                  // header text
        QDateTime day;                  // header's start of day
        std::vector<std::size_t> files; // indices into files()
        bool divider = false;
        bool collapsed = false;
    };
    enum Role { RowRole = Qt::UserRole + 1 };

    explicit FilesGridRowsModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Takes the rows as a diff against the shown ones (removed and inserted rows, never a
    // reset); returns the first row that changed, or -1.
    int setRows(SharedMediaFiles files, std::vector<Row> rows);
    const std::vector<MediaFileEntity>& files() const { return m_files.items(); }
    const Row& row(int index) const { return m_rows.at(static_cast<std::size_t>(index)); }

private:
    static bool sameRow(const Row& a, const Row& b);
    SharedMediaFiles m_files;
    std::vector<Row> m_rows;
};

// A set of files as a list or as a grid, grouped by day when ordered by date, with the
// upload marks, download state, selection and the options of each file. The caller
// hands the files; the view settings and selection are read from their holders.
class FilesGridListView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::vector<MediaFileOrder> orders{MediaFileOrder::modified, MediaFileOrder::name,
                                           MediaFileOrder::size, MediaFileOrder::type};
        // The list's background, read again at every theme switch; none: the view's own.
        QColor (*background)(const AppThemeData&) = nullptr;
        bool highlightSelected = false;
        bool picker = false;
    };

    FilesGridListView(MediaFilesViewCubit& view, MediaFilesSelectionCubit& selection, MediaFilesCubit& files,
                      Options options, QWidget* emptyView, QWidget* parent = nullptr);
    ~FilesGridListView() override;

    // A shared list is kept as it is, not copied.
    void setFiles(SharedMediaFiles files, std::vector<MediaFileUploadEntity> uploads = {});

    std::function<void(const MediaFileEntity&)> onTap;
    std::function<void(const MediaFileEntity&)> onSecondary;
    // The options button's rectangle in window coordinates.
    std::function<void(const MediaFileEntity&, QRect anchor)> onOptions;
    // After the scroll-to-top pill has taken the list to its top (a paged list starts over).
    std::function<void()> onScrolledToTop;

    // What tests look at: the view, the shown mode and the places of files.
    QListView* listView() const { return m_list; }
    // The pill floating over the list's bottom once it is scrolled past its first rows.
    ScrollToTopButton* scrollToTopButton() const { return m_toTop; }
    FilesGridRowsModel* rowsModel() const { return m_model; }
    bool isGrid() const { return m_grid; }
    bool isGrouped() const { return m_grouped; }
    int columns() const;
    std::vector<QString> headers() const;
    // In list viewport coordinates; empty while the file is not shown.
    QRect fileRect(std::int64_t id) const;
    QRect optionsRect(std::int64_t id) const;
    QRect headerRect(const QString& title) const;
    bool isEmptyShown() const;
    // The ring's value for a downloading file: none while it runs without one.
    std::optional<double> downloadRing(std::int64_t id) const;
    ThumbnailTiles& thumbnailTiles() const { return *m_tiles; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class FilesGridDelegate;
    struct Hit {
        int row = -1;
        std::optional<std::size_t> file;
        bool options = false;
    };

    void rebuild();
    // Keeps the header of the day scrolled under the top edge drawn there, pushed up by the
    // next day's header as it arrives.
    void placeStickyHeader();
    Hit hitAt(QPoint position) const;
    QRect tileRect(int row, int column) const;
    int tileWidth() const;
    // Tile width to height for the window's layout.
    double tileRatio() const;
    bool isDownloading(const MediaFileEntity& file) const;

    MediaFilesViewCubit& m_view;
    MediaFilesSelectionCubit& m_selection;
    MediaFilesCubit& m_filesHolder;
    Options m_options;
    SharedMediaFiles m_files;
    std::vector<MediaFileUploadEntity> m_uploads;
    std::set<qint64> m_collapsedDays;
    FilesGridRowsModel* m_model;
    QListView* m_list;
    QStackedLayout* m_stack;
    QWidget* m_empty;
    ScrollToTopButton* m_toTop = nullptr;
    QWidget* m_stickyHeader = nullptr;
    int m_stickyRow = -1;
    bool m_grid = false;
    bool m_grouped = false;
    int m_columns = 3;
    std::optional<std::int64_t> m_hovered;
    Subscription m_viewStates;
    Subscription m_selectionStates;
    Subscription m_fileStates;
    std::unique_ptr<ThumbnailTiles> m_tiles;
};

// A file list's search bar: the kit's bar with its cancel action, for the list's header.
PrimarySearchBar* filesSearchBar();

// The header of a file list: the order (opening the order sheet), a search button
// that shows the search bar bound to the screen's field, and the view-mode switch.
class FilesCardHeader : public QWidget {
    Q_OBJECT
public:
    FilesCardHeader(Navigator& navigator, MediaFilesViewCubit& view, PrimarySearchBar* search,
                    std::vector<MediaFileOrder> orders, QWidget* parent = nullptr);
    ~FilesCardHeader() override;

    QToolButton* orderButton() const { return m_order; }
    QToolButton* searchButton() const { return m_searchButton; }
    QToolButton* viewModeButton() const { return m_mode; }
    PrimarySearchBar* searchBar() const { return m_search; }
    QWidget* cancelSearchButton() const;

private:
    void refresh();
    Task<> chooseOrder();

    Navigator& m_navigator;
    MediaFilesViewCubit& m_view;
    std::vector<MediaFileOrder> m_orders;
    QToolButton* m_order;
    QToolButton* m_searchButton;
    QToolButton* m_mode;
    PrimarySearchBar* m_search;
    Subscription m_viewStates;
};

} // namespace orvo
