#include "features/files/files_list.h"

#include "database/logs/app_log_utils.h"
#include "features/files/file_option_handlers.h"
#include "features/files/file_options_menu.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr int kRowHeight = 64;
constexpr int kOptionsWidth = 44;
constexpr char16_t kMoreVert = 0xE5D4;
constexpr char16_t kStar = 0xE838;
constexpr char16_t kAdd = 0xE145;
constexpr char16_t kImage = 0xE3F4;
constexpr char16_t kVideo = 0xE04B;
constexpr char16_t kAudio = 0xE3A1;
constexpr char16_t kAll = 0xE8EF;
constexpr char16_t kFolder = 0xE2C7;
constexpr char16_t kCloud = 0xE2BD;
constexpr char16_t kSign = 0xE3C9;
constexpr char16_t kSearchOff = 0xEA76;

char16_t glyphOf(MediaFileType type) {
    switch (type) {
    case MediaFileType::image:
        return kImage;
    case MediaFileType::video:
        return kVideo;
    case MediaFileType::audio:
        return kAudio;
    case MediaFileType::all:
        return kAll;
    case MediaFileType::document:
        return MaterialIcon::description;
    case MediaFileType::unknown:
        break;
    }
    return MaterialIcon::insertDriveFile;
}

QString sizeText(std::int64_t bytes) {
    return QLocale::system().formattedDataSize(bytes);
}

QWidget* glyphPicture(char16_t glyph, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    AppIcons::apply(label, glyph, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Rows drawn by hand: one widget per row would not scale to the store's size.
class FilesRowDelegate : public QStyledItemDelegate {
public:
    explicit FilesRowDelegate(bool showOptions, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_showOptions(showOptions) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const AppThemeData& theme = AppTheme::instance().current();
        const auto file = index.data(FilesListModel::FileRole).value<MediaFileEntity>();
        const bool selected = index.data(FilesListModel::SelectedRole).toBool();
        const bool downloading = index.data(FilesListModel::DownloadingRole).toBool();
        painter->save();
        const QRect r = option.rect;
        if (selected) {
            QColor fill = theme.primaryColor;
            fill.setAlphaF(0.14);
            painter->fillRect(r, fill);
        }
        painter->setFont(AppIcons::font(28));
        painter->setPen(theme.primaryColor);
        painter->drawText(QRect(r.left() + 12, r.top(), 40, r.height()), Qt::AlignCenter,
                          AppIcons::text(glyphOf(file.mediaType)));
        const int textLeft = r.left() + 64;
        const int textRight = r.right() - (m_showOptions ? kOptionsWidth : 12) - (file.isStarred ? 24 : 0);
        QFont name = option.font;
        name.setPixelSize(15);
        name.setBold(true);
        painter->setFont(name);
        painter->setPen(option.palette.color(QPalette::Text));
        const QRect nameRect(textLeft, r.top() + 12, textRight - textLeft, 20);
        painter->drawText(
            nameRect, Qt::AlignLeft | Qt::AlignVCenter,
            painter->fontMetrics().elidedText(file.fileName, Qt::ElideMiddle, nameRect.width()));
        QFont small = option.font;
        small.setPixelSize(12);
        painter->setFont(small);
        painter->setPen(theme.hintColor);
        const QString subtitle =
            downloading ? QStringLiteral("…")
                        : sizeText(file.size) + QStringLiteral(" · ") +
                              QLocale::system().toString(file.timestampLocal(), QLocale::ShortFormat);
        painter->drawText(QRect(textLeft, r.top() + 34, textRight - textLeft, 18),
                          Qt::AlignLeft | Qt::AlignVCenter, subtitle);
        if (file.isStarred) {
            painter->setFont(AppIcons::font(18));
            painter->setPen(theme.primaryColor);
            painter->drawText(QRect(textRight, r.top(), 24, r.height()), Qt::AlignCenter,
                              AppIcons::text(kStar));
        }
        if (m_showOptions) {
            painter->setFont(AppIcons::font(22));
            painter->setPen(theme.appBarActionIcon);
            painter->drawText(QRect(r.right() - kOptionsWidth, r.top(), kOptionsWidth, r.height()),
                              Qt::AlignCenter, AppIcons::text(kMoreVert));
        }
        painter->setPen(theme.divider);
        painter->drawLine(r.left() + 64, r.bottom(), r.right(), r.bottom());
        painter->restore();
    }

private:
    bool m_showOptions;
};

// Presses on the rows, with where they landed: the row's options button differs from the row.
class RowPressFilter : public QObject {
public:
    RowPressFilter(QListView* list, std::function<void(int, QPoint, Qt::MouseButton)> onPress)
        : QObject(list)
        , m_list(list)
        , m_onPress(std::move(onPress)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonRelease) {
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = m_list->indexAt(at);
        if (index.isValid()) {
            m_onPress(index.row(), at, mouse->button());
            return true;
        }
        return false;
    }

private:
    QListView* m_list;
    std::function<void(int, QPoint, Qt::MouseButton)> m_onPress;
};

QColor canvasOf(const AppThemeData& theme) {
    return theme.scaffoldBackground;
}

} // namespace

FilesListModel::FilesListModel(QObject* parent)
    : QAbstractListModel(parent) {}

int FilesListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_files.size());
}

