#include "features/shell/app_notifications_manager.h"

#include "database/repositories/unread_reminder_query.h"
#include "database/service/database_service.h"
#include "domain/sounds/sound_manager.h"
#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/desktop_notifier.h"
#include "foundation/platform/desktop_utils.h"
#include "foundation/platform/platform_utils.h"
#include "foundation/time/clock.h"

#include <QPointer>

#include <memory>

namespace orvo {
namespace {

const QString kTag = QStringLiteral("PushNotificationsManager");

struct ManagerState {
    QPointer<DesktopNotifier> notifier;
    bool notifierSet = false;
    std::function<bool()> windowFocused;
    AppNotificationsManager::BadgeSink badge;
    AppNotificationsManager::SelectedCallback onSelected;
    SoundPreferencesEntity preferences = SoundPreferencesEntity::initial();
    bool quitting = false;
    // From a sign-out until the next sign-in: the user's database is closing or closed, and a
    // late update (the sign-out's own reset of the sound settings asks for one) sets nothing.
    bool signedOut = false;
    std::optional<Completion<bool>> pushRun;
    // Of overlapping reminder updates only the one started last, and after the last
    // cancel, may set the timer.
    std::uint64_t reminderGeneration = 0;
    AppNotificationsManager::PermissionStatusReader permissionStatus;
    AppNotificationsManager::VisitPathReminderSink visitPathReminder;
};

QString nameOf(NotificationPermissionStatus status) {
    switch (status) {
    case NotificationPermissionStatus::denied:
        return QStringLiteral("PermissionStatus.denied");
    case NotificationPermissionStatus::granted:
        return QStringLiteral("PermissionStatus.granted");
    case NotificationPermissionStatus::permanentlyDenied:
        return QStringLiteral("PermissionStatus.permanentlyDenied");
    }
    return {};
}

Task<NotificationPermissionStatus> readPermissionStatus();

ManagerState& manager() {
    static ManagerState state;
    return state;
}

struct ReminderState {
    std::unique_ptr<Timer> timer;
    std::optional<LocalNotificationData> data;
    std::optional<std::chrono::seconds> period;
};

ReminderState& reminder() {
    static ReminderState state;
    return state;
}

// The incoming-message preference of the same name; unknown has none.
const SoundPreference* preferenceOf(const SoundPreferencesEntity& preferences, ChatMessagePriority priority) {
    switch (priority) {
    case ChatMessagePriority::normal:
        return &preferences.incomingMessageNormal;
    case ChatMessagePriority::forYouInformation:
        return &preferences.incomingMessageFyi;
    case ChatMessagePriority::asSoonAsPossible:
        return &preferences.incomingMessageAsap;
    case ChatMessagePriority::urgent:
        return &preferences.incomingMessageUrgent;
    case ChatMessagePriority::unknown:
        break;
    }
    return nullptr;
}

void reminderTick() {
    ReminderState& state = reminder();
    if (!state.data) {
        return;
    }
    const ManagerState& shared = manager();
    if (shared.windowFocused && shared.windowFocused()) {
        return;
    }
    const LocalNotificationData data = *state.data;
    AppNotificationsManager::showNotification(data, [sound = data.sound, volume = data.soundVolume] {
        if (sound && !sound->isEmpty()) {
            SoundManager::playAssetSound(*sound, volume.value_or(1.0));
        }
    });
}

Task<NotificationPermissionStatus> readPermissionStatus() {
    if (const auto& reader = manager().permissionStatus) {
        co_return co_await reader();
    }
    co_return NotificationPermissionStatus::granted;
}

} // namespace

std::int64_t AppNotificationType::idOf(std::string_view text) {
    std::uint32_t h = 0;
    for (const char c : text) {
        h += static_cast<unsigned char>(c);
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    h &= 0x3FFFFFFFu;
    return h == 0 ? 1 : static_cast<std::int64_t>(h);
}

void NotificationsReminder::setNotificationReminder(const Json& map) {
    ReminderState& state = reminder();
    state.data = LocalNotificationData::fromMap(map);
    if (state.timer && state.timer->isActive()) {
        return;
    }
    const std::chrono::seconds period(std::max<qint64>(1, state.data->duration.value_or(0)));
    state.timer = std::make_unique<Timer>();
    state.period = period;
    state.timer->startPeriodic(period, &reminderTick);
}

void NotificationsReminder::cancelAllNotifications() {
    ReminderState& state = reminder();
    state.timer.reset();
    state.data.reset();
    state.period.reset();
}

bool NotificationsReminder::isRunning() {
    return reminder().timer && reminder().timer->isActive();
}

std::optional<LocalNotificationData> NotificationsReminder::data() {
    return reminder().data;
}

std::optional<std::chrono::seconds> NotificationsReminder::period() {
    return isRunning() ? reminder().period : std::nullopt;
}

void AppNotificationsManager::setUp(DesktopNotifier* notifier, std::function<bool()> windowFocused) {
    manager().notifier = notifier;
    manager().notifierSet = notifier != nullptr;
    manager().windowFocused = std::move(windowFocused);
}

void AppNotificationsManager::setBadgeSink(BadgeSink sink) {
    manager().badge = std::move(sink);
}

void AppNotificationsManager::setQuitting(bool quitting) {
    manager().quitting = quitting;
}

void AppNotificationsManager::initialize(SelectedCallback onSelected) {
    manager().onSelected = std::move(onSelected);
    AppLog::info(kTag + QStringLiteral(" Local Notifications Initialize"));
    AppLog::info(kTag + QStringLiteral(" Local Notifications Initialized"));
    AppLog::info(kTag + QStringLiteral(" Skip init since platform is desktop"));
}

void AppNotificationsManager::setSelectedCallback(SelectedCallback onSelected) {
    manager().onSelected = std::move(onSelected);
}

const AppNotificationsManager::SelectedCallback& AppNotificationsManager::selectedCallback() {
    return manager().onSelected;
}

QString AppNotificationsManager::loggableMap(const LocalNotificationData& data) {
    Json map = Json::object();
    map["taskId"] = data.taskId ? Json(*data.taskId) : Json(nullptr);
    map["duration"] = data.duration ? Json(*data.duration) : Json(nullptr);
    map["sound"] = data.sound ? Json(data.sound->toStdString()) : Json(nullptr);
    map["soundVolume"] = data.soundVolume ? Json(*data.soundVolume) : Json(nullptr);
    return QString::fromStdString(map.dump());
}

void AppNotificationsManager::showNotification(const LocalNotificationData& data,
                                               std::function<void()> shown) {
    AppLog::info(kTag + QStringLiteral(" Show Local Notification: ") + loggableMap(data));
    ManagerState& state = manager();
    if (!state.notifier) {
        AppLog::error(state.notifierSet
                          ? QStringLiteral("The desktop notifier is gone: the toast is dropped")
                          : QStringLiteral("No desktop notifier is set up: the toast is dropped"));
        return;
    }
    state.notifier->show(data.title, data.body.value_or(QString()), std::move(shown));
}

QString AppNotificationsManager::unreadBody(std::size_t count) {
    return QStringLiteral("You have ") + QString::number(count) + QStringLiteral(" unread message") +
           (count > 1 ? QStringLiteral("s") : QString());
}

Task<bool> AppNotificationsManager::updateUnreadMessagesReminder(std::optional<std::int64_t> receiverOrvoId,
                                                                 bool showOnlyUrgent) {
    if (!receiverOrvoId) {
        AppLog::warn(kTag + QStringLiteral(" Cannot update reminder because receiverOrvoId is null."));
        co_return false;
    }
    if (manager().signedOut || DatabaseService::userDbStatus() == DatabaseStatus::closed) {
        AppLog::warn(kTag + QStringLiteral(" Cannot update reminder because database is not ready."));
        co_return false;
    }
    const std::uint64_t generation = ++manager().reminderGeneration;
    const auto current = [generation] { return generation == manager().reminderGeneration; };
    try {
        AppLog::info(kTag + QStringLiteral(" Updating unread messages reminder."));
        // Only the priorities whose preference reminds can be named; of those the
        // highest wins, and of equals the latest.
        const SoundPreferencesEntity preferences = manager().preferences;
        QList<ChatMessagePriority> remindable;
        for (const ChatMessagePriority priority :
             {ChatMessagePriority::normal, ChatMessagePriority::forYouInformation,
              ChatMessagePriority::asSoonAsPossible, ChatMessagePriority::urgent}) {
            if (const SoundPreference* preference = preferenceOf(preferences, priority);
                preference != nullptr && preference->remind > 0) {
                remindable << priority;
            }
        }
        const UnreadReminderCandidate unread =
            co_await findUnreadReminderCandidate(*receiverOrvoId, remindable);
        if (!current()) {
            AppLog::info(
                kTag +
                QStringLiteral(" The reminder was updated or cancelled meanwhile: this update is dropped"));
            co_return true;
        }
        AppLog::info(QStringLiteral("Found ") + QString::number(unread.unreadCount) +
                     QStringLiteral(" unread messages in database"));
        if (unread.unreadCount == 0) {
            AppLog::info(kTag + QStringLiteral(" No unread messages found. Canceling notification reminder"));
            NotificationsReminder::cancelAllNotifications();
            co_return true;
        }
        if (!unread.message) {
            AppLog::info(
                QStringLiteral("highestPriorityMessage was not found. Canceling notification reminder"));
            NotificationsReminder::cancelAllNotifications();
            co_return true;
        }
        const UnreadReminderCandidate::Message* chosen = &*unread.message;
        const SoundPreference* chosenPreference = preferenceOf(preferences, chosen->priority);
        if (showOnlyUrgent && chosen->priority != ChatMessagePriority::urgent) {
            AppLog::info(kTag +
                         QStringLiteral(" showOnlyUrgent flag set to true and no urgent unread messages "
                                        "found. Canceling notification reminder"));
            NotificationsReminder::cancelAllNotifications();
            co_return true;
        }
        Json payload = Json::object();
        payload["xheaders"] = Json{{"X-conversation-uuid", chosen->conversationUuid.toStdString()},
                                   {"X-priority", toWire(chosen->priority).toStdString()}};
        payload["call_id"] = chosen->uuid.toStdString();
        LocalNotificationData data;
        data.taskId = AppNotificationType::unreadMessagesId;
        data.title = QStringLiteral("Unread messages reminder");
        data.body = unreadBody(static_cast<std::size_t>(unread.unreadCount));
        data.payload = QString::fromStdString(payload.dump());
        data.sound = chosenPreference->soundName;
        data.soundVolume = SoundManager::volumeOf(chosenPreference->volume);
        data.duration = static_cast<qint64>(chosenPreference->remind) * 60;
        try {
            // Cancelled first, so every update starts the period anew with its own interval.
            cancelUnreadMessagesReminder();
            NotificationsReminder::setNotificationReminder(data.toMap());
            AppLog::info(kTag + QStringLiteral(" Unread messages reminder created successfully: ") +
                         loggableMap(data) + QStringLiteral(" for message ") + chosen->uuid);
        } catch (...) {
            AppLog::error(kTag + QStringLiteral(" scheduleNotification error."), std::current_exception());
        }
        AppLog::info(kTag + QStringLiteral(" Unread messages reminder data prepared successfully."));
        co_return true;
    } catch (...) {
        AppLog::error(kTag + QStringLiteral(" updateUnreadMessagesReminder error."),
                      std::current_exception());
        co_return false;
    }
}

void AppNotificationsManager::cancelUnreadMessagesReminder() {
    AppLog::info(kTag + QStringLiteral(" Canceling unread messages reminder"));
    // An update still reading the database (the sign-out's cancel meets one) sets nothing.
    ++manager().reminderGeneration;
    NotificationsReminder::cancelAllNotifications();
    AppLog::info(kTag + QStringLiteral(" Ignore cancel reminder since desktop platform"));
}

Task<> AppNotificationsManager::presenceStatusChange(PresenceStatus status, std::int64_t orvoId) {
    co_await updateUnreadMessagesReminder(orvoId, status == PresenceStatus::dnd);
}

void AppNotificationsManager::updateNotificationSoundPreferences(std::int64_t orvoId,
                                                                 SoundPreferencesEntity preferences) {
    AppLog::info(kTag + QStringLiteral(" Update notification sound preferences."));
    manager().preferences = std::move(preferences);
    runDetached([](std::int64_t id) -> Task<> { co_await updateUnreadMessagesReminder(id); }(orvoId),
                kTag + QStringLiteral(" updateUnreadMessagesReminder error."));
}

const SoundPreferencesEntity& AppNotificationsManager::soundPreferences() {
    return manager().preferences;
}

Task<> AppNotificationsManager::handleUserLogin(std::int64_t orvoId) {
    AppLog::info(kTag + QStringLiteral(" handle user login: ") + QString::number(orvoId));
    manager().signedOut = false;
    co_await ensurePushNotificationsProcessed(orvoId);
    NotificationsReminder::cancelAllNotifications();
    co_await updateUnreadMessagesReminder(orvoId);
}

void AppNotificationsManager::setAppBadge(std::int64_t count) {
    ManagerState& state = manager();
    if (state.quitting) {
        return;
    }
    if (count <= 0) {
        AppLog::info(kTag + QStringLiteral(" Clear badge count"));
        if (state.badge) {
            state.badge(std::nullopt);
        }
        return;
    }
    AppLog::info(kTag + QStringLiteral(" Set App Badge ") + QString::number(count));
    try {
        const TempFileResult icon =
            DesktopUtils::generateBadgeIcon(static_cast<int>(std::min<std::int64_t>(count, 1000)));
        try {
            if (state.badge) {
                state.badge(icon.file);
            }
        } catch (...) {
            icon.dispose();
            throw;
        }
        icon.dispose();
    } catch (...) {
        AppLog::warn(kTag + QStringLiteral(" Set App Badge failed"), std::current_exception());
    }
}

void AppNotificationsManager::removeAppBadge() {
    AppLog::info(kTag + QStringLiteral(" Remove App Badge"));
    if (manager().badge) {
        manager().badge(std::nullopt);
    }
}

void AppNotificationsManager::clearAll() {
    manager().signedOut = true;
    removeAppBadge();
}

void AppNotificationsManager::setVisitPathReminderSink(VisitPathReminderSink sink) {
    manager().visitPathReminder = std::move(sink);
}

void AppNotificationsManager::updateVisitPathReminder(const LocalNotificationData& data) {
    AppLog::info(kTag + QStringLiteral(" Create or update Visit Path reminder"));
    try {
        const auto& update = manager().visitPathReminder.update;
        if (!update) {
            throw StateError(QStringLiteral("No visit path reminder service"));
        }
        update(data);
        AppLog::info(kTag + QStringLiteral(" Visit Path reminder created: ") +
                     QString::fromStdString(data.toMap().dump()));
    } catch (const std::exception&) {
        AppLog::warn(kTag + QStringLiteral(" Failed to create Visit Path reminder"),
                     std::current_exception());
    }
}

void AppNotificationsManager::cancelVisitPathReminder() {
    AppLog::info(kTag + QStringLiteral(" Canceling visit reminder"));
    try {
        const auto& cancel = manager().visitPathReminder.cancel;
        if (!cancel) {
            throw StateError(QStringLiteral("No visit path reminder service"));
        }
        cancel();
    } catch (const std::exception&) {
        AppLog::error(kTag + QStringLiteral(" Exception in cancel visit reminder"), std::current_exception());
    }
}

void AppNotificationsManager::setPermissionStatusReaderForTesting(PermissionStatusReader reader) {
    manager().permissionStatus = std::move(reader);
}

Task<bool> AppNotificationsManager::isRequestAvailable() {
    try {
        const NotificationPermissionStatus status = co_await readPermissionStatus();
        AppLog::info(QStringLiteral("isRequestAvailable: ") + nameOf(status));
        co_return status != NotificationPermissionStatus::granted&& status !=
            NotificationPermissionStatus::permanentlyDenied;
    } catch (...) {
        AppLog::warn(QStringLiteral("isRequestAvailable: the status could not be read"),
                     std::current_exception());
        co_return false;
    }
}

Task<bool> AppNotificationsManager::requestPermissions() {
    AppLog::info(kTag + QStringLiteral(" Request permissions"));
    const NotificationPermissionStatus status = co_await readPermissionStatus();
    if (status == NotificationPermissionStatus::denied) {
        AppLog::info(kTag + QStringLiteral(" Permissions is denied"));
        // The freedesktop service has nothing to ask: the answer is the granted status.
        AppLog::info(kTag + QStringLiteral(" Permissions is granted: true"));
        co_return true;
    }
    AppLog::info(kTag + QStringLiteral(" Permissions is granted"));
    co_return status == NotificationPermissionStatus::granted;
}

Task<> AppNotificationsManager::ensurePushNotificationsProcessed(std::int64_t orvoId) {
    AppLog::info(QStringLiteral("Ensure Push Notifications processed"));
    ManagerState& state = manager();
    if (!state.pushRun || state.pushRun->isCompleted()) {
        AppLog::info(QStringLiteral("Push Notification processing not started yet"));
        Completion<bool> run;
        state.pushRun = run;
        AppLog::info(kTag + QStringLiteral(" Running push messages processing"));
        // Pushed messages exist only on mobile platforms: the desktop store is empty.
        if (PlatformUtils::getAllMessages(orvoId).empty()) {
            AppLog::info(kTag + QStringLiteral(" No push messages to process"));
        }
        run.complete(true);
    }
    const Completion<bool> run = *state.pushRun;
    co_await run;
    AppLog::info(QStringLiteral("Push Notifications processed!"));
}

void AppNotificationsManager::resetForTesting() {
    NotificationsReminder::cancelAllNotifications();
    ManagerState& state = manager();
    state = ManagerState{};
}

} // namespace orvo
