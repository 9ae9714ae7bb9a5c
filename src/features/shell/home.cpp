#include "features/shell/home.h"
#include "ui/widgets/placeholders.h"

#include "features/shell/adaptive_layout.h"
#include "features/shell/lazy_indexed_stack.h"
#include "foundation/log/app_log.h"
#include "ui/frames/screen_frames.h"
#include "ui/status/app_bar_status.h"

#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/device_dialogs.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// The tab stack's order; `more` is never a tab.
const std::vector<AppMenuPrimary>& tabOrder() {
    static const std::vector<AppMenuPrimary> order{AppMenuPrimary::onCall, AppMenuPrimary::calls,
                                                   AppMenuPrimary::chat, AppMenuPrimary::contacts,
                                                   AppMenuPrimary::files};
    return order;
}

} // namespace

int Home::tabIndex(AppMenuPrimary item) {
    const auto& order = tabOrder();
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == item) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::optional<DrawerScreen> Home::entryScreen(const QString& entry, bool ombrixChat) {
    static const QHash<QString, DrawerScreen> screens{
        {QStringLiteral("myOnCallSchedules"), DrawerScreen::onCallMySchedules},
        {QStringLiteral("textNonOrvoUsers"), DrawerScreen::textNonOrvoUsers},
        {QStringLiteral("archived"), DrawerScreen::archivedChats},
        {QStringLiteral("editProfile"), DrawerScreen::profileEdit},
        {QStringLiteral("away"), DrawerScreen::profileAway},
        {QStringLiteral("feedback"), DrawerScreen::sendFeedback},
        {QStringLiteral("settings"), DrawerScreen::settings},
        {QStringLiteral("visitPath"), DrawerScreen::visitPathMap},
    };
    if (entry == QStringLiteral("starred")) {
        return ombrixChat ? DrawerScreen::starredOptions : DrawerScreen::starredMessages;
    }
    if (const auto found = screens.constFind(entry); found != screens.cend()) {
        return *found;
    }
    return std::nullopt;
}

