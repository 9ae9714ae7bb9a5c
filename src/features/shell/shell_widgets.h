#pragma once

#include "domain/contacts/presence_status.h"
#include "ui/navigation/app_menu_provider.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvo {

class AppLabeledAvatar;
class BadgeIcon;
class CatchUpFeed;

// The tabs are the kit's AppMenuPrimary (one selection source for the rail and the tray).
QString toName(AppMenuPrimary item);
// The tab's title as the rail and the tab's app bar show it ("cta.side_menu.<name>");
// the key itself while no translations are loaded.
QString menuTitle(AppMenuPrimary item);

// One destination of the rail: its icon above its label, in the primary colour while
// selected and grey otherwise (with the badge of the chat destination as a child).
class AppRailDestination : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kSize = 56;
    static constexpr int kSmallTabletHeight = 48;
    AppRailDestination(AppMenuPrimary item, bool selected, int height = kSize, QWidget* parent = nullptr);
    AppMenuPrimary item() const { return m_item; }
    bool isSelectedDestination() const { return m_selected; }
    // The Material icon drawn.
    char16_t icon() const;
    QColor foreground() const;
    // The label as drawn, one entry per line: one line unless it is wider than the rail.
    QStringList labelLines() const { return m_lines; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int iconTop() const;
    int labelTop() const;
    static constexpr int kLabelPadding = 2;
    static constexpr int kMaxLabelLines = 4;
    AppMenuPrimary m_item;
    bool m_selected;
    bool m_compact;
    QStringList m_lines;
};

// The rail on the left of the main window: the avatar and one destination per tab.
class AppRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 72;
    // With `feed` the avatar shows the chat engine's catch-up rings; a press on it
    // opens the drawer.
    explicit AppRail(bool onCallGroups, QWidget* parent = nullptr, CatchUpFeed* feed = nullptr);
    void setUserName(const QString& name);
    void setPresence(std::optional<PresenceStatus> presence);
    // The address of the user's picture (none: the initials).
    void setUserPicture(const std::optional<QString>& address);
    QWidget* avatar() const { return m_avatar; }
    void setSelected(AppMenuPrimary item);
    void setOnCallGroups(bool on);
    void setChatUnread(int count);
    std::vector<AppMenuPrimary> destinations() const;
    // The chat badge's text, or empty when hidden.
    QString chatBadge() const;
    QPushButton* button(AppMenuPrimary item) const;
    // Takes the destinations' height for the window's size (lower in the small-tablet
    // layout); the main window calls it whenever it is resized.
    void followWindowSize();

Q_SIGNALS:
    void selected(AppMenuPrimary item);
    void moreRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // The chat destination's count badge, shown while the unread total is above zero.
    void showChatBadge();
    int destinationHeight() const;

    bool m_onCallGroups;
    AppMenuPrimary m_selected = AppMenuPrimary::chat;
    int m_unread = 0;
    std::vector<std::pair<AppMenuPrimary, QPushButton*>> m_buttons;
    BadgeIcon* m_badge = nullptr;
    QWidget* m_avatar = nullptr;
    int m_destinationHeight = AppRailDestination::kSize;
};

// The side panel: header, secondary menu, sign-out entry and version.
class AppDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 328;
    AppDrawer(const QString& userName, bool onCallScheduling, bool personalContacts,
              QWidget* parent = nullptr);
    QStringList entryKeys() const { return m_keys; }
    // The header's avatar and name: who is signed in, with their picture and presence.
    void setUser(const QString& name, std::optional<PresenceStatus> presence,
                 const std::optional<QString>& pictureAddress);
    AppLabeledAvatar* avatar() const { return m_avatar; }
    // The visit-path entry, offered while the visit path is on for the organisation.
    void setVisitPath(bool on);
    // The starred entry reads "Starred" while the agent workspace's chat is on: it then opens the
    // choice between starred messages and starred patient conversations.
    void setOmbrixChat(bool on);
    bool ombrixChat() const { return m_ombrixChat; }
    // The user's own on-call schedules, offered while on-call scheduling is on.
    void setOnCallScheduling(bool on);
    // The message-to-non-member entry, offered while the policy allows personal contacts.
    void setPersonalContacts(bool on);
    // Who is signed in: the id and "title • organization" lines, the presence the controls
    // show (the one matching it in its colour, the others grey) and, while away, the message.
    // The name line shows the display name the user chose, when there is one (the avatar keeps
    // the first and last name).
    void setSessionUser(std::int64_t orvoId, const QString& titleAndOrganization, PresenceStatus presence,
                        const QString& presenceMessage, const QString& displayName = {});
    // While a presence change runs, the presence controls are disabled.
    void setPresenceBusy(bool busy);
    QPushButton* onlineButton() const { return m_online; }
    QPushButton* awayButton() const { return m_away; }
    QAbstractButton* dndSwitch() const { return m_dnd; }

Q_SIGNALS:
    // The online button or the do-not-disturb switch asks for this presence.
    void presenceRequested(PresenceStatus status);
    void entryChosen(const QString& name);
    void signOutRequested();
    void dismissed();
    // A press on the header's avatar asks for the drawer.
    void avatarPressed();

private:
    enum class EntryLook { primary, plain, danger };
    void restyle();
    void restylePresence();
    void fitPresenceControls();
    QString starredKey() const;

    QStringList m_keys;
    QLabel* m_name = nullptr;
    AppLabeledAvatar* m_avatar = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_id = nullptr;
    QLabel* m_titleLine = nullptr;
    QLabel* m_presenceMessage = nullptr;
    QPushButton* m_online = nullptr;
    QPushButton* m_away = nullptr;
    QAbstractButton* m_dnd = nullptr;
    QBoxLayout* m_presenceRow = nullptr;
    QBoxLayout* m_presenceSecondRow = nullptr;
    int m_presenceRoom = 0;
    PresenceStatus m_presence = PresenceStatus::offline;
    bool m_presenceBusy = false;
    QPushButton* m_visitPath = nullptr;
    QPushButton* m_onCall = nullptr;
    QPushButton* m_textNonMembers = nullptr;
    QPushButton* m_starred = nullptr;
    bool m_ombrixChat = false;
    std::vector<std::pair<QPushButton*, EntryLook>> m_entries;
};

} // namespace orvo
