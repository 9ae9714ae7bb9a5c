#pragma once

#include "foundation/async/subscription.h"
#include "ui/widgets/count_sources.h"
#include "ui/widgets/popups.h"

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvo {

// An indeterminate ring (stroke 3) in the theme's primary colour.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int size = 44, QWidget* parent = nullptr);
    // Draws the ring in `color` in place of the theme's primary colour (on a dark backdrop).
    void setColor(const QColor& color);
    // Turns even while not shown, for a ring that another view draws (a list row painted by its
    // delegate); `turned` tells that view when to draw it again.
    void setSpinningUnshown(bool spinning);
    double angle() const { return m_angle; }

Q_SIGNALS:
    void turned();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation m_spin;
    double m_angle = 0;
    std::optional<QColor> m_color;
    bool m_unshown = false;
};

// The mark-all-read pill over the conversation list: shown when enabled and the
// unread count is above 0; a ring replaces the pill while the marking runs.
class UnreadMessagesPopup : public QWidget {
    Q_OBJECT
public:
    explicit UnreadMessagesPopup(QWidget* content, QWidget* parent = nullptr);

    void setPopupEnabled(bool enabled);
    void setUnreadCount(int count);
    void setLoading(bool loading);
    std::function<void()> onTap;

    bool isPopupShown() const { return m_card->isPopupVisible(); }
    bool isRingShown() const;
    PrimaryNotificationPopup* pill() const { return m_pill; }
    CardPopup* card() const { return m_card; }

private:
    void refresh();

    CardPopup* m_card;
    QWidget* m_box;
    PrimaryNotificationPopup* m_pill;
    ProgressRing* m_ring;
    bool m_enabled = false;
    int m_count = 0;
    bool m_loading = false;
};

// The invitations pill over the contacts list: pending received plus pending
// sent invitations, shown while there are any.
class InvitationsPopup : public QWidget {
    Q_OBJECT
public:
    InvitationsPopup(InvitationsCountSource& source, QWidget* content, int radius = 16,
                     QWidget* parent = nullptr);

    std::function<void()> onTap;
    int count() const { return m_count; }
    bool isPopupShown() const { return m_card->isPopupVisible(); }
    PrimaryNotificationPopup* pill() const { return m_pill; }

private:
    void present(const InvitationCounts& counts);

    CardPopup* m_card;
    PrimaryNotificationPopup* m_pill;
    Subscription m_subscription;
    int m_count = 0;
};

// The cloud-upload pill over the file lists: green with "Stop" while files are
// uploading, orange with "Retry" while files only wait.
class CloudFilesPopup : public QWidget {
    Q_OBJECT
public:
    CloudFilesPopup(CloudUploadsSource& source, QWidget* content, QWidget* parent = nullptr);

    std::function<void()> onStop;
    std::function<void()> onRetry;
    bool isPopupShown() const { return m_card->isPopupVisible(); }
    PrimaryNotificationPopup* pill() const { return m_pill; }

    static constexpr QRgb kUploadingColor = 0xFF29B100;
    static constexpr QRgb kWaitingColor = 0xFFEE7623;

private:
    void present(const CloudUploadCounts& counts);

    CardPopup* m_card;
    PrimaryNotificationPopup* m_pill;
    Subscription m_subscription;
    CloudUploadCounts m_counts;
};

// Hosts a child and hands it a count on every state of its source; an empty
// state gives 0.
class CountBuilder : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<void(int count, QWidget* child)>;
    int count() const { return m_count; }
    QWidget* child() const { return m_child; }

protected:
    CountBuilder(Builder builder, QWidget* child, QWidget* parent);
    void build(int count);

    Subscription m_subscription;

private:
    Builder m_builder;
    QWidget* m_child;
    int m_count = 0;
};

// The pending received plus pending sent invitations.
class InvitationsCountBuilder : public CountBuilder {
    Q_OBJECT
public:
    InvitationsCountBuilder(InvitationsCountSource& source, Builder builder, QWidget* child,
                            QWidget* parent = nullptr);
};

// The urgent messages not yet acknowledged.
class UrgentMessagesCountBuilder : public CountBuilder {
    Q_OBJECT
public:
    UrgentMessagesCountBuilder(UrgentMessagesCountSource& source, Builder builder, QWidget* child,
                               QWidget* parent = nullptr);
};

} // namespace orvo