Home::Home(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(options) {
    setObjectName(kRoute.name());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new AppRail(options.onCallGroups, this, options.catchUp);
    m_rail->setUserName(options.userName);
    m_rail->setPresence(options.presence);
    m_onCallGroups = options.onCallGroups;
    const auto buildTab = [this, builder = options.tabBuilder, feed = options.catchUp,
                           navigator = options.navigator](AppMenuPrimary item) -> QWidget* {
        QWidget* tab = builder ? builder(item) : nullptr;
        if (tab == nullptr) {
            tab = new EmptyPlaceholder(EmptyPlaceholder::Options{.title = menuTitle(item)});
        }
        if (feed != nullptr) {
            tab = framedTab(tab, item, *feed, navigator);
        }
        tab->setObjectName(toName(item));
        return tab;
    };
    std::vector<LazyIndexedStack::Builder> builders;
    for (AppMenuPrimary item : tabOrder()) {
        if (item != AppMenuPrimary::onCall) {
            builders.push_back([buildTab, item] { return buildTab(item); });
            continue;
        }
        // The on-call tab stays in the stack while the switch is off (its place fixes the
        // others' indices); only its screen goes.
        builders.push_back([this, buildTab, navigator = options.navigator]() -> QWidget* {
            m_onCallTab = new QWidget;
            m_onCallTab->setObjectName(QStringLiteral("onCallTab"));
            auto* layout = new QVBoxLayout(m_onCallTab);
            layout->setContentsMargins(0, 0, 0, 0);
            // Built later than its tab when the switch comes on: a screen that fails to build
            // gets the failure page there, as a tab does.
            m_buildOnCallScreen = [buildTab, navigator = QPointer<Navigator>(navigator)]() -> QWidget* {
                const auto build = [&buildTab] { return buildTab(AppMenuPrimary::onCall); };
                if (navigator) {
                    return navigator->buildInPlace(
                        QStringLiteral("tab ") + QString::number(tabIndex(AppMenuPrimary::onCall)), build);
                }
                return build();
            };
            followOnCallGroups();
            return m_onCallTab;
        });
    }
    m_tabs =
        new LazyIndexedStack(std::move(builders), tabIndex(AppMenuPrimary::chat), this, options.navigator);
    row->addWidget(m_rail);
    row->addWidget(m_tabs, 1);

    m_scrim = new QWidget(this);
    m_scrim->setObjectName(QStringLiteral("drawerScrim"));
    m_scrim->setStyleSheet(QStringLiteral("background: rgba(0,0,0,90);"));
    m_scrim->setAttribute(Qt::WA_StyledBackground);
    m_scrim->hide();
    // A press anywhere beside the open drawer closes it.
    m_scrim->installEventFilter(this);
    m_drawer = new AppDrawer(options.userName, options.onCallGroups, options.personalContacts, this);
    m_drawer->setVisitPath(options.visitPath);
    m_drawer->setOmbrixChat(options.ombrixChat);
    m_drawer->setUser(options.userName, options.presence, std::nullopt);
    m_drawer->hide();
    m_drawer->setFocusPolicy(Qt::StrongFocus);
    m_drawer->installEventFilter(this);

    m_menu = options.menu;
    if (m_menu) {
        // Every tab change, the rail's and a feature's, goes through the window's provider;
        // each start of the main window begins on the chat tab.
        m_menu->registerMenuState(&m_menuState);
        connect(m_menu, &AppMenuProvider::selectedChanged, this, &Home::showTab);
        m_menu->setViewItem(AppMenuPrimary::chat);
        connect(m_rail, &AppRail::selected, m_menu, &AppMenuProvider::setViewItem);
        connect(m_rail, &AppRail::moreRequested, m_menu, &AppMenuProvider::openDrawer);
        connect(m_drawer, &AppDrawer::avatarPressed, m_menu, &AppMenuProvider::openDrawer);
    } else {
        connect(m_rail, &AppRail::selected, this, &Home::select);
        connect(m_rail, &AppRail::moreRequested, this, &Home::openDrawer);
        connect(m_drawer, &AppDrawer::avatarPressed, this, &Home::openDrawer);
    }
    connect(m_drawer, &AppDrawer::dismissed, this, &Home::closeDrawer);
    connect(m_drawer, &AppDrawer::signOutRequested, this, &Home::signOutRequested);
    connect(m_drawer, &AppDrawer::signOutRequested, this,
            [this] { runDetached(signOut(), QStringLiteral("Signing out failed")); });
    connect(m_drawer, &AppDrawer::entryChosen, this, &Home::openEntry);
    if (options.guidance) {
        // Stacked above the frame in this order: main screen, drawer, conversation.
        const Options::Guidance hooks = *options.guidance;
        m_guidance.push_back(new GuidanceScreen(
            GuidanceKind::mainScreen, *this,
            [this, hooks] {
                if (hooks.mainShown) {
                    hooks.mainShown();
                }
                openDrawer();
            },
            this));
        m_guidance.push_back(new GuidanceScreen(
            GuidanceKind::sideMenu, *this,
            [this, hooks] {
                if (hooks.menuShown) {
                    hooks.menuShown();
                }
                closeDrawer();
            },
            this));
        m_guidance.push_back(new GuidanceScreen(
            GuidanceKind::conversation, *this,
            [hooks] {
                if (hooks.chatShown) {
                    hooks.chatShown();
                }
            },
            this));
    }
}

void Home::setGuidanceFlags(const GuidanceFlags& flags) {
    const std::optional<GuidanceFlags> previous = m_guidanceFlags;
    m_guidanceFlags = flags;
    for (GuidanceScreen* screen : m_guidance) {
        screen->setGeometry(rect());
        screen->followSettings(previous, flags);
    }
}

GuidanceScreen* Home::guidanceScreen(GuidanceKind kind) const {
    for (GuidanceScreen* screen : m_guidance) {
        if (screen->kind() == kind) {
            return screen;
        }
    }
    return nullptr;
}

bool Home::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrim && event->type() == QEvent::MouseButtonPress) {
        closeDrawer();
        return true;
    }
    if (watched == m_drawer && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closeDrawer();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Home::openEntry(const QString& entry) {
    if (entry == QStringLiteral("guidance")) {
        // The guidance runs again from the main screen over the chat tab.
        closeDrawer();
        select(AppMenuPrimary::chat);
        if (m_options.guidance && m_options.guidance->reset) {
            m_options.guidance->reset();
        }
        return;
    }
    if (entry == QStringLiteral("privacyPolicy")) {
        runDetached(PrivacyPolicyModal::show(), QStringLiteral("Opening the privacy policy failed"));
        return;
    }
    // The drawer's own flag: the configuration may have changed since the window was built.
    const std::optional<DrawerScreen> screen = entryScreen(entry, m_drawer->ombrixChat());
    if (!screen || !m_options.openScreen) {
        AppLog::warn(QStringLiteral("No screen to open for the drawer entry ") + entry);
        return;
    }
    m_options.openScreen(*screen);
}

// The sign-out asks first; the drawer stays open behind the question. Once
// confirmed, the stack goes back to its first screen before the state machine
// starts the sign-out, whose card then covers the window.
Task<> Home::signOut() {
    if (m_signingOut || m_options.navigator == nullptr) {
        co_return;
    }
    QPointer<Home> guard(this);
    m_signingOut = true;
    QPointer<Navigator> navigator = m_options.navigator;
    if (m_options.beforeSignOut) {
        const std::function<Task<bool>(std::function<bool()>)> before = m_options.beforeSignOut;
        // Its own hidden state: a page pushed over the home hides the drawer with it, which is
        // no closing.
        const auto drawerShown = [guard] { return guard && !guard->m_drawer->isHidden(); };
        bool goOn = false;
        try {
            goOn = co_await before(drawerShown);
        } catch (...) {
            // A failed clock-out keeps the user signed in; the entry stays usable for another try.
            if (guard) {
                m_signingOut = false;
            }
            throw;
        }
        if (!guard) {
            co_return;
        }
        // Closing the drawer while the clock-out ran gives up the sign-out.
        if (!goOn || !navigator || !drawerShown()) {
            m_signingOut = false;
            co_return;
        }
    }
    const bool yes = co_await LogoutDialog::show(*navigator);
    if (!guard) {
        co_return;
    }
    m_signingOut = false;
    if (!yes) {
        // The question took the focus; the drawer behind it gets it back, so Escape closes it.
        if (m_drawer->isVisible()) {
            m_drawer->setFocus(Qt::PopupFocusReason);
        }
        co_return;
    }
    const std::function<void()> send = m_options.onSignOut;
    if (!send) {
        throw StateError(QStringLiteral("The main window has no sign-out to send"));
    }
    navigator->popUntilIsFirst();
    send();
}

// A main tab in its frame: the title and the connection status row behind it.
QWidget* Home::framedTab(QWidget* tab, AppMenuPrimary item, CatchUpFeed& feed, Navigator* navigator) {
    auto* title = new QLabel(menuTitle(item));
    title->setObjectName(QStringLiteral("tabTitle"));
    PrimaryScaffold::Options frame;
    frame.titleView = title;
    frame.body = tab;
    frame.showAppStatus = true;
    frame.feed = &feed;
    frame.navigator = navigator;
    // The status row follows the list pane width of the window's breakpoints.
    frame.mainPaneWidth = 0;
    // The rail carries the user's avatar beside the tabs, so the tabs' bars have none.
    frame.hideLeading = true;
    auto* scaffold = new PrimaryScaffold(std::move(frame));
    for (AppBarAppStatus* status : scaffold->findChildren<AppBarAppStatus*>()) {
        status->onOpenUrgent = m_options.openUrgent;
        if (m_options.urgentCount != nullptr) {
            // The count lives as long as the status row shows it.
            auto subscription = std::make_shared<Subscription>(
                m_options.urgentCount->listen([guard = QPointer<AppBarAppStatus>(status)](const int& count) {
                    if (guard) {
                        guard->setUrgentCount(count);
                    }
                }));
            connect(status, &QObject::destroyed, [subscription] { subscription->cancel(); });
        }
        status->onOpenInvitations = m_options.openInvitations;
        if (m_options.invitationsCount != nullptr) {
            auto subscription = std::make_shared<Subscription>(m_options.invitationsCount->listen(
                [guard = QPointer<AppBarAppStatus>(status)](const InvitationCounts& counts) {
                    if (guard) {
                        guard->setInvitationsCount(counts.total());
                    }
                }));
            connect(status, &QObject::destroyed, [subscription] { subscription->cancel(); });
        }
    }
    return scaffold;
}

void Home::setSessionUser(const QString& name, std::optional<PresenceStatus> presence,
                          const std::optional<QString>& pictureAddress) {
    m_rail->setUserName(name);
    m_rail->setPresence(presence);
    m_rail->setUserPicture(pictureAddress);
    m_drawer->setUser(name, presence, pictureAddress);
}

Home::~Home() {
    if (m_menu && m_menu->menuState() == &m_menuState) {
        m_menu->registerMenuState(nullptr);
    }
}

void Home::setOnCallGroups(bool on) {
    m_rail->setOnCallGroups(on);
    if (on != m_onCallGroups) {
        m_onCallGroups = on;
        followOnCallGroups();
    }
}

void Home::followOnCallGroups() {
    if (m_onCallTab == nullptr) {
        return;
    }
    if (m_onCallGroups && !m_onCallScreen && m_buildOnCallScreen) {
        m_onCallScreen = m_buildOnCallScreen();
        if (m_onCallScreen) {
            m_onCallTab->layout()->addWidget(m_onCallScreen);
        }
    }
    if (m_onCallScreen) {
        m_onCallScreen->setVisible(m_onCallGroups);
    }
}

void Home::select(AppMenuPrimary item) {
    if (m_menu) {
        m_menu->setViewItem(item);
        // The provider notifies only a change; a tab it already holds is shown all the same.
        if (m_menu->selectedMenuItem() == item) {
            showTab(item);
        }
        return;
    }
    showTab(item);
}

void Home::showTab(AppMenuPrimary item) {
    const int index = tabIndex(item);
    if (index >= 0) {
        const bool changed = m_tabs->index() != index;
        m_tabs->setIndex(index);
        m_rail->setSelected(item);
        if (changed) {
            Q_EMIT selectionChanged(item);
        }
    }
}

void Home::openDrawer() {
    m_scrim->setGeometry(rect());
    m_scrim->show();
    m_scrim->raise();
    m_drawer->setGeometry(0, 0, AppDrawer::kWidth, height());
    m_drawer->show();
    m_drawer->raise();
    m_drawer->setFocus(Qt::PopupFocusReason);
    for (GuidanceScreen* screen : m_guidance) {
        if (screen->isShown()) {
            screen->raise();
        }
    }
}

void Home::closeDrawer() {
    m_drawer->hide();
    m_scrim->hide();
}

bool Home::isDrawerOpen() const {
    return m_drawer->isVisible();
}

void Home::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_rail->followWindowSize();
    m_scrim->setGeometry(rect());
    m_drawer->setGeometry(0, 0, AppDrawer::kWidth, height());
    for (GuidanceScreen* screen : m_guidance) {
        screen->setGeometry(rect());
    }
}

