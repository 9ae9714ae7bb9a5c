/*
 * Finds the widgets a guidance tour points at, measures them against an overlay, and shows a
 * highlight with an explanatory page for each. Settings changes start a delay timer; when it fires
 * the screen counts as shown and a rebuild collects fresh targets, then creates, refreshes or
 * removes the layout that draws them. While nothing can be pointed at, a second timer repeats the
 * rebuild. Finishing takes the overlay down first and then runs the caller's finish action.
 * Presses pass through the overlay until its layout has had its first paint event.
 */
#include "features/shell/guidance_screens.h"

#include "features/shell/shell_widgets.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/widgets/interaction.h"

#include <QResizeEvent>

namespace orvo {

namespace {

// Moves each edge out by `d`, so the centre stays put: a 40 by 40 button grown by 16 gives a 72 by
// 72 rectangle.
QRectF grown(const QRectF& r, double d) {
    return r.adjusted(-d, -d, d, d);
}

QPointF centreLeft(const QRectF& r) {
    return QPointF(r.left(), r.center().y());
}

QPointF centreRight(const QRectF& r) {
    return QPointF(r.right(), r.center().y());
}

// The first shown descendant of `root` named `name` (the views the guidance points at
// carry these names).
const QWidget* target(const QWidget& root, const QString& name) {
    // Several descendants may bear the same name, so a match that is not attached is passed over
    // instead of ending the search.
    for (const QWidget* view : root.findChildren<QWidget*>(name)) {
        if (isAttached(view)) {
            return view;
        }
    }
    return nullptr;
}

// Collects the two result lists in step: each add() appends one highlight and one page, so the
// same index in both lists belongs to the same target.
struct Builder {
    const QWidget& overlay;
    GuidanceTargets out;

