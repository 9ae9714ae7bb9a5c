/*
 * Shows the reminder as a desktop notification over the D-Bus session bus once a single-shot timer
 * runs out. A request passes through three stages: waiting on the timer, posted but without an id
 * yet, and shown under the id the notification server returned. Cancelling has to cover all three,
 * so it stops the timer, raises a generation counter that a late reply is compared with, and
 * closes the shown id. The posting and closing functions are passed in, with the session bus
 * versions as the default.
 */
#include "features/visit_path/visit_path_reminder_notifications.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

namespace orvo {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Returns before the notification is up: `shown` runs later with the server's id, and not at all
// if the call fails. A missing bus is reported by throwing, which fire() catches.
void postToSessionBus(const LocalNotificationData& data, std::function<void(std::uint32_t)> shown) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        throw StateError(QStringLiteral("No session bus for desktop notifications"));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The 0 asks for a new notification instead of replacing one, and the -1 leaves the display
    // time to the server.
    call << QStringLiteral("Orvo") << 0u << QString() << data.title << data.body.value_or(QString())
         << QStringList() << QVariantMap() << -1;
    // The watcher has no parent, so it must delete itself once the reply has been handled, whether
    // that is an error or an id.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [shown = std::move(shown)](QDBusPendingCallWatcher* done) {
                         const QDBusPendingReply<std::uint32_t> reply = *done;
                         if (reply.isError()) {
                             AppLog::warn(
                                 QStringLiteral("PushNotificationsManager Failed to create Visit Path "
                                                "reminder"),
                                 LogError::fromText(reply.error().message()));
                         } else {
                             shown(reply.value());
                         }
                         done->deleteLater();
                     });
}

void closeOnSessionBus(std::uint32_t id) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    call << id;
    QDBusConnection::sessionBus().asyncCall(call);
}

} // namespace

DesktopVisitPathReminderNotifications::DesktopVisitPathReminderNotifications()
    : DesktopVisitPathReminderNotifications(&postToSessionBus, &closeOnSessionBus) {}

DesktopVisitPathReminderNotifications::DesktopVisitPathReminderNotifications(Post post, Close close)
    : m_post(std::move(post))
    , m_close(std::move(close)) {}

// The notifications manager logs each request it passes here; this only logs what goes wrong.
void DesktopVisitPathReminderNotifications::updateVisitPathReminder(const LocalNotificationData& data) {
    if (m_due.isActive() || m_shown) {
        cancelVisitPathReminder();
    }
    // A missing or negative duration becomes 0, so the reminder is due at once.
    const std::int64_t seconds = std::max<std::int64_t>(0, data.duration.value_or(0));
    // The lambda holds its own copy of the data, because the caller's object may be gone when the
    // timer fires.
    m_due.startSingleShot(std::chrono::seconds(seconds), [this, data] { fire(data); });
}

void DesktopVisitPathReminderNotifications::cancelVisitPathReminder() {
    m_due.cancel();
    // Reaches a notification that was posted but has no id yet. If fire() noted generation 4 and
    // this makes it 5, the id arriving later no longer matches and is closed instead of kept.
    ++m_generation;
    if (m_shown) {
        const std::uint32_t id = *m_shown;
        // Cleared before the close call, so a throw there leaves no old id behind to be closed
        // again.
        m_shown.reset();
        try {
            m_close(id);
        } catch (...) {
            AppLog::error(QStringLiteral("PushNotificationsManager Exception in cancel visit reminder"),
                          std::current_exception());
        }
    }
}

void DesktopVisitPathReminderNotifications::fire(LocalNotificationData data) {
    const std::uint64_t generation = m_generation;
    try {
        // The reply can arrive after this object is destroyed. The QPointer to m_lifetime is null
        // by then, and it must be tested before any member is touched.
        m_post(data, [this, alive = QPointer<QObject>(&m_lifetime), generation](std::uint32_t id) {
            if (!alive) {
                return;
            }
            if (generation != m_generation) {
                m_close(id); // cancelled while it was being shown
                return;
            }
            m_shown = id;
        });
    } catch (...) {
        AppLog::warn(QStringLiteral("PushNotificationsManager Failed to create Visit Path reminder"),
                     std::current_exception());
    }
}

} // namespace orvo
