#include "ui/navigation/app_menu_provider.h"

#include "foundation/log/app_log.h"
#include "ui/theme/app_icons.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>

namespace orvo {

namespace {

constexpr auto kTrayTitle = "VivaDODU";

// The application icon, in a rounded square as the tray shows it.
QIcon appIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.drawPixmap(2, 2, AppIcons::appIcon(60, 14));
    return QIcon(pixmap);
}

} // namespace

QString fullName(AppMenuPrimary item) {
    static const char* const names[] = {"calls", "chat", "contacts", "files", "onCall", "more"};
    return QStringLiteral("AppMenuPrimary.") + QLatin1String(names[static_cast<int>(item)]);
}

AppMenuProvider::AppMenuProvider(QObject* parent)
    : QObject(parent) {}

AppMenuProvider::~AppMenuProvider() = default;

void AppMenuProvider::setViewItem(AppMenuPrimary item) {
    AppLog::info(QStringLiteral("Set viewable tab item: ") + fullName(item));
    if (item == m_selected) {
        return;
    }
    m_selected = item;
    Q_EMIT selectedChanged(item);
}

void AppMenuProvider::openDrawer() {
    if (m_state != nullptr && m_state->frame() != nullptr && m_state->frame()->isVisible()) {
        m_state->openDrawer();
    }
}

bool AppMenuProvider::setUpTray(QWidget* window, std::function<void()> allowClose) {
    if (m_tray) {
        AppLog::error(QStringLiteral("The tray is already set up"));
        return false;
    }
    m_window = window;
    window->installEventFilter(this);
    m_allowClose = std::move(allowClose);
    m_tray = std::make_unique<QSystemTrayIcon>(appIcon());
    m_tray->setToolTip(QString::fromLatin1(kTrayTitle));
    m_menu = std::make_unique<QMenu>();
    m_menu->setTitle(QString::fromLatin1(kTrayTitle));
    m_menu->addAction(QStringLiteral("Show"), this, &AppMenuProvider::showWindow);
    m_menu->addAction(QStringLiteral("Quit"), this, &AppMenuProvider::quit);
    m_tray->setContextMenu(m_menu.get());
    // A click shows the window; the right click opens the menu (the tray host does that).
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    showWindow();
                }
            });
    m_tray->show();
    // On an XEmbed tray host Qt docks the icon in a window of its own, named after the
    // application unless told otherwise; the host and its accessibility tools read that name.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) {
            widget->setWindowTitle(QString::fromLatin1(kTrayTitle));
        }
    }
    return true;
}

void AppMenuProvider::showWindow() {
    if (m_window) {
        const Qt::WindowStates state = m_window->windowState();
        if (state.testFlag(Qt::WindowMinimized)) {
            m_window->setWindowState((state & ~Qt::WindowMinimized) | m_beforeMinimised);
        }
        m_minimiseInFlight = false;
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
}

bool AppMenuProvider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::WindowActivate) {
        m_minimiseInFlight = false;
    }
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimised = change->oldState().testFlag(Qt::WindowMinimized);
        if (m_window->isMinimized() && !wasMinimised) {
            // Minimising a maximised window, Qt takes the maximised flag off and puts it
            // back around the iconify, and the window manager reports that passing state:
            // the window seems to leave minimised and enter it again un-maximised. Only a
            // minimise of the window as the person last had it counts.
            if (!event->spontaneous() || !m_minimiseInFlight) {
                m_beforeMinimised = change->oldState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
            }
            if (!event->spontaneous()) {
                m_minimiseInFlight = true;
            }
        } else if (!m_window->isMinimized() && wasMinimised && !event->spontaneous()) {
            m_minimiseInFlight = false;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppMenuProvider::quit() {
    if (m_allowClose) {
        m_allowClose();
    }
    if (m_window) {
        m_window->close();
    }
}

} // namespace orvo