    QRectF bounds(const QWidget* view) const { return globalPaintBounds(view, &overlay); }
    void add(const QString& key, const QRectF& hole, double radius, QPointF end, GuidanceArrowBegin begin,
             double arc, bool flip = false, QPointF alignment = {}) {
        out.highlights.push_back(GuidanceHighlight{hole, radius});
        out.pages.push_back(GuidancePage{key, uiText(key), end, begin, arc, alignment, flip});
    }
};

// Pages come out in the order they are added here: new chat, avatar, then the tabs. Without an
// attached rail there are none, not even the new chat page, although that button is searched for
// under the whole root.
void mainScreenPages(const QWidget& root, Builder& b, const LayoutBreakpoints& layout, double s) {
    const auto* rail = root.findChild<const AppRail*>();
    if (!isAttached(rail)) {
        return;
    }
    const bool portrait = layout.isTwoColumnPortrait();
    const bool landscape = layout.isTwoColumnLandscape();
    using B = GuidanceArrowBegin;
    if (const QWidget* t = target(root, QStringLiteral("newChat"))) {
        const QRectF r = b.bounds(t);
        const QRectF hole = grown(r, 16);
        // The hole reaches 16 beyond the button and the arrow ends 24 beyond it, which leaves a
        // gap of 8 between arrow and hole.
        b.add(QStringLiteral("label.guide.new_conversation"), hole, hole.width(), centreLeft(grown(r, 24)),
              B::above, 360 * s, portrait);
    }
    if (const QWidget* avatar = rail->avatar(); isAttached(avatar)) {
        const QRectF r = b.bounds(avatar);
        const QRectF hole = grown(r, portrait ? 12 : 8);
        b.add(QStringLiteral("label.guide.drawer_hamburger_desktop"), hole, hole.width(),
              centreRight(grown(r, 24)), layout.isSmallTablet() ? B::below : B::above, 360 * s);
    }
    const std::vector<std::pair<AppMenuPrimary, std::pair<const char*, B>>> tabs{
        {AppMenuPrimary::chat, {"label.guide.tab_conversations", B::above}},
        {AppMenuPrimary::contacts, {"label.guide.tab_contacts", B::above}},
        {AppMenuPrimary::files, {"label.guide.tab_files", portrait ? B::above : B::below}},
        {AppMenuPrimary::onCall, {"label.guide.tab_schedules", B::above}},
        {AppMenuPrimary::calls, {"label.guide.tab_calls", B::above}},
        {AppMenuPrimary::more, {"label.guide.tab_more", portrait ? B::above : B::below}},
    };
    // A tab that is not attached loses only its own page; the others keep their order.
    for (const auto& [item, page] : tabs) {
        const QWidget* tab = rail->button(item);
        if (!isAttached(tab)) {
            continue;
        }
        const QRectF r = b.bounds(tab);
        // The hole and the arrow's end change together, so the gap stays 16 either way: 16 - 0 in
        // landscape, 24 - 8 otherwise.
        const QRectF hole = grown(r, landscape ? 0 : 8);
        b.add(QString::fromLatin1(page.first), hole, hole.width(), centreRight(grown(r, landscape ? 16 : 24)),
              page.second, 360 * s);
    }
}

void sideMenuPages(const QWidget& root, Builder& b, const LayoutBreakpoints& layout, double s) {
    const auto* drawer = root.findChild<const AppDrawer*>();
    const QWidget* presence = target(root, QStringLiteral("presenceControls"));
    // Searched inside the drawer only, so a widget named "logout" elsewhere under the root is not
    // picked up. The drawer may be absent here, as it is checked further down.
    const QWidget* logout =
        drawer != nullptr ? drawer->findChild<QWidget*>(QStringLiteral("logout")) : nullptr;
    // Only with the drawer and both its targets in the tree.
    if (!isAttached(drawer) || presence == nullptr || !isAttached(logout)) {
        return;
    }
    const bool landscape = layout.isTwoColumnLandscape();
    const auto point = [landscape](const QRectF& r) { return landscape ? centreRight(r) : r.bottomRight(); };
    const QRectF p = b.bounds(presence);
    const QRectF presenceHole = grown(p, 4);
    // Half the height as radius rounds the ends fully: a target 40 high gets a hole 48 high and a
    // radius of 24.
    b.add(QStringLiteral("label.guide.presence"), presenceHole, presenceHole.height() / 2,
          point(grown(p, 16)), GuidanceArrowBegin::above, 360 * s);
    const QRectF l = b.bounds(logout);
    const QRectF logoutHole = grown(l, 16);
    // The arrow's end starts on the hole's own edge, since both are grown by 16; the extra 16 to
    // the right moves it clear.
    b.add(QStringLiteral("label.guide.logout"), logoutHole, logoutHole.height() / 2,
          point(grown(l, 16)) + QPointF(16, 0), GuidanceArrowBegin::below, landscape ? 360 * s : 240, false,
          QPointF(0, -0.5));
}

// Each target is optional and adds its page by itself. The arc values are fixed here, not scaled
// by the window size as on the main screen.
void conversationPages(const QWidget& root, Builder& b, const LayoutBreakpoints& layout) {
    const QWidget* screen = target(root, QStringLiteral("ConversationScreen"));
    if (screen == nullptr) {
        return;
    }
    const bool portrait = layout.isTwoColumnPortrait();
    using B = GuidanceArrowBegin;
    // Looks below the conversation screen only, so equally named widgets in other parts of the
    // tree are ignored.
    const auto in = [screen](const char* name) { return target(*screen, QString::fromLatin1(name)); };
    if (const QWidget* t = in("conversationAvatar")) {
        const QRectF r = b.bounds(t);
        const QRectF g = grown(r, 16);
        const QRectF hole = grown(r, 8);
        b.add(QStringLiteral("label.guide.conversation_avatar"), hole, hole.width(),
              portrait ? g.bottomLeft() : g.bottomRight(), B::above, portrait ? 540 : 360);
    }
    if (const QWidget* t = in("videoCallButton")) {
        const QRectF r = b.bounds(t);
        const QRectF hole = grown(r, 8);
        b.add(QStringLiteral("label.guide.conversation_video_call"), hole, hole.width(),
              portrait ? grown(r, 16).bottomLeft() : centreLeft(grown(r, 24)), B::above, 540);
    }
    if (const QWidget* t = in("composerInput")) {
        const QRectF r = b.bounds(t);
        const QRectF g = grown(r, 16);
        // The arrow ends 24 above the field (16 + 8), which is 20 above the hole, as the hole is
        // grown by 4.
        b.add(QStringLiteral("label.guide.conversation_message_input"), grown(r, 4), 30,
              QPointF(g.center().x(), g.top() - 8), B::below, 720, true);
    }
    // `grow` changes only the hole; the arrow's end is taken from the button grown by 16 in both
    // calls.
    const auto lower = [&](const char* name, const char* key, double grow) {
        if (const QWidget* t = in(name)) {
            const QRectF r = b.bounds(t);
            const QRectF hole = grown(r, grow);
            const QRectF g = grown(r, 16);
            b.add(QString::fromLatin1(key), hole, hole.width(), portrait ? g.topLeft() : centreLeft(g),
                  B::below, 720);
        }
    };
    lower("quickMessagesButton", "label.guide.conversation_quick_messages", 4);
    lower("button_audio", "label.guide.conversation_audio_message", 0);
    if (const QWidget* t = in("button_attach")) {
        const QRectF r = b.bounds(t);
        const QRectF g = grown(r, 16);
        b.add(QStringLiteral("label.guide.conversation_attachments"), r, r.width(),
              portrait ? QPointF(g.center().x(), g.top()) : grown(r, 8).topRight(), B::below, 720, portrait);
    }
}

} // namespace

GuidanceTargets guidanceTargets(GuidanceKind kind, const QWidget& root, const QWidget& overlay) {
    Builder b{overlay, {}};
    const LayoutBreakpoints layout{QSizeF(root.window()->size())};
    // Scales the arcs with the window: a longest side of 1200 gives 1.5, so 360 * s becomes 540.
    const double s = layout.longestSide() / 800.0;
    switch (kind) {
    case GuidanceKind::mainScreen:
        mainScreenPages(root, b, layout, s);
        break;
    case GuidanceKind::sideMenu:
        sideMenuPages(root, b, layout, s);
        break;
    case GuidanceKind::conversation:
        conversationPages(root, b, layout);
        break;
    }
    // `b.out` is a member of a local, which a plain return would copy, hence the explicit move.
    return std::move(b.out);
}

// Starts hidden with both timers idle. `root` is measured anew at each rebuild, so it has to
// outlive this screen.
GuidanceScreen::GuidanceScreen(GuidanceKind kind, QWidget& root, std::function<void()> finishAction,
                               QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_root(root)
    , m_finishAction(std::move(finishAction)) {
    setObjectName(kind == GuidanceKind::mainScreen ? QStringLiteral("GuidanceMainScreen")
                  : kind == GuidanceKind::sideMenu ? QStringLiteral("GuidanceSideMenu")
                                                   : QStringLiteral("GuidanceConversation"));
    m_timer.setSingleShot(true);
    m_timer.setInterval(kShowDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { setShown(true); });
    // Not single-shot: it keeps firing each second until rebuild() stops it.
    m_retry.setInterval(1000);
    connect(&m_retry, &QTimer::timeout, this, [this] { rebuild(); });
    hide();
}

// Starting a timer that already runs restarts it, so repeated calls put the showing off by a full
// delay each time.
void GuidanceScreen::showGuidance() {
    m_timer.start();
}

void GuidanceScreen::onFinished() {
    // A showing still waiting on the delay would otherwise bring the overlay back after it was
    // finished.
    m_timer.stop();
    setShown(false);
}

void GuidanceScreen::setShown(bool shown) {
    // Records that the guidance is wanted, not that it is visible: it stays true while rebuild()
    // finds no targets and keeps retrying.
    m_shown = shown;
    rebuild();
}

// Brings the overlay in line with `m_shown` and the current widget tree, and may be called at any
// time. Deleting the layout has to leave `m_layout` null, because the tests of it here and in
// resizeEvent() decide between reusing and creating one.
void GuidanceScreen::rebuild() {
    if (!m_shown) {
        m_retry.stop();
        delete m_layout.data();
        hide();
        return;
    }
    GuidanceTargets targets = guidanceTargets(m_kind, m_root, *this);
    if (targets.highlights.empty() || targets.pages.empty()) {
        // Nothing to point at: nothing drawn and no input taken.
        delete m_layout.data();
        hide();
        m_retry.start();
        return;
    }
    m_retry.stop();
    if (m_layout) {
        m_layout->setTargets(std::move(targets.highlights), std::move(targets.pages));
    } else {
        m_layout = new GuidanceLayout(
            std::move(targets.highlights), std::move(targets.pages),
            [this] {
                // Leaves the layout's own handler before it goes.
                QTimer::singleShot(0, this, [this] {
                    // The layout is gone and `m_shown` is false before the action runs, so an
                    // action that leads back into followSettings() meets a closed overlay.
                    onFinished();
                    if (m_finishAction) {
                        m_finishAction();
                    }
                });
            },
            this);
        // Lets eventFilter() see the layout's first paint, which ends the pass-through set below.
        m_layout->installEventFilter(this);
        m_layout->setGeometry(rect());
        // Until the shade is on screen a press goes to what the person sees under it.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_layout->show();
    }
    show();
    raise();
    m_layout->update();
}

// The tours follow one another: main screen first, side menu once `isMainShown` is set,
// conversation once `isMenuShown` is set as well. Only the delay is started here; the overlay
// appears when it runs out.
void GuidanceScreen::followSettings(const std::optional<GuidanceFlags>& previous, const GuidanceFlags& now) {
    switch (m_kind) {
    case GuidanceKind::mainScreen:
        if ((!previous || !now.isMainShown || previous->isMainShown != now.isMainShown) && !now.isMainShown) {
            showGuidance();
        }
        break;
    case GuidanceKind::sideMenu:
        // Needs a change in one of the two flags, or no previous value. Going from main unset to
        // main set with the menu unset starts the delay; the same flags delivered again do not
        // restart it.
        if ((!previous || previous->isMainShown != now.isMainShown ||
             previous->isMenuShown != now.isMenuShown) &&
            now.isMainShown && !now.isMenuShown) {
            showGuidance();
        }
        break;
    case GuidanceKind::conversation:
        if (now.isMainShown && now.isMenuShown && !now.isChatShown) {
            showGuidance();
        }
        break;
    }
    if (m_shown) {
        // Measures the targets again for an overlay already up, since the view tree may have
        // changed with the settings.
        rebuild();
    }
}

bool GuidanceScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_layout && event->type() == QEvent::Paint) {
        // The shade is drawn now: from here on it takes the presses on it.
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    // The paint event is only observed, not consumed, so the layout still gets to draw itself.
    return QWidget::eventFilter(watched, event);
}

void GuidanceScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_layout) {
        // The layout is sized by hand and has to follow the overlay; the rebuild then measures the
        // targets, which may have moved with the resize.
        m_layout->setGeometry(rect());
        if (m_shown) {
            rebuild();
        }
        return;
    }
    if (m_shown) {
        // A hidden overlay's resize may be delivered while another widget is rendered (one
        // under an opacity effect, such as the unread pill), with this overlay's updates held
        // for the event: a layout made now would keep them held and never be painted, so it
        // is made once the event is over.
        QTimer::singleShot(0, this, [this] {
            // Both conditions are tested again because the guidance may have been finished, or a
            // retry may have made the layout, before this deferred call runs.
            if (m_shown && !m_layout) {
                rebuild();
            }
        });
    }
}

} // namespace orvo
