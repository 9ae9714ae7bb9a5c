#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace orvo {

// The main tabs; more is no tab: choosing it opens the drawer.
enum class AppMenuPrimary { calls, chat, contacts, files, onCall, more };

// "AppMenuPrimary.files" and the like.
QString fullName(AppMenuPrimary item);

// What a registered menu state offers: its frame's drawer.
class AppMenuState {
public:
    virtual ~AppMenuState() = default;
    // The frame when it exists on screen, else null.
    virtual QWidget* frame() const = 0;
    virtual void openDrawer() = 0;
};

// The single source of the selected main tab; owns the tray icon with its
// Show and Quit menu while it exists.
class AppMenuProvider : public QObject {
    Q_OBJECT
public:
    explicit AppMenuProvider(QObject* parent = nullptr);
    ~AppMenuProvider() override;

    AppMenuPrimary selectedMenuItem() const { return m_selected; }
    // Logs "Set viewable tab item: AppMenuPrimary.<tab>" and selects the tab;
    // selecting the selected tab notifies nobody.
    void setViewItem(AppMenuPrimary item);
    void registerMenuState(AppMenuState* state) { m_state = state; }
    AppMenuState* menuState() const { return m_state; }
    // Opens the drawer of the registered state when its frame is on screen; else nothing.
    void openDrawer();

    // Sets up the tray once for `window` ("Show" shows it; "Quit" stops
    // intercepting closing and closes it). A repeated request is refused and
    // logged; returns whether this call set it up.
    bool setUpTray(QWidget* window, std::function<void()> allowClose);
    QSystemTrayIcon* tray() const { return m_tray.get(); }
    QMenu* trayMenu() const { return m_menu.get(); }
    // Shows the window again as it was before it was minimised (maximised or full
    // screen stays so).
    void showWindow();
    void quit();

Q_SIGNALS:
    void selectedChanged(orvo::AppMenuPrimary item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppMenuPrimary m_selected = AppMenuPrimary::chat;
    // The maximised and full-screen flags the window had when it was last minimised: the
    // window system may drop them from the state while the window is away.
    Qt::WindowStates m_beforeMinimised;
    // The program minimised the window and it has not been brought back yet (shown,
    // restored by the program or activated): the window system's reports of passing
    // states meanwhile leave m_beforeMinimised alone.
    bool m_minimiseInFlight = false;
    AppMenuState* m_state = nullptr;
    QPointer<QWidget> m_window;
    std::function<void()> m_allowClose;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace orvo
