#pragma once

#include "features/shell/shell_widgets.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvo {

class CatchUpFeed;
class LazyIndexedStack;
class Navigator;

// Where the window rectangle lives between runs (the global entries "windowRect" and
// "windowMaximized" of the secure key-value store in the running client).
class WindowStateStore {
public:
    virtual ~WindowStateStore() = default;
    virtual QCoro::Task<> save(QString rectJson, bool maximized) = 0;
    struct Saved {
        std::optional<QString> rectJson;
        bool maximized = false;
    };
    virtual QCoro::Task<Saved> load() = 0;
};

// The main window's body for a signed-in, unlocked user: the rail, the tab stack and
// the drawer over them. The tab screens come from `tabBuilder`; until a tab's screen
// exists the builder gives the empty placeholder.
class Home : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString userName;
        bool onCallGroups = false;
        bool personalContacts = false;
        std::function<QWidget*(AppMenuPrimary)> tabBuilder;
        // The chat engine's state for the tabs' app bars (the avatar with its
        // catch-up rings and the status row); absent: the tabs have no app bar.
        CatchUpFeed* catchUp = nullptr;
        Navigator* navigator = nullptr;
    };
    explicit Home(Options options, QWidget* parent = nullptr);

    AppRail* rail() const { return m_rail; }
    LazyIndexedStack* tabs() const { return m_tabs; }
    AppDrawer* drawer() const { return m_drawer; }
    void openDrawer();
    void closeDrawer();
    bool isDrawerOpen() const;
    void select(AppMenuPrimary item);
    static int tabIndex(AppMenuPrimary item);

Q_SIGNALS:
    void signOutRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* framedTab(QWidget* tab, AppMenuPrimary item, CatchUpFeed& feed, Navigator* navigator,
                       const QString& userName);

    AppRail* m_rail;
    LazyIndexedStack* m_tabs;
    QWidget* m_scrim;
    AppDrawer* m_drawer;
};

// Saves and restores the top-level window's rectangle. The rectangle is restored only
// when its top-left corner lies on a screen.
QCoro::Task<> saveWindowPosition(QWidget* window, WindowStateStore& store);
QCoro::Task<> restoreWindowPosition(QWidget* window, WindowStateStore& store);

} // namespace orvo
