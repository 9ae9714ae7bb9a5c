#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/individual_entity.h"
#include "foundation/state/cubit.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace orvo {

enum class InAppNotificationStatus { initial, notification, soundOnly };

inline bool isInformation(InAppNotificationStatus status) {
    return status != InAppNotificationStatus::initial;
}

struct InAppNotificationState {
    InAppNotificationStatus status = InAppNotificationStatus::initial;
    std::optional<IndividualEntity> sender;
    std::optional<ConversationEntity> conversation;
    std::optional<ChatMessageEntity> chatMessage;

    bool operator==(const InAppNotificationState&) const = default;
};

// Carries each announcement of a received message as a one-shot event: the
// announcement and then the initial state again, so the same message announced twice
// is two events. Listeners decide on the state delivered to them.
class InAppNotificationCubit : public Cubit<InAppNotificationState> {
public:
    InAppNotificationCubit()
        : Cubit<InAppNotificationState>(InAppNotificationState{}) {}

    void informWithNotification(const IndividualEntity& sender, const ConversationEntity& conversation,
                                const ChatMessageEntity& message);
};

struct InAppNotificationsBlockerState {
    int blockers = 0;

    bool operator==(const InAppNotificationsBlockerState&) const = default;
    InAppNotificationsBlockerState copyWith(int value) const { return {value}; }
};

// Counts the screens that suppress announcements while they are shown.
class InAppNotificationsBlockerCubit : public Cubit<InAppNotificationsBlockerState> {
public:
    InAppNotificationsBlockerCubit()
        : Cubit<InAppNotificationsBlockerState>(InAppNotificationsBlockerState{}) {}
    // The window's one counter, made on first use.
    static InAppNotificationsBlockerCubit& instance();

    void addBlocker();
    // Never below 0.
    void removeBlocker();
    bool enabledNotifications() const { return state().blockers == 0; }
    // Lets a screen's blocker outlive the cubit harmlessly.
    std::weak_ptr<InAppNotificationsBlockerCubit*> handle() const { return m_handle; }

private:
    std::shared_ptr<InAppNotificationsBlockerCubit*> m_handle =
        std::make_shared<InAppNotificationsBlockerCubit*>(this);
};

// A screen's blocker: added while the screen is in the window, removed when it leaves
// (the screen is destroyed). A screen that does not want to block passes false.
class DisableSipNotifications : public QObject {
    Q_OBJECT
public:
    // Parented to `screen`; the blocker counts from now until the screen goes.
    static DisableSipNotifications* attach(QWidget* screen, InAppNotificationsBlockerCubit& blocker,
                                           bool wantDisableNotifications = true);
    ~DisableSipNotifications() override;

private:
    DisableSipNotifications(QWidget* screen, InAppNotificationsBlockerCubit& blocker, bool want);

    QString m_hash;
    std::weak_ptr<InAppNotificationsBlockerCubit*> m_blocker;
    bool m_want;
};

} // namespace orvo