QVariant FilesListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const MediaFileEntity& file = m_files[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return file.fileName;
    case FileRole:
        return QVariant::fromValue(file);
    case SelectedRole:
        return file.id.has_value() && file.id == m_selected;
    case DownloadingRole:
        return file.id &&
               std::find(m_downloading.begin(), m_downloading.end(), *file.id) != m_downloading.end();
    default:
        return {};
    }
}

void FilesListModel::setFiles(const std::vector<MediaFileEntity>& files,
                              std::optional<std::int64_t> selectedId,
                              const std::map<std::int64_t, MediaFileDownloadInfo>& downloads) {
    std::vector<std::int64_t> downloading;
    for (const auto& [id, info] : downloads) {
        downloading.push_back(id);
    }
    if (files.size() == m_files.size()) {
        const bool same = files == m_files && selectedId == m_selected && downloading == m_downloading;
        m_files = files;
        m_selected = selectedId;
        m_downloading = std::move(downloading);
        if (!same && !m_files.empty()) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        }
        return;
    }
    beginResetModel();
    m_files = files;
    m_selected = selectedId;
    m_downloading = std::move(downloading);
    endResetModel();
}

FilesList::FilesList(FilesListContext context, bool selectionMode, std::optional<MediaFileType> filesType,
                     QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_selectionMode(selectionMode)
    , m_presetType(filesType)
    , m_model(new FilesListModel(this))
    , m_list(new QListView)
    , m_search(new QLineEdit) {
    m_context.preview.require();
    if (m_context.view == nullptr || !m_context.snapAndSignEnabled || !m_context.addNewFile ||
        !m_context.openPellary || !m_context.openEmr || !m_context.openSnapAndSign ||
        !m_context.buildDetail) {
        throw StateError(QStringLiteral("The Files page needs its view settings and service openers"));
    }
    setObjectName(selectionMode ? QStringLiteral("FilesListPicker") : QStringLiteral("FilesList"));
    followThemedBackground(this, &canvasOf);
    MediaFilesCubit& files = *m_context.preview.files;
    if (m_presetType) {
        files.setFilesType(*m_presetType);
    }
    if (m_selectionMode) {
        files.refreshFilters();
        m_context.view->setStarredOnly(false);
    }

    const QColor primary = AppTheme::instance().current().primaryColor;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar: back (picker), the segment, the add button (tab).
    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    if (m_selectionMode) {
        auto* back = new QToolButton(bar);
        back->setObjectName(QStringLiteral("backButton"));
        back->setAutoRaise(true);
        AppIcons::apply(back, 0xE5C4, 22, AppTheme::instance().current().appBarActionIcon);
        barRow->addWidget(back);
        connect(back, &QToolButton::clicked, this, [this] {
            Navigator& navigator = *m_context.preview.navigator;
            for (const auto& r : navigator.routes()) {
                if (r->content() == this || (r->content() != nullptr && r->content()->isAncestorOf(this))) {
                    navigator.removeRoute(r);
                    return;
                }
            }
        });
    }
    m_all = new LabelButton(uiText(QStringLiteral("cta.all")), primary, true, true, bar);
    m_all->setObjectName(QStringLiteral("segmentAll"));
    m_starred = new LabelButton(uiText(QStringLiteral("cta.starred")), primary, false, true, bar);
    m_starred->setObjectName(QStringLiteral("segmentStarred"));
    barRow->addWidget(m_all);
    barRow->addWidget(m_starred);
    barRow->addStretch();
    if (!m_selectionMode) {
        auto* add = new QToolButton(bar);
        add->setObjectName(QStringLiteral("addButton"));
        add->setAutoRaise(true);
        AppIcons::apply(add, kAdd, 24, primary);
        barRow->addWidget(add);
        m_add = add;
        connect(add, &QToolButton::clicked, this,
                [this] { runDetached(m_context.addNewFile(), QStringLiteral("Adding a new file failed")); });
    }
    column->addWidget(bar);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);
    column->addLayout(panes, 1);
    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("listPane"));
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(8, 0, 8, 0);
    panes->addWidget(left, m_selectionMode ? 1 : 0);
    if (!m_selectionMode) {
        left->setFixedWidth(380);
    }

    // The type filter bar; the picker with a preset type hides it.
    m_filters = new QWidget(left);
    auto* filterRow = new QHBoxLayout(m_filters);
    filterRow->setContentsMargins(0, 4, 0, 4);
    for (const MediaFileType type : {MediaFileType::all, MediaFileType::image, MediaFileType::document,
                                     MediaFileType::video, MediaFileType::audio, MediaFileType::unknown}) {
        auto* button = new LabelButton(uiText(QStringLiteral("label.files.filter_") + toName(type)), primary,
                                       files.state().filesType == type, true, m_filters);
        button->setObjectName(QStringLiteral("filter_") + toName(type));
        filterRow->addWidget(button);
        m_filterButtons.emplace_back(type, button);
        button->setOnPressed([this, type] {
            m_context.preview.files->setFilesType(type);
            m_list->scrollToTop();
        });
    }
    m_filters->setVisible(!(m_selectionMode && m_presetType));
    leftColumn->addWidget(m_filters);

    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(uiText(QStringLiteral("label.files.search_hint")));
    m_search->setClearButtonEnabled(true);
    leftColumn->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_list->scrollToTop();
        m_context.preview.files->search(text);
    });

    // The three service entries.
    auto* services = new QWidget(left);
    auto* servicesRow = new QHBoxLayout(services);
    servicesRow->setContentsMargins(0, 6, 0, 6);
    const std::pair<const char*, char16_t> entries[] = {
        {"label.pellary", kCloud}, {"label.emr", kFolder}, {"label.snap_and_sign", kSign}};
    for (int i = 0; i < 3; ++i) {
        auto* entry = new QToolButton(services);
        entry->setObjectName(QStringLiteral("service%1").arg(i));
        entry->setAutoRaise(true);
        entry->setFixedSize(44, 36);
        AppIcons::apply(entry, entries[i].second, 26, primary);
        auto* label = new QLabel(uiText(QString::fromLatin1(entries[i].first)), services);
        label->setAlignment(Qt::AlignCenter);
        auto* count = new QLabel(services);
        count->setObjectName(QStringLiteral("serviceCount%1").arg(i));
        count->setAlignment(Qt::AlignCenter);
        QFont small = count->font();
        small.setPixelSize(11);
        count->setFont(small);
        auto* box = new QVBoxLayout;
        box->setSpacing(0);
        box->addWidget(entry, 0, Qt::AlignHCenter);
        box->addWidget(label);
        box->addWidget(count);
        servicesRow->addLayout(box, 1);
        m_services.push_back(entry);
        m_serviceCounts.push_back(count);
        connect(entry, &QToolButton::clicked, this,
                [this, i] { runDetached(openService(i), QStringLiteral("Opening a file service failed")); });
    }
    leftColumn->addWidget(services);

    // The list, or its placeholder.
    auto* listArea = new QWidget(left);
    m_listStack = new QStackedLayout(listArea);
    m_list->setParent(listArea);
    m_list->setObjectName(QStringLiteral("filesListView"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FilesRowDelegate(!m_selectionMode, m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->installEventFilter(new RowPressFilter(
        m_list, [this](int row, QPoint at, Qt::MouseButton button) { onRowPressed(row, at, button); }));
    m_listStack->addWidget(m_list);
    leftColumn->addWidget(listArea, 1);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        QScrollBar* bar = m_list->verticalScrollBar();
        const int viewport = m_list->viewport()->height();
        if (value >= bar->maximum() - 1.5 * viewport) {
            m_context.preview.files->loadNextPage();
        } else if (value < viewport) {
            m_context.preview.files->resetPagination();
        }
    });

    // The detail pane (tab only).
    if (!m_selectionMode) {
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::VLine);
        panes->addWidget(divider);
        auto* right = new QWidget(this);
        right->setObjectName(QStringLiteral("detailPane"));
        m_detailStack = new QStackedLayout(right);
        EmptyPlaceholder::Options none;
        none.picture = glyphPicture(
            AppIcons::materialFor(OrvoGlyph::genericFile).value_or(MaterialIcon::insertDriveFile), 72,
            nullptr);
        none.title = uiText(QStringLiteral("label.files.no_file_selected"));
        m_noSelection = new EmptyPlaceholder(std::move(none), right);
        m_noSelection->setObjectName(QStringLiteral("noFileSelected"));
        m_detailStack->addWidget(m_noSelection);
        panes->addWidget(right, 1);
    }

    m_all->setOnPressed([this] {
        if (!m_settingSegment) {
            m_context.view->setStarredOnly(false);
            m_context.preview.selection->clear();
        }
    });
    m_starred->setOnPressed([this] {
        if (!m_settingSegment) {
            m_context.view->setStarredOnly(true);
            m_context.preview.selection->clear();
        }
    });

    QPointer<FilesList> self(this);
    m_files = files.listen([self](const MediaFilesState&) {
        if (self) {
            self->refreshList();
            self->refreshServices();
        }
    });
    m_viewStates = m_context.view->listen([self](const MediaFilesViewState&) {
        if (self) {
            self->refreshSegment();
        }
    });
    m_selectionStates = m_context.preview.selection->listen([self](const MediaFilesSelectionState&) {
        if (self) {
            self->refreshList();
            self->refreshDetail();
        }
    });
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

