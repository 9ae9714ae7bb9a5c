#pragma once

#include "domain/contacts/presence_status.h"
#include "ui/status/catch_up_feed.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPainter;
class QVariantAnimation;
class QTimer;

namespace orvo {

class AppLabeledAvatar;
class Navigator;

enum class SyncStatus { fetching, syncing, interrupted };

// The 12 x 12 sync badge: red when interrupted, else the primary colour; the
// sync glyph turns once per 2 s while syncing.
class AnimatedSyncIcon : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedSyncIcon(SyncStatus status, QWidget* parent = nullptr);
    void setStatus(SyncStatus status);
    SyncStatus status() const { return m_status; }
    QColor discColor() const;
    // The glyph's turn in degrees (0 except while syncing).
    double rotation() const;
    // The Material icon drawn for the status.
    char16_t glyph() const;
    QSize sizeHint() const override { return {12, 12}; }
    // Whether the turn is being redrawn (only while syncing and shown).
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followVisibility();

    SyncStatus m_status;
    QTimer* m_tick;
    qint64 m_started;
};

// Two rings round the avatar: messages in the primary colour, statuses in its
// next hue lightened, drawn over the first.
class CatchUpCircularIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CatchUpCircularIndicator(QWidget* parent = nullptr);
    void setFractions(double messages, double statuses);
    double messagesFraction() const { return m_messages; }
    double statusesFraction() const { return m_statuses; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_messages = 0;
    double m_statuses = 0;
};

// The signed-in user's avatar with the catch-up rings and sync badge; a tap
// asks to open the drawer.
class AppUserAvatarWithCatchUpState : public QWidget {
    Q_OBJECT
public:
    explicit AppUserAvatarWithCatchUpState(CatchUpFeed& feed, QWidget* parent = nullptr);
    // The signed-in user's name (none: "UN").
    void setUserName(const std::optional<QString>& name);
    // The signed-in user's presence mark on the avatar.
    void setPresence(std::optional<PresenceStatus> presence);
    std::function<void()> onOpenDrawer;

    CatchUpCircularIndicator* rings() const { return m_rings; }
    AnimatedSyncIcon* badge() const { return m_badge; }
    AppLabeledAvatar* avatar() const { return m_avatar; }
    QSize sizeHint() const override { return {56, 56}; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    CatchUpFeed& m_feed;
    AppLabeledAvatar* m_avatar;
    CatchUpCircularIndicator* m_rings;
    AnimatedSyncIcon* m_badge;
};

// An app-bar icon button with a count badge (up to "999+"), enabled above 0.
class CountIconButton : public QToolButton {
    Q_OBJECT
public:
    CountIconButton(const QString& iconName, const QString& glyph, QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return m_count; }
    // The badge's label, empty when the count is 0.
    QString badgeText() const;
    QString iconName() const { return m_iconName; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_iconName;
    int m_count = 0;
};

// The connection button of the status row: icon and colour by status; a tap
// connects (disconnected, connecting) or disconnects (connected).
class ConnectionButton : public QToolButton {
    Q_OBJECT
public:
    explicit ConnectionButton(QWidget* parent = nullptr);
    void setStatus(KitConnectionStatus status);
    KitConnectionStatus status() const { return m_status; }
    QString iconName() const;
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KitConnectionStatus m_status = KitConnectionStatus::disconnected;
};

// The status row of a main tab's app bar (full form) or the connection banner
// (banner form: nothing while connected, else a red or orange pill).
class AppBarAppStatus : public QWidget {
    Q_OBJECT
public:
    AppBarAppStatus(CatchUpFeed& feed, Navigator* navigator, bool bannerForm = false,
                    QWidget* parent = nullptr);

    void setUrgentCount(int count);
    void setInvitationsCount(int count);
    std::function<void()> onOpenUrgent;
    std::function<void()> onOpenInvitations;

    ConnectionButton* connectionButton() const { return m_connection; }
    CountIconButton* urgentButton() const { return m_urgent; }
    CountIconButton* invitationsButton() const { return m_invitations; }
    static constexpr int kBannerFadeMs = 300;
    // Banner form: the pill's colour and text, absent while connected.
    std::optional<QColor> bannerColor() const;
    QString bannerText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void toggleConnection();
    // The full form lies over the app bar's other widgets and takes input only on
    // its own buttons, so a press between them reaches the title area beneath.
    void liftAboveSiblings();

    // Banner form: one pill of a status at an opacity.
    void paintPill(QPainter& painter, KitConnectionStatus status, double opacity) const;

    CatchUpFeed& m_feed;
    QPointer<Navigator> m_navigator;
    bool m_banner;
    // Banner form: a change of status cross-fades from the pill shown before (none while
    // connected) to the new one over kBannerFadeMs.
    KitConnectionStatus m_shownStatus = KitConnectionStatus::disconnected;
    KitConnectionStatus m_fadingFrom = KitConnectionStatus::disconnected;
    double m_fade = 1;
    QVariantAnimation* m_fadeAnimation = nullptr;
    ConnectionButton* m_connection = nullptr;
    CountIconButton* m_urgent = nullptr;
    CountIconButton* m_invitations = nullptr;
};

} // namespace orvo
