/*
 * Keeps one clock-out reminder in step across the cubit's state, the user store and the scheduled
 * notification. Setting, snoozing and dismissing each emit the new state first, then store it,
 * then schedule or cancel; the emit has to come first because store() serialises whatever state()
 * holds at that moment. A restore reads the stored text back and schedules only the time that is
 * left. A sign-out cancels the notification but writes nothing to the store.
 */
#include "features/visit_path/visit_path_reminder_cubit.h"

#include "database/store/user_store_manager.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <algorithm>
#include <exception>

namespace orvo {
namespace {

std::int64_t nowSeconds() {
    return Clock::now().toSecsSinceEpoch();
}

QString reminderTitle() {
    const QString key = QStringLiteral("cta.visit_path.clock_out_reminder");
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

} // namespace

VisitPathReminderCubit::VisitPathReminderCubit(VisitPathReminderNotifications& notifications)
    : SensitiveCubit<VisitPathReminderState>(VisitPathReminderState{})
    , m_notifications(notifications) {}

// A snooze time takes the place of the computed due time. Timestamps are in seconds and the
// duration in minutes: set at 1000 for 30 minutes, the reminder is due at 2800, so the result is
// 300 at 2500 and -1 from 2801 on.
std::int64_t VisitPathReminderCubit::calculateRemindIn() const {
    const VisitPathReminderState& current = state();
    const std::int64_t due =
        current.snoozeTimestamp ? *current.snoozeTimestamp : current.timestamp + current.duration * 60;
    return std::max<std::int64_t>(-1, due - nowSeconds());
}

// Exactly zero seconds left already counts as due.
bool VisitPathReminderCubit::isReminderValid() const {
    return !state().isActive || calculateRemindIn() > 0;
}

Task<> VisitPathReminderCubit::load() {
    AppLog::info(QStringLiteral("Checking for visit path reminder..."));
    const int session = m_session;
    std::exception_ptr failure;
    try {
        const std::optional<QString> stored =
            co_await UserStoreManager::getValue(UserStoreManagerKey::visitPathReminder);
        // The user may have signed out during the await; emitting now would put the earlier user's
        // reminder into the new session.
        if (session != m_session) {
            co_return;
        }
        const VisitPathReminderState restored =
            stored ? VisitPathReminderState::fromJsonText(*stored) : VisitPathReminderState{};
        AppLog::info(QStringLiteral("Restore reminder from the user store: ") + restored.toJsonText());
        emit(restored);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Failed to restore reminder state"), failure);
    }
    // A failed read jumps past the check above, so the session is compared again before anything
    // is scheduled.
    if (session != m_session) {
        co_return;
    }
    const std::int64_t remaining = calculateRemindIn();
    // An overdue reminder gets no new notification, but its state stays active, so
    // isReminderValid() returns false for it.
    if (state().isActive && remaining > 0) {
        schedule(remaining);
    }
}

void VisitPathReminderCubit::updateReminder(std::int64_t minutes) {
    // The empty Optional clears the snooze, while the std::nullopt arguments in snoozeReminder()
    // leave their fields as they are.
    emit(state().copyWith(nowSeconds(), minutes, true, Optional<std::int64_t>()));
    store();
    schedule(minutes * 60);
}

void VisitPathReminderCubit::snoozeReminder() {
    AppLog::info(QStringLiteral("Snoozing VisitPath reminder"));
    emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt,
                          toOptional(nowSeconds() + kSnoozeSeconds)));
    store();
    schedule(kSnoozeSeconds);
}

void VisitPathReminderCubit::dismissReminder() {
    AppLog::info(QStringLiteral("Dismissing VisitPath reminder"));
    emit(VisitPathReminderState{});
    store();
    m_notifications.cancelVisitPathReminder();
}

void VisitPathReminderCubit::onSignOut() {
    ++m_session;
    // Read before the base class handles the sign-out, since that drops the state this depends on.
    const bool wasActive = state().isActive;
    SensitiveCubit<VisitPathReminderState>::onSignOut();
    if (wasActive) {
        m_notifications.cancelVisitPathReminder();
    }
}

void VisitPathReminderCubit::store() {
    // The store runs its operations in order, so the last change is the one kept.
    runDetached(UserStoreManager::setValue(UserStoreManagerKey::visitPathReminder, state().toJsonText()),
                QStringLiteral("Storing the visit path reminder failed"));
}

void VisitPathReminderCubit::schedule(std::int64_t seconds) {
    LocalNotificationData data;
    data.taskId = kVisitPathReminderNotificationId;
    data.title = reminderTitle();
    data.duration = seconds;
    data.payload = QString::fromStdString(
        Json{{"notification_id", kVisitPathReminderNotificationId}, {"reminder_value", seconds}}.dump());
    m_notifications.updateVisitPathReminder(data);
}

} // namespace orvo