QWidget* FilesList::filterButton(MediaFileType type) const {
    for (const auto& [t, button] : m_filterButtons) {
        if (t == type) {
            return button;
        }
    }
    return nullptr;
}

QWidget* FilesList::serviceEntry(int index) const {
    return m_services.at(static_cast<std::size_t>(index));
}

QWidget* FilesList::listPlaceholder() const {
    return m_listStack->currentWidget() == m_list ? nullptr : m_placeholder;
}

QRect FilesList::optionsRect(int row) const {
    const QRect r = m_list->visualRect(m_model->index(row));
    return QRect(r.right() - kOptionsWidth, r.top(), kOptionsWidth, r.height());
}

void FilesList::refreshSegment() {
    const bool starred = m_context.view->state().isStarredOnly;
    m_settingSegment = true;
    m_all->setSelected(!starred);
    m_starred->setSelected(starred);
    m_settingSegment = false;
}

void FilesList::refreshServices() {
    const MediaFilesState& state = m_context.preview.files->state();
    const bool sign = m_context.snapAndSignEnabled();
    const std::int64_t counts[] = {state.pellaryFilesCount, state.emrFilesCount,
                                   sign ? state.signedFilesCount : 0};
    for (int i = 0; i < 3; ++i) {
        m_serviceCounts[static_cast<std::size_t>(i)]->setText(
            uiPlural(QStringLiteral("label.files.qty"), static_cast<int>(counts[i])));
    }
    m_services[2]->setEnabled(sign);
}

