/*
 * Shows the files of one of two cloud destinations, and the upload history of a single file. The
 * list page draws what its cloud cubit holds: each new state runs refresh(), which updates the
 * summary, the popup counts, the search placeholder and the grid. Text typed in the search field
 * goes to the cubit and comes back by the same path. The history page works likewise through
 * render(), but builds its rows once. Both pages cancel their subscription before they retire the
 * cubit, so no state reaches a page being destroyed.
 */
#include "features/files/files_pellary_list.h"

#include "features/files/file_option_handlers.h"
#include "features/files/files_cloud_file_info_cubit.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/media_files_cloud_cubit.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_pellary_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "foundation/utils/date_time_util.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr QRgb kErrorColor = 0xFFE53935;
constexpr char16_t kGlyphSearchOff = 0xE8E7;
// Shared by the card header and the grid, so both offer the same orders.
const std::vector<MediaFileOrder> kOrders{MediaFileOrder::modified, MediaFileOrder::name,
                                          MediaFileOrder::size, MediaFileOrder::type};

QLabel* glyphLabel(char16_t orvoGlyph, int size, const QColor& color) {
    auto* label = new QLabel;
    label->setFont(AppIcons::font(size));
    label->setText(AppIcons::text(AppIcons::materialFor(orvoGlyph).value_or(MaterialIcon::insertDriveFile)));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

FilesPellaryList::FilesPellaryList(FilePreviewContext context, MediaFilesViewCubit& view,
                                   MediaFilesPellaryCubit& uploads, bool selectionMode, bool resetViewMode,
                                   QWidget* parent)
    : FilesPellaryList(Destination::pellary, std::move(context), view, uploads, selectionMode, resetViewMode,
                       parent) {}

// m_quick is built from m_context because the parameter has been moved from, and m_search from
// m_searchBar. Members are initialised in declaration order, so both sources must stay declared
// before their users.
FilesPellaryList::FilesPellaryList(Destination destination, FilePreviewContext context,
                                   MediaFilesViewCubit& view, MediaFilesPellaryCubit& uploads,
                                   bool selectionMode, bool resetViewMode, QWidget* parent)
    : QWidget(parent)
    , m_destination(destination)
    , m_context(std::move(context))
    , m_selectionMode(selectionMode)
    , m_quick(m_context, *this, true, [this](const MediaFileEntity& file) { Q_EMIT picked(file); })
    , m_searchBar(filesSearchBar())
    , m_search(m_searchBar->toolbar()->field()) {
    const bool emr = destination == Destination::emr;
    setObjectName(QString::fromLatin1(emr ? kEmrRouteName : kRouteName));
    // view is held by reference, so this clears the starred filter for everything else that uses
    // it. It runs before the cloud cubit is built on the same view.
    if (resetViewMode) {
        view.setStarredOnly(false);
    }
    m_cloud = std::make_unique<MediaFilesCloudCubit>(
        m_context.files->state().filesType,
        emr ? MediaFileStatus::uploadedToEmr : MediaFileStatus::uploadedToPellary, view);
    m_cloud->load();
    m_cloud->refreshFilters();
    m_searchBar->toolbar()->onChanged = [this](const QString& text) { m_cloud->search(text); };

    auto* body = new QWidget;
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(12, 0, 12, 12);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setAlignment(Qt::AlignCenter);
    m_summary->setTextFormat(Qt::RichText);
    outer->addWidget(m_summary);

    auto* cardContent = new QWidget;
    m_column = new QVBoxLayout(cardContent);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_header = new FilesCardHeader(*m_context.navigator, view, m_searchBar, kOrders, cardContent);
    m_column->addWidget(m_header);
    FilesGridListView::Options options;
    options.orders = kOrders;
    options.background = &cardColorOf;
    options.highlightSelected = false;
    // The grid is not built as a picker even in selection mode: m_selectionMode goes to
    // wireFileListHandlers below instead, and a picked file leaves through the picked signal given
    // to m_quick.
    options.picker = false;
    m_files =
        new FilesGridListView(view, *m_context.selection, *m_context.files, options, nullptr, cardContent);
    m_column->addWidget(m_files, 1);
    m_popup = new CloudFilesPopup(m_counts, cardContent);
    // Both callbacks hold uploads by reference, so that cubit must outlive the popup.
    m_popup->onStop = [&uploads] { uploads.stopUploadToPellary(); };
    m_popup->onRetry = [&uploads] { uploads.forceUploadToPellary(); };
    auto* card = new ScreenCard(m_popup);
    outer->addWidget(card, 1);

    wireFileListHandlers(*m_files, *this, m_quick, m_context, m_selectionMode, true);

    ScreenScaffold::Options frame;
    frame.title = uiText(emr ? QStringLiteral("label.emr") : QStringLiteral("label.pellary"));
    frame.body = body;
    frame.navigator = m_context.navigator;
    auto* scaffold = new ScreenScaffold(std::move(frame), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);

    // self is null once the page is destroyed, so a late state is ignored instead of reaching a
    // dead widget.
    QPointer<FilesPellaryList> self(this);
    m_states = m_cloud->listen([self](const MediaFilesCloudState&) {
        if (self) {
            self->refresh();
        }
    });
    // load() and refreshFilters() ran before the subscription, so what they have produced so far
    // is drawn by this direct call.
    refresh();
}

FilesPellaryList::~FilesPellaryList() {
    m_states.cancel();
    // The holder lives until its close has run.
    retire(std::move(m_cloud));
}

void FilesPellaryList::refresh() {
    const MediaFilesCloudState& state = m_cloud->state();
    // The EMR list counts every uploaded copy, whatever the search shows.
    const std::size_t uploaded =
        m_destination == Destination::emr ? state.cloudFiles.size() : state.searchResult.size();
    // Escaped because the label shows rich text. With 5 cloud files, 2 of them matching the
    // search, and 3 pending, the EMR page counts 5 and the other page 2; both then add the
    // separator and the 3 pending.
    QString summary = uiPlural(QStringLiteral("label.files.uploaded_files"), int(uploaded)).toHtmlEscaped();
    if (!state.pendingUploadFiles.empty()) {
        summary += QStringLiteral("<b style=\"font-weight:800\"> · </b>") +
                   uiPlural(QStringLiteral("label.files.pending_files"), int(state.pendingUploadFiles.size()))
                       .toHtmlEscaped();
    }
    m_summary->setText(summary);
    m_counts.add(CloudUploadCounts{int(state.uploadingFiles.size()), int(state.pendingUploadFiles.size())});
    // An empty list without a search term is not an empty search: it keeps the grid visible.
    const bool searchEmpty = state.searchResult.empty() && !state.searchTerm.isEmpty();
    // The message contains the term, so the placeholder is rebuilt when the term changes: going
    // from "ab" to "abc", both without a match, replaces it, while another state for "abc" keeps
    // it.
    if (searchEmpty && (m_searchPlaceholder == nullptr || m_placeholderTerm != state.searchTerm)) {
        delete m_searchPlaceholder;
        EmptyPlaceholder::Options options;
        options.picture = glyphLabel(kGlyphSearchOff, 72, AppTheme::instance().current().hintColor);
        options.title = uiText(QStringLiteral("message.file.empty_search.title"));
        options.message = uiText(QStringLiteral("message.file.empty_search.message"),
                                 {{QStringLiteral("value"), state.searchTerm}});
        m_searchPlaceholder = new EmptyPlaceholder(std::move(options));
        m_searchPlaceholder->setObjectName(QStringLiteral("searchPlaceholder"));
        m_placeholderTerm = state.searchTerm;
        m_column->addWidget(m_searchPlaceholder, 1);
    } else if (!searchEmpty && m_searchPlaceholder != nullptr) {
        delete m_searchPlaceholder;
        m_searchPlaceholder = nullptr;
    }
    // The placeholder and the grid have the same stretch in m_column. A hidden widget takes no
    // space there, so whichever one shows fills the area below the header.
    m_files->setVisible(!searchEmpty);
    // Passed on even while the grid is hidden, so it holds the current files when it reappears.
    m_files->setFiles(state.searchResult, state.mediaFileUploads);
}

// ---- status log ----

std::pair<char16_t, MediaFileUploadStatusLogItem::Tone>
MediaFileUploadStatusLogItem::glyphOf(MediaFileUploadStatus status) {
    using S = MediaFileUploadStatus;
    switch (status) {
    case S::created:
        return {0xE915, Tone::hint};
    case S::pendingUpload:
        return {0xE915, Tone::primary};
    case S::uploading:
        return {0xE830, Tone::primary};
    case S::uploadedToCloud:
    case S::finalProcessingSuccessful:
    case S::thirdPartySuccess:
        return {0xE90E, Tone::primary};
    // Every status without a case above counts as an error, so a new status that is not a failure
    // needs its own case.
    default:
        break;
    }
    return {0xE80D, Tone::error};
}

MediaFileUploadStatusLogItem::MediaFileUploadStatusLogItem(const MediaFileUploadStatusLogEntity& entry,
                                                           QWidget* parent)
    : QWidget(parent)
    , m_entry(entry) {
    const auto [glyph, tone] = glyphOf(entry.status);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    m_glyph = glyphLabel(glyph, 24, QColor());
    // The glyph's colour is a theme role: it follows changes of the theme.
    QColor (*colorOf)(const AppThemeData&) = [](const AppThemeData&) {
        return QColor::fromRgba(kErrorColor);
    };
    // colorOf is a plain function pointer, and a lambda converts to it only when it captures
    // nothing. The error colour is the default, replaced here for the primary and hint tones.
    if (tone == Tone::primary) {
        colorOf = &primaryColorOf;
    } else if (tone == Tone::hint) {
        colorOf = [](const AppThemeData& theme) { return theme.hintColor; };
    }
    followThemedText(m_glyph, colorOf);
    m_glyph->setFixedWidth(32);
    row->addWidget(m_glyph);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // Text keys:
    // label.files.cloud_file_status.{created,pendingUpload,uploading,uploadToCloudFailed,uploadedToCloud,finalProcessingSuccessful,temporaryPellaryError,targetNotFound,permanentPellaryError,thirdPartySuccess,thirdPartyError,localFileNotFound}
    m_status = new QLabel(uiText(QStringLiteral("label.files.cloud_file_status.") + toName(entry.status)));
    m_status->setWordWrap(true);
    // Limits the text to two lines plus 2 pixels: a line spacing of 16 gives 34. The value comes
    // from the font at construction.
    m_status->setMaximumHeight(m_status->fontMetrics().lineSpacing() * 2 + 2);
    m_time = new QLabel(DateTimeUtil::formatFullDateTimeWithComma(entry.timestampLocal()));
    followThemedText(m_time, [](const AppThemeData& theme) { return theme.hintColor; });
    column->addWidget(m_status);
    column->addWidget(m_time);
    row->addLayout(column, 1);
}

FilesCloudFileInfo::FilesCloudFileInfo(Navigator& navigator, MediaFileEntity file, QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::make_unique<FilesCloudFileInfoCubit>(std::move(file)))
    , m_progress(new ProgressRing(44))
    , m_rows(nullptr)
    , m_body(new QWidget) {
    setObjectName(QString::fromLatin1(kRouteName));
    auto* stack = new QVBoxLayout(m_body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_progress, 1, Qt::AlignCenter);
    ScreenScaffold::Options frame;
    // Read from the cubit because the file parameter has been moved into it.
    m_title = m_cubit->state().file.fileName;
    frame.title = m_title;
    frame.body = m_body;
    frame.navigator = &navigator;
    m_scaffold = new ScreenScaffold(std::move(frame), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scaffold);
    QPointer<FilesCloudFileInfo> self(this);
    m_states = m_cubit->listen([self](const FilesCloudFileInfoState&) {
        if (self) {
            self->render();
        }
    });
    // Started after the subscription, so that the loaded state reaches render() even if load()
    // finishes at once.
    runDetached(m_cubit->load(), QStringLiteral("Loading the upload log failed"));
}

FilesCloudFileInfo::~FilesCloudFileInfo() {
    m_states.cancel();
    retire(std::move(m_cubit));
}

std::vector<MediaFileUploadStatusLogItem*> FilesCloudFileInfo::items() const {
    std::vector<MediaFileUploadStatusLogItem*> out;
    if (m_rows == nullptr) {
        return out;
    }
    for (int i = 0; i < m_rows->count(); ++i) {
        // The layout also holds separators and the final stretch, whose widget() is null;
        // qobject_cast rejects both. Three entries make 3 rows, 2 lines and 1 stretch, and 3 items
        // are returned.
        if (auto* item = qobject_cast<MediaFileUploadStatusLogItem*>(m_rows->itemAt(i)->widget())) {
            out.push_back(item);
        }
    }
    return out;
}

void FilesCloudFileInfo::render() {
    const FilesCloudFileInfoState& state = m_cubit->state();
    if (state.file.fileName != m_title) {
        m_title = state.file.fileName;
        m_scaffold->appBar()->setTitle(m_title, {});
    }
    // Later states can still change the title above, but the rows are built once, from the first
    // loaded state.
    if (!state.loaded || m_loaded) {
        return;
    }
    delete m_progress;
    m_progress = nullptr;
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The latest status first.
    const auto& entries = state.entries;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // A line goes before each row but the first, so 4 entries get 3 lines and an empty log
        // gets none.
        if (it != entries.rbegin()) {
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setFixedHeight(1);
            m_rows->addWidget(line);
        }
        m_rows->addWidget(new MediaFileUploadStatusLogItem(*it));
    }
    // Takes the spare height, so that a short log stays at the top of the resizable content.
    m_rows->addStretch();
    // The content already has its layout here, as QScrollArea expects of the widget it is given;
    // from this call on the scroll area owns it.
    scroll->setWidget(content);
    m_body->layout()->addWidget(scroll);
    m_loaded = true;
}

} // namespace orvo
