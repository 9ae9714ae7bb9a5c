#pragma once

#include "features/shell/guidance_screens.h"
#include "features/shell/shell_widgets.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/count_sources.h"

#include <QPointer>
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
    virtual Task<> save(QString rectJson, bool maximized) = 0;
    struct Saved {
        std::optional<QString> rectJson;
        bool maximized = false;
    };
    virtual Task<Saved> load() = 0;
};

// The screens the drawer's entries open. Each is bound to its route's handle where the app
// is composed, in a switch over every value, so an entry without a route does not build.
enum class DrawerScreen {
    onCallMySchedules,
    textNonOrvoUsers,
    archivedChats,
    profileEdit,
    profileAway,
    sendFeedback,
    settings,
    visitPathMap,
    starredMessages,
    starredOptions,
};

// The main window's body for a signed-in, unlocked user: the rail, the tab stack and
// the drawer over them. The tab screens come from `tabBuilder`; until a tab's screen
// exists the builder gives the empty placeholder.
class Home : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"Home"};
    struct Options {
        QString userName;
        // The signed-in user's presence on the rail's avatar.
        std::optional<PresenceStatus> presence;
        bool onCallGroups = false;
        bool personalContacts = false;
        // The drawer's visit-path entry (the visitPath feature).
        bool visitPath = false;
        std::function<QWidget*(AppMenuPrimary)> tabBuilder;
        // The chat engine's state for the tabs' app bars (the avatar with its
        // catch-up rings and the status row); absent: the tabs have no app bar.
        CatchUpFeed* catchUp = nullptr;
        Navigator* navigator = nullptr;
        // Sends the confirmed sign-out of the session user to the auth state machine.
        std::function<void()> onSignOut;
        // Runs before the sign-out question (the visit path's clock-out), given whether the
        // drawer is still open; false stops the sign-out there.
        std::function<Task<bool>(std::function<bool()> drawerShown)> beforeSignOut;
        // Opens the screen of a drawer entry through its route (the composition binds each
        // screen to its route's handle).
        std::function<void(DrawerScreen)> openScreen;
        // The starred entry opens the starred options while the ombrixChat feature is on.
        bool ombrixChat = false;
        // The app bars' urgent button: its count and what a press opens.
        UrgentMessagesCountSource* urgentCount = nullptr;
        std::function<void()> openUrgent;
        // The app bars' invitations button: the pending counts and what a press opens.
        InvitationsCountSource* invitationsCount = nullptr;
        std::function<void()> openInvitations;
        // The first-run guidance: what records each overlay as seen, and the drawer's
        // reset. Without it the window has no guidance overlays.
        struct Guidance {
            std::function<void()> mainShown;
            std::function<void()> menuShown;
            std::function<void()> chatShown;
            std::function<void()> reset;
        };
        std::optional<Guidance> guidance;
        // The window's selected main tab: the rail's presses go through it and the home
        // registers its drawer there. Absent (a home built on its own): the home keeps it.
        AppMenuProvider* menu = nullptr;
    };
    explicit Home(Options options, QWidget* parent = nullptr);
    ~Home() override;

    AppRail* rail() const { return m_rail; }
    // The on-call groups switch of the app configuration: the rail's destination and the
    // on-call tab's screen follow it (a selected on-call tab shows nothing while it is off).
    void setOnCallGroups(bool on);
    // The signed-in user as the rail's avatar shows them, after a change of the session user.
    void setSessionUser(const QString& name, std::optional<PresenceStatus> presence,
                        const std::optional<QString>& pictureAddress = std::nullopt);
    LazyIndexedStack* tabs() const { return m_tabs; }
    AppDrawer* drawer() const { return m_drawer; }
    void openDrawer();
    void closeDrawer();
    bool isDrawerOpen() const;
    void select(AppMenuPrimary item);
    static int tabIndex(AppMenuPrimary item);
    // The screen a drawer entry opens (none for the privacy policy, which opens the browser).
    static std::optional<DrawerScreen> entryScreen(const QString& entry, bool ombrixChat);
    // The user's guidance settings, after each change (the first call is the load).
    void setGuidanceFlags(const GuidanceFlags& flags);
    const std::optional<GuidanceFlags>& guidanceFlags() const { return m_guidanceFlags; }
    // The overlay of `kind`, or null without guidance.
    GuidanceScreen* guidanceScreen(GuidanceKind kind) const;

Q_SIGNALS:
    void signOutRequested();
    // The selected tab became `item` (not sent when the same tab is chosen again).
    void selectionChanged(AppMenuPrimary item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The drawer as the menu provider opens it.
    class MenuState : public AppMenuState {
    public:
        explicit MenuState(Home& home)
            : m_home(home) {}
        QWidget* frame() const override { return &m_home; }
        void openDrawer() override { m_home.openDrawer(); }

    private:
        Home& m_home;
    };

    Task<> signOut();
    void openEntry(const QString& entry);
    // Shows `item`'s tab and marks it on the rail.
    void showTab(AppMenuPrimary item);

    QWidget* framedTab(QWidget* tab, AppMenuPrimary item, CatchUpFeed& feed, Navigator* navigator);
    // Builds the on-call screen inside its tab the first time it may be shown, and shows it
    // only while the switch is on.
    void followOnCallGroups();

    AppRail* m_rail;
    LazyIndexedStack* m_tabs;
    QWidget* m_scrim;
    AppDrawer* m_drawer;
    Options m_options;
    QPointer<AppMenuProvider> m_menu;
    MenuState m_menuState{*this};
    std::vector<GuidanceScreen*> m_guidance;
    std::optional<GuidanceFlags> m_guidanceFlags;
    bool m_signingOut = false;
    bool m_onCallGroups = false;
    QWidget* m_onCallTab = nullptr;
    QPointer<QWidget> m_onCallScreen;
    std::function<QWidget*()> m_buildOnCallScreen;
};

// Has `window` remember the rectangle it last had while neither maximised, minimised nor
// full screen: Qt's own normal geometry becomes the maximised rectangle once a maximised
// window has been minimised and shown again, and that rectangle would be saved.
void trackNormalGeometry(QWidget* window);

// Saves and restores the top-level window's rectangle. The rectangle is restored only
// when its top-left corner lies on a screen, and is fitted inside that screen's visible area
// when it is larger or runs over its edges. A maximised window saves the rectangle it
// returns to when un-maximised.
Task<> saveWindowPosition(QWidget* window, WindowStateStore& store);
Task<> restoreWindowPosition(QWidget* window, WindowStateStore& store);

} // namespace orvo
