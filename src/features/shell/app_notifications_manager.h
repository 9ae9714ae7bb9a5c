#pragma once

#include "database/app/sound_preferences_entity.h"
#include "domain/contacts/presence_status.h"
#include "domain/json/json.h"
#include "domain/ui/local_notification_data.h"
#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace orvo {

class DesktopNotifier;

enum class NotificationPermissionStatus { denied, granted, permanentlyDenied };

// The fixed ids of the notification kinds: the one-at-a-time hash of a short text,
// kept to 30 bits, 0 read as 1.
namespace AppNotificationType {
std::int64_t idOf(std::string_view text);
inline constexpr std::int64_t unreadMessagesId = 432190746;    // "unread"
inline constexpr std::int64_t visitPathReminderId = 796103011; // "visit_reminder"
inline constexpr std::int64_t chatMessageId = 185877491;       // "chat_message"
} // namespace AppNotificationType

// The one periodic unread-messages reminder: at each period, while the main window has
// no focus, a silent toast with the stored title and body, then its sound. Runs on the
// Clock's timers (tests drive it with a FakeClock).
class NotificationsReminder {
public:
    // Stores the data; starts the periodic timer (period: the data's duration in
    // seconds) unless one runs already, whose period then stays.
    static void setNotificationReminder(const Json& map);
    static void cancelAllNotifications();
    static bool isRunning();
    static std::optional<LocalNotificationData> data();
    // The running period, when a timer runs.
    static std::optional<std::chrono::seconds> period();
};

// The process-wide notification service: message toasts, the unread reminder, the
// taskbar badge, the permission answers and the entry points of pushed messages.
// Static state on the interface thread. Logs name ids, kinds, counts and intervals,
// never a title, a body, a payload or a message's text.
class AppNotificationsManager {
public:
    using SelectedCallback = std::function<void(const QString& payload)>;
    // Gets the badge icon file to show (read it before returning: it is deleted then),
    // or nothing to remove the badge.
    using BadgeSink = std::function<void(const std::optional<QString>& iconFile)>;

    // Start-up: where toasts go, and whether the main window has the focus.
    static void setUp(DesktopNotifier* notifier, std::function<bool()> windowFocused);
    static void setBadgeSink(BadgeSink sink);
    // Set once the user chose to quit: the badge is left alone from then on.
    static void setQuitting(bool quitting);

    static void initialize(SelectedCallback onSelected);
    static void setSelectedCallback(SelectedCallback onSelected);
    static const SelectedCallback& selectedCallback();

    // A silent toast of the data's title and body; `shown` runs once it is shown.
    static void showNotification(const LocalNotificationData& data, std::function<void()> shown = {});

    static Task<bool> updateUnreadMessagesReminder(std::optional<std::int64_t> receiverOrvoId,
                                                   bool showOnlyUrgent = false);
    static void cancelUnreadMessagesReminder();
    static Task<> presenceStatusChange(PresenceStatus status, std::int64_t orvoId);
    static void updateNotificationSoundPreferences(std::int64_t orvoId, SoundPreferencesEntity preferences);
    static const SoundPreferencesEntity& soundPreferences();
    static Task<> handleUserLogin(std::int64_t orvoId);

    static void setAppBadge(std::int64_t count);
    static void removeAppBadge();
    static void clearAll();

    // The clock-out reminder's local notification, scheduled and cancelled by the sink the
    // composition sets. Failures, a missing sink among them, are logged and never raised.
    struct VisitPathReminderSink {
        std::function<void(const LocalNotificationData&)> update;
        std::function<void()> cancel;
    };
    static void setVisitPathReminderSink(VisitPathReminderSink sink);
    static void updateVisitPathReminder(const LocalNotificationData& data);
    static void cancelVisitPathReminder();

    static bool isPermissionGranted() { return true; }
    // The platform's permission status; the freedesktop service asks none, so it is
    // granted unless a test sets another reader.
    using PermissionStatusReader = std::function<Task<NotificationPermissionStatus>()>;
    static void setPermissionStatusReaderForTesting(PermissionStatusReader reader);
    static Task<bool> isRequestAvailable();
    static Task<bool> requestPermissions();
    static std::optional<QString> pnToken() { return std::nullopt; }

    static Task<> ensurePushNotificationsProcessed(std::int64_t orvoId);

    // The "Unread messages reminder" toast body for `count` messages.
    static QString unreadBody(std::size_t count);
    // The map form with its texts left out, for the logs.
    static QString loggableMap(const LocalNotificationData& data);

    static void resetForTesting();
};

} // namespace orvo