void FilesList::refreshList() {
    const MediaFilesState& state = m_context.preview.files->state();
    for (const auto& [type, button] : m_filterButtons) {
        button->setSelected(type == state.filesType);
    }
    std::optional<std::int64_t> selected;
    if (!m_selectionMode) {
        const auto& file = m_context.preview.selection->state().file;
        selected = file ? file->id : std::nullopt;
    }
    m_model->setFiles(state.mediaFiles, selected, state.downloadMediaFiles);
    if (!state.mediaFiles.empty()) {
        m_listStack->setCurrentWidget(m_list);
        return;
    }
    rebuildPlaceholder();
}

void FilesList::rebuildPlaceholder() {
    const MediaFilesState& state = m_context.preview.files->state();
    const bool searching = !state.searchTerm.isEmpty();
    const bool texts = !m_selectionMode && state.filesType != MediaFileType::unknown;
    const QString key = searching ? QStringLiteral("search:") + state.searchTerm
                                  : QStringLiteral("empty:%1:%2").arg(int(texts)).arg(int(m_selectionMode));
    if (m_placeholder != nullptr && key == m_placeholderFor) {
        m_listStack->setCurrentWidget(m_placeholder);
        return;
    }
    delete m_placeholder;
    m_placeholderFor = key;
    EmptyPlaceholder::Options options;
    if (searching) {
        options.picture = glyphPicture(kSearchOff, 72, nullptr);
        options.title = uiText(QStringLiteral("message.file.search_empty.title"),
                               {{QStringLiteral("term"), state.searchTerm}});
        options.message = uiText(QStringLiteral("message.file.search_empty.message"));
    } else {
        options.picture = glyphPicture(kFolder, 96, nullptr);
        if (texts) {
            options.title = uiText(QStringLiteral("message.file.empty_list.title"));
            options.message = uiText(QStringLiteral("message.file.empty_list.message"));
        }
        if (!m_selectionMode && state.filesType != MediaFileType::unknown) {
            options.actionLabel = uiText(QStringLiteral("cta.add_files"));
            options.onAction = [this] {
                runDetached(m_context.addNewFile(), QStringLiteral("Adding a new file failed"));
            };
        }
    }
    m_placeholder = new EmptyPlaceholder(std::move(options));
    m_placeholder->setObjectName(searching ? QStringLiteral("searchPlaceholder")
                                           : QStringLiteral("emptyPlaceholder"));
    m_listStack->addWidget(m_placeholder);
    m_listStack->setCurrentWidget(m_placeholder);
}

