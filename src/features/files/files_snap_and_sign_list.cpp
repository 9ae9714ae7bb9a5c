/*
 * Shows the signed documents in a card with a search bar, sort header and list, under a line with
 * their count. Typed text goes to MediaFilesSignedCubit, whose state comes back through the
 * subscription to refresh(), which fills the list or puts a search placeholder in its place. Taps
 * and menus on the rows are handled by m_quick, and a picked file leaves through the picked
 * signal. The destructor ends the subscription before it touches the cubit again.
 */
#include "features/files/files_snap_and_sign_list.h"

#include "features/files/file_option_handlers.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_signed_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace orvo {
namespace {

// An application glyph that needs materialFor, unlike kFolder below, which is used as a Material
// icon directly.
constexpr char16_t kGlyphSearchOff = 0xE8E7;
constexpr char16_t kFolder = 0xE2C7;
// Given to both the card header and the list view, so the two work with the same orders.
const std::vector<MediaFileOrder> kOrders{MediaFileOrder::modified, MediaFileOrder::name,
                                          MediaFileOrder::size};

// The label has no parent; it is handed on as the picture of a placeholder.
QLabel* glyphLabel(char16_t material, int size) {
    auto* label = new QLabel;
    AppIcons::apply(label, material, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

FilesSnapAndSignList::FilesSnapAndSignList(FilePreviewContext context, MediaFilesViewCubit& view,
                                           bool selectionMode, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_selectionMode(selectionMode)
    , m_quick(m_context, *this, false, [this](const MediaFileEntity& file) { Q_EMIT picked(file); })
    , m_searchBar(filesSearchBar())
    , m_search(m_searchBar->toolbar()->field()) {
    setObjectName(QString::fromLatin1(kRouteName));
    // The context parameter was moved into m_context in the initialiser list, so from there on
    // only the member may be read.
    m_signed = std::make_unique<MediaFilesSignedCubit>(m_context.files->state().filesType, view);
    m_signed->refreshFilters();
    m_searchBar->toolbar()->onChanged = [this](const QString& text) { m_signed->search(text); };

    auto* body = new QWidget;
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(12, 0, 12, 12);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_summary);

    auto* cardContent = new QWidget;
    m_column = new QVBoxLayout(cardContent);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_header = new FilesCardHeader(*m_context.navigator, view, m_searchBar, kOrders, cardContent);
    m_column->addWidget(m_header);
    EmptyPlaceholder::Options empty;
    empty.picture = glyphLabel(kFolder, 96);
    empty.title = uiText(QStringLiteral("message.file.signed_empty_list.title"));
    empty.message = uiText(QStringLiteral("message.file.signed_empty_list.message"));
    // Handed to the list for the case of no documents; a search without matches has its own
    // placeholder, made in refresh().
    auto* emptyView = new EmptyPlaceholder(std::move(empty));
    emptyView->setObjectName(QStringLiteral("signedEmptyPlaceholder"));
    FilesGridListView::Options options;
    options.orders = kOrders;
    options.background = &cardColorOf;
    m_files =
        new FilesGridListView(view, *m_context.selection, *m_context.files, options, emptyView, cardContent);
    m_column->addWidget(m_files, 1);
    outer->addWidget(new ScreenCard(cardContent), 1);

    wireFileListHandlers(*m_files, *this, m_quick, m_context, m_selectionMode, false);

    ScreenScaffold::Options frame;
    frame.title = uiText(QStringLiteral("label.snap_and_sign"));
    frame.body = body;
    frame.navigator = m_context.navigator;
    auto* scaffold = new ScreenScaffold(std::move(frame), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);

    // The callback holds a guarded pointer, so a state that arrives after the widget is gone does
    // nothing.
    QPointer<FilesSnapAndSignList> self(this);
    m_states = m_signed->listen([self](const MediaFilesSignedState&) {
        if (self) {
            self->refresh();
        }
    });
    // Fills the screen from the state the cubit already has, without waiting for a change.
    refresh();
}

FilesSnapAndSignList::~FilesSnapAndSignList() {
    // Comes first, as refreshFilters can change the state: the guarded pointer is still set at
    // this point and would let refresh() run on a widget being torn down.
    m_states.cancel();
    // Leaving the screen drops its search; the holder lives until its close has run.
    m_signed->refreshFilters();
    retire(std::move(m_signed));
}

void FilesSnapAndSignList::refresh() {
    const MediaFilesSignedState& state = m_signed->state();
    // Counts all signed documents, not the matches: with 10 documents and 2 matches the line says
    // 10 while the list shows 2.
    m_summary->setText(
        uiPlural(QStringLiteral("label.files.qty"), static_cast<int>(state.mediaFiles.size())));
    // An empty result counts as a failed search only with a term; without one the list stays
    // visible with its own empty view.
    const bool searchEmpty = state.searchResult.empty() && !state.searchTerm.isEmpty();
    // The message quotes the term, so another term needs a new placeholder, while a repeated state
    // with the same term keeps the present one.
    if (searchEmpty && (m_searchPlaceholder == nullptr || m_placeholderTerm != state.searchTerm)) {
        delete m_searchPlaceholder;
        EmptyPlaceholder::Options options;
        options.picture =
            glyphLabel(AppIcons::materialFor(kGlyphSearchOff).value_or(MaterialIcon::search), 72);
        options.title = uiText(QStringLiteral("message.file.empty_search.title"));
        options.message = uiText(QStringLiteral("message.file.empty_search.message"),
                                 {{QStringLiteral("value"), state.searchTerm}});
        m_searchPlaceholder = new EmptyPlaceholder(std::move(options));
        m_searchPlaceholder->setObjectName(QStringLiteral("searchPlaceholder"));
        m_placeholderTerm = state.searchTerm;
        m_column->addWidget(m_searchPlaceholder, 1);
    } else if (!searchEmpty && m_searchPlaceholder != nullptr) {
        delete m_searchPlaceholder;
        // The null also forces a rebuild when the same term fails again later, since
        // m_placeholderTerm still holds it.
        m_searchPlaceholder = nullptr;
    }
    // The placeholder sits in the same column with the same stretch, so the list has to hide to
    // give up its space.
    m_files->setVisible(!searchEmpty);
    m_files->setFiles(state.searchResult);
}

} // namespace orvo
