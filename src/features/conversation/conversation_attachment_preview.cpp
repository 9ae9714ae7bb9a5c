/*
 * Shows one attachment on stacked pages: a download page, a viewer page and a page for files that
 * cannot be shown. Setting a file starts a detached preparation in the holder; its progress and
 * result land in members, and one render step picks the page from them. A generation number,
 * raised for each new preparation and on destruction, lets a suspended preparation notice that it
 * has been superseded. Viewer widgets come from a process-wide factory registered elsewhere, and
 * without one the unsupported page is shown. After each suspension the code must recheck that the
 * preview, navigator and route still exist before using them.
 */
#include "features/conversation/conversation_attachment_preview.h"

#include "features/conversation/attachment_preview_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvo {
namespace {

// The owner is an identity tag that is compared but never dereferenced.
struct ViewerRegistration {
    AttachmentViewers::Factory factory;
    const void* owner = nullptr;
};

ViewerRegistration& registration() {
    static ViewerRegistration value;
    return value;
}

QString readableSize(qint64 bytes) {
    // A negative size, as an unknown length may be reported, is shown as zero bytes.
    return QLocale().formattedDataSize(std::max<qint64>(bytes, 0));
}

// Keeps the parts that name the file and drops those that may hold credentials or one-time
// parameters: an address ending in a.pdf?k=1#p2 comes out ending in a.pdf.
QString withoutQuery(const QString& url) {
    return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

QLabel* centredLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // File names can contain characters that look like markup; plain text shows them as they are.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

// The texts are taken by value so that they live in the coroutine's frame while the alert is open.
Task<> showAlert(Navigator* navigator, QString title, QString message, QMap<QString, QString> params) {
    AlertModal::Options options;
    options.message = std::move(message);
    options.useTranslate = true;
    if (!params.isEmpty()) {
        options.tParams = std::move(params);
    }
    co_await AlertModal::show(*navigator, std::move(title), options);
}

} // namespace

AttachmentViewerKind attachmentViewerKind(const MediaFileEntity& file) {
    switch (file.mediaType) {
    case MediaFileType::audio:
        return AttachmentViewerKind::audio;
    case MediaFileType::video:
        return AttachmentViewerKind::video;
    case MediaFileType::image:
        return AttachmentViewerKind::image;
    case MediaFileType::document: {
        // Matched without a dot and case-sensitively, so "log" selects the text viewer while other
        // document extensions take the general one.
        static const QStringList text{QStringLiteral("txt"), QStringLiteral("yml"), QStringLiteral("yaml"),
                                      QStringLiteral("log")};
        return text.contains(file.fileExt) ? AttachmentViewerKind::textDocument
                                           : AttachmentViewerKind::document;
    }
    default:
        return AttachmentViewerKind::unsupported;
    }
}

void AttachmentViewers::set(Factory factory, const void* owner) {
    registration() = ViewerRegistration{std::move(factory), owner};
}

void AttachmentViewers::clear(const void* owner) {
    // Clearing is ignored unless the caller made the current registration, so an owner that goes
    // away late does not remove its successor's factory.
    if (registration().owner == owner) {
        registration() = {};
    }
}

AttachmentViewer AttachmentViewers::create(AttachmentViewerKind kind, const MediaFileEntity& file) {
    // An empty viewer has no widget, which makes the preview fall back to its unsupported page.
    if (!registration().factory) {
        return {};
    }
    return registration().factory(kind, file);
}

// ---- Progress ring ----

AttachmentProgressRing::AttachmentProgressRing(int size, QWidget* parent)
    : QWidget(parent)
    , m_spin(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("downloadProgress"));
    setFixedSize(size, size);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1200);
    // A loop count of -1 repeats until stopped; one turn takes 1.2 seconds.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toDouble();
        update();
    });
    m_spin->start();
}

void AttachmentProgressRing::setFraction(std::optional<double> fraction) {
    if (fraction) {
        // More bytes than announced would give a fraction above 1, for example 1.1, which is drawn
        // as a full ring.
        fraction = std::clamp(*fraction, 0.0, 1.0);
    }
    m_fraction = fraction;
    // A known fraction needs no animation, and stopping it ends the steady repaints; going back to
    // an unknown total starts the spin again.
    if (m_fraction) {
        m_spin->stop();
    } else if (m_spin->state() != QAbstractAnimation::Running) {
        m_spin->start();
    }
    update();
}

void AttachmentProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 4 wide and reaches 2 pixels past the box on each side, so an inset of 3 keeps the
    // stroke inside the widget. A ring of 56 gets a box of 50.
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    QPen pen(currentTheme().primaryColor, 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    if (m_fraction) {
        // Angles are in sixteenths of a degree and positive ones run counter-clockwise. The arc
        // starts at twelve o'clock and the minus sign makes it grow clockwise: a fraction of 0.25
        // spans -1440, a quarter turn.
        painter.drawArc(box, 90 * 16, -int(*m_fraction * 360 * 16));
    } else {
        // With no fraction, a fixed arc of 100 degrees moves clockwise as the angle grows.
        painter.drawArc(box, int(-m_angle * 16), 100 * 16);
    }
}

// ---- Preview ----

ConversationAttachmentPreview::ConversationAttachmentPreview(MediaFileEntity file, bool fromUrl,
                                                             bool updateChatMessages,
                                                             std::unique_ptr<AttachmentPreviewCubit> holder,
                                                             Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_file(std::move(file))
    , m_fromUrl(fromUrl)
    , m_updateChatMessages(updateChatMessages)
    , m_holder(std::move(holder))
    , m_navigator(navigator)
    , m_navigatorAlive(&navigator) {
    if (!m_holder) {
        throw ArgumentError(QStringLiteral("The attachment preview needs its holder"));
    }
    setObjectName(QStringLiteral("ConversationAttachmentPreview"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages);

    // The download.
    auto* body = new QWidget();
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->addStretch(1);
    m_ring = new AttachmentProgressRing(56, body);
    bodyColumn->addWidget(m_ring, 0, Qt::AlignHCenter);
    bodyColumn->addSpacing(16);
    bodyColumn->addWidget(centredLabel(uiText(QStringLiteral("label.downloading_file")), 16, body));
    m_size = centredLabel(QString(), 14, body);
    m_size->setObjectName(QStringLiteral("downloadSize"));
    bodyColumn->addWidget(m_size);
    m_count = centredLabel(QString(), 14, body);
    m_count->setObjectName(QStringLiteral("downloadCount"));
    followThemedText(m_count, &primaryColorOf);
    bodyColumn->addWidget(m_count);
    bodyColumn->addStretch(2);
    auto* closeIcon = new QLabel();
    AppIcons::apply(closeIcon, MaterialIcon::close, 24);
    ScreenScaffold::Options downloading;
    downloading.body = body;
    downloading.title = uiText(QStringLiteral("label.downloading_file"));
    downloading.leading = closeIcon;
    downloading.leadingWidth = 56;
    // Leaving during the download asks first, whereas the back controls of the other two pages
    // close the route directly.
    downloading.onBack = [this] {
        runDetached(askCancel(), QStringLiteral("Asking to cancel the download failed"));
    };
    auto* downloadingFrame = new ScreenScaffold(downloading);
    m_downloading = downloadingFrame;
    m_close = downloadingFrame->leadingControl();
    m_close->setObjectName(QStringLiteral("downloadClose"));
    m_close->setAccessibleName(uiText(QStringLiteral("cta.close")));
    m_pages->addWidget(m_downloading);

    // Nothing to show.
    ScreenScaffold::Options unsupported;
    unsupported.body =
        centredLabel(uiText(QStringLiteral("message.unable_to_open_file.message_unsupported")), 16, nullptr);
    unsupported.title = uiText(QStringLiteral("message.unable_to_open_file.title"));
    unsupported.navigator = &m_navigator;
    unsupported.onBack = [this] { closeRoute(); };
    m_unsupported = new ScreenScaffold(unsupported);
    m_unsupported->setObjectName(QStringLiteral("attachmentUnsupported"));
    m_pages->addWidget(m_unsupported);

    // The file shown, under its name and a close control: a document or picture fills the
    // window, and nothing else would say which file it is or how to leave it.
    m_viewerPage = new QWidget();
    auto* viewerColumn = new QVBoxLayout(m_viewerPage);
    viewerColumn->setContentsMargins(0, 0, 0, 0);
    auto* viewerCloseIcon = new QLabel();
    AppIcons::apply(viewerCloseIcon, MaterialIcon::close, 24);
    ScreenScaffold::Options viewer;
    viewer.body = m_viewerPage;
    viewer.title = m_file.fileName;
    viewer.leading = viewerCloseIcon;
    viewer.leadingWidth = 56;
    viewer.onBack = [this] { closeRoute(); };
    auto* viewerFrame = new ScreenScaffold(viewer);
    viewerFrame->setObjectName(QStringLiteral("attachmentViewer"));
    viewerFrame->leadingControl()->setObjectName(QStringLiteral("attachmentClose"));
    viewerFrame->leadingControl()->setAccessibleName(uiText(QStringLiteral("cta.close")));
    m_viewerFrame = viewerFrame;
    m_pages->addWidget(m_viewerFrame);

    render();
    // Passes the file already stored in the member; the generation test in setMediaFile is what
    // lets this first call through its check for an unchanged file.
    setMediaFile(m_file);
}

ConversationAttachmentPreview::~ConversationAttachmentPreview() {
    // The cancel may resume the preparation here, while the guarded pointer still holds:
    // a new generation tells it the preview is gone.
    ++m_generation;
    // The question is a route of its own and would otherwise stay open after the preview it asks
    // about.
    dismissQuestion();
    m_cancel.cancel(QStringLiteral("The attachment preview closed"));
    // A preparation may still be suspended inside the holder, so the holder is handed on after the
    // cancel instead of being destroyed along with the members.
    retire(std::move(m_holder));
}

// A missing id or url is written as an explicit null, so the three keys are present for every
// file.
Json ConversationAttachmentPreview::routeArguments(const MediaFileEntity& file, bool updateChatMessages) {
    return Json{{"mediaFileId", file.id ? Json(*file.id) : Json(nullptr)},
                {"mediaFileUrl", file.url ? Json(withoutQuery(*file.url).toStdString()) : Json(nullptr)},
                {"updateChatMessages", updateChatMessages}};
}

RoutePtr ConversationAttachmentPreview::push(Navigator& navigator, MediaFileEntity file,
                                             std::unique_ptr<AttachmentPreviewCubit> holder,
                                             bool updateChatMessages) {
    // Must be built before the factory below runs, because that moves the file away.
    const Json arguments = routeArguments(file, updateChatMessages);
    // Captures locals by reference and moves from two of them, so it may run once at most and not
    // after this function returns.
    const auto preview = [&]() -> QWidget* {
        return new ConversationAttachmentPreview(std::move(file), false, updateChatMessages,
                                                 std::move(holder), navigator);
    };
    return navigator.push(kRoute.settings(arguments), preview, RouteKind::modalPage,
                          [](Route& route) { route.barrierDismissible = true; });
}

Task<> ConversationAttachmentPreview::openFromMessage(Navigator& navigator, MediaFileEntity file,
                                                      std::unique_ptr<AttachmentPreviewCubit> holder) {
    if (!holder) {
        throw ArgumentError(QStringLiteral("The attachment preview needs its holder"));
    }
    // The row is read before anything opens: a second press meanwhile opens nothing more.
    static bool reading = false;
    if (reading) {
        co_return;
    }
    reading = true;
    // Clears the flag if the lookup throws; otherwise no attachment could be opened from a message
    // again.
    auto done = qScopeGuard([] { reading = false; });
    const QPointer<Navigator> alive(&navigator);
    const bool deleted = co_await holder->isDeleted(file);
    // The flag is released here by hand, since the guard would hold it until the alert below is
    // closed. Dismissing the guard also keeps this call from clearing a flag that a later call has
    // set meanwhile.
    done.dismiss();
    reading = false;
    // The navigator came in as a reference and may have been destroyed during the lookup, so it is
    // not touched before this check.
    if (!alive) {
        co_return;
    }
    if (deleted) {
        co_await showAlert(&navigator, QStringLiteral("message.unable_to_open_file.title"),
                           QStringLiteral("message.unable_to_open_file.message_deleted"), {});
        co_return;
    }
    push(navigator, std::move(file), std::move(holder), true);
}

void ConversationAttachmentPreview::setMediaFile(MediaFileEntity file) {
    // Setting the same file again neither restarts the download nor rebuilds the viewer.
    if (m_generation > 0 && file == m_file) {
        return;
    }
    m_file = std::move(file);
    m_finished = false;
    m_result.reset();
    m_progress = Progress{};
    // The viewer and the name above it were the previous file's.
    delete m_viewer;
    m_viewer = nullptr;
    m_viewerClose = nullptr;
    m_viewerHeaded = false;
    if (auto* frame = qobject_cast<ScreenScaffold*>(m_viewerFrame);
        frame && frame->appBar() && frame->appBar()->titleLabel()) {
        frame->appBar()->titleLabel()->setText(m_file.fileName);
    }
    // The earlier preparation is not cancelled here; its progress and result are dropped because
    // its number no longer matches. With generation 1 running, a new file makes it 2 and the first
    // run's current() turns false.
    const int generation = ++m_generation;
    render();
    runDetached(prepare(m_file, generation), QStringLiteral("Preparing the attachment failed"));
}

void ConversationAttachmentPreview::reportProgress(qint64 received, qint64 expected) {
    m_progress = Progress{received, expected};
    render();
}

Task<> ConversationAttachmentPreview::prepare(MediaFileEntity file, int generation) {
    // The token and the guarded pointers are locals of the coroutine, so they stay usable after a
    // suspension in which the preview was destroyed.
    const CancelToken token = m_cancel;
    const QPointer<ConversationAttachmentPreview> self(this);
    const ProgressCallback progress = [self, generation](qint64 received, qint64 expected) {
        // A late report from an earlier file must not move the ring of the present one.
        if (self && self->m_generation == generation) {
            self->reportProgress(received, expected);
        }
    };
    // The navigator may go before this preview does (its frame is deleted later): every
    // step after a suspension checks both before it shows or closes anything.
    const QPointer<Navigator> navigator(&m_navigator);
    // A closed route leaves its content for a later deletion: it counts as gone at once.
    const auto routed = [&] {
        // An embedded preview is not the content of a route, so the search below would wrongly
        // count it as closed.
        if (m_embedded) {
            return true;
        }
        for (const RoutePtr& route : navigator->routes()) {
            if (route->content() == self.data()) {
                return true;
            }
        }
        return false;
    };
    // The order matters: the generation is a member and may be read once self is known to be
    // alive, and routed() dereferences the navigator.
    const auto current = [&] { return self && navigator && m_generation == generation && routed(); };
    using Outcome = PreparedAttachment::Outcome;
    const PreparedAttachment prepared =
        co_await m_holder->prepare(file, m_fromUrl, m_updateChatMessages, token, progress);
    const std::optional<MediaFileEntity>& ready = prepared.file;
    const bool failed = prepared.outcome == Outcome::failed || prepared.outcome == Outcome::unverified;
    const bool unverified = prepared.outcome == Outcome::unverified;
    if (prepared.outcome == Outcome::unreadablePdf) {
        // A route closed while the probe ran says nothing more.
        if (!current()) {
            co_return;
        }
        // Finished without a result makes render choose the unsupported page, which then lies
        // behind the alert.
        m_finished = true;
        m_result.reset();
        render();
        co_await showAlert(navigator, QStringLiteral("message.unable_to_open_file.title"),
                           QStringLiteral("message.unable_to_open_file.message_corrupted_doc"), {});
        // The user may have closed the route, or another file may have been set, while the alert
        // was open.
        if (current()) {
            closeRoute();
        }
        co_return;
    }
    if (!current()) {
        co_return;
    }
    m_finished = true;
    // A successful outcome may also come without a file; that shows the unsupported page but
    // raises no alert.
    m_result = failed ? std::nullopt : ready;
    render();
    // A cancelled preparation ends quietly, since a download error would be misleading after a
    // deliberate stop.
    if (!failed || token.isCancelled()) {
        co_return;
    }
    // After the current frame, so the unsupported text is drawn below the alert.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!current()) {
        co_return;
    }
    if (unverified) {
        co_await showAlert(navigator, QStringLiteral("message.file.unverified.title"),
                           QStringLiteral("message.file.unverified.message"),
                           {{QStringLiteral("value"), file.fileName}});
    } else {
        co_await showAlert(navigator, QStringLiteral("message.file.download_error.title"),
                           QStringLiteral("message.file.download_error.message"),
                           {{QStringLiteral("value"), file.fileName}});
    }
    if (current()) {
        closeRoute();
    }
}

Task<> ConversationAttachmentPreview::askCancel() {
    const QPointer alive(this);
    // The count is compared after the call to tell whether the dialog really added a route;
    // without that check, the last route could be the preview's own and be removed as if it were
    // the question.
    const std::size_t before = m_navigator.routes().size();
    Task<bool> question =
        ConfirmationI18nDialog::show(m_navigator, QStringLiteral("label.cancel_downloading.message"),
                                     QStringLiteral("label.cancel_downloading.title"));
    // The question is pushed before the task first waits.
    if (m_navigator.routes().size() > before) {
        m_question = m_navigator.routes().back();
    }
    const bool confirmed = co_await std::move(question);
    // A yes that arrives after the download has finished is ignored, so the file just shown stays
    // open. The liveness test comes before the member is read.
    if (confirmed && alive && !m_finished) {
        // Closing the route removes the preview, which cancels the download.
        closeRoute();
    }
}

// With a headed viewer the button is the one inside the viewer's header, and it is null when the
// preview is embedded before that viewer is built.
QWidget* ConversationAttachmentPreview::viewerCloseButton() const {
    if (m_viewerHeaded) {
        return m_viewerClose;
    }
    auto* frame = qobject_cast<ScreenScaffold*>(m_viewerFrame);
    return frame ? frame->leadingControl() : nullptr;
}

void ConversationAttachmentPreview::embed() {
    m_embedded = true;
    // Covers a viewer built before embedding; one built later gets no close control at all.
    if (m_viewerClose) {
        m_viewerClose->hide();
    }
    for (QWidget* frame : {m_downloading, m_unsupported, m_viewerFrame}) {
        if (auto* scaffold = qobject_cast<ScreenScaffold*>(frame); scaffold && scaffold->leadingControl()) {
            scaffold->leadingControl()->hide();
        }
    }
    // A file that was ready at once was prepared before the preview knew it had no route of
    // its own: prepare it again for this screen.
    if (!m_finished) {
        // The new number also supersedes a preparation still under way, so two runs cannot both
        // deliver a result.
        const int generation = ++m_generation;
        runDetached(prepare(m_file, generation), QStringLiteral("Preparing the attachment failed"));
    }
}

void ConversationAttachmentPreview::dismissQuestion() {
    // The route is held weakly, so a question already answered and released is simply not found.
    // The navigator is a plain reference, hence the separate check that it still exists.
    if (const std::shared_ptr<Route> question = m_question.lock(); question && m_navigatorAlive) {
        // Forgotten before the removal, so a nested call during it finds nothing left to remove.
        m_question.reset();
        m_navigator.removeRoute(question);
    }
}

void ConversationAttachmentPreview::closeRoute() {
    // The question lies above the preview and must go first, or it would remain with nothing
    // beneath it to answer for.
    dismissQuestion();
    for (const RoutePtr& route : m_navigator.routes()) {
        if (route->content() == this) {
            m_navigator.removeRoute(route);
            // Returns straight after the removal, because the list being walked has just changed.
            // An embedded preview matches no route, and the call then closes nothing.
            return;
        }
    }
}

// Can be called at any time: the page follows from whether preparation has finished, whether it
// gave a file and whether a viewer could be made.
void ConversationAttachmentPreview::render() {
    if (!m_finished) {
        const qint64 expected = m_progress.expected;
        // Below one byte the total is unknown (nothing reported yet, or no length sent):
        // the ring spins and the file's own size stands for the total.
        const bool known = expected >= 1;
        // With 512 of 2048 bytes received the fraction is 0.25; the ring itself limits values
        // outside 0 to 1.
        m_ring->setFraction(known ? std::optional<double>(double(m_progress.received) / double(expected))
                                  : std::nullopt);
        const QString total = readableSize(known ? expected : m_file.size);
        m_size->setText(total);
        m_count->setText(uiText(QStringLiteral("label.count_of_total"),
                                {{QStringLiteral("count"), readableSize(m_progress.received)},
                                 {QStringLiteral("total"), total}}));
        m_pages->setCurrentWidget(m_downloading);
        return;
    }
    // Once preparation has ended there is nothing left to cancel, so an open question is
    // withdrawn.
    dismissQuestion();
    if (!m_result) {
        m_pages->setCurrentWidget(m_unsupported);
        return;
    }
    // A viewer is built once per file and kept across renders; setMediaFile clears the pointer to
    // ask for a new one.
    if (!m_viewer) {
        AttachmentViewer made = AttachmentViewers::create(attachmentViewerKind(*m_result), *m_result);
        m_viewer = made.widget;
        if (m_viewer) {
            m_viewerPage->layout()->addWidget(m_viewer);
            // A viewer whose header names the file takes the close control there: the frame's
            // bar would name it a second time.
            m_viewerHeaded = static_cast<bool>(made.addRouteClose);
            // When embedded, the surrounding screen provides the way out, so the header keeps its
            // file name but gets no close control.
            if (m_viewerHeaded && !m_embedded) {
                m_viewerClose = made.addRouteClose();
            }
        }
        if (auto* frame = qobject_cast<ScreenScaffold*>(m_viewerFrame); frame && frame->appBar()) {
            // Set both ways, because a headed viewer for one file may be followed by a plain one
            // that needs the bar back.
            frame->appBar()->setVisible(!m_viewerHeaded);
        }
    }
    // A file that was prepared well but has no viewer ends on the unsupported page, without an
    // alert.
    m_pages->setCurrentWidget(m_viewer ? m_viewerFrame : m_unsupported);
}

} // namespace orvo
