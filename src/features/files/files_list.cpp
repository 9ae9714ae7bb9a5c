/*
 * Builds the files page in two forms chosen by one flag: a tab with the list beside a detail pane,
 * and a picker that shows the list alone and reports a file through picked(). Presses, typing and
 * scrolling call the shared files, view and selection cubits, whose listeners run the refresh
 * methods that bring the widgets in line with the new state. m_settingFiles and m_settingSegment
 * mark the page's own updates, so that these are not taken for a person's input. Taps and options
 * run as detached coroutines; those that touch the page after a wait check a QPointer first.
 */
#include "features/files/files_list.h"

#include "features/files/file_option_handlers.h"
#include "features/files/file_options_menu.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/files_services.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "features/shell/adaptive_layout.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"
#include "ui/widgets/scroll_to_top_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {
namespace {

constexpr char16_t kAdd = 0xE145;
constexpr char16_t kBack = 0xE5C4;
constexpr char16_t kNoFileSelected = 0xE85F;
constexpr char16_t kFolder = 0xE2C7;
constexpr char16_t kSearchOff = 0xEA76;

// Given to both the header's order sheet and the list view, so that an order chosen in the one is
// also offered in the other.
const std::vector<MediaFileOrder> kOrders{MediaFileOrder::modified, MediaFileOrder::name,
                                          MediaFileOrder::size, MediaFileOrder::type};

QWidget* glyphPicture(char16_t glyph, int size) {
    auto* label = new QLabel;
    AppIcons::apply(label, glyph, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QColor canvasOf(const AppThemeData& theme) {
    return theme.scaffoldBackground;
}

} // namespace

FilesList::FilesList(FilesListContext context, bool selectionMode, std::optional<MediaFileType> filesType,
                     QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_selectionMode(selectionMode)
    , m_presetType(filesType)
    , m_quick(m_context.preview, *this, false, [this](const MediaFileEntity& file) { Q_EMIT picked(file); })
    , m_searchBar(filesSearchBar())
    , m_search(m_searchBar->toolbar()->field()) {
    m_context.preview.require();
    // The openers and the detail builder are called later without a check, so a missing one stops
    // the page here, before any widget is built. The picker needs them all too, even buildDetail,
    // which it does not call.
    if (m_context.view == nullptr || !m_context.snapAndSignEnabled || !m_context.addNewFile ||
        !m_context.openPellary || !m_context.openEmr || !m_context.openSnapAndSign ||
        !m_context.buildDetail) {
        throw StateError(QStringLiteral("The Files page needs its view settings and service openers"));
    }
    setObjectName(selectionMode ? QStringLiteral("FilesListPicker") : QStringLiteral("FilesList"));
    followThemedBackground(this, &canvasOf);
    MediaFilesCubit& files = *m_context.preview.files;
    MediaFilesViewCubit& view = *m_context.view;
    // No listener of this page is registered yet, so these changes to the shared holders reach its
    // widgets through the refresh calls at the end of the constructor.
    if (m_presetType) {
        files.setFilesType(*m_presetType);
    }
    if (m_selectionMode) {
        files.refreshFilters();
        view.setStarredOnly(false);
    }
    // Deleting the shown file empties the pane at once, whatever the confirmation answers.
    m_quick.onDeleteChosen = [selection = m_context.preview.selection](const MediaFileEntity& file) {
        if (file.id && selection->isSelected(file)) {
            selection->clear();
        }
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar: back (picker), the segment as wide as the list pane, the add button (tab).
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("filesAppBar"));
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    if (m_selectionMode) {
        auto* back = new QToolButton(bar);
        back->setObjectName(QStringLiteral("backButton"));
        back->setAutoRaise(true);
        followThemedIcon(back, kBack, 22, [](const AppThemeData& theme) { return theme.appBarActionIcon; });
        barRow->addWidget(back);
        connect(back, &QToolButton::clicked, this,
                [this] { m_context.preview.navigator->removeRouteOf(this); });
    }
    auto* segment = new QWidget(bar);
    auto* segmentRow = new QHBoxLayout(segment);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(6);
    // The segments and the add icon follow the primary colour, which the server may change while
    // they show.
    m_all =
        new LabelButton(uiText(QStringLiteral("cta.all")), &AppThemeData::primaryColor, true, true, segment);
    m_all->setObjectName(QStringLiteral("segmentAll"));
    m_starred = new LabelButton(uiText(QStringLiteral("cta.starred")), &AppThemeData::primaryColor, false,
                                true, segment);
    m_starred->setObjectName(QStringLiteral("segmentStarred"));
    segmentRow->addWidget(m_all, 1);
    segmentRow->addWidget(m_starred, 1);
    // Only the tab sets m_segment; a null one tells fitSegment() to leave the picker's segment
    // alone, which the layout stretches instead.
    if (!m_selectionMode) {
        m_segment = segment;
        fitSegment();
    }
    // With factor 1 the picker's segment takes the width the back button leaves. On the tab it
    // keeps its fixed width, and the stretch after it pushes the add button to the right edge.
    barRow->addWidget(segment, m_selectionMode ? 1 : 0);
    barRow->addStretch();
    if (!m_selectionMode) {
        auto* add = new QToolButton(bar);
        add->setObjectName(QStringLiteral("addButton"));
        add->setAutoRaise(true);
        followThemedIcon(add, kAdd, 24, [](const AppThemeData& theme) { return theme.primaryColor; });
        barRow->addWidget(add);
        m_add = add;
        connect(add, &QToolButton::clicked, this,
                [this] { runDetached(m_context.addNewFile(), QStringLiteral("Adding a new file failed")); });
    }
    column->addWidget(bar);

    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("listPane"));
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(8, 0, 8, 0);
    leftColumn->setSpacing(0);
    // The picker puts the list straight into the page's column. On the tab the pane waits until
    // the detail pane exists, and both go into the AdaptiveLayout together.
    if (m_selectionMode) {
        column->addWidget(left, 1);
    }

    // The type filter bar; the picker with a preset type shows none.
    if (!(m_selectionMode && m_presetType)) {
        // m_files is created further down, so this callback, like the search bar's below, must not
        // run before the constructor has got that far.
        m_filters = new FileHeaderFilterBar(
            [this](MediaFileType type) {
                m_context.preview.files->setFilesType(type);
                m_files->listView()->scrollToTop();
            },
            left);
        leftColumn->addWidget(m_filters);
    }

    m_header = new FilesCardHeader(*m_context.preview.navigator, view, m_searchBar, kOrders, left);
    leftColumn->addWidget(m_header);
    // When the list was scrolled down, the jump to the top passes through onScrolled() first, so
    // any paging it causes belongs to the old term and comes before the new search.
    m_searchBar->toolbar()->onChanged = [this](const QString& text) {
        m_files->listView()->scrollToTop();
        m_context.preview.files->search(text);
    };

    m_services = new FilesServices(
        [this](FilesServices::Entry entry) {
            runDetached(openService(entry), QStringLiteral("Opening a file service failed"));
        },
        left);
    leftColumn->addWidget(m_services);

    // The files, or the search placeholder in their place.
    m_listArea = new QWidget(left);
    m_listStack = new QStackedLayout(m_listArea);
    // A lasting holder that the list view keeps as its empty view. refreshEmptyView() can then
    // swap the placeholder inside it without the list view knowing.
    m_emptyHolder = new QWidget;
    auto* emptyColumn = new QVBoxLayout(m_emptyHolder);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    FilesGridListView::Options options;
    options.orders = kOrders;
    options.background = &canvasOf;
    // A tap in the picker opens the file and does not select it, so there is no selected row to
    // mark.
    options.highlightSelected = !m_selectionMode;
    options.picker = m_selectionMode;
    m_files = new FilesGridListView(view, *m_context.preview.selection, files, options, m_emptyHolder);
    m_listStack->addWidget(m_files);
    leftColumn->addWidget(m_listArea, 1);

    // The file callbacks and state listeners below hold this pointer in place of a bare this, and
    // do nothing once the page is gone.
    QPointer<FilesList> self(this);
    m_files->onTap = [self](const MediaFileEntity& file) {
        if (self) {
            runDetached(self->tapFile(file), QStringLiteral("Opening a file failed"));
        }
    };
    m_files->onSecondary = [self](const MediaFileEntity& file) {
        if (self && !self->m_selectionMode) {
            runDetached(self->m_quick.showFileQuickOptions(file),
                        QStringLiteral("A file's quick option failed"));
        }
    };
    m_files->onOptions = [self](const MediaFileEntity& file, QRect anchor) {
        if (self) {
            runDetached(self->openRowOptions(file, anchor), QStringLiteral("A file's option failed"));
        }
    };
    connect(m_files->listView()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &FilesList::onScrolled);

    // The list's pill takes it back to the top; paging starts over from the first page.
    m_files->onScrolledToTop = [this] { m_context.preview.files->resetPagination(); };

    // The detail pane (tab only).
    if (!m_selectionMode) {
        // m_detailStack stays unset in the picker, which is how refreshDetail() knows that there
        // is no pane to fill.
        auto* right = new QWidget(this);
        right->setObjectName(QStringLiteral("detailPane"));
        m_detailStack = new QStackedLayout(right);
        EmptyPlaceholder::Options none;
        none.picture =
            glyphPicture(AppIcons::materialFor(kNoFileSelected).value_or(MaterialIcon::insertDriveFile), 72);
        none.title = uiText(QStringLiteral("label.files.no_file_selected"));
        m_noSelection = new EmptyPlaceholder(std::move(none), right);
        m_noSelection->setObjectName(QStringLiteral("noFileSelected"));
        m_detailStack->addWidget(m_noSelection);
        // The two-pane layout every tab shares: the list as wide as the breakpoints' list pane,
        // as far as the window leaves room for the detail pane.
        column->addWidget(new AdaptiveLayout(left, right, std::nullopt, {}, this), 1);
    }

    // A press reported while refreshSegment() sets the buttons is ignored; otherwise showing a
    // state would write the setting back and clear the selection. A real press clears it because
    // the selected file may not be in the other segment.
    const auto segmentPressed = [this](bool starred) {
        if (!m_settingSegment) {
            m_context.view->setStarredOnly(starred);
            m_context.preview.selection->clear();
        }
    };
    m_all->setOnPressed([segmentPressed] { segmentPressed(false); });
    m_starred->setOnPressed([segmentPressed] { segmentPressed(true); });

    m_fileStates = files.listen([self](const MediaFilesState& state) {
        if (self) {
            self->refreshList();
            self->refreshServices();
            // A page refused while the previous one loaded is asked again once it has: at the
            // end of the list no further scroll would ask for it.
            if (!state.paginationData.isLoading && !state.paginationData.hasReachedMax) {
                self->pageIfAtEnd();
            }
        }
    });
    m_viewStates = view.listen([self](const MediaFilesViewState&) {
        if (self) {
            self->refreshSegment();
            self->refreshServices();
        }
    });
    m_selectionStates = m_context.preview.selection->listen([self](const MediaFilesSelectionState&) {
        if (self) {
            self->refreshDetail();
        }
    });
    // The configuration's switch is read whenever the page is shown again.
    refreshList();
    refreshSegment();
    refreshServices();
    refreshDetail();
}

FilesList::~FilesList() {
    // The picker leaves no search behind for the files tab.
    if (m_selectionMode) {
        m_context.preview.files->refreshFilters();
    }
}

// This is the row model's own list, not a copy, so do not keep the reference across a
// refreshList(), which hands the model new files.
const std::vector<MediaFileEntity>& FilesList::shownFiles() const {
    return m_files->rowsModel()->files();
}

QListView* FilesList::list() const {
    return m_files->listView();
}

// The index counts files in shown order, not rows, as headers and grid tiles make the two differ.
// An index outside the list throws from at(); a file without an id is looked up as -1.
QRect FilesList::fileRect(int index) const {
    return m_files->fileRect(shownFiles().at(static_cast<std::size_t>(index)).id.value_or(-1));
}

QRect FilesList::optionsRect(int index) const {
    return m_files->optionsRect(shownFiles().at(static_cast<std::size_t>(index)).id.value_or(-1));
}

QWidget* FilesList::filterButton(MediaFileType type) const {
    return m_filters != nullptr ? m_filters->button(type) : nullptr;
}

QWidget* FilesList::filterBar() const {
    return m_filters;
}

QWidget* FilesList::serviceEntry(int index) const {
    return m_services->entry(static_cast<FilesServices::Entry>(index));
}

// The search placeholder lies in the page's own stack and the empty one inside the list view, so
// they are asked in that order. The answer is null while files are shown.
QWidget* FilesList::listPlaceholder() const {
    if (m_searchPlaceholder != nullptr && m_listStack->currentWidget() == m_searchPlaceholder) {
        return m_searchPlaceholder;
    }
    return m_files->isEmptyShown() ? m_empty : nullptr;
}

void FilesList::onScrolled(int value) {
    // The pill's scroll to the top changes no page; paging starts over once it ends.
    if (m_files->scrollToTopButton()->isScrolling() || m_settingFiles) {
        return;
    }
    QScrollBar* bar = m_files->listView()->verticalScrollBar();
    const int viewport = m_files->listView()->viewport()->height();
    // The next page is asked for 1.5 viewports before the end, so it can arrive before the person
    // gets there. With a viewport of 600 and a maximum of 3000, values from 2100 load a page,
    // values below 600 reset the paging and those between do nothing. With a maximum of 800 the
    // limit is -100, so every value loads and none resets.
    if (value >= bar->maximum() - 1.5 * viewport) {
        m_context.preview.files->loadNextPage();
    } else if (value < viewport) {
        m_context.preview.files->resetPagination();
    }
}

// Unlike onScrolled(), this runs when a load has ended and not when the bar has moved. It may lead
// to page after page, until the end is more than 1.5 viewports away or the state reports
// hasReachedMax. A maximum of 0 means that the files fit without scrolling, and then nothing is
// asked.
void FilesList::pageIfAtEnd() {
    QScrollBar* bar = m_files->listView()->verticalScrollBar();
    if (!m_files->scrollToTopButton()->isScrolling() && bar->maximum() > 0 &&
        bar->value() >= bar->maximum() - 1.5 * m_files->listView()->viewport()->height()) {
        m_context.preview.files->loadNextPage();
    }
}

void FilesList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitSegment();
}

// The width comes from the window's size and not the page's, since the breakpoints are those of
// the window. The call in the constructor may come before the page has its final window;
// resizeEvent() then corrects the width.
void FilesList::fitSegment() {
    if (m_segment == nullptr) {
        return;
    }
    const QWidget* top = window();
    m_segment->setFixedWidth(
        static_cast<int>(LayoutBreakpoints{QSizeF(top != nullptr ? top->size() : size())}.tcdMainWidth()));
}

// The two buttons are set one after the other, so the flag must cover both calls: between them the
// segment is in a half-changed state.
void FilesList::refreshSegment() {
    const bool starred = m_context.view->state().isStarredOnly;
    m_settingSegment = true;
    m_all->setSelected(!starred);
    m_starred->setSelected(starred);
    m_settingSegment = false;
}

// Both the files and the view listener call this, as the counts come from the one state and the
// grid mode from the other. The snap-and-sign switch is asked anew at each call, not remembered.
void FilesList::refreshServices() {
    const MediaFilesState& state = m_context.preview.files->state();
    m_services->setState(m_context.view->state().viewMode == FilesViewMode::grid,
                         {state.pellaryFilesCount, state.emrFilesCount, state.signedFilesCount},
                         m_context.snapAndSignEnabled());
}

void FilesList::refreshList() {
    const MediaFilesState& state = m_context.preview.files->state();
    if (m_filters != nullptr && m_shownType != state.filesType) {
        m_filters->setCurrent(state.filesType);
        m_shownType = state.filesType;
    }
    // An empty result counts as a failed search only when there is a term. Without one the list
    // view stays in front and shows its own empty view.
    const bool searchEmpty = state.mediaFiles.empty() && !state.searchTerm.isEmpty();
    if (searchEmpty) {
        // The message contains the term, so going from "ab" to "abc" with no match builds a new
        // placeholder, while a repeated state with the same term keeps the old one. Deleting the
        // widget also takes it out of the stack.
        if (m_searchPlaceholder == nullptr || m_searchPlaceholderTerm != state.searchTerm) {
            delete m_searchPlaceholder;
            EmptyPlaceholder::Options options;
            options.picture = glyphPicture(kSearchOff, 72);
            options.title = uiText(QStringLiteral("message.file.empty_search.title"));
            options.message = uiText(QStringLiteral("message.file.empty_search.message"),
                                     {{QStringLiteral("value"), state.searchTerm}});
            // Made without a parent; adding it to the stack gives it to m_listArea, which owns it
            // from then on.
            m_searchPlaceholder = new EmptyPlaceholder(std::move(options));
            m_searchPlaceholder->setObjectName(QStringLiteral("searchPlaceholder"));
            m_searchPlaceholderTerm = state.searchTerm;
            m_listStack->addWidget(m_searchPlaceholder);
        }
        m_listStack->setCurrentWidget(m_searchPlaceholder);
    } else {
        m_listStack->setCurrentWidget(m_files);
        // The list is in front before the placeholder goes. The pointer is cleared at once, so a
        // search that fails before the deferred deletion builds a fresh one.
        if (m_searchPlaceholder != nullptr) {
            m_searchPlaceholder->deleteLater();
            m_searchPlaceholder = nullptr;
        }
    }
    refreshEmptyView();
    // The view's own scroll moves while it takes the files are no person's scrolling.
    m_settingFiles = true;
    // The files are handed over even behind the search placeholder, so shownFiles() agrees with
    // the state and no old rows remain when the list returns.
    m_files->setFiles(state.mediaFiles);
    m_settingFiles = false;
}

void FilesList::refreshEmptyView() {
    const MediaFileType type = m_context.preview.files->state().filesType;
    // The texts show on the tab unless it lists unknown files; the button only on the tab.
    const bool texts = !m_selectionMode && type != MediaFileType::unknown;
    // Packs what the placeholder depends on into one number, so it is rebuilt only when its look
    // changes: 1 is the tab with texts, 0 the tab listing unknown files and 2 the picker. 3 cannot
    // occur, as texts are never shown in the picker.
    const int kind = (texts ? 1 : 0) | (m_selectionMode ? 2 : 0);
    if (kind == m_emptyKind) {
        return;
    }
    m_emptyKind = kind;
    delete m_empty;
    EmptyPlaceholder::Options options;
    options.picture = glyphPicture(kFolder, 96);
    if (texts) {
        options.title = uiText(QStringLiteral("message.file.empty_list.title"));
        options.message = uiText(QStringLiteral("message.file.empty_list.message"));
        options.actionLabel = uiText(QStringLiteral("cta.add_files"));
        options.onAction = [this] {
            runDetached(m_context.addNewFile(), QStringLiteral("Adding a new file failed"));
        };
    }
    m_empty = new EmptyPlaceholder(std::move(options), m_emptyHolder);
    m_empty->setObjectName(QStringLiteral("emptyPlaceholder"));
    m_emptyHolder->layout()->addWidget(m_empty);
}

// Keeps at most one detail widget alive, and remembers the file's id and whether it could be
// opened when the widget was built.
void FilesList::refreshDetail() {
    if (m_detailStack == nullptr) {
        return;
    }
    const std::optional<MediaFileEntity>& file = m_context.preview.selection->state().file;
    if (!file) {
        // The stack is switched before the detail is deleted, so it does not have to choose
        // another page itself when its current one disappears.
        m_detailStack->setCurrentWidget(m_noSelection);
        delete m_detail;
        m_detail = nullptr;
        m_detailFor.reset();
        return;
    }
    const bool prepared = file->canBeOpened();
    // Further states for the same file leave the pane, and whatever the person is doing in it,
    // untouched. When file 7 goes from not openable to openable the id still matches but the flag
    // does not, so its detail is built again.
    if (m_detail != nullptr && m_detailFor == file->id && m_detailPrepared == prepared) {
        return;
    }
    delete m_detail;
    m_detail = m_context.buildDetail(*file);
    m_detailFor = file->id;
    m_detailPrepared = prepared;
    m_detailStack->addWidget(m_detail);
    m_detailStack->setCurrentWidget(m_detail);
}

// The file is taken by value because the coroutine can outlive the reference handed to onTap. The
// picker opens the file with a flag of its own; the tab selects it only if it can be opened
// already.
Task<> FilesList::tapFile(MediaFileEntity file) {
    if (m_selectionMode) {
        co_await m_quick.openFile(std::move(file), true);
        co_return;
    }
    if (file.canBeOpened()) {
        m_context.preview.selection->select(file);
        co_return;
    }
    // Fetched and decrypted first; a further tap selects it.
    co_await m_quick.storeMediaFile(std::move(file));
}

// Shows the menu at the options button and carries out the choice. A menu closed without a choice
// ends it here.
Task<> FilesList::openRowOptions(MediaFileEntity file, QRect anchor) {
    const FilePreviewContext& preview = m_context.preview;
    QPointer<FilesList> self(this);
    const std::optional<MediaFilePreviewOption> chosen = co_await showFilePreviewOptionsMenu(
        *preview.navigator, file.isStarred, listRowOptions(file, preview.emrIntegrationEnabled(), false),
        anchor);
    // preview refers to a member of the page, so self must be tested before it is used again after
    // the menu's wait.
    if (!chosen || !self) {
        co_return;
    }
    // Here the selection is cleared just as onDeleteChosen does for the quick options, so both
    // ways of deleting empty the pane. It has to come before the handler, which waits and takes
    // the file by move.
    if (*chosen == MediaFilePreviewOption::delete_ && file.id && preview.selection->isSelected(file)) {
        preview.selection->clear();
    }
    co_await preview.options->handle(*preview.navigator, std::move(file), *chosen);
}

// Opens one service and waits for its answer. The tab ignores the answer, since only the picker
// has someone waiting for a file.
Task<> FilesList::openService(int index) {
    QPointer<FilesList> self(this);
    std::optional<MediaFileEntity> answer;
    switch (index) {
    case FilesServices::pellary:
        answer = co_await m_context.openPellary(m_selectionMode);
        break;
    case FilesServices::emr:
        answer = co_await m_context.openEmr(m_selectionMode);
        break;
    default:
        // The switch may have been turned off since the entry was drawn, so it is asked again at
        // the press.
        if (!m_context.snapAndSignEnabled()) {
            co_return;
        }
        answer = co_await m_context.openSnapAndSign(m_selectionMode);
        break;
    }
    // self comes first, because m_selectionMode can no longer be read if the page was closed while
    // the service was open. A service left without a file gives no answer, and the picker stays as
    // it is.
    if (self && m_selectionMode && answer) {
        Q_EMIT picked(*answer);
    }
}

} // namespace orvo
