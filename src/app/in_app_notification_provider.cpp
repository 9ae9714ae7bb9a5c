/*
 * Turns each state of the notification cubit into at most one reaction: nothing, a sound, or a
 * sound with an attention request and possibly a toast. decide() first drops blocked, incomplete
 * and silent announcements, then picks the sound, then weighs what the user can see right now.
 * Settings, lock, focus and the opened conversation are read when the state arrives, so nothing is
 * remembered between announcements.
 */
#include "app/in_app_notification_provider.h"

#include "auth/in_app_lockout_cubit.h"
#include "domain/json/json.h"
#include "domain/sounds/sound_manager.h"
#include "features/chat_list/chats_provider.h"
#include "features/shell/app_notifications_manager.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

namespace orvo {
namespace {

QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

InAppNotificationProvider::InAppNotificationProvider(Dependencies dependencies)
    : m_deps(std::move(dependencies)) {
    // The callback captures this and reads m_deps; m_subscription is declared after m_deps and is
    // therefore destroyed before it.
    m_subscription =
        m_deps.notifications.listen([this](const InAppNotificationState& state) { decide(state); });
}

void InAppNotificationProvider::onNotificationAppearing(const SoundPreference& preference,
                                                        ChatMessagePriority priority) {
    SoundManager::playSoundPreference(preference, priority == ChatMessagePriority::urgent);
}

void InAppNotificationProvider::decide(const InAppNotificationState& state) {
    if (!m_deps.blocker.enabledNotifications()) {
        AppLog::info(QStringLiteral("Skipping notification because of widget that disables notifications"));
        return;
    }
    // The message, conversation and sender are dereferenced further down without another check, so
    // an incomplete state must stop here.
    if (!isInformation(state.status) || !state.chatMessage || !state.conversation || !state.sender) {
        return;
    }
    const ChatMessageEntity& message = *state.chatMessage;
    if (message.isNoSound() || message.type == ChatMessageType::event) {
        return;
    }
    const SoundPreference& preference =
        SettingsSoundCubit::preferenceFor(m_deps.sounds.state(), message.priority);
    const bool locked = m_deps.lockout.state().status == InAppLockoutStatus::locked;
    const bool hidden = locked || !m_deps.chatTabSelected() || m_deps.callScreenDuringCall();
    const auto& opened = m_deps.chats.opened();
    const bool fromOpened = opened && opened->conversation.uuid == message.conversationUuid;
    const bool focused = m_deps.focus.isActive();
    const bool soundOnly = state.status == InAppNotificationStatus::soundOnly;
    // The opened conversation needs no toast only while it is really visible. For example, with
    // fromOpened and focused true but the app locked, hidden is true, so the code goes on to the
    // toast path.
    if (soundOnly || (fromOpened && focused && !hidden)) {
        AppLog::info(QStringLiteral("Playing only sound for ") + message.uuid +
                     QStringLiteral(".\nisSoundOnly: ") + yesNo(soundOnly) +
                     QStringLiteral("\nisMessageFromOpenedConversation: ") + yesNo(fromOpened) +
                     QStringLiteral("\nisLocked: ") + yesNo(locked));
        onNotificationAppearing(preference, message.priority);
        return;
    }
    const UserSettingsBean& settings = m_deps.userSettings.state();
    const QString title = state.sender->formatName(settings.contactsDisplayOrder);
    if (m_deps.requestAttention) {
        m_deps.requestAttention();
    }
    onNotificationAppearing(preference, message.priority);
    // The sound and the attention request come before this check, so switching toasts off silences
    // neither.
    if (!settings.isDesktopNotificationsShown) {
        return;
    }
    // The lock overrides the setting: with message text enabled but the app locked, the toast
    // still carries the generic text.
    const QString body = settings.isDesktopNotificationsMessageTextShown && !locked
                             ? message.text
                             : uiText(QStringLiteral("message.secure_message_received"));
    Json payload = Json::object();
    payload["notification_id"] = AppNotificationType::chatMessageId;
    Json inner = Json::object();
    // The key says call, but the value is the uuid of the chat message.
    inner["call_id"] = message.uuid.toStdString();
    inner["xheaders"] = Json{{"X-conversation-uuid", state.conversation->uuid.toStdString()}};
    payload["payload"] = std::move(inner);
    LocalNotificationData data;
    data.taskId = AppNotificationType::chatMessageId;
    // The sender's name and the message's text are outside text: a bidi control in
    // them must not reorder the toast.
    data.title = isolatedText(title);
    data.body = isolatedText(body);
    data.payload = QString::fromStdString(payload.dump());
    AppNotificationsManager::showNotification(data);
}

} // namespace orvo