void FilesList::refreshDetail() {
    if (m_detailStack == nullptr) {
        return;
    }
    const std::optional<MediaFileEntity>& file = m_context.preview.selection->state().file;
    if (!file) {
        m_detailStack->setCurrentWidget(m_noSelection);
        delete m_detail;
        m_detail = nullptr;
        m_detailFor.reset();
        return;
    }
    const bool prepared = file->canBeOpened();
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

void FilesList::onRowPressed(int row, QPoint position, Qt::MouseButton button) {
    const MediaFileEntity file = m_model->file(row);
    if (m_model->data(m_model->index(row), FilesListModel::DownloadingRole).toBool()) {
        return;
    }
    const bool options =
        !m_selectionMode && (button == Qt::RightButton || optionsRect(row).contains(position));
    if (options) {
        QWidget* top = window();
        const QRect anchor(m_list->viewport()->mapTo(top, optionsRect(row).topLeft()),
                           optionsRect(row).size());
        runDetached(openRowOptions(file, anchor), QStringLiteral("A file's option failed"));
        return;
    }
    if (button == Qt::LeftButton) {
        runDetached(tapFile(file), QStringLiteral("Opening a file failed"));
    }
}

QCoro::Task<> FilesList::tapFile(MediaFileEntity file) {
    QPointer<FilesList> self(this);
    if (m_selectionMode) {
        std::optional<MediaFileEntity> ready = file;
        if (!file.canBeOpened()) {
            ready = co_await m_context.preview.files->storeMediaFile(file);
        }
        if (!self || !ready) {
            co_return;
        }
        if (ready->size < kMaxSendFileBytes) {
            Q_EMIT picked(*ready);
        } else {
            AlertModal::Options tooLarge;
            tooLarge.message = QStringLiteral("message.file.size_is_too_big.message");
            tooLarge.useTranslate = true;
            tooLarge.tParams = QMap<QString, QString>{
                {QStringLiteral("value"), AppLogUtils::humanReadableSize(ready->size)}};
            co_await AlertModal::show(*m_context.preview.navigator,
                                      QStringLiteral("message.file.size_is_too_big.title"), tooLarge);
        }
        co_return;
    }
    if (file.canBeOpened()) {
        m_context.preview.selection->select(file);
        co_return;
    }
    // Fetched and decrypted first; a further tap selects it.
    co_await m_context.preview.files->storeMediaFile(file);
}

QCoro::Task<> FilesList::openRowOptions(MediaFileEntity file, QRect anchor) {
    const FilePreviewContext& preview = m_context.preview;
    QPointer<FilesList> self(this);
    const std::optional<MediaFilePreviewOption> chosen = co_await showFilePreviewOptionsMenu(
        *preview.navigator, file.isStarred, listRowOptions(file, preview.emrIntegrationEnabled(), false),
        anchor);
    if (!chosen || !self) {
        co_return;
    }
    // Deleting the shown file empties the pane at once, whatever the confirmation answers.
    if (*chosen == MediaFilePreviewOption::delete_ && file.id && preview.selection->isSelected(file)) {
        preview.selection->clear();
    }
    co_await preview.options->handle(*preview.navigator, std::move(file), *chosen);
}

QCoro::Task<> FilesList::openService(int index) {
    QPointer<FilesList> self(this);
    std::optional<MediaFileEntity> answer;
    switch (index) {
    case 0:
        answer = co_await m_context.openPellary(m_selectionMode);
        break;
    case 1:
        answer = co_await m_context.openEmr(m_selectionMode);
        break;
    default:
        if (!m_context.snapAndSignEnabled()) {
            co_return;
        }
        answer = co_await m_context.openSnapAndSign(m_selectionMode);
        break;
    }
    if (self && m_selectionMode && answer) {
        Q_EMIT picked(*answer);
    }
}

} // namespace orvo
