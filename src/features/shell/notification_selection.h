#pragma once

#include "auth/in_app_lockout_cubit.h"
#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "features/shell/auth_state_source.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// What a selected notification names: the message and its conversation, or a
// visit-path reminder.
struct SelectedNotificationPayload {
    // The payload object has no members at all.
    bool empty = true;
    std::optional<QString> reminderValue;
    std::optional<QString> messageUuid;
    std::optional<QString> conversationUuid;
};

// The home view's handling of a selected notification: decode the payload, wait for
// pushed messages, and open the message's conversation at once when the locks allow
// the home screen, else as soon as they do. One selection waits at a time.
class NotificationSelection {
public:
    struct Dependencies {
        std::function<std::optional<std::int64_t>()> sessionUserId;
        LockStateSource& lock;
        InAppLockoutCubit& inactivity;
        // Opens the conversation at the message on the chat tab.
        std::function<Task<>(ConversationEntity, ChatMessageEntity)> open;
    };

    explicit NotificationSelection(Dependencies dependencies);
    ~NotificationSelection();

    // Throws on a payload that is not a JSON object (or one whose nested members are not).
    static SelectedNotificationPayload decode(const QString& payload);
    static QString lockName(LockStatus status);

    Task<> handleNotificationSelected(QString payload, bool didNotificationLaunchApp = false);
    void cancelSelectedPushProcessingSubscriptions();
    bool isWaiting() const { return m_waiting; }
    // Whether a retry after an unlock is reading the conversation and the message.
    bool isRetrying() const { return m_retrying; }

private:
    bool openingAllowed() const;
    Task<> retryAfterUnlock(QString conversationUuid, QString messageUuid, std::uint64_t generation);

    Dependencies m_deps;
    Subscription m_lockSubscription;
    Subscription m_inactivitySubscription;
    bool m_waiting = false;
    bool m_retrying = false;
    std::uint64_t m_generation = 0;
    // Last, so it goes first: a step that resumes after this is gone finds its guarded
    // pointer cleared.
    QObject m_context;
};

} // namespace orvo
