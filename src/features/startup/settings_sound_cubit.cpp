/*
 * Holds a set of sound preferences together with a load status, and passes both to listeners
 * through publish(). Loading and updating first publish the request status with the current set,
 * then wait for the repository and publish the outcome. As the holder may be closed during a wait,
 * isClosed() is checked before publishing afterwards.
 */
#include "features/startup/settings_sound_cubit.h"

#include "database/repositories/app_sound_preferences_repository.h"
#include "engine/chat_manager.h"
#include "foundation/log/app_log.h"

namespace orvo {

namespace {

QString userPrefix(std::int64_t orvoId) {
    return QStringLiteral("Updating sound preference for user \"") + QString::number(orvoId) +
           QLatin1Char('"');
}

} // namespace

void SettingsSoundCubit::publish(StateStatus status, SoundPreferencesEntity preferences) {
    // Stored before the listeners are notified, so one that reads status() sees the value that
    // belongs to the new set.
    m_status = status;
    if (preferences == state()) {
        // The status is part of the state: listeners hear of it even when the set is unchanged.
        stream().add(std::move(preferences));
        return;
    }
    emit(std::move(preferences));
}

// On failure the set held at that moment is published again, so the listeners keep usable
// preferences. The exception ends here and does not reach the caller.
Task<> SettingsSoundCubit::loadSoundPreference(std::int64_t orvoId) {
    publish(StateStatus::request, state());
    try {
        SoundPreferencesEntity stored =
            co_await AppSoundPreferencesRepository::getOrCreateSoundPreferences(orvoId);
        if (!isClosed()) {
            publish(StateStatus::success, std::move(stored));
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error loading sound settings info"), std::current_exception());
        if (!isClosed()) {
            publish(StateStatus::failure, state());
        }
    }
}

Task<> SettingsSoundCubit::updateSoundPreference(std::int64_t orvoId, SoundPreference preference) {
    const QString prefix = userPrefix(orvoId);
    // A copy, since the state can change during the wait; a failed write publishes this set again.
    const SoundPreferencesEntity before = state();
    publish(StateStatus::request, before);
    AppLog::info(prefix + QStringLiteral("... ") + preference.toString());
    SoundPreferencesEntity stored;
    try {
        // Applied to the stored row, not to this holder's copy: a change saved meanwhile stays.
        stored = co_await AppSoundPreferencesRepository::updateSoundPreference(orvoId, preference);
    } catch (...) {
        // The list shows what is stored, not an endless spinner.
        if (!isClosed()) {
            publish(StateStatus::success, before);
        }
        // The caller still learns of the failure, and the engine is not told of a change that was
        // not stored.
        throw;
    }
    AppLog::info(prefix + QStringLiteral(" ChatManager... ") + stored.toNSEJson());
    // The engine follows the completed write, and the new set is published only after the engine
    // call has finished. Without a running engine this step is skipped.
    if (ChatManager::hasCurrent()) {
        co_await ChatManager::instance().updateSoundPreferences();
    }
    AppLog::info(prefix + QStringLiteral(" AppNotificationsManager..."));
    AppLog::info(prefix + QStringLiteral(" PushNotifications..."));
    AppLog::info(QStringLiteral("Sound preference for user \"") + QString::number(orvoId) +
                 QStringLiteral("\" updated successfully!"));
    if (!isClosed()) {
        publish(StateStatus::success, std::move(stored));
    }
}

void SettingsSoundCubit::reset() {
    publish(StateStatus::initial, SoundPreferencesEntity::initial());
}

// The result refers into `set`, so the set must outlive it; do not pass a temporary and keep the
// reference. Priorities without a case of their own get the normal sound.
const SoundPreference& SettingsSoundCubit::preferenceFor(const SoundPreferencesEntity& set,
                                                         ChatMessagePriority priority) {
    switch (priority) {
    case ChatMessagePriority::urgent:
        return set.incomingMessageUrgent;
    case ChatMessagePriority::asSoonAsPossible:
        return set.incomingMessageAsap;
    case ChatMessagePriority::forYouInformation:
        return set.incomingMessageFyi;
    default:
        return set.incomingMessageNormal;
    }
}

} // namespace orvo