namespace {

class NormalGeometryTracker : public QObject {
public:
    explicit NormalGeometryTracker(QWidget* window)
        : QObject(window)
        , m_window(window) {
        setObjectName(QStringLiteral("normalGeometryTracker"));
        window->installEventFilter(this);
        follow();
    }
    std::optional<QRect> rect() const { return m_rect; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                    event->type() == QEvent::WindowStateChange)) {
            follow();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void follow() {
        if (!m_window->isVisible()) {
            return;
        }
        const Qt::WindowStates state = m_window->windowState();
        if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            if (!(state & Qt::WindowMinimized)) {
                m_spread = m_window->geometry();
            }
            return;
        }
        // Around the iconify of a maximised window Qt reports a passing plain state while the
        // window still has the spread's size (at the spread's place or already at the normal
        // one): that rectangle is no normal one.
        if (!(state & Qt::WindowMinimized) && m_window->geometry().size() != m_spread.size()) {
            m_rect = m_window->geometry();
        }
    }

    QWidget* m_window;
    std::optional<QRect> m_rect;
    // The rectangle it last had maximised or full screen.
    QRect m_spread;
};

// The rectangle the window returns to when it is un-maximised.
QRect normalBounds(QWidget* window) {
    if (!window->isMaximized() && !window->isFullScreen()) {
        return window->geometry();
    }
    const auto* tracker = window->findChild<NormalGeometryTracker*>(QStringLiteral("normalGeometryTracker"),
                                                                    Qt::FindDirectChildrenOnly);
    if (tracker != nullptr && tracker->rect()) {
        return *tracker->rect();
    }
    return window->normalGeometry();
}

