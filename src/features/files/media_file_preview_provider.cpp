/*
 * Builds the widgets around one previewed file. The host widget creates the file's cubit, starts
 * it and hands it to a builder that returns the viewer; the frame widget puts a title bar above a
 * viewer's body and passes clicks to shared handlers. The frame redraws its bar through a single
 * refresh, from the cubit's file and the status of the shared file list. It holds the cubit by
 * reference, so the cubit must outlive it.
 */
#include "features/files/media_file_preview_provider.h"

#include "features/files/file_option_handlers.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "foundation/async/detached.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr char16_t kStarFilled = 0xE838;
constexpr char16_t kStarOutline = 0xE83A;
constexpr char16_t kMoreVert = 0xE5D4;

QColor scaffoldOf(const AppThemeData& theme) {
    return theme.scaffoldBackground;
}

} // namespace

QToolButton* viewerIconButton(char16_t glyph, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(36, 36);
    button->setAutoRaise(true);
    followThemedIcon(button, glyph, 22, [](const AppThemeData& theme) { return theme.appBarActionIcon; });
    return button;
}

MediaFilePreviewProvider::MediaFilePreviewProvider(const FilePreviewContext& context, MediaFileEntity file,
                                                   const MediaFilePreviewHostSettings& settings,
                                                   Builder builder, QWidget* parent)
    : QWidget(parent) {
    context.require();
    m_cubit =
        std::make_shared<MediaFilePreviewCubit>(std::move(file), settings, context.emrIntegrationEnabled());
    // Started before the viewer is built, so the builder receives a cubit that already follows its
    // row.
    m_cubit->init();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_child = builder(*m_cubit);
    layout->addWidget(m_child);
}

// Qt deletes child widgets in the QWidget base destructor, which runs after m_cubit has been
// released. Deleting the viewer by hand keeps the cubit alive while the viewer goes.
MediaFilePreviewProvider::~MediaFilePreviewProvider() {
    // The viewer goes first: it listens to the holder.
    delete m_child;
    // The pointer travels as a parameter, which the coroutine frame copies. A capture would live
    // in the temporary lambda and be gone at a later resumption, while the close may still be
    // running after this host is destroyed.
    runDetached(
        [](std::shared_ptr<MediaFilePreviewCubit> cubit) -> Task<> { co_await cubit->close(); }(m_cubit),
        QStringLiteral("Closing a file preview failed"));
}

FilesFileScaffold::FilesFileScaffold(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                                     QWidget* body, bool showCloseButton, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_cubit(cubit)
    , m_body(body)
    , m_title(new QLabel(this))
    , m_leading(new QWidget(this))
    , m_actions(new QWidget(this))
    , m_star(viewerIconButton(kStarOutline, QStringLiteral("starButton"), this))
    , m_options(viewerIconButton(kMoreVert, QStringLiteral("optionsButton"), this)) {
    m_context.require();
    followThemedBackground(this, &scaffoldOf);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("viewerBar"));
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 8, 0);
    auto* leadingRow = new QHBoxLayout(m_leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_leading);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(17);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("viewerTitle"));
    // The name comes from the file, so markup in it is shown literally instead of being rendered.
    m_title->setTextFormat(Qt::PlainText);
    row->addWidget(m_title, 1);
    auto* actionsRow = new QHBoxLayout(m_actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_actions);
    row->addWidget(m_star);
    row->addWidget(m_options);
    if (showCloseButton) {
        auto* close = new OrvoCloseButton(bar);
        m_close = close;
        m_close->setObjectName(QStringLiteral("closeButton"));
        row->addWidget(m_close);
        close->setOnPressed([selection = m_context.selection] { selection->clear(); });
    }
    column->addWidget(bar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    // The frame takes ownership of the body as its Qt parent. Null is accepted and leaves just the
    // bar and the divider.
    if (m_body != nullptr) {
        m_body->setParent(this);
        column->addWidget(m_body, 1);
    }

    connect(m_star, &QToolButton::clicked, this, [this] {
        // The state is read at the click, not when connecting, so the handler gets the file as
        // last emitted.
        runDetached(m_context.options->onToggleStarred(m_cubit.state().mediaFile),
                    QStringLiteral("Starring a previewed file failed"));
    });
    connect(m_options, &QToolButton::clicked, this, [this] {
        // The handlers are shared by every screen: the edit entry acts on the screen that opened the menu.
        m_context.options->onEditDocument = m_onEditDocument;
        runDetached(m_context.options->openMenu(*m_context.navigator, m_cubit.state().mediaFile,
                                                m_cubit.getOptions(), optionsAnchor()),
                    QStringLiteral("A previewed file's option failed"));
    });
    // The callbacks are held by objects outside this frame; the guarded pointer turns a call after
    // its destruction into nothing.
    QPointer<FilesFileScaffold> self(this);
    const auto later = [self](const auto&) {
        if (self) {
            self->refresh();
        }
    };
    m_fileStates = m_context.files->listen(later);
    m_previewStates = m_cubit.listen(later);
    // The star's glyph and colour depend on the file as well as the theme, so a theme change has
    // to run the same refresh.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &FilesFileScaffold::refresh);
    refresh();
}

void FilesFileScaffold::addLeading(QWidget* control) {
    m_leading->layout()->addWidget(control);
}

void FilesFileScaffold::addRouteClose() {
    // A second call keeps the first button.
    if (m_routeClose != nullptr) {
        return;
    }
    auto* close = new OrvoCloseButton(this);
    close->setObjectName(QStringLiteral("routeCloseButton"));
    close->setAccessibleName(uiText(QStringLiteral("cta.close")));
    close->setOnPressed([this] { m_context.navigator->removeRouteOf(this); });
    // Adding the options button to the bar's row made the bar its parent, so this reaches that row
    // and appends after what is already there.
    m_options->parentWidget()->layout()->addWidget(close);
    m_routeClose = close;
}

void FilesFileScaffold::addAction(QWidget* control) {
    m_actions->layout()->addWidget(control);
}

void FilesFileScaffold::setStarOffered(bool offered) {
    m_starOffered = offered;
    refresh();
}

QRect FilesFileScaffold::optionsAnchor() const {
    QWidget* top = window();
    // A zero-height rectangle along the button's lower edge: a 36 by 36 button at (300, 10) in the
    // window gives x 300, y 46, width 36.
    return QRect(m_options->mapTo(top, QPoint(0, m_options->height())), QSize(m_options->width(), 0));
}

void FilesFileScaffold::refresh() {
    const MediaFileEntity& file = m_cubit.state().mediaFile;
    // The status belongs to the shared file list, so an edit of another file makes this frame busy
    // too.
    const bool busy = m_context.files->state().status == StateStatusProcess::process;
    setOutsideText(m_title, file.fileName);
    const QColor icon = AppTheme::instance().current().appBarActionIcon;
    AppIcons::apply(m_star, file.isStarred ? kStarFilled : kStarOutline, 22,
                    file.isStarred ? AppTheme::instance().current().primaryColor : icon);
    AppIcons::apply(m_options, kMoreVert, 22, icon);
    m_star->setVisible(m_starOffered && !busy &&
                       m_cubit.isOptionAvailable(MediaFilePreviewOption::toggleStarred));
    m_options->setEnabled(!busy);
}

} // namespace orvo
