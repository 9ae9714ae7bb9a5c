#pragma once

#include "domain/ui/local_notification_data.h"
#include "foundation/time/clock.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// The fixed id of the clock-out reminder's local notification (the string hash of
// "visit_reminder").
inline constexpr std::int64_t kVisitPathReminderNotificationId = 796103011;

// Where the clock-out reminder's local notification is scheduled: replaced by each
// update, cancelled on its own (other scheduled notifications stay). Failures are
// logged here and never reach the reminder.
class VisitPathReminderNotifications {
public:
    virtual ~VisitPathReminderNotifications() = default;
    // `data.duration` is the delay in seconds.
    virtual void updateVisitPathReminder(const LocalNotificationData& data) = 0;
    virtual void cancelVisitPathReminder() = 0;
};

// Schedules the reminder on the interface thread's clock and, when it is due, posts it
// as a desktop notification.
class DesktopVisitPathReminderNotifications : public VisitPathReminderNotifications {
public:
    // Shows a due notification and reports the platform's id for a later close; throws
    // when it cannot be asked.
    using Post = std::function<void(const LocalNotificationData&, std::function<void(std::uint32_t)> shown)>;
    using Close = std::function<void(std::uint32_t)>;

    // The freedesktop notification service on the session bus.
    DesktopVisitPathReminderNotifications();
    DesktopVisitPathReminderNotifications(Post post, Close close);

    void updateVisitPathReminder(const LocalNotificationData& data) override;
    void cancelVisitPathReminder() override;
    bool isPending() const { return m_due.isActive(); }

private:
    void fire(LocalNotificationData data);

    Post m_post;
    Close m_close;
    Timer m_due;
    std::optional<std::uint32_t> m_shown;
    // Which schedule a late answer of the platform belongs to.
    std::uint64_t m_generation = 0;
    // Gone first with the object: a late answer of the platform finds it cleared.
    QObject m_lifetime;
};

} // namespace orvo