// The stored rectangle inside the visible area of the display its corner lies on, frame
// included: one saved on a larger display would leave the window's far edges and its title
// bar's controls off the screen. A rectangle that fits is kept as it is.
QRect fitToVisibleArea(const QWidget* window, const QRect& rect, const QRect& visible) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    const QRect area = visible.marginsRemoved(margins);
    const QSize size = rect.size().boundedTo(area.size()).expandedTo(window->minimumSize());
    const int left = std::max(area.left(), std::min(rect.left(), area.left() + area.width() - size.width()));
    const int top = std::max(area.top(), std::min(rect.top(), area.top() + area.height() - size.height()));
    return {QPoint(left, top), size};
}

} // namespace

void trackNormalGeometry(QWidget* window) {
    if (window->findChild<NormalGeometryTracker*>(QStringLiteral("normalGeometryTracker"),
                                                  Qt::FindDirectChildrenOnly) == nullptr) {
        new NormalGeometryTracker(window);
    }
}

Task<> saveWindowPosition(QWidget* window, WindowStateStore& store) {
    const QRect bounds = normalBounds(window);
    const QString json = RectExtension::toJson(QRectF(bounds));
    const bool maximized = window->isMaximized();
    co_await store.save(json, maximized);
    AppLog::info(QStringLiteral("Window rect saved: ") + json);
}

