#pragma once

#include "features/shell/in_app_notification_cubit.h"
#include "foundation/async/subscription.h"

#include <functional>

namespace orvo {

class ChatsProvider;
class InAppLockoutCubit;
class SettingsSoundCubit;
class UserSettingsCubit;
class WindowFocusService;
struct SoundPreference;

// Decides, for every announcement of a received message, between nothing, the sound
// alone, and the sound with an attention request and a silent desktop toast. Each
// announcement is decided on the state delivered to it, never on a state read later.
class InAppNotificationProvider {
public:
    struct Dependencies {
        InAppNotificationCubit& notifications;
        InAppNotificationsBlockerCubit& blocker;
        SettingsSoundCubit& sounds;
        UserSettingsCubit& userSettings;
        InAppLockoutCubit& lockout;
        ChatsProvider& chats;
        WindowFocusService& focus;
        // The main window shows the chat tab (false when the home screen is not shown).
        std::function<bool()> chatTabSelected;
        // A call is under way while a call screen is open.
        std::function<bool()> callScreenDuringCall;
        // Asks the desktop for the user's attention (the task bar's flash).
        std::function<void()> requestAttention;
    };

    explicit InAppNotificationProvider(Dependencies dependencies);
    InAppNotificationProvider(const InAppNotificationProvider&) = delete;
    InAppNotificationProvider& operator=(const InAppNotificationProvider&) = delete;

    static void onNotificationAppearing(const SoundPreference& preference, ChatMessagePriority priority);

private:
    void decide(const InAppNotificationState& state);

    Dependencies m_deps;
    Subscription m_subscription;
};

} // namespace orvo
