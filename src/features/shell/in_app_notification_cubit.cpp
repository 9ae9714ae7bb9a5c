/*
 * Announces received messages as momentary states and keeps a count of the screens that want
 * announcements held back. A DisableSipNotifications object, owned by its screen through Qt
 * parenting, raises that count when constructed and lowers it when destroyed.
 * informWithNotification does not consult the count itself.
 */
#include "features/shell/in_app_notification_cubit.h"

#include "foundation/log/app_log.h"

#include <QWidget>

namespace orvo {

void InAppNotificationCubit::informWithNotification(const IndividualEntity& sender,
                                                    const ConversationEntity& conversation,
                                                    const ChatMessageEntity& message) {
    emit(InAppNotificationState{InAppNotificationStatus::notification, sender, conversation, message});
    emit(InAppNotificationState{});
}

InAppNotificationsBlockerCubit& InAppNotificationsBlockerCubit::instance() {
    static InAppNotificationsBlockerCubit blocker;
    return blocker;
}

void InAppNotificationsBlockerCubit::addBlocker() {
    emit(state().copyWith(state().blockers + 1));
}

void InAppNotificationsBlockerCubit::removeBlocker() {
    // With 0 blockers the sum gives max(0, -1) = 0, so an unmatched removal cannot push the count
    // negative and make the next addBlocker land on 0, which reads as enabled.
    emit(state().copyWith(std::max(0, state().blockers - 1)));
}

DisableSipNotifications* DisableSipNotifications::attach(QWidget* screen,
                                                         InAppNotificationsBlockerCubit& blocker,
                                                         bool wantDisableNotifications) {
    return new DisableSipNotifications(screen, blocker, wantDisableNotifications);
}

// m_hash is the screen's address in hexadecimal, so the adding and removing log lines of one
// screen can be matched.
DisableSipNotifications::DisableSipNotifications(QWidget* screen, InAppNotificationsBlockerCubit& blocker,
                                                 bool want)
    : QObject(screen)
    , m_hash(QString::number(reinterpret_cast<quintptr>(screen), 16))
    , m_blocker(blocker.handle())
    , m_want(want) {
    if (!m_want) {
        AppLog::info(QStringLiteral("Ignore add blocker for SIP notifications - ") + m_hash);
        return;
    }
    AppLog::info(QStringLiteral("Adding blocker for SIP notifications - ") + m_hash);
    try {
        blocker.addBlocker();
    } catch (...) {
        AppLog::warn(QStringLiteral("Error during disabling SIP notifications for widget"),
                     std::current_exception());
    }
}

DisableSipNotifications::~DisableSipNotifications() {
    if (!m_want) {
        AppLog::info(QStringLiteral("Ignore remove blocker for SIP notifications - ") + m_hash);
        return;
    }
    AppLog::info(QStringLiteral("Removing blocker for SIP notifications - ") + m_hash);
    const auto blocker = m_blocker.lock();
    if (!blocker) {
        return;
    }
    // An exception must not leave a destructor: destructors are noexcept by default, so it would
    // end the program.
    try {
        (*blocker)->removeBlocker();
    } catch (...) {
        AppLog::warn(QStringLiteral("Error during enabling SIP notifications for widget"),
                     std::current_exception());
    }
}

} // namespace orvo