Task<> restoreWindowPosition(QWidget* window, WindowStateStore& store) {
    QPointer<QWidget> guard(window);
    const auto saved = co_await store.load();
    if (!guard) {
        co_return;
    }
    if (saved.rectJson) {
        const auto rect = RectExtension::fromJson(*saved.rectJson);
        std::optional<QRect> onScreen;
        if (rect) {
            for (const QScreen* screen : QGuiApplication::screens()) {
                const QRect visible = screen->availableGeometry();
                if (!onScreen && !visible.isEmpty() && visible.contains(rect->topLeft().toPoint())) {
                    onScreen = visible;
                }
            }
        }
        if (onScreen) {
            const bool spread = window->isMaximized() || window->isFullScreen();
            // A window already maximised for a maximised rectangle stays as it is: a rectangle
            // set now would shrink its content inside the frame the window manager keeps.
            if (!(spread && saved.maximized)) {
                if (spread) {
                    window->showNormal();
                }
                window->setGeometry(fitToVisibleArea(window, rect->toRect(), *onScreen));
                AdaptiveLayout::refitToRestoredWindow(window);
            }
            AppLog::info(QStringLiteral("Window rect restored ") + *saved.rectJson);
        } else {
            AppLog::warn(QStringLiteral("Ignoring invalid window rect: ") + *saved.rectJson);
        }
    }
    if (saved.maximized) {
        window->showMaximized();
    }
}

} // namespace orvo
