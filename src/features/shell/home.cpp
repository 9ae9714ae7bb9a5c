#include "features/shell/home.h"
#include "ui/widgets/placeholders.h"

#include "features/shell/adaptive_layout.h"
#include "features/shell/lazy_indexed_stack.h"
#include "foundation/log/app_log.h"
#include "ui/frames/screen_frames.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/status/app_bar_status.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>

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

Home::Home(Options options, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("Home"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new AppRail(options.onCallGroups, this);
    std::vector<LazyIndexedStack::Builder> builders;
    for (AppMenuPrimary item : tabOrder()) {
        builders.push_back([this, builder = options.tabBuilder, item, feed = options.catchUp,
                            navigator = options.navigator, userName = options.userName]() -> QWidget* {
            QWidget* tab = builder ? builder(item) : nullptr;
            if (tab == nullptr) {
                tab = new EmptyPlaceholder(EmptyPlaceholder::Options{.title = toName(item)});
            }
            if (feed != nullptr) {
                tab = framedTab(tab, item, *feed, navigator, userName);
            }
            tab->setObjectName(toName(item));
            return tab;
        });
    }
    m_tabs = new LazyIndexedStack(std::move(builders), tabIndex(AppMenuPrimary::chat), this);
    row->addWidget(m_rail);
    row->addWidget(m_tabs, 1);

    m_scrim = new QWidget(this);
    m_scrim->setObjectName(QStringLiteral("drawerScrim"));
    m_scrim->setStyleSheet(QStringLiteral("background: rgba(0,0,0,90);"));
    m_scrim->hide();
    m_drawer = new AppDrawer(options.userName, options.onCallGroups, options.personalContacts, this);
    m_drawer->hide();

    connect(m_rail, &AppRail::selected, this, &Home::select);
    connect(m_rail, &AppRail::moreRequested, this, &Home::openDrawer);
    connect(m_drawer, &AppDrawer::dismissed, this, &Home::closeDrawer);
    connect(m_drawer, &AppDrawer::signOutRequested, this, &Home::signOutRequested);
}

// A main tab in its frame: the signed-in user's avatar with the catch-up state at
// the left of the app bar (it opens the drawer) and the connection status row.
QWidget* Home::framedTab(QWidget* tab, AppMenuPrimary item, CatchUpFeed& feed, Navigator* navigator,
                         const QString& userName) {
    auto* title = new QLabel(menuTitle(item));
    title->setObjectName(QStringLiteral("tabTitle"));
    PrimaryScaffold::Options frame;
    frame.titleView = title;
    frame.body = tab;
    frame.showAppStatus = true;
    frame.feed = &feed;
    frame.navigator = navigator;
    frame.mainPaneWidth = static_cast<int>(LayoutBreakpoints{QSizeF(size())}.tcdMainWidth());
    frame.onOpenDrawer = [this] { openDrawer(); };
    auto* scaffold = new PrimaryScaffold(std::move(frame));
    if (auto* avatar = qobject_cast<AppUserAvatarWithCatchUpState*>(scaffold->leading())) {
        avatar->setUserName(userName.isEmpty() ? std::nullopt : std::optional<QString>(userName));
    }
    return scaffold;
}

void Home::select(AppMenuPrimary item) {
    const int index = tabIndex(item);
    if (index >= 0) {
        m_tabs->setIndex(index);
        m_rail->setSelected(item);
    }
}

void Home::openDrawer() {
    m_scrim->setGeometry(rect());
    m_scrim->show();
    m_scrim->raise();
    m_drawer->setGeometry(0, 0, AppDrawer::kWidth, height());
    m_drawer->show();
    m_drawer->raise();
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
    m_scrim->setGeometry(rect());
    m_drawer->setGeometry(0, 0, AppDrawer::kWidth, height());
}

QCoro::Task<> saveWindowPosition(QWidget* window, WindowStateStore& store) {
    const QRect bounds = window->isMaximized() ? window->normalGeometry() : window->geometry();
    const QString json = RectExtension::toJson(QRectF(bounds));
    const bool maximized = window->isMaximized();
    co_await store.save(json, maximized);
    AppLog::info(QStringLiteral("Window rect saved: ") + json);
}

QCoro::Task<> restoreWindowPosition(QWidget* window, WindowStateStore& store) {
    QPointer<QWidget> guard(window);
    const auto saved = co_await store.load();
    if (!guard) {
        co_return;
    }
    if (saved.rectJson) {
        const auto rect = RectExtension::fromJson(*saved.rectJson);
        bool onScreen = false;
        if (rect) {
            for (const QScreen* screen : QGuiApplication::screens()) {
                const QRect visible = screen->availableGeometry();
                if (!visible.isEmpty() && visible.contains(rect->topLeft().toPoint())) {
                    onScreen = true;
                }
            }
        }
        if (onScreen) {
            window->setGeometry(rect->toRect());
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
